"""Callers of a system of three nodes behind one telnet address (a hunt
group, or calls handed over to the lowest free node).

    python3 hunt_callers.py PORT WORK_DIR

Four callers dial at once: three reach nodes 1-3, the fourth gets the busy
line within two seconds and is closed. The three register, WHO on one of
them shows all three on nodes 1-3; one logs off, and a caller who dials the
moment the line closes (while that node starts again) is answered by it.
"""
import re
import sys
import time

from varn_e2e import (STEP_TIMEOUT, Failure, SocketCaller, finish, parallel, register)

BUSY = "Sorry, this node is busy. Please call again later."
NAMES = ["Hunter One", "Hunter Two", "Hunter Three", "Hunter Four"]


def answered_node(c, timeout=STEP_TIMEOUT):
    """The node that answered, from "Connected To: ... (Node N).", or None
    for the busy line."""
    i, _ = c.expect_first(["Connected To: ", BUSY], timeout)
    if i == 1:
        return None
    rest = c.expect(").")
    m = re.search(r"\(Node (\d+)$", rest)
    if not m:
        raise Failure("no node number in %r" % rest)
    return int(m.group(1))


def main(port, work):
    failures = []
    started = time.monotonic()
    callers = [SocketCaller(0, port, "%s/caller%d.log" % (work, i + 1)) for i in range(4)]
    nodes = {}
    busy = []

    def dial(i):
        n = answered_node(callers[i])
        if n is None:
            busy.append((i, time.monotonic() - started))
        else:
            nodes[i] = n
            callers[i].node = n

    parallel(*[lambda i=i: dial(i) for i in range(4)])
    if sorted(nodes.values()) != [1, 2, 3] or len(busy) != 1:
        raise Failure("four callers at once: nodes %s, busy %s" % (sorted(nodes.values()), busy))
    late = busy[0][1]
    if late > 2.0:
        failures.append("the busy line came after %.2f s" % late)
    else:
        print("ok: four callers at once: three on nodes 1-3, the fourth busy after %.2f s" % late)
    refused = callers[busy[0][0]]
    refused.wait_closed(5)
    print("ok: the busy caller's line is closed")

    on = sorted(nodes, key=lambda i: nodes[i])
    parallel(*[lambda i=i: register(callers[i], NAMES[i], "pw%d" % i, node=None, terminal="", editor="", protocol="") for i in on])
    who = callers[on[0]]
    who.send("WHO\r")
    who.expect("-- ------------------------------ -------------------------")
    out = who.back_to_prompt()
    for i in on:
        want = "%-3d%-31s%s" % (nodes[i], "Available for Chat", NAMES[i].upper())
        if want not in out:
            failures.append("WHO lacks %r: %r" % (want, out))
    if not failures:
        print("ok: WHO shows the three callers on nodes 1-3")

    # The caller on node 2 logs off; the next caller dials as soon as the
    # line closes and is answered by the node once it has started again.
    leaving = on[1]
    callers[leaving].send("G\r")
    callers[leaving].wait_closed()
    closed = time.monotonic()
    nxt = SocketCaller(0, port, "%s/caller5.log" % work)
    n = answered_node(nxt)  # however long the node takes to start again
    took = time.monotonic() - closed
    if n != nodes[leaving]:
        failures.append("the caller after the logoff got %s, not node %d" % (n, nodes[leaving]))
    else:
        print("ok: a call during node %d's restart is answered by it after %.2f s" % (n, took))
    nxt.expect("Terminal Type")
    return finish(failures)


if __name__ == "__main__":
    try:
        sys.exit(main(int(sys.argv[1]), sys.argv[2]))
    except Failure as e:
        print("FAIL: %s" % e)
        sys.exit(1)
