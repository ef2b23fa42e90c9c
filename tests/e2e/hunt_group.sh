#!/bin/bash
# One telnet address for a system of three nodes: varnelle-hunt binds it and
# starts the nodes' batch files with the socket. Four callers at once (three
# on nodes 1-3, the fourth busy), WHO, a logoff and a call during the node's
# restart (support/hunt_callers.py); a node program killed in a call; the
# address already in use; SIGTERM to the launcher ending every call and node.
#   bash hunt_group.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start hunt "$@"
require python3 ss
require_built varnelle init hunt

PORT=$(free_port)
make_system "$T/sys" --nodes 3 --telnet-base-port "$PORT"
# What varnelle-init says to start is what starts the system here.
if grep -qxF "  Start:    $HUNT listen 127.0.0.1:$PORT $T/sys" "$T/init.out" &&
    grep -qF "call it with telnet 127.0.0.1 $PORT)" "$T/init.out"; then
    pass "varnelle-init names the one address and the command that starts every node on it"
else
    fail "varnelle-init's output: $(cat "$T/init.out")"
fi
start_launcher "$T/sys" "$PORT"
# The node programs: the children of the launcher's batch files.
node_programs() {
    local b
    for b in $(pgrep -P $LAUNCHER); do pgrep -P "$b" -x varnelle; done
}
for _ in $(seq 100); do
    [ "$(node_programs | wc -l)" -ge 3 ] && break
    sleep 0.1
done

if python3 "$SUPPORT/hunt_callers.py" "$PORT" "$T" >"$T/driver.out" 2>&1; then
    pass "hunt group: $(grep -c '^ok' "$T/driver.out") checks of the callers"
else
    fail "hunt group callers: $(cat "$T/driver.out") $(cat "$T/hunt.err")"
fi
cat "$T/driver.out"

# 200 connections at once: each gets a node or the busy line, and the nodes
# go on working: the next caller is answered.
python3 - "$PORT" >"$T/flood.out" 2>&1 <<'PY'
import selectors, socket, sys, time
port = int(sys.argv[1])
socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(200)]
got = {s: b"" for s in socks}
done = {}
sel = selectors.DefaultSelector()
for s in socks:
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ)
until = time.monotonic() + 20
while len(done) < len(socks) and time.monotonic() < until:
    for key, _ in sel.select(0.5):
        s = key.fileobj
        try:
            data = s.recv(4096)
        except OSError:
            data = b""
        got[s] += data
        if b"Connected To:" in got[s]:
            done[s] = "node"
        elif b"busy" in got[s]:
            done[s] = "busy"
        elif not data:
            done[s] = "closed without a word"
        if s in done:
            sel.unregister(s)
kinds = [done.get(s, "nothing") for s in socks]
nodes, busy = kinds.count("node"), kinds.count("busy")
for s in socks:
    s.close()
if nodes + busy != 200 or nodes > 3:
    print("FAIL: %d nodes, %d busy, others: %s" % (nodes, busy, sorted(set(kinds) - {"node", "busy"})))
    sys.exit(1)
print("%d on a node, %d busy" % (nodes, busy))
# The next caller waits in the queue while the nodes start again (which
# under load can take seconds), and is answered then.
time.sleep(1)
dialled = time.monotonic()
c = socket.create_connection(("127.0.0.1", port), timeout=30)
data = b""
while b"Terminal Type" not in data:
    d = c.recv(4096)
    if not d:
        print("FAIL: the caller after the flood was closed: %r" % data)
        sys.exit(1)
    data += d
print("and the next caller is answered after %.2f s" % (time.monotonic() - dialled))
PY
if [ $? = 0 ]; then pass "200 connections at once: $(tr '\n' ' ' <"$T/flood.out")"; else fail "$(cat "$T/flood.out")"; fi

# The same address a second time: the driver failure with its reason.
if "$HUNT" listen "127.0.0.1:$PORT" "$T/sys" 2>"$T/again.err"; then
    fail "a second launcher on the address in use started"
elif grep -q "Address already in use" "$T/again.err"; then
    pass "the address in use is refused: $(cat "$T/again.err")"
else
    fail "second launcher: $(cat "$T/again.err")"
fi

# SIGTERM to the launcher stops every node; no node program is left, and
# the call in progress ends as a lost carrier, logged.
python3 - "$PORT" "$T" >"$T/on.out" 2>&1 <<'PY' &
import sys
from varn_e2e import PROMPT, Failure, SocketCaller
port, work = int(sys.argv[1]), sys.argv[2]
c = SocketCaller(0, port, work + "/on.log")
try:
    c.expect("Connected To: ")
    node = int(c.expect(").").rsplit("(Node ", 1)[1])
    for want, answer in [("Terminal Type", "\r"), ("full name (first and last)", "System Operator\r"),
                         ("Password", "letmein\r")]:
        c.expect(want)
        c.send(answer)
    while True:
        i, _ = c.expect_first(["Press (Any Key)", "(MM/DD/YY)? ", PROMPT, "Scan for New Mail"])
        if i == 2:
            break
        c.send([" ", "010290\r", "", "n\r"][i])
    open(work + "/on.node", "w").write(str(node))
    c.wait_closed(30)
    print("ok: closed")
except Failure as e:
    print("FAIL: %s" % e)
    sys.exit(1)
PY
ON=$!
for _ in $(seq 200); do [ -s "$T/on.node" ] && break; sleep 0.1; done
[ -s "$T/on.node" ] || fail "the caller for the stop never logged on: $(cat "$T/on.out")"
programs=$(node_programs)
kill -TERM $LAUNCHER
if wait_gone $LAUNCHER 150; then
    left=""
    for p in $programs; do kill -0 "$p" 2>/dev/null && left="$left $p"; done
    [ -z "$left" ] && pass "SIGTERM to the launcher stops it and every node program" \
        || fail "node programs left:$left"
else
    fail "the launcher still runs 15 s after SIGTERM"
fi
if wait "$ON" && grep -q "Dropped Carrier" "$T/sys/LOGS/CALLERS$(cat "$T/on.node")"; then
    pass "the call in progress ended as a lost carrier, in the callers log"
else
    fail "the call at the stop: $(cat "$T/on.out") $(tail -c 300 "$T/sys/LOGS/CALLERS$(cat "$T/on.node" 2>/dev/null)" 2>&1)"
fi
finish
