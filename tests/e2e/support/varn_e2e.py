"""What the end-to-end tests share in Python: a node's VARN.DAT, the
system's files as the node keeps them (conferences, limits, the callers
log, the user file, the message base, the file base), calls handed to a node program on
its standard input and output, the nodes of one system each waiting on its
own telnet virtual modem, and the callers who dial them: one that speaks
telnet itself over a socket, and one that runs the system's own telnet
program under pexpect. Then the callers who lend their line to a transfer
program (rz, sz) over telnet or a serial line: their registration, the
relay, the file base and user record they leave, and the run of a script
with one node (`Run`, `Node`) and its report.

The shell scripts use it through support/common.sh, which puts this folder
on PYTHONPATH, and from the command line:

    python3 varn_e2e.py config DIR [--lines=N] [LINE=VALUE ...]
    python3 varn_e2e.py port [COUNT]
"""
import ctypes
import os
import select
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


FILE_RECORD = 338
FILE_INDEX_ENTRY = 26


def text(value, width):
    """A NUL-padded text field of `width` bytes (at most width - 1 of them text)."""
    raw = value.encode("latin-1")[:width - 1]
    return raw + b"\0" * (width - len(raw))


def file_record(name, size, location, directory, description):
    """A file base record: uploaded by the SysOp on 12/01/26, never downloaded."""
    r = bytearray(FILE_RECORD)
    r[0:13] = text(name, 13)
    struct.pack_into("<I", r, 13, size)
    r[17:43] = text("SYSOP", 26)
    struct.pack_into("<h", r, 43, 0)
    r[45:86] = text(location, 41)
    r[86:95] = text("00/00/00", 9)
    r[95:104] = text("12/01/26", 9)
    struct.pack_into("<h", r, 104, 0)
    r[106:111] = text(directory, 5)
    r[111:336] = description.encode("latin-1").ljust(225, b" ")
    struct.pack_into("<h", r, 336, 0)
    return bytes(r)


def index_entry(name, directory, number):
    """An entry of a file base index (FILES.<first letter>), dated 12/01/26."""
    e = bytearray(FILE_INDEX_ENTRY)
    e[0:13] = text(name, 13)
    e[13:18] = text(directory, 5)
    struct.pack_into("<ii", e, 18, number, 261201)
    return bytes(e)


def file_base(dat_path):
    """The file base's records decoded."""
    out = []
    for r in records(dat_path, FILE_RECORD):
        out.append({"name": field(r, 0, 13), "size": struct.unpack_from("<I", r, 13)[0], "by": field(r, 17, 26),
                    "times": struct.unpack_from("<h", r, 43)[0], "location": field(r, 45, 41),
                    "last": field(r, 86, 9), "uploaded": field(r, 95, 9), "dir": field(r, 106, 5),
                    "description": r[111:336].decode("latin-1").rstrip()})
    return out


def user_record(users_path, name):
    """The one record of `name` in the user file, decoded in part (a Failure
    when there is not exactly one)."""
    mine = [u for u in records(users_path, USER_RECORD) if field(u, 0, 26) == name]
    if len(mine) != 1:
        raise Failure("user records of %s: %d" % (name, len(mine)))
    u = mine[0]
    downloads, uploads = struct.unpack_from("<hh", u, 96)
    upload_k, download_k = struct.unpack_from("<dd", u, 1139)
    return {"downloads": downloads, "uploads": uploads, "uploadK": upload_k, "downloadK": download_k,
            "todayK": struct.unpack_from("<i", u, 1160)[0], "raw": u}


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


def run_scenario(make_system, scenario):
    """Makes the system, runs scenario(system, failures) on it and returns the
    exit status of its failures. A Failure, or any other exception (a
    transcript that could not be taken apart), is one more failure; the
    callers are closed and the nodes killed however it ended."""
    system = None
    failures = []
    try:
        system = make_system()
        scenario(system, failures)
    except Failure as e:
        failures.append(str(e))
    except Exception as e:
        failures.append("%s: %s" % (type(e).__name__, e))
    finally:
        for c in CALLERS:
            c.close()
        if system:
            system.kill_all()
    return finish(failures)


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


class Prompts:
    """What a caller does at the command prompt, for any transcript with
    `expect_first`, `expect` and `send`."""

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


