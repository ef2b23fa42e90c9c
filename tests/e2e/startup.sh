#!/bin/bash
# The node program's start-up as the node's batch file runs it: a missing or
# short VARN.DAT, a valid one that creates the shared files, a speed without a
# configured port driver, and a call handed over on standard input/output.
set -euo pipefail
source "$(dirname "$0")/support/common.sh"
e2e_start startup "$@"
require_built varnelle
require python3

# Writes a VARN.DAT of `lines` lines (147 is complete) for node 1 with its
# files under the node directory. Arguments: dir lines comPort lockedBaud minimumBaud
write_config_of() {
    write_config "$1" --lines="$2" 12=10 63="$3" 74="$4" 84="$5" 146=10
}

new_node() {
    local dir=$T/$1
    mkdir -p "$dir/DATA" "$dir/LOGS" "$dir/WORK"
    echo "$dir"
}

run_node() {  # dir args... ; exit code into $dir/rc
    local dir=$1
    shift
    (cd "$dir" && env -u VARN_COM1 VARN_CONSOLE=none timeout 60 "$VARNELLE" "$@" </dev/null >"$dir/out" 2>"$dir/err"
     echo $? >"$dir/rc") || true
}

fatal_line() {  # dir message
    grep -qE "^Fatal Error \([0-9]{2}/[0-9]{2}/[0-9]{2}, [0-9]{2}:[0-9]{2}:[0-9]{2}\): $2"$'\r'"?$" "$1/VARN.ERR" 2>/dev/null
}

node_status() {  # file -> the first byte of node 1's record, as a number
    od -An -tu1 -j0 -N1 "$1" | tr -d ' '
}

# The cases that end in a fatal error each wait out the 10-second countdown,
# so they run side by side.
missing=$(new_node missing)
short=$(new_node short)
write_config_of "$short" 146 X 38400 300
refused=$(new_node refused)
write_config_of "$refused" 147 X 2400 9600
noport=$(new_node noport)
write_config_of "$noport" 147 1 38400 300

run_node "$missing" &
run_node "$short" &
run_node "$refused" L &
run_node "$noport" 38400 &

# A call answered elsewhere, handed over as a socket on standard input and
# output: the banner arrives, and closing the socket ends the call cleanly.
stdio=$(new_node stdio)
write_config_of "$stdio" 147 1 38400 300
stdio_ok=0
python3 - "$VARNELLE" "$stdio" <<'EOF' || stdio_ok=$?
import sys
from varn_e2e import StdioCall
binary, d = sys.argv[1], sys.argv[2]
call = StdioCall(binary, d)
call.wait_for("Varnelle v2.09")
got = call.seen + call.got
err = []
if b"\x0c\x08 \x08\x07\r\n  Connection: 38400 bps, Date: " not in got:
    err.append("banner start missing: %r" % got)
if b"Connected To: Test Board (Node 1).\r\n" not in got:
    err.append("board line missing: %r" % got)
with open(d + "/DATA/NODES.DAT", "rb") as f:
    nodes = f.read()
if len(nodes) != 99 * 73 or nodes[0:1] != b"m":
    err.append("node record while waiting: size %d status %r" % (len(nodes), nodes[0:1]))
call.hang_up()
rc = call.exit_code()
if rc != 0:
    err.append("exit code %s after the socket closed" % rc)
with open(d + "/DATA/NODES.DAT", "rb") as f:
    if f.read(1) != b"\x00":
        err.append("node record not cleared at the end")
if err:
    open(d + "/py.err", "w").write("; ".join(err))
    sys.exit(1)
EOF
if [ "$stdio_ok" = 0 ]; then pass "stdio call shows the banner and ends with 0 when the socket closes"
else fail "stdio call: $(cat "$stdio/py.err" 2>/dev/null)"; fi

wait

rc=$(cat "$missing/rc")
if [ "$rc" = 3 ] && fatal_line "$missing" "VARN.DAT Missing"; then pass "no VARN.DAT"; else
    fail "no VARN.DAT: rc=$rc log=$(cat "$missing/VARN.ERR" 2>/dev/null)"; fi

rc=$(cat "$short/rc")
if [ "$rc" = 3 ] && fatal_line "$short" "Wrong Version of VARN.DAT"; then pass "146-line VARN.DAT"; else
    fail "146-line VARN.DAT: rc=$rc log=$(cat "$short/VARN.ERR" 2>/dev/null)"; fi

# A local logon below the minimum speed is refused after the shared files
# are open; the node's record is cleared again at the end.
rc=$(cat "$refused/rc")
size=$(stat -c %s "$refused/DATA/NODES.DAT" 2>/dev/null || echo none)
if [ "$rc" = 0 ] && [ "$size" = 7227 ] && [ -f "$refused/LOGS/CALLERS1" ] &&
   [ -f "$refused/DATA/USERS.DAT" ] && [ -f "$refused/DATA/NODECHAT.DAT" ] && [ -f "$refused/DATA/FILES.DAT" ] &&
   [ "$(stat -c %s "$refused/SCRATCH.FIL")" = 10 ] && [ "$(node_status "$refused/DATA/NODES.DAT")" = 0 ] &&
   ! grep -q "Fatal Error" "$refused/VARN.ERR" 2>/dev/null &&
   grep -q $'^Warning (.*): VARN.DAT line 21 (verifyMessageRecipient): 10 is outside 0-1\r$' "$refused/VARN.ERR"; then
    pass "valid configuration creates the callers log and a 99-record node file; a value it cannot use is a warning"
else
    fail "valid configuration: rc=$rc nodes=$size files=$(cd "$refused" && find . -type f | sort | tr '\n' ' ')" \
         "err=$(cat "$refused/VARN.ERR" 2>/dev/null)"
fi

rc=$(cat "$noport/rc")
if [ "$rc" = 3 ] && grep -q "): .*VARN_COM1" "$noport/VARN.ERR" 2>/dev/null &&
   [ "$(stat -c %s "$noport/DATA/NODES.DAT")" = 7227 ]; then
    pass "a speed without VARN_COM1 is a fatal error naming the variable"
else
    fail "no VARN_COM1: rc=$rc log=$(cat "$noport/VARN.ERR" 2>/dev/null)"
fi

finish
