#!/bin/bash
# Two callers on two nodes of one system at once, each dialling the telnet
# virtual modem with the telnet program: Alice (Non ANSI) writes Bob a
# private message in the line editor; Bob (Color ANSI, full-screen editor)
# reads it with R in the to-you mode and replies, quoting two of its lines
# with Ctrl-Q, editing with a cursor key and leaving the editor with Esc;
# Alice reads both with R. The header lines
# and text shown, the received marks and the message file and index decoded
# record by record are checked. The driver is support/message_callers.py;
# every node and telnet it starts is stopped on the way out.
set -uo pipefail
source "$(dirname "$0")/support/common.sh"
# Short: the message base path is kept in a 40-character field.
e2e_start msg "$@"
require_built varnelle
require python3 telnet
require_pexpect

if run_driver message_callers.py; then
    pass "two callers wrote, read and answered a message on two nodes at once"
else
    fail "the two callers' messages"
fi
finish