class Caller(Prompts):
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

    def close(self):
        self.hang_up()
        self.reader.join(timeout=5)


IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
OPT_BINARY, OPT_ECHO, OPT_SGA = 0, 1, 3


class TelnetFraming:
    """The caller's half of telnet: answers the server's option offers once
    each (binary both ways, the server echoes and suppresses go-ahead,
    everything else refused) through `reply`, and takes the commands out of
    what arrives."""

    def __init__(self, reply):
        self.reply = reply
        self.state, self.verb = "data", 0
        self.answered = set()

    def _negotiate(self, verb, option):
        if (verb, option) in self.answered:
            return
        self.answered.add((verb, option))
        if verb == WILL:
            answer = DO if option in (OPT_BINARY, OPT_ECHO, OPT_SGA) else DONT
        elif verb == DO:
            answer = WILL if option in (OPT_BINARY, OPT_SGA) else WONT
        else:
            return  # WONT and DONT need no answer from a side that never offered
        self.reply(bytes([IAC, answer, option]))

    def decode(self, chunk):
        """The data bytes of what arrived."""
        text = bytearray()
        for c in chunk:
            if self.state == "data":
                if c == IAC:
                    self.state = "iac"
                else:
                    text.append(c)
            elif self.state == "iac":
                if c == IAC:
                    text.append(c)
                    self.state = "data"
                elif c in (WILL, WONT, DO, DONT):
                    self.verb, self.state = c, "option"
                elif c == SB:
                    self.state = "sub"
                else:
                    self.state = "data"
            elif self.state == "option":
                self._negotiate(self.verb, c)
                self.state = "data"
            elif self.state == "sub":
                if c == IAC:
                    self.state = "subiac"
            elif self.state == "subiac":
                self.state = "data" if c == SE else "sub"
        return bytes(text)

    @staticmethod
    def encode(data):
        """Data bytes as they go on the connection (IAC doubled)."""
        return data.replace(b"\xff", b"\xff\xff")


