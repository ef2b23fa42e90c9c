#!/bin/bash
# systemd's socket activation protocol (LISTEN_FDS, LISTEN_PID) as systemd
# speaks it, through its own systemd-socket-activate: a node's batch file
# started on the first connection with the listening socket answers that
# caller and the next; and with --accept --inetd (one program per connection
# on its standard input and output, as Accept=yes with StandardInput=socket)
# "varnelle-hunt call" serves each caller on a node of its own.
#   bash socket_activation.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start activate "$@"
require python3 ss
require_built varnelle init
skip_without systemd-socket-activate
HUNT=$BUILD/tools/varnelle-hunt

"$INIT" "$T/sys" --nodes 2 --password letmein --program "$VARNELLE" >"$T/init.out" 2>&1 \
    || { cat "$T/init.out"; exit 1; }

# Two callers one after the other; each must reach the banner's question.
callers() {
    python3 - "$1" "$2" <<'PY'
import socket, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
held = []
for i in range(count):
    c = socket.create_connection(("127.0.0.1", port), timeout=20)
    data = b""
    while b"Terminal Type" not in data:
        d = c.recv(4096)
        if not d:
            sys.exit("caller %d was closed: %r" % (i + 1, data[-200:]))
        data += d
    node = data.split(b"(Node ", 1)[1].split(b")", 1)[0].decode()
    print("caller %d on node %s" % (i + 1, node))
    held.append(c)
PY
}

PORT=$(free_port)
env VARN_CONSOLE=none systemd-socket-activate -l "127.0.0.1:$PORT" /bin/sh "$T/sys/NODE1/node.sh" \
    >/dev/null 2>"$T/activate.err" &
ACTIVATOR=$!
on_exit 'kill -TERM $ACTIVATOR 2>/dev/null; true'
wait_listening "$PORT" || die "systemd-socket-activate does not listen: $(cat "$T/activate.err")"
if out=$(callers "$PORT" 1 2>&1) && out2=$(callers "$PORT" 1 2>&1); then
    pass "socket activation: the node started on the first call answers it and the next ($out; $out2)"
else
    fail "socket activation: $out ${out2:-} $(cat "$T/activate.err")"
fi
kill -TERM $ACTIVATOR
wait_gone $ACTIVATOR 100 || fail "the activated node did not stop on SIGTERM"

PORT2=$(free_port)
systemd-socket-activate -a --inetd -l "127.0.0.1:$PORT2" "$HUNT" call "$T/sys" 38400 >/dev/null 2>"$T/accept.err" &
ACCEPTOR=$!
on_exit 'kill -TERM $ACCEPTOR 2>/dev/null; true'
wait_listening "$PORT2" || die "systemd-socket-activate -a does not listen: $(cat "$T/accept.err")"
if out=$(callers "$PORT2" 2 2>&1) && grep -q "caller 1 on node 1" <<<"$out" && grep -q "caller 2 on node 2" <<<"$out"; then
    pass "Accept=yes: two callers at once on nodes 1 and 2 ($(tr '\n' ' ' <<<"$out"))"
else
    fail "Accept=yes: $out $(cat "$T/accept.err")"
fi
finish
