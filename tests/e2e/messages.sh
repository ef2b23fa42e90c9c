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

BUILD=${1:?build directory}
BIN=$(cd "$BUILD" && pwd)/varnelle
[ -x "$BIN" ] || { echo "no varnelle in $BUILD"; exit 1; }
HERE=$(cd "$(dirname "$0")" && pwd)
command -v python3 >/dev/null || { echo "python3 not installed"; exit 1; }
command -v telnet >/dev/null || { echo "telnet not installed"; exit 1; }
python3 -c "import pexpect" 2>/dev/null || { echo "python3 pexpect not installed"; exit 1; }

# Short: the message base path is kept in a 40-character field.
T=$(mktemp -d /tmp/varn-msg.XXXXXX)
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

python3 "$HERE/support/message_callers.py" "$BIN" "$T" &
DRIVER=$!
wait "$DRIVER"
status=$?
DRIVER=""
if [ $status = 0 ]; then
    echo "1 passed, 0 failed"
else
    [ -n "${KEEP:-}" ] && echo "transcripts and files kept in $T"
    echo "0 passed, 1 failed"
fi
exit $status