class SocketCaller(Caller):
    """A telnet caller on a socket of its own (TelnetFraming)."""

    def __init__(self, node, port, log_path):
        super().__init__(node, log_path)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=STEP_TIMEOUT)
        self.sock.settimeout(None)
        self.send_lock = threading.Lock()
        self.framing = TelnetFraming(self._reply)
        self.reader.start()

    def _reply(self, answer):
        with self.send_lock:
            self.sock.sendall(answer)

    def _read(self):
        try:
            while True:
                chunk = self.sock.recv(4096)
                if not chunk:
                    break
                text = self.framing.decode(chunk)
                if text:
                    self._received(text)
        except OSError:
            pass
        self._ended()

    def send(self, text):
        raw = TelnetFraming.encode(text.encode("latin-1"))
        with self.send_lock:
            self.sock.sendall(raw)

    def hang_up(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


TELNET = "telnet"


class PexpectCaller(Caller):
    """A caller whose client program runs on a pseudo terminal under
    pexpect: what the program writes to its terminal is the transcript,
    keys are typed at it, and a hang-up kills it."""

    def __init__(self, node, log_path, program, args, **spawn):
        import pexpect
        self.pexpect = pexpect
        super().__init__(node, log_path)
        self.child = pexpect.spawn(program, args, encoding=None, dimensions=(25, 80), **spawn)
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
        """Types `text` as raw bytes at the program's terminal."""
        raw = text.encode("latin-1")
        while raw:
            n = self.child.send(raw)
            raw = raw[n:]

    def hang_up(self):
        """Ends the program (and so the call) at once."""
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


class TelnetCaller(PexpectCaller):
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
        # stty on the same terminal before telnet starts: no output
        # processing (a CR LF from the node stays CR LF), no local echo,
        # no flow control (Ctrl-Q and Ctrl-S are keys for the node).
        command = "stty raw -echo -ixon -ixoff && exec %s -E -8 127.0.0.1 %d" % (TELNET, port)
        super().__init__(node, log_path, "/bin/sh", ["-c", command], echo=False,
                         env=dict(os.environ, TERM="ansi"))


# --- callers who lend their line to a transfer program -----------------------------------------
# One thread on the caller's side: `expect` reads the line itself, and `run`
# relays between the line and a program (rz, sz, ...) on a socket of its own
# until the program ends, as a terminal program does when it starts its
# protocol.

TRANSFER_STEP = 40
NEW_CALLER = "CARLA CARTER"


class Line(Prompts):
    """The caller's side of a line: a transcript that `expect` walks through,
    and `run`. A subclass reads (`_take`: what arrived, the line's framing
    removed; b"" when closed, None when nothing is there yet) and writes."""

    def __init__(self, log_path):
        self.buf = bytearray()
        self.pos = 0
        self.log = open(log_path, "wb")
        self.closed = False

    def fileno(self):
        raise NotImplementedError

    def _take(self):
        raise NotImplementedError

    def write(self, data):
        raise NotImplementedError

    def send(self, text):
        self.write(text.encode("latin-1"))

    def _arrived(self, data):
        self.log.write(data)
        self.log.flush()
        self.buf += data

    def _pump(self, timeout):
        r, _, _ = select.select([self.fileno()], [], [], timeout)
        if not r:
            return
        data = self._take()
        if data is None:
            return
        if not data:
            self.closed = True
        self._arrived(data)

    def expect_first(self, texts, timeout=TRANSFER_STEP):
        wants = [t.encode("latin-1") for t in texts]
        deadline = time.monotonic() + timeout
        while True:
            found = [(at, i) for i, w in enumerate(wants) for at in [self.buf.find(w, self.pos)] if at >= 0]
            if found:
                at, i = min(found)
                before = bytes(self.buf[self.pos:at]).decode("latin-1")
                self.pos = at + len(wants[i])
                return i, before
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                raise Failure("never saw %s (%s); last output: %r" % (
                    " or ".join(map(repr, texts)), "line closed" if self.closed else "timed out",
                    bytes(self.buf[-400:]).decode("latin-1")))
            self._pump(min(left, 0.2))

    def expect(self, text, timeout=TRANSFER_STEP):
        return self.expect_first([text], timeout)[1]

    def run(self, argv, cwd, timeout=90):
        """Runs the program on the line, relaying both ways, until it ends;
        returns its exit code. The program's standard input and output are
        a socket, as a terminal program's connection is, not a pty: a
        program that flushes its terminal as it ends (lrzsz does) throws
        away, on a pty, what it wrote last and the relay has not read yet
        (sz's closing "OO", rb's ACK of the end of a Ymodem batch), which
        leaves the node's side waiting for it."""
        mine, theirs = socket.socketpair()
        master, slave = os.dup(mine.fileno()), os.dup(theirs.fileno())
        mine.close()
        theirs.close()
        err = open(os.path.join(cwd, "..", "program.err"), "ab")
        p = subprocess.Popen(argv, cwd=cwd, stdin=slave, stdout=slave, stderr=err, start_new_session=True)
        os.close(slave)
        # What came after the text that started the program is for it.
        # Everything the program is given stays in the transcript too: what
        # the node says once its side of the transfer is over may reach the
        # program before it ends.
        def give(data):
            try:
                os.write(master, data)
            except OSError:
                pass  # the program has ended
        pending = bytes(self.buf[self.pos:])
        if pending:
            give(pending)
        deadline = time.monotonic() + timeout
        while p.poll() is None and time.monotonic() < deadline:
            r, _, _ = select.select([self.fileno(), master], [], [], 0.1)
            if self.fileno() in r:
                data = self._take()
                if data is None:
                    continue
                if not data:
                    self.closed = True
                    break
                self._arrived(data)
                give(data)
            if master in r:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    data = b""
                if data:
                    self.write(data)
        if p.poll() is None:
            p.kill()
        code = p.wait()
        # The program's last words.
        while True:
            r, _, _ = select.select([master], [], [], 0.2)
            if not r:
                break
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if not data:
                break
            self.write(data)
        os.close(master)
        return code


class TelnetLine(Line):
    """A telnet connection of the caller's own (TelnetFraming)."""

    def __init__(self, port, log_path):
        super().__init__(log_path)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TRANSFER_STEP)
        self.sock.setblocking(False)
        self.framing = TelnetFraming(self._reply)

    def fileno(self):
        return self.sock.fileno()

    def _reply(self, answer):
        self.sock.setblocking(True)
        self.sock.sendall(answer)
        self.sock.setblocking(False)

    def _take(self):
        try:
            chunk = self.sock.recv(65536)
        except BlockingIOError:
            return None  # nothing yet
        except OSError:
            return b""
        if not chunk:
            return b""
        return self.framing.decode(chunk) or None  # None: only telnet commands

    def write(self, data):
        self._reply(TelnetFraming.encode(data))

    def hang_up(self):
        self.sock.close()


