"""Eight nodes of one system, each waiting on its own telnet virtual modem,
and scripted telnet callers on seven of them.

    python3 multinode_callers.py VARNELLE_BINARY WORK_DIR

The callers register at the same time, list who is on from several nodes,
chat in pairs on numbered channels while one node locks out a caller on
another and drops two more nodes (one with a caller, one waiting). The node
information file, the chat file and the user file are checked afterwards.
Every node started is killed on the way out, whatever happens; their process
ids are also kept in WORK_DIR/pids for the calling script.
"""
import ctypes
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_config  # noqa: E402

NODES = 8
CHECK_INTERVAL = 2          # nodeCheckInterval of every node, in seconds
SLACK = 3                   # allowance for a loaded machine on top of it
STEP_TIMEOUT = 30           # the longest wait for any one piece of text
NAMES = {1: "Caller One", 2: "Caller Two", 3: "Caller Three", 4: "Caller Four", 5: "Caller Five",
         6: "Caller Six", 7: "Caller Seven"}
WAITING_NODE = 8            # nobody calls it
PROMPT = " Conference Command"
PRESS_ANY_KEY = "Press (Any Key) To Continue"

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
OPT_BINARY, OPT_ECHO, OPT_SGA = 0, 1, 3


class Failure(Exception):
    pass


# Every caller made, so that one failing step can hang them all up and the
# steps still waiting fail at once instead of at their timeouts.
CALLERS = []


