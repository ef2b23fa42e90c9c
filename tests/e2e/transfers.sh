#!/bin/bash
# Transfers with the real lrzsz programs on the caller's side: a caller
# downloads one file and a batch with Zmodem (rz), uploads with Zmodem (sz)
# into the batch directory and aborts one download with Ctrl-X, over the
# telnet virtual modem and over a serial line (a pty with a Hayes modem on
# the far side); the file base, the caller's record and the callers log show
# exactly what happened (support/transfer_callers.py).
#   bash transfers.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start transfers "$@"
require sz rz
require_pexpect
require_built varnelle
[ -x "$BUILD/varnelle-xfer" ] || { echo "missing $BUILD/varnelle-xfer"; exit 1; }
on_exit 'if [ -f "$T/pids" ]; then xargs -r kill -9 < "$T/pids" 2>/dev/null; fi'

# Both lines at once, each with a system of its own.
for mode in telnet pty; do
    python3 "$SUPPORT/transfer_callers.py" "$VARNELLE" "$T" "$mode" > "$T/$mode.out" 2>&1 &
    eval "pid_$mode=$!"
done
for mode in telnet pty; do
    eval "pid=\$pid_$mode"
    if wait "$pid"; then
        pass "$(tail -1 "$T/$mode.out" | sed "s/^ok: //")"
    else
        fail "$mode: $(cat "$T/$mode.out")"
    fi
done
finish