class PtyLine(Line):
    """The far side of the node's serial line: a Hayes modem that answers
    AT commands with OK, rings after ATZ and connects at 38400 on ATA, then
    the caller's line itself."""

    def __init__(self, master, log_path):
        super().__init__(log_path)
        self.master = master

    def fileno(self):
        return self.master

    def _take(self):
        try:
            return os.read(self.master, 65536)
        except OSError:
            return b""

    def write(self, data):
        while data:
            n = os.write(self.master, data)
            data = data[n:]

    def dial(self, timeout=60):
        line = b""
        ringing = None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if ringing is not None and time.monotonic() >= ringing:
                self.write(b"\r\nRING\r\n")
                ringing = time.monotonic() + 2
            r, _, _ = select.select([self.master], [], [], 0.1)
            if not r:
                continue
            for b in self._take():
                if b != 13:
                    line += bytes([b])
                    continue
                command = line.strip().upper()
                line = b""
                if not command.startswith(b"AT"):
                    continue
                if command == b"ATA":
                    time.sleep(0.5)
                    self.write(b"\r\nCONNECT 38400\r\n")
                    return
                self.write(b"\r\nOK\r\n")
                if command.startswith(b"ATZ") and ringing is None:
                    ringing = time.monotonic() + 1
        raise Failure("the node never answered the modem's RING")

    def hang_up(self):
        os.close(self.master)


def register(c, name=NEW_CALLER, password="pw1", protocol="Z", node=1, terminal="N", editor="N", page_length=""):
    """A new caller on node `node` (None: its "(Node N)." is already read)
    registers with the terminal type, editor, page length and default
    protocol given (an empty one: Enter, the default) and answers whatever
    comes after (a questionnaire, the mail scan, the pauses) until the
    command prompt."""
    if node is not None:
        c.expect("(Node %d)." % node)
    for expect, answer in [("Terminal Type", terminal + "\r"), ("full name (first and last)", name.lower() + "\r"),
                           ("%s, is this your full name" % name.upper(), "Y\r"), ("Would you like to register", "\r"),
                           ("Enter Your New Password", password + "\r"), ("Re-Enter for Verification", password + "\r"),
                           ("Data Phone #", "555-0101\r"), ("Voice Phone #", "555-0201\r"),
                           ("City/State", "Springfield\r"), ("Birth Date (MM/DD/YY)", "010290\r"),
                           ("Page Length", page_length + "\r"), ("Full Screen Editor", editor + "\r"),
                           ("Clear the Screen", "\r"), ("Default Transfer Protocol", protocol + "\r")]:
        c.expect(expect)
        c.send(answer)
    c.expect("?")  # the end of the protocol question, answered already
    while True:
        i, _ = c.expect_first([PROMPT, PRESS_ANY_KEY, "Scan for New Mail", "(Y/N)?", "?"])
        if i == 0:
            return
        if i == 2:
            c.expect("?")  # its own question mark, not a question of its own
        c.send([None, " ", "N\r", "Y\r", "\r"][i])


def logon(c, name=NEW_CALLER, password="pw1"):
    """A caller already registered logs on to node 1 and answers what comes
    after the password (the mail scan No, a pause or a question Enter) until
    the command prompt."""
    c.expect("(Node 1).")
    for expect, answer in [("Terminal Type", "N\r"), ("full name (first and last)", name.lower() + "\r"),
                           ("Enter Password (No Echo)", password + "\r")]:
        c.expect(expect)
        c.send(answer)
    while True:
        i, _ = c.expect_first([PROMPT, PRESS_ANY_KEY, "Scan for New Mail", "(Y/N)?"])
        if i == 0:
            return
        c.send([None, " ", "N\r", "\r"][i])


RECEIVE = ["rz", "-b", "-q"]


