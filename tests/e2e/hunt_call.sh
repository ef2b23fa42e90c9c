#!/bin/bash
# Calls handed over to the lowest free node: socat stands in for inetd and
# runs "varnelle-hunt call" for every connection, on a system of three
# nodes. The same callers as hunt_group.sh (support/hunt_callers.py): four at
# once, three on nodes 1-3 and the fourth busy, WHO, a logoff and the next
# call taking the freed node; then a node program killed with SIGKILL in a
# call frees its node for the next caller.
#   bash hunt_call.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start huntcall "$@"
require python3 ss socat
require_built varnelle init hunt

make_system "$T/sys" --nodes 3
PORT=$(free_port)
socat "TCP-LISTEN:$PORT,bind=127.0.0.1,reuseaddr,fork,backlog=64" \
    "EXEC:$HUNT call $T/sys 38400" 2>"$T/socat.err" &
SOCAT=$!
on_exit 'kill -TERM $SOCAT 2>/dev/null; pkill -TERM -P $SOCAT 2>/dev/null; true'
wait_listening "$PORT" "$SOCAT" || die "socat does not listen: $(cat "$T/socat.err")"

if python3 "$SUPPORT/hunt_callers.py" "$PORT" "$T" >"$T/driver.out" 2>&1; then
    pass "handed-over calls: $(grep -c '^ok' "$T/driver.out") checks of the callers"
else
    fail "handed-over callers: $(cat "$T/driver.out") $(cat "$T/socat.err")"
fi
cat "$T/driver.out"

# A node program killed in a call: its node is free again for the next call.
python3 - "$PORT" "$T" "$VARNELLE" >"$T/kill.out" 2>&1 <<'PY'
import os, signal, subprocess, sys, time
from varn_e2e import SocketCaller, Failure
port, work, binary = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def node_of(c):
    c.expect("Connected To: ")
    return int(c.expect(").").rsplit("(Node ", 1)[1])
try:
    c = SocketCaller(0, port, work + "/killed.log")
    n = node_of(c)
    c.expect("Terminal Type")
    def runs_node(p):
        try:
            return (os.readlink("/proc/%s/exe" % p) == binary and
                    os.readlink("/proc/%s/cwd" % p) == os.path.realpath("%s/sys/NODE%d" % (work, n)))
        except OSError:
            return False
    pids = [p for p in os.listdir("/proc") if p.isdigit() and runs_node(p)]
    if len(pids) != 1:
        raise Failure("node %d's program: %s" % (n, pids))
    os.kill(int(pids[0]), signal.SIGKILL)
    c.wait_closed(10)
    d = SocketCaller(0, port, work + "/after.log")
    m = node_of(d)
    if m != n:
        raise Failure("after the kill the next call got node %d, not %d" % (m, n))
    print("ok: node %d, its program killed in a call, takes the next call" % n)
except Failure as e:
    print("FAIL: %s" % e)
    sys.exit(1)
PY
if [ $? = 0 ]; then pass "$(cat "$T/kill.out")"; else fail "$(cat "$T/kill.out")"; fi
finish
