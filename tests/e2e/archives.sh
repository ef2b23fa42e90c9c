#!/bin/bash
# The compressed-file viewer and the capture file with the real archivers
# (zip, unzip, arj) on the node's side and rz on the caller's, over telnet
# on a varnelle-init system (support/archive_callers.py says what happens).
#   bash archives.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start archives "$@"
require rz zip unzip arj
require_pexpect
require_built varnelle init
[ -x "$BUILD/varnelle-xfer" ] || { echo "missing $BUILD/varnelle-xfer"; exit 1; }

if python3 "$SUPPORT/archive_callers.py" "$VARNELLE" "$INIT" "$T/work" > "$T/archives.out" 2>&1; then
    pass "$(tail -1 "$T/archives.out" | sed "s/^ok: //")"
else
    fail "$(cat "$T/archives.out")"
fi
finish
