#!/bin/bash
# Offline mail over telnet with the real lrzsz and zip on the caller's side:
# a caller takes a QWK packet of the main conference's messages with Zmodem
# (rz), the test unpacks it and checks every file with its own reader (not
# the node's code), then writes a reply packet, uploads it with sz, and the
# reply is found in the message base and the packet's pointer in the
# caller's record (support/offline_caller.py).
#   bash offline_mail.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start offline_mail "$@"
require sz rz zip unzip
require_pexpect
require_built varnelle
[ -x "$BUILD/varnelle-xfer" ] || { echo "missing $BUILD/varnelle-xfer"; exit 1; }
on_exit 'if [ -f "$T/pids" ]; then xargs -r kill -9 < "$T/pids" 2>/dev/null; fi'

if python3 "$SUPPORT/offline_caller.py" "$VARNELLE" "$T" > "$T/out" 2>&1; then
    pass "$(tail -1 "$T/out" | sed "s/^ok: //")"
else
    fail "$(cat "$T/out")"
fi
finish
