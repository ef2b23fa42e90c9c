"""What the end-to-end tests share in Python: a node's VARN.DAT, the
system's files as the node keeps them (conferences, limits, the callers
log, the user file, the message base), calls handed to a node program on
its standard input and output, the nodes of one system each waiting on its
own telnet virtual modem, and the callers who dial them: one that speaks
telnet itself over a socket, and one that runs the system's own telnet
program under pexpect.

The shell scripts use it through support/common.sh, which puts this folder
on PYTHONPATH, and from the command line:

    python3 varn_e2e.py config DIR [--lines=N] [LINE=VALUE ...]
    python3 varn_e2e.py port [COUNT]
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

STEP_TIMEOUT = 30           # the longest wait for any one piece of text
PROMPT = " Conference Command"
PRESS_ANY_KEY = "Press (Any Key) To Continue"


class Failure(Exception):
    pass


# --- VARN.DAT ------------------------------------------------------------------------------
# Node 1 with every file under one directory, security 10 for every
# command, no events, and the modem strings ATZ / ATA / ATH0. Lines are
# given by their number in the file.

# The lines that hold text (file names, strings, times); the rest are numbers.
TEXT_LINES = {8, 11, 13, 16, 17, 23, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
              44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 57, 58, 59, 60, 61, 75, 76, 138, 139, 140, 141, 142,
              144}

PATHS = {27: "WORK/HOLD", 28: "WORK/SCRATCH", 30: "DATA/FILES", 34: "LOGS/CALLERS", 35: "DATA/NODECHAT.DAT",
         39: "DATA/NODES.DAT", 41: "DATA/USERS", 55: "WORK/BATCH", 144: "WORK/ATTACH"}

DEFAULTS = {
    1: "500", 6: "0", 10: "0", 12: "1", 13: "", 14: "0", 15: "0", 16: "04:00", 17: "05:00", 25: "08:00",
    26: "22:00", 46: "/bin/sh", 49: "03:00", 50: "Test Board", 51: "SYSOP", 52: "ATZ", 53: "ATA", 54: "ATH0",
    56: "X" + " " * 199, 62: "1", 63: "1", 74: "38400", 76: "0", 78: "2", 84: "300", 87: "5", 89: "1.0",
    90: "300", 93: "0", 95: "0", 139: "TESTBRD", 140: "Springfield, XX", 141: "555-0100", 146: "0",
}


def write_config(directory, overrides=None, count=147):
    """VARN.DAT in `directory` (DATA, LOGS and WORK made there), its first
    `count` lines; a text line without a value names DATA/F<line>."""
    for sub in ("DATA", "LOGS", "WORK"):
        os.makedirs(os.path.join(directory, sub), exist_ok=True)
    values = dict(DEFAULTS)
    values.update(overrides or {})
    lines = []
    for n in range(1, count + 1):
        if n in values:
            lines.append(values[n])
        elif n in PATHS:
            lines.append(os.path.join(directory, PATHS[n]))
        elif n in TEXT_LINES:
            lines.append("%s/DATA/F%d" % (directory, n))
        else:
            lines.append("10")
    with open(os.path.join(directory, "VARN.DAT"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("ascii"))


# --- the system's files ----------------------------------------------------------------

CONFERENCE_RECORD = 2717
CALLERS_LOG_LINE = 79
USER_RECORD = 1170
MESSAGE_BLOCK = 150
INDEX_RECORD = 84


def field(rec, offset, width):
    """A NUL-terminated text field of a record."""
    return rec[offset:offset + width].split(b"\0")[0].decode("latin-1")


def write_conference(path, name, base):
    """A conference file of one conference: its name and its message base
    (40 characters at most)."""
    if len(base) > 40:
        raise Failure("the message base path %s is longer than its 40-character field" % base)
    conf = bytearray(CONFERENCE_RECORD)
    conf[0:len(name)] = name.encode("latin-1")
    conf[49:49 + len(base)] = base.encode("latin-1")  # after the name and four flags
    with open(path, "wb") as f:
        f.write(conf)


def write_limits(path, records=((10, 60, 0, 0, 0, 5000),)):
    """The limits file: per security level its minutes a day and more; by
    default 60 minutes for level 10."""
    with open(path, "wb") as f:
        for r in records:
            f.write(struct.pack("<hhhhhi", *r))


def records(path, size):
    """The whole records of a file."""
    with open(path, "rb") as f:
        data = f.read()
    return [data[i:i + size] for i in range(0, len(data) - size + 1, size)]


def callers_log_texts(path):
    """The callers log's lines after their "HH:MM ", trailing blanks removed."""
    return [r[6:77].decode("latin-1").rstrip() for r in records(path, CALLERS_LOG_LINE)]


