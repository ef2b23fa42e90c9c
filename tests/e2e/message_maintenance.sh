#!/bin/bash
# Message maintenance on real nodes over the telnet virtual modem: Alice and
# Bob on two nodes at once, the SysOp on a third. Bob lists his unreceived
# mail, reads a private message that asks for a receipt, forwards it, kills
# and recovers it; Alice finds the receipt with the mail scan; the SysOp
# moves a message into another conference. Both message bases are decoded
# from disk after every step by support/message_base.py, written from the
# record layout alone. The driver is support/maintenance_callers.py.
set -uo pipefail
source "$(dirname "$0")/support/common.sh"
# Short: the message base path is kept in a 40-character field.
e2e_start mnt "$@"
require_built varnelle
require python3 telnet
require_pexpect

if run_driver maintenance_callers.py; then
    pass "kill, recover, forward, move, receipts and the mail scan over telnet agree with the files"
else
    fail "message maintenance over telnet"
fi
finish