def transfer(c, argv, cwd, failures, what, last_chance="Last Chance!"):
    """Confirms at the last chance to stop, and once the node says to begin
    runs `argv` (the caller's protocol program) in `cwd` on the line (Line.run);
    a failure when it does not end with 0. Returns its exit code."""
    c.expect(last_chance)
    c.send("\r")
    c.expect("Begin Transfer Now, (Ctrl-X) Aborts.")
    code = c.run(argv, cwd)
    if code != 0:
        failures.append("%s: %s ended with %d" % (what, argv[0], code))
    return code


def received(directory, name):
    """The path of a file the caller's program received (rz may have made
    its name lower case), None when it did not come."""
    for n in (name, name.lower()):
        p = os.path.join(directory, n)
        if os.path.exists(p):
            return p
    return None


def same_file(a, b):
    """Whether the two files hold the same bytes (False when either is missing)."""
    try:
        with open(a, "rb") as f, open(b, "rb") as g:
            return f.read() == g.read()
    except (OSError, TypeError):
        return False


class Node:
    """A node program on one line for one script's call: VARN_DRIVE_C the
    system's directory, DSZLOG in the node's directory, the build directory
    (where varnelle-xfer is) and `path` ahead of PATH."""

    def __init__(self, binary, node_dir, sysdir, com, path=(), pids=None):
        build = os.path.dirname(os.path.abspath(binary))
        self.dir = node_dir
        env = dict(os.environ, VARN_COM1=com, VARN_CONSOLE="none", VARN_DRIVE_C=sysdir,
                   DSZLOG=os.path.join(node_dir, "DSZLOG.TXT"),
                   PATH=os.pathsep.join([build, *path, os.environ["PATH"]]))
        self.process = subprocess.Popen([binary], cwd=node_dir, env=env, stdin=subprocess.DEVNULL,
                                        stdout=open(os.path.join(node_dir, "out"), "wb"),
                                        stderr=open(os.path.join(node_dir, "err"), "wb"))
        if pids:
            with open(pids, "a") as f:
                f.write("%d\n" % self.process.pid)

    def dial_telnet(self, port, log_path):
        """The caller's telnet line to the node, once it listens."""
        deadline = time.monotonic() + TRANSFER_STEP
        while True:
            try:
                return TelnetLine(port, log_path)
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise Failure("node never listened")
                time.sleep(0.1)

    def ended(self, failures):
        """Waits for the node to end after the caller's good-bye; a failure
        when it does not, or ends with other than 0."""
        try:
            code = self.process.wait(timeout=TRANSFER_STEP)
        except subprocess.TimeoutExpired:
            failures.append("the node did not end the call after G")
            return
        if code != 0:
            failures.append("node exit code %s" % code)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Run:
    """One script's run: its failures and the nodes it started. Within
    `with run:` a Failure (or a setup program that failed) is counted and
    ends the run, and every node is killed on the way out; `report` prints
    the result and gives the exit status."""

    def __init__(self):
        self.failures = []
        self.nodes = []

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        for n in self.nodes:
            n.stop()
        if kind is not None and issubclass(kind, (Failure, subprocess.CalledProcessError)):
            self.failures.append(str(error))
            return True
        return False

    def start_node(self, *args, **kwargs):
        node = Node(*args, **kwargs)
        self.nodes.append(node)
        return node

    def start_demo(self, init, binary, sysdir, port, pids=None):
        """A varnelle-init system of one node in `sysdir` (the SysOp's
        password letmein), its node started on the telnet port with the
        system's BIN on PATH."""
        subprocess.run([init, sysdir, "--nodes", "1", "--password", "letmein", "--telnet-base-port", str(port),
                        "--program", binary], check=True, stdout=subprocess.DEVNULL)
        return self.start_node(binary, os.path.join(sysdir, "NODE1"), sysdir, "telnet:127.0.0.1:%d" % port,
                               path=[os.path.join(sysdir, "BIN")], pids=pids)

    def report(self, ok):
        """Prints every failure and the end of the nodes' standard error, or
        "ok: " and `ok`; 1 for failures, 0 without."""
        if not self.failures:
            print("ok: " + ok)
            return 0
        for f in self.failures:
            print("FAIL: %s" % f)
        for n in self.nodes:
            err = os.path.join(n.dir, "err")
            if os.path.exists(err):
                with open(err, "rb") as f:
                    print("node stderr: %r" % f.read()[-500:])
        return 1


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
