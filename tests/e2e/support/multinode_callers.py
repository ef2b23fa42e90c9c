"""Eight nodes of one system, each waiting on its own telnet virtual modem,
and scripted telnet callers on seven of them.

    python3 multinode_callers.py VARNELLE_BINARY WORK_DIR

The callers register at the same time, list who is on from several nodes,
chat in pairs on numbered channels while one node locks out a caller on
another, drops two more nodes (one with a caller, one waiting) and logs off
the dropped node's caller while it sits idle at its prompt. The node
information file, the chat file and the user file are checked afterwards.
Every node started is killed on the way out, whatever happens; their process
ids are also kept in WORK_DIR/pids for the calling script.
"""
import os
import struct
import sys
import time

from varn_e2e import (PRESS_ANY_KEY, PROMPT, STEP_TIMEOUT, USER_RECORD, Failure, SocketCaller, System, field,
                      parallel, records, register, run_scenario)

NODES = 8
CHECK_INTERVAL = 2          # nodeCheckInterval of every node, in seconds
SLACK = 3                   # allowance for a loaded machine on top of it
NAMES = {1: "Caller One", 2: "Caller Two", 3: "Caller Three", 4: "Caller Four", 5: "Caller Five",
         6: "Caller Six", 7: "Caller Seven"}
WAITING_NODE = 8            # nobody calls it


def new_caller(c):
    c.expect("Connected To: Test Board (Node %d)." % c.node)
    register(c, NAMES[c.node], "pw%d" % c.node, node=None, terminal="", editor="", protocol="")


def check_who(c, callers):
    """WHO on the caller's node: one line per active node, the node number in
    column 1, the status in column 4, the caller's name in column 35."""
    out = c.command("WHO")
    rule = "-- ------------------------------ -------------------------"
    if rule not in out:
        raise Failure("node %d: no who-is-on list: %r" % (c.node, out))
    rows = {}
    for line in out.split(rule, 1)[1].split("\r\n"):
        if line.strip() and line[:2].strip().isdigit():
            rows[int(line[:2])] = line
    for n in range(1, NODES + 1):
        if n in callers:
            want = ("%-3d%-31s%s" % (n, "Available for Chat", NAMES[n].upper()))
        else:
            want = "%-3d%s" % (n, "Waiting for Calls")
        if rows.get(n) != want:
            raise Failure("node %d's list, node %d: %r, not %r" % (c.node, n, rows.get(n), want))
    if len(rows) != NODES:
        raise Failure("node %d's list has nodes %s" % (c.node, sorted(rows)))


def enter_channel(c, channel, others_there):
    """Node chat, then the menu's channel change; `others_there` is who is in
    the channel already."""
    c.send("CH\r")
    c.expect("Node Chat (Main Channel) Entered.  (Esc) for Command Menu.")
    c.expect(" in this Channel")  # alone or with others: the main channel is busy
    c.send("\x1b")
    c.expect("Node Chat Command")
    c.send("C\r")
    c.expect("Which Channel: (M)ain, (1-99), (Enter)=no change")
    c.send("%d\r" % channel)
    if others_there:
        c.expect(" (There are %d of you in this Channel)" % (1 + others_there))
    else:
        c.expect(" (You are alone in this Channel) ")
    c.expect("Node Chat Command")
    c.send("\r")
    c.expect("(-----------------------------------------------------------------------------)")


def chat_pair(a, b, channel, lines_per_side):
    """Two callers in a numbered channel take turns typing lines; each line
    must reach the other whole. Returns what each typed."""
    typed = {a.node: [], b.node: []}
    enter_channel(a, channel, 0)
    enter_channel(b, channel, 1)
    a.expect(" (Node %d entered this channel, there are now 2 of you in this channel) " % b.node)
    for i in range(lines_per_side):
        for speaker, listener in ((a, b), (b, a)):
            line = "line %d from node %d on channel %d" % (i + 1, speaker.node, channel)
            speaker.send(line + "\r")
            typed[speaker.node].append(line)
            listener.expect(" (N%d) %s\r\n" % (speaker.node, line))
    return typed


def lock_out(sender, target):
    """Command 8 with a yes; the target's caller then keeps asking for the
    who-is-on list until the lock-out shows."""
    sender.send("8\r")
    sender.expect("Log Off/Lock Out Which Node Number, (Enter)=abort")
    sender.send("%d\r" % target.node)
    sender.expect("Lock Out the User")
    sender.send("Y\r")
    sender.back_to_prompt()
    acted = measure_until_seen(target, "You have been Locked Out!")
    target.wait_closed()
    return acted