def read_message_base(dat_path, ndx_path):
    """The message file and its index decoded: the file header and every
    message from low to high, found through its index record."""
    with open(dat_path, "rb") as f:
        dat = f.read()
    with open(ndx_path, "rb") as f:
        ndx = f.read()
    next_free, high, low = struct.unpack_from("<iii", dat, 0)
    messages = []
    for n in range(low, high + 1):
        idx = ndx[(n - low) * INDEX_RECORD:(n - low + 1) * INDEX_RECORD]
        record = struct.unpack_from("<i", idx, 0)[0]
        hdr = dat[record * MESSAGE_BLOCK:(record + 1) * MESSAGE_BLOCK]
        blocks = hdr[132]
        text = dat[(record + 1) * MESSAGE_BLOCK:(record + 1 + blocks) * MESSAGE_BLOCK]
        end = text.find(b"\x02")
        m = {
            "record": record, "number": struct.unpack_from("<i", hdr, 0)[0], "from": field(hdr, 4, 26),
            "to": field(hdr, 30, 26), "date": field(hdr, 56, 9), "time": field(hdr, 65, 6),
            "subject": field(hdr, 71, 26), "password": field(hdr, 97, 21), "active": hdr[118],
            "referTo": struct.unpack_from("<i", hdr, 119)[0], "rcvdDate": field(hdr, 123, 9), "blocks": blocks,
            "private": hdr[133], "rcvdTime": field(hdr, 134, 6), "echo": hdr[140], "receipt": hdr[141],
            "permanent": hdr[142], "attached": hdr[143], "hasReplies": struct.unpack_from("<h", hdr, 144)[0],
            "lines": text[:end].decode("latin-1").split("\x01")[:-1] if end >= 0 else None,
            "index": (struct.unpack_from("<i", idx, 0)[0], field(idx, 4, 26), field(idx, 30, 26), idx[56], idx[57],
                      field(idx, 58, 26)),
            "padding": text[end + 1:] if end >= 0 else b"",
        }
        messages.append(m)
    return {"nextFree": next_free, "high": high, "low": low, "size": len(dat), "ndxSize": len(ndx),
            "messages": messages}


# --- a call handed over on standard input and output ----------------------------------------

class StdioCall:
    """A node program started with one end of a socket pair as its standard
    input and output (VARN_COM1=stdio), as inetd would hand it a call."""

    def __init__(self, binary, directory, args=("38400",)):
        self.sock, theirs = socket.socketpair()
        env = dict(os.environ, VARN_COM1="stdio", VARN_CONSOLE="none")
        self.process = subprocess.Popen([binary, *args], cwd=directory, stdin=theirs, stdout=theirs,
                                        stderr=open(os.path.join(directory, "err"), "ab"), env=env)
        theirs.close()
        self.sock.settimeout(0.5)
        self.seen = b""     # everything up to the last text waited for
        self.got = b""      # what came after it

    def wait_for(self, text, timeout=20):
        """Whether `text` arrives within the timeout (or before the line closes)."""
        want = text.encode("latin-1")
        deadline = time.time() + timeout
        while want not in self.got and time.time() < deadline:
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                break
            self.got += chunk
        if want not in self.got:
            return False
        cut = self.got.index(want) + len(want)
        self.seen += self.got[:cut]
        self.got = self.got[cut:]
        return True

    def send(self, text):
        self.sock.sendall(text.encode("latin-1"))

    def read_rest(self, timeout=20):
        """The rest of the call, up to its end."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                if self.process.poll() is not None:
                    break
                continue
            if not chunk:
                break
            self.got += chunk

    def hang_up(self):
        self.sock.close()

    def exit_code(self, timeout=30):
        """The program's exit code ("hung" when it had to be killed)."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return "hung"


