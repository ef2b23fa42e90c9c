#!/bin/bash
# Ymodem and Xmodem through a node: on a varnelle-init system, over telnet,
# a caller downloads a batch with Ymodem (rb) and one file with Xmodem (rx),
# uploads a batch with Ymodem (sb) and one file with Xmodem (sx), through the
# protocol entries varnelle-init writes; the file base, the caller's record
# and the callers log show exactly what happened
# (support/protocol_callers.py); then, once the SysOp has validated the
# caller, a bidirectional transfer with the Zmodem entry (rz, then sz).
#   bash protocols.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start protocols "$@"
require sz rz sb rb sx rx
require_built varnelle init
[ -x "$BUILD/varnelle-xfer" ] || { echo "missing $BUILD/varnelle-xfer"; exit 1; }
on_exit 'if [ -f "$T/pids" ]; then xargs -r kill -9 < "$T/pids" 2>/dev/null; fi'

if python3 "$SUPPORT/protocol_callers.py" "$VARNELLE" "$INIT" "$T" > "$T/out" 2>&1; then
    pass "$(tail -1 "$T/out" | sed "s/^ok: //")"
else
    fail "$(cat "$T/out")"
fi
finish