def measure_until_seen(c, notice):
    """Seconds from the caller's next command (the node's next output) until
    `notice` shows, with the caller typing WHO at every prompt meanwhile."""
    start = time.monotonic()
    while True:
        c.send("WHO\r")
        while True:
            i, _ = c.expect_first([notice, PRESS_ANY_KEY, PROMPT])
            if i == 0:
                return time.monotonic() - start
            if i == 2:
                break
            c.send(" ")
        if time.monotonic() - start > STEP_TIMEOUT:
            raise Failure("node %d never showed %r" % (c.node, notice))
        time.sleep(0.1)  # a caller's pace: output every tenth of a second is enough


def drop(sender, target_node):
    sender.send("11\r")
    sender.expect("Drop Which Node Number to DOS, (Enter)=abort")
    sender.send("%d\r" % target_node)
    sender.back_to_prompt()


def leave_chat(c):
    c.send("\x1b")
    c.expect("Node Chat Command")
    c.send("Q\r")
    c.back_to_prompt()


def check_node_file(system, results):
    with open(system.path("DATA/NODES.DAT"), "rb") as f:
        data = f.read()
    if len(data) != 99 * 73:
        results.append("node information file is %d bytes, not 99 records" % len(data))
        return
    known = set(b"defghilmno") | set(range(1, 100)) | {0}
    for i in range(99):
        r = data[i * 73:(i + 1) * 73]
        n = i + 1
        status, paged, command = r[0], r[1], r[45]
        drop_request, event_number, sysop_paged = struct.unpack_from("<hhh", r, 67)
        where = "node record %d" % n
        if status not in known:
            results.append("%s: status %d" % (where, status))
        if paged not in (0, 1) or command not in (0, 1, 2) or drop_request not in (0, 1) or sysop_paged not in (0, 1):
            results.append("%s: request fields %d %d %d %d" % (where, paged, command, drop_request, sysop_paged))
        for name, lo, hi in (("lastEventDate", 4, 13), ("lastEventTime", 13, 19), ("userName", 19, 45),
                             ("doorName", 46, 67)):
            if 0 not in r[lo:hi]:
                results.append("%s: %s not NUL-terminated: %r" % (where, name, r[lo:hi]))
        if r[4:13] != b"00/00/00\0" or r[13:19] != b"00:00\0" or event_number != 0:
            results.append("%s: event fields changed: %r" % (where, r[4:19]))
        # Every node has ended: its record is cleared, nobody on, no command pending.
        if status != 0 or r[19] != 0 or command != 0 or paged != 0:
            results.append("%s left as status %d, user %r, command %d, page %d" % (
                where, status, r[19:45].split(b"\0")[0], command, paged))