def scripted_call(binary, directory, script, failures):
    """One call: waits for each text of `script` in turn and answers it; a
    text that never comes is a failure and ends the dialogue. Returns the
    exit code and everything the caller was sent."""
    call = StdioCall(binary, directory)
    for expect, answer in script:
        if not call.wait_for(expect):
            failures.append("never saw %r; got %r" % (expect, call.got[-400:]))
            break
        call.send(answer)
    call.read_rest()
    rc = call.exit_code()
    call.hang_up()
    return rc, call.seen + call.got


def finish(failures):
    """Prints the failures; the exit status for them."""
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


# --- nodes on telnet virtual modems ----------------------------------------------------------

def die_with_parent():
    """In a node before it runs: killed when the driver goes, however it goes."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def free_ports(count, in_a_row=False):
    """Ports nothing listens on; with in_a_row, `count` ports one after the other."""
    while True:
        holders = []
        try:
            first = socket.socket()
            first.bind(("127.0.0.1", 0))
            holders.append(first)
            base = first.getsockname()[1]
            for i in range(1, count):
                s = socket.socket()
                holders.append(s)
                s.bind(("127.0.0.1", base + i if in_a_row else 0))
            return [s.getsockname()[1] for s in holders]
        except OSError:
            continue
        finally:
            for s in holders:
                s.close()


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
    """One system: the shared files under ROOT/SYS, node n in ROOT/NODEn with
    its own VARN.DAT (its number, the node count, a 2-second node check, 15
    minutes to register, the overrides given) and its own hold, scratch and
    batch directories; conference 0 "Main Board" with its message base in
    SYS/DATA/MAIN, 60 minutes a day for level 10."""

    PER_NODE = {27, 28, 55}

    def __init__(self, binary, root, nodes, overrides=None):
        self.binary, self.root, self.nodes = binary, root, nodes
        self.sys = os.path.join(root, "SYS")
        for sub in ("DATA", "LOGS", "WORK"):
            os.makedirs(os.path.join(self.sys, sub), exist_ok=True)
        self.ports = free_ports(nodes)
        self.procs = {}
        for n in range(1, nodes + 1):
            values = {62: str(n), 78: str(nodes), 87: "2", 12: "0", 74: "38400", 93: "1", 85: "900", 20: "60",
                      32: self.path("DATA/CONF.DAT"), 38: self.path("DATA/LIMITS.DAT")}
            values.update(overrides or {})
            for line in TEXT_LINES | set(PATHS):
                if line in values or line in DEFAULTS or line in self.PER_NODE:
                    continue
                values[line] = self.path(PATHS.get(line, "DATA/F%d" % line))
            write_config(self.node_dir(n), values)
        write_conference(self.path("DATA/CONF.DAT"), "Main Board", self.path("DATA/MAIN"))
        write_limits(self.path("DATA/LIMITS.DAT"))

    def path(self, rel):
        return os.path.join(self.sys, rel)

    def node_dir(self, n):
        return os.path.join(self.root, "NODE%d" % n)

    def start_all(self):
        """Starts every node at once, before any shared file exists; their
        process ids go to ROOT/pids for the calling script."""
        with open(os.path.join(self.root, "pids"), "w") as pids:
            for n in range(1, self.nodes + 1):
                d = self.node_dir(n)
                env = dict(os.environ, VARN_COM1="telnet:127.0.0.1:%d" % self.ports[n - 1], VARN_CONSOLE="none")
                self.procs[n] = subprocess.Popen([self.binary], cwd=d, env=env, stdin=subprocess.DEVNULL,
                                                 stdout=open(os.path.join(d, "out"), "wb"),
                                                 stderr=open(os.path.join(d, "err"), "wb"),
                                                 preexec_fn=die_with_parent)
                pids.write("%d\n" % self.procs[n].pid)
                pids.flush()
        deadline = time.monotonic() + STEP_TIMEOUT
        waiting = set(range(1, self.nodes + 1))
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
            return self.procs[n].wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("node %d still running after %ds" % (n, timeout))

    def kill_all(self):
        for p in self.procs.values():
            if p.poll() is None:
                p.kill()
        for p in self.procs.values():
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass


# --- callers -------------------------------------------------------------------------------

# Every caller made, so that one failing step can hang them all up and the
# steps still waiting fail at once instead of at their timeouts.
CALLERS = []


class Caller:
    """A caller's transcript, filled by a reader thread, that `expect` walks
    through. A subclass dials and reads; `line` names its side of the call
    in a failure."""

    line = "line"
    shown_to = ""
    ended = "line closed"

    def __init__(self, node, log_path):
        self.node = node
        self.data = bytearray()
        self.pos = 0
        self.closed = False
        self.cond = threading.Condition()
        self.log = open(log_path, "wb")
        self.reader = threading.Thread(target=self._read, daemon=True)
        CALLERS.append(self)

    def _received(self, text):
        self.log.write(text)
        self.log.flush()
        with self.cond:
            self.data += text
            self.cond.notify_all()

    def _ended(self):
        with self.cond:
            self.closed = True
            self.cond.notify_all()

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
                    raise Failure("node %d never showed %s%s (%s); last output: %r" % (
                        self.node, " or ".join(map(repr, texts)), self.shown_to,
                        self.ended if self.closed else "timed out", tail))
                self.cond.wait(min(left, 0.5))

    def expect(self, text, timeout=STEP_TIMEOUT):
        return self.expect_first([text], timeout)[1]

    def seen(self, text):
        with self.cond:
            return text.encode("latin-1") in self.data

    def wait_closed(self, timeout=STEP_TIMEOUT):
        """Waits until the node has closed the line."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while not self.closed:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("node %d kept the %s open" % (self.node, self.line))
                self.cond.wait(min(left, 0.5))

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

    def close(self):
        self.hang_up()
        self.reader.join(timeout=5)


IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
OPT_BINARY, OPT_ECHO, OPT_SGA = 0, 1, 3


class SocketCaller(Caller):
    """A telnet caller on a socket of its own: answers the server's option
    offers (binary both ways, the server echoes and suppresses go-ahead,
    everything else refused once) and removes commands from what it
    receives."""

    def __init__(self, node, port, log_path):
        super().__init__(node, log_path)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=STEP_TIMEOUT)
        self.sock.settimeout(None)
        self.send_lock = threading.Lock()
        self.answered = set()
        self.reader.start()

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
                    self._received(text)
        except OSError:
            pass
        self._ended()

    def send(self, text):
        raw = text.encode("latin-1").replace(b"\xff", b"\xff\xff")
        with self.send_lock:
            self.sock.sendall(raw)

    def hang_up(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


TELNET = "telnet"


class TelnetCaller(Caller):
    """A caller who dials in with the system's own telnet program:
    `telnet -E -8 127.0.0.1 PORT` on a pseudo terminal under pexpect. telnet
    answers the option offers itself; once the node says it will echo and
    suppress go-ahead, telnet is in character mode and passes every key
    straight on. -E turns off the escape character (Ctrl-]) so no byte is
    kept by telnet, -8 asks for the 8-bit (binary) path. The terminal telnet
    writes to is put in raw mode first, so what arrives is exactly what the
    node sent, apart from telnet's own lines about connecting and closing."""

    line = "line (telnet still connected)"
    shown_to = " to telnet"
    ended = "telnet ended"

    def __init__(self, node, port, log_path):
        import pexpect
        self.pexpect = pexpect
        super().__init__(node, log_path)
        # stty on the same terminal before telnet starts: no output
        # processing (a CR LF from the node stays CR LF), no local echo,
        # no flow control (Ctrl-Q and Ctrl-S are keys for the node).
        command = "stty raw -echo -ixon -ixoff && exec %s -E -8 127.0.0.1 %d" % (TELNET, port)
        self.child = pexpect.spawn("/bin/sh", ["-c", command], encoding=None, echo=False,
                                   dimensions=(25, 80), env=dict(os.environ, TERM="ansi"))
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = self.child.read_nonblocking(4096, timeout=0.5)
            except self.pexpect.TIMEOUT:
                continue
            except (self.pexpect.EOF, OSError, ValueError):
                break
            if chunk:
                self._received(chunk)
        self._ended()

    def send(self, text):
        """Types `text` as raw bytes at telnet's terminal."""
        raw = text.encode("latin-1")
        while raw:
            n = self.child.send(raw)
            raw = raw[n:]

    def hang_up(self):
        """Ends telnet (and so the call) at once."""
        try:
            if self.child.isalive():
                os.kill(self.child.pid, signal.SIGKILL)
        except OSError:
            pass

    def close(self):
        self.hang_up()
        try:
            self.child.close(force=True)
        except (OSError, self.pexpect.ExceptionPexpect):
            pass
        self.reader.join(timeout=5)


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


def main(argv):
    if argv[:1] == ["config"] and len(argv) >= 2:
        count, extra = 147, {}
        for arg in argv[2:]:
            if arg.startswith("--lines="):
                count = int(arg.split("=", 1)[1])
                continue
            number, _, value = arg.partition("=")
            extra[int(number)] = value
        write_config(argv[1], extra, count)
        return 0
    if argv[:1] == ["port"]:
        print(free_ports(int(argv[1]) if len(argv) > 1 else 1, in_a_row=True)[0])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))