class Caller:
    """A telnet caller: answers the server's option offers (binary both ways,
    the server echoes and suppresses go-ahead, everything else refused once),
    removes commands from what it receives, and keeps a transcript that
    `expect` walks through."""

    def __init__(self, node, port, log_path):
        self.node = node
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=STEP_TIMEOUT)
        self.sock.settimeout(None)
        self.data = bytearray()
        self.pos = 0
        self.closed = False
        self.cond = threading.Condition()
        self.send_lock = threading.Lock()
        self.answered = set()
        self.log = open(log_path, "wb")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        CALLERS.append(self)

    def _negotiate(self, verb, option):
        if (verb, option) in self.answered:
            return
        self.answered.add((verb, option))
        if verb == WILL:
            reply = DO if option in (OPT_BINARY, OPT_ECHO, OPT_SGA) else DONT
        elif verb == DO:
            reply = WILL if option in (OPT_BINARY, OPT_SGA) else WONT
        else:
            return  # WONT and DONT need no answer from a side that never offered
        with self.send_lock:
            self.sock.sendall(bytes([IAC, reply, option]))

    def _read(self):
        state, verb = "data", 0
        try:
            while True:
                chunk = self.sock.recv(4096)
                if not chunk:
                    break
                text = bytearray()
                for c in chunk:
                    if state == "data":
                        if c == IAC:
                            state = "iac"
                        else:
                            text.append(c)
                    elif state == "iac":
                        if c == IAC:
                            text.append(c)
                            state = "data"
                        elif c in (WILL, WONT, DO, DONT):
                            verb, state = c, "option"
                        elif c == SB:
                            state = "sub"
                        else:
                            state = "data"
                    elif state == "option":
                        self._negotiate(verb, c)
                        state = "data"
                    elif state == "sub":
                        if c == IAC:
                            state = "subiac"
                    elif state == "subiac":
                        state = "data" if c == SE else "sub"
                if text:
                    self.log.write(text)
                    self.log.flush()
                    with self.cond:
                        self.data += text
                        self.cond.notify_all()
        except OSError:
            pass
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def send(self, text):
        raw = text.encode("latin-1").replace(b"\xff", b"\xff\xff")
        with self.send_lock:
            self.sock.sendall(raw)

    def expect_first(self, texts, timeout=STEP_TIMEOUT):
        """Waits for whichever of `texts` comes first after what was already
        matched; returns its index and what came before it. A failure names
        the node and shows the end of the transcript."""
        wants = [t.encode("latin-1") for t in texts]
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                found = [(at, i) for i, w in enumerate(wants) for at in [self.data.find(w, self.pos)] if at >= 0]
                if found:
                    at, i = min(found)
                    before = bytes(self.data[self.pos:at])
                    self.pos = at + len(wants[i])
                    return i, before.decode("latin-1")
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    tail = bytes(self.data[max(self.pos, len(self.data) - 600):]).decode("latin-1")
                    raise Failure("node %d never showed %s (%s); last output: %r" % (
                        self.node, " or ".join(map(repr, texts)), "line closed" if self.closed else "timed out",
                        tail))
                self.cond.wait(min(left, 0.5))

    def expect(self, text, timeout=STEP_TIMEOUT):
        return self.expect_first([text], timeout)[1]

    def seen(self, text):
        with self.cond:
            return text.encode("latin-1") in self.data

    def wait_closed(self, timeout=STEP_TIMEOUT):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not self.closed:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("node %d kept the line open" % self.node)
                self.cond.wait(min(left, 0.5))

    def hang_up(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def back_to_prompt(self):
        """Waits for the command prompt, answering the pause a command ends
        with for callers who are not in expert mode; returns what came before."""
        i, before = self.expect_first([PRESS_ANY_KEY, PROMPT])
        if i == 0:
            self.send(" ")
            before += self.expect(PROMPT)
        return before

    def command(self, line):
        """Types a command at the command prompt and waits for the next prompt;
        returns the command's output."""
        self.send(line + "\r")
        return self.back_to_prompt()


def parallel(*jobs):
    """Runs the jobs side by side; the first failure is raised once all have
    ended (they end soon: a failure hangs up every caller)."""
    errors = []

    def run(job):
        try:
            job()
        except Exception as e:  # a failure in any thread fails the step
            errors.append(e)
            for c in CALLERS:
                c.hang_up()

    threads = [threading.Thread(target=run, args=(job,)) for job in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0] if isinstance(errors[0], Failure) else Failure(repr(errors[0]))


def die_with_parent():
    """In a node before it runs: killed when the driver goes, however it goes."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def free_ports(count):
    holders = []
    for _ in range(count):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        holders.append(s)
    ports = [s.getsockname()[1] for s in holders]
    for s in holders:
        s.close()
    return ports


def listening(port):
    """Whether something listens on the TCP port (from /proc, without calling it)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for row in f:
                    fields = row.split()
                    if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        return True
        except OSError:
            pass
    return False


class System:
    """One system: the shared files under SYS, node n in NODEn with its own
    VARN.DAT (its number, the eight nodes, a 2-second node check) and
    its own hold, scratch and batch directories."""

    PER_NODE = {27, 28, 55}

    def __init__(self, binary, root):
        self.binary, self.root = binary, root
        self.sys = os.path.join(root, "SYS")
        for sub in ("DATA", "LOGS", "WORK"):
            os.makedirs(os.path.join(self.sys, sub), exist_ok=True)
        self.ports = free_ports(NODES)
        self.procs = {}
        for n in range(1, NODES + 1):
            overrides = {62: str(n), 78: str(NODES), 87: str(CHECK_INTERVAL), 12: "0", 74: "38400", 93: "1",
                         85: "900", 20: "60",
                         32: self.path("DATA/CONF.DAT"), 38: self.path("DATA/LIMITS.DAT")}
            for line in node_config.TEXT_LINES | set(node_config.PATHS):
                if line in overrides or line in node_config.DEFAULTS or line in self.PER_NODE:
                    continue
                overrides[line] = self.path(node_config.PATHS.get(line, "DATA/F%d" % line))
            node_config.write(self.node_dir(n), overrides)
        # Conference 0 with its message base; 60 minutes a day for level 10.
        conf = bytearray(2717)
        conf[0:10] = b"Main Board"
        base = self.path("DATA/MAIN").encode()
        conf[49:49 + len(base)] = base
        with open(self.path("DATA/CONF.DAT"), "wb") as f:
            f.write(conf)
        with open(self.path("DATA/LIMITS.DAT"), "wb") as f:
            f.write(struct.pack("<hhhhhi", 10, 60, 0, 0, 0, 5000))

    def path(self, rel):
        return os.path.join(self.sys, rel)

    def node_dir(self, n):
        return os.path.join(self.root, "NODE%d" % n)

    def start_all(self):
        """Starts every node at once, before any shared file exists."""
        with open(os.path.join(self.root, "pids"), "w") as pids:
            for n in range(1, NODES + 1):
                d = self.node_dir(n)
                env = dict(os.environ, VARN_COM1="telnet:127.0.0.1:%d" % self.ports[n - 1], VARN_CONSOLE="none")
                self.procs[n] = subprocess.Popen([self.binary], cwd=d, env=env, stdin=subprocess.DEVNULL,
                                                 stdout=open(os.path.join(d, "out"), "wb"),
                                                 stderr=open(os.path.join(d, "err"), "wb"),
                                                 preexec_fn=die_with_parent)
                pids.write("%d\n" % self.procs[n].pid)
                pids.flush()
        deadline = time.monotonic() + STEP_TIMEOUT
        waiting = set(range(1, NODES + 1))
        while waiting and time.monotonic() < deadline:
            for n in sorted(waiting):
                if self.procs[n].poll() is not None:
                    raise Failure("node %d ended with %d before it listened: %s" % (
                        n, self.procs[n].returncode, self.errors(n)))
                if listening(self.ports[n - 1]):
                    waiting.discard(n)
            time.sleep(0.05)
        if waiting:
            raise Failure("nodes %s never listened" % sorted(waiting))

    def errors(self, n):
        out = []
        for name in ("err", "VARN.ERR"):
            try:
                with open(os.path.join(self.node_dir(n), name), "rb") as f:
                    out.append(f.read()[-300:].decode("latin-1"))
            except OSError:
                pass
        return " | ".join(out)

    def wait_exit(self, n, timeout=STEP_TIMEOUT):
        try:
            code = self.procs[n].wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("node %d still running after %ds" % (n, timeout))
        return code

    def kill_all(self):
        for p in self.procs.values():
            if p.poll() is None:
                p.kill()
        for p in self.procs.values():
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass


def register(c):
    name = NAMES[c.node]
    c.expect("Connected To: Test Board (Node %d)." % c.node)
    for expect, answer in [("Terminal Type", "\r"), ("full name (first and last)", name + "\r"),
                           ("%s, is this your full name" % name.upper(), "Y\r"),
                           ("Would you like to register", "\r"),
                           ("Enter Your New Password", "pw%d\r" % c.node),
                           ("Re-Enter for Verification", "pw%d\r" % c.node),
                           ("Data Phone #", "555-010%d\r" % c.node), ("Voice Phone #", "555-020%d\r" % c.node),
                           ("City/State", "Springfield\r"), ("Birth Date (MM/DD/YY)", "010290\r"),
                           ("Page Length", "\r"), ("Full Screen Editor", "\r"), ("Clear the Screen", "\r"),
                           ("Default Transfer Protocol", "\r"), ("Press (Any Key)", " "), (PROMPT, None)]:
        c.expect(expect)
        if answer is not None:
            c.send(answer)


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
    if len(data) != 1170 * len(NAMES):
        results.append("user file of %d bytes for %d callers" % (len(data), len(NAMES)))
        return
    levels = {}
    for i in range(0, len(data), 1170):
        rec = data[i:i + 1170]
        name = rec[0:26].split(b"\0")[0].decode("latin-1")
        levels.setdefault(name, []).append(struct.unpack_from("<h", rec, 47)[0])
    for n, name in NAMES.items():
        want = 0 if n == locked_out else 10
        if levels.get(name.upper()) != [want]:
            results.append("user %s: security %r, not [%d]" % (name.upper(), levels.get(name.upper()), want))


def scenario(system, failures):
    system.start_all()
    callers = {}
    for n in NAMES:
        callers[n] = Caller(n, system.ports[n - 1], os.path.join(system.node_dir(n), "caller.log"))

    # Seven new callers register at once.
    parallel(*[lambda c=c: register(c) for c in callers.values()])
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

    for n in (1, 2, 3, 5, 7):
        c[n].send("G\r")
    for n in (1, 2, 3, 5, 7):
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
    system = System(binary, root)
    failures = []
    try:
        scenario(system, failures)
    except Failure as e:
        failures.append(str(e))
    finally:
        system.kill_all()
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