def check_chat_file(system, typed, channels, forced_off, results):
    """Whole 3-byte records only; every node's typed records in its channel
    are exactly the lines it typed, in order; its entries and exits follow
    its moves."""
    with open(system.path("DATA/NODECHAT.DAT"), "rb") as f:
        data = f.read()
    if len(data) % 3:
        results.append("chat file of %d bytes: a partial record" % len(data))
    text = {}
    moves = {}
    for i in range(0, len(data) - len(data) % 3, 3):
        channel, kind, value = data[i], data[i + 1], data[i + 2]
        if channel > 99:
            results.append("chat record %d: channel %d" % (i // 3, channel))
        elif kind in (253, 254, 255):
            if not 1 <= value <= NODES:
                results.append("chat record %d: node %d %s" % (i // 3, value, kind))
            moves.setdefault(value, []).append((channel, kind))
        elif 1 <= kind <= NODES:
            text.setdefault((kind, channel), bytearray()).append(value)
        else:
            results.append("chat record %d: kind %d" % (i // 3, kind))
    for node, lines in typed.items():
        want = "".join(line + "\r" for line in lines).encode()
        got = bytes(text.pop((node, channels[node]), b""))
        if got != want:
            results.append("node %d's text in the chat file: %r, not %r" % (node, got, want))
        last = 253 if node in forced_off else 255
        if moves.get(node) != [(0, 254), (0, 255), (channels[node], 254), (channels[node], last)]:
            results.append("node %d's entries and exits: %r" % (node, moves.get(node)))
    if text:
        results.append("chat text nobody typed: %r" % {k: bytes(v) for k, v in text.items()})


def check_user_file(system, locked_out, results):
    with open(system.path("DATA/USERS.DAT"), "rb") as f:
        data = f.read()
    if len(data) != USER_RECORD * len(NAMES):
        results.append("user file of %d bytes for %d callers" % (len(data), len(NAMES)))
        return
    levels = {}
    for rec in records(system.path("DATA/USERS.DAT"), USER_RECORD):
        levels.setdefault(field(rec, 0, 26), []).append(struct.unpack_from("<h", rec, 47)[0])
    for n, name in NAMES.items():
        want = 0 if n == locked_out else 10
        if levels.get(name.upper()) != [want]:
            results.append("user %s: security %r, not [%d]" % (name.upper(), levels.get(name.upper()), want))


def scenario(system, failures):
    system.start_all()
    callers = {}
    for n in NAMES:
        callers[n] = SocketCaller(n, system.ports[n - 1], os.path.join(system.node_dir(n), "caller.log"))

    # Seven new callers register at once.
    parallel(*[lambda c=c: new_caller(c) for c in callers.values()])
    print("ok: seven callers registered at the same time on nodes 1-7")

    # Who is on, from three nodes at once.
    parallel(*[lambda c=callers[n]: check_who(c, NAMES) for n in (1, 4, 7)])
    print("ok: the who-is-on lists of nodes 1, 4 and 7 show every caller on its node and node 8 waiting")

    # Two chatting pairs while node 5 sends its requests.
    c = callers
    typed = {}
    requests = {}

    def pair(a, b, channel):
        typed.update(chat_pair(c[a], c[b], channel, 5))

    def requests_from_5():
        s = c[5]
        s.send("8\r")
        s.expect("Log Off/Lock Out Which Node Number, (Enter)=abort")
        s.send("%d\r" % WAITING_NODE)
        s.expect("There is no User on that Node!")
        s.back_to_prompt()
        requests["lock out"] = lock_out(s, c[6])
        drop(s, WAITING_NODE)
        start = time.monotonic()
        code = system.wait_exit(WAITING_NODE, CHECK_INTERVAL + SLACK + STEP_TIMEOUT)
        requests["waiting drop"] = time.monotonic() - start
        requests["waiting code"] = code
        # Asked twice: another node's request is only ever set, never cleared.
        drop(s, 7)
        drop(s, 7)
        c[7].command("WHO")
        # Node 7's caller now sits at the prompt without typing: a log-off
        # still reaches it within the node check interval.
        s.send("8\r")
        s.expect("Log Off/Lock Out Which Node Number, (Enter)=abort")
        s.send("7\r")
        s.expect("Lock Out the User")
        start = time.monotonic()
        s.send("\r")
        s.back_to_prompt()
        c[7].wait_closed()
        requests["idle log off"] = time.monotonic() - start

    parallel(lambda: pair(1, 2, 21), lambda: pair(3, 4, 22), requests_from_5)
    print("ok: nodes 1 and 2 on channel 21 and nodes 3 and 4 on channel 22 each saw the other's lines")
    for n, other in ((1, 3), (2, 4), (3, 1), (4, 2)):
        if any(c[n].seen(line) for line in typed[other]):
            failures.append("node %d showed text of channel %d" % (n, 21 if other < 3 else 22))

    limit = CHECK_INTERVAL + SLACK
    if requests["lock out"] <= limit:
        print("ok: node 6 showed the lock-out %.1fs after its next output" % requests["lock out"])
    else:
        failures.append("node 6 took %.1fs after its next output to act on the lock-out" % requests["lock out"])
    # The log-off, then the four seconds a call's end lets its last text drain.
    if requests["idle log off"] <= limit + 4:
        print("ok: node 7's idle caller was logged off %.1fs after the request" % requests["idle log off"])
    else:
        failures.append("node 7 took %.1fs to log off its idle caller" % requests["idle log off"])
    if requests["waiting code"] != 4:
        failures.append("the waiting node 8 ended with %d after the drop request" % requests["waiting code"])
    elif requests["waiting drop"] > limit:
        failures.append("the waiting node 8 took %.1fs to act on the drop request" % requests["waiting drop"])
    else:
        print("ok: waiting node 8 stopped with exit code 4 %.1fs after the drop request" % requests["waiting drop"])

    # Node 2 leaves its channel, node 4 hangs up in chat.
    leave_chat(c[2])
    c[1].expect(" (Node 2 exited this channel, you are now alone in this channel) ")
    c[4].hang_up()
    c[3].expect(" (Node 4 was forced off, you are now alone in this channel) ")
    for n in (1, 3):
        leave_chat(c[n])
    print("ok: the partners were told of an exit and of a hang-up in chat")

    for n in (1, 2, 3, 5):
        c[n].send("G\r")
    for n in (1, 2, 3, 5):
        c[n].wait_closed()
    want = {1: 0, 2: 0, 3: 0, 4: 0, 5: 0, 6: 0, 7: 4}
    wrong = ["node %d ended with exit code %d, not %d" % (n, code, want[n])
             for n in sorted(want) for code in [system.wait_exit(n)] if code != want[n]]
    failures.extend(wrong)
    if not wrong:
        print("ok: the dropped node 7 ended its call with exit code 4, the others with 0")

    results = []
    check_node_file(system, results)
    check_chat_file(system, typed, {1: 21, 2: 21, 3: 22, 4: 22}, {4}, results)
    check_user_file(system, 6, results)
    failures.extend(results)
    if not results:
        print("ok: node records valid and cleared, chat file of whole records with every typed line once, "
              "the locked-out caller at security 0")


def main():
    binary, root = sys.argv[1], sys.argv[2]
    return run_scenario(lambda: System(binary, root, NODES, {87: str(CHECK_INTERVAL)}), scenario)


if __name__ == "__main__":
    sys.exit(main())
