#!/bin/bash
# Eight node programs of one system at once, each waiting on its own telnet
# virtual modem. Seven telnet callers register together, list who is on from
# several nodes, chat in two pairs on numbered channels, and one caller locks
# out another node's caller and drops two nodes (one with a caller, one
# waiting) while the others chat. Afterwards the node information file, the
# node chat file and the user file must hold whole, valid records: every line
# typed in chat once, the locked-out caller at security 0. The driver is
# support/multinode_callers.py; every node it starts is stopped on the way out.
set -uo pipefail

BUILD=${1:?build directory}
BIN=$(cd "$BUILD" && pwd)/varnelle
[ -x "$BIN" ] || { echo "no varnelle in $BUILD"; exit 1; }
HERE=$(cd "$(dirname "$0")" && pwd)
command -v python3 >/dev/null || { echo "python3 not installed"; exit 1; }

T=$(mktemp -d /tmp/varn-e2e-multinode.XXXXXX)
DRIVER=""
cleanup() {
    [ -n "$DRIVER" ] && kill "$DRIVER" 2>/dev/null && wait "$DRIVER" 2>/dev/null
    # The driver stops its nodes itself; these are any a killed driver left
    # (only while the process id is still one of our node programs).
    if [ -f "$T/pids" ]; then
        while read -r pid; do
            [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$BIN" ] && kill -9 "$pid" 2>/dev/null
        done <"$T/pids"
    fi
    [ -n "${KEEP:-}" ] || rm -rf "$T"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

python3 "$HERE/support/multinode_callers.py" "$BIN" "$T" &
DRIVER=$!
wait "$DRIVER"
status=$?
DRIVER=""
if [ $status = 0 ]; then
    echo "1 passed, 0 failed"
else
    [ -n "${KEEP:-}" ] && echo "transcripts and node files kept in $T"
    echo "0 passed, 1 failed"
fi
exit $status