# --- a call on standard input and output taken to the command prompt ------------------------

def stdio_wait_any(call, texts, timeout=20):
    """The first of the texts to arrive on the StdioCall (what came before it
    and the text itself are taken), or None when none does in time or the
    line closes."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = [(call.got.find(t.encode("latin-1")), t) for t in texts if t.encode("latin-1") in call.got]
        if found:
            at, text = min(found)
            cut = at + len(text)
            call.seen += call.got[:cut]
            call.got = call.got[cut:]
            return text
        try:
            chunk = call.sock.recv(4096)
        except socket.timeout:
            continue
        if not chunk:
            return None
        call.got += chunk
    return None


def stdio_log_on(call, name, password, failures, before=(), after=(), to_prompt=True, mail_scan="n\r"):
    """Logs the caller on: waits for each text of `before` (answering
    nothing), answers the terminal type (colour), the name and the password,
    waits for each text of `after`, then (with to_prompt) answers whatever
    comes (a pause, the birth date the record lacks, the mail scan) until the
    command prompt. False, with the failure noted, when a text or the prompt
    does not come."""
    steps = [(t, "") for t in before] + [("Terminal Type", "c\r"), ("full name", name + "\r"),
                                         ("Enter Password (No Echo)", password + "\r")] + [(t, "") for t in after]
    for text, answer in steps:
        if not call.wait_for(text):
            failures.append("never saw %r; got %r" % (text, call.got[-300:]))
            return False
        if answer:
            call.send(answer)
    if not to_prompt:
        return True
    answers = {PRESS_ANY_KEY: " ", "Birth Date (MM/DD/YY)": "010290\r",
               "Scan for New Mail in Selected Conferences": mail_scan, PROMPT: None}
    while True:
        text = stdio_wait_any(call, list(answers))
        if text is None:
            failures.append("no command prompt: %r" % call.got[-300:])
            return False
        if answers[text] is None:
            return True
        call.send(answers[text])
