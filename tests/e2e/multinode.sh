#!/bin/bash
# Eight node programs of one system at once, each waiting on its own telnet
# virtual modem. Seven telnet callers register together, list who is on from
# several nodes, chat in two pairs on numbered channels, and one caller locks
# out another node's caller and drops two nodes (one with a caller, one
# waiting) while the others chat, then logs off the dropped node's caller
# while it sits idle at its prompt. Afterwards the node information file, the
# node chat file and the user file must hold whole, valid records: every line
# typed in chat once, the locked-out caller at security 0. The driver is
# support/multinode_callers.py; every node it starts is stopped on the way out.
set -uo pipefail
source "$(dirname "$0")/support/common.sh"
# Short: the message base path is kept in a 40-character field.
e2e_start nodes "$@"
require_built varnelle
require python3

if run_driver multinode_callers.py; then
    pass "eight nodes of one system with seven callers at once"
else
    fail "the eight nodes"
fi
finish
