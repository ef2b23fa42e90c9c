"""Callers who download and upload with the real lrzsz programs on their
side of the line, once over the telnet virtual modem and once over a serial
line (a pty pair with a Hayes modem played on the far side).

    python3 transfer_callers.py VARNELLE_BINARY WORK_DIR telnet|pty

The node's protocol file names varnelle-xfer (found beside the node program).
A new caller registers with Zmodem as the default protocol, then:
  1. downloads ONE.BIN alone (`rz` on the caller's side);
  2. downloads TWO.BIN and THREE.BIN in one batch;
  3. uploads NEW.BIN with `sz` into the batch directory, without naming it
     first, and describes it afterwards;
  4. downloads ONE.BIN again and aborts the transfer with Ctrl-X;
  5. logs off.
The received files must be the node's files byte for byte, the uploaded one
must be in the upload directory, and the file base, the caller's record and
the callers log must show exactly the three downloads, the one upload and
the aborted transfer (which books nothing).
"""
import os
import re
import select
import socket
import struct
import subprocess
import sys
import time
import tty

from varn_e2e import (CALLERS_LOG_LINE, PRESS_ANY_KEY, PROMPT, USER_RECORD, Failure, callers_log_texts,
                      free_ports, records, write_config, write_limits, TEXT_LINES, PATHS, DEFAULTS)

STEP = 40
IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
NAME = "CARLA CARTER"
ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


class Line:
    """The caller's side of the line: a transcript that `expect` walks
    through, and `run`, which lends the line to a transfer program on a pty
    of its own until it ends."""

    def __init__(self, log_path):
        self.buf = bytearray()
        self.pos = 0
        self.log = open(log_path, "wb")
        self.closed = False

    def fileno(self):
        raise NotImplementedError

    def _take(self):
        """What arrived, the line's framing removed; b"" when closed, None
        when nothing is there yet."""
        raise NotImplementedError

    def write(self, data):
        raise NotImplementedError

    def send(self, text):
        self.write(text.encode("latin-1"))

    def _pump(self, timeout):
        r, _, _ = select.select([self.fileno()], [], [], timeout)
        if not r:
            return
        data = self._take()
        if data is None:
            return
        if not data:
            self.closed = True
        self.log.write(data)
        self.log.flush()
        self.buf += data

    def expect(self, text, timeout=STEP):
        want = text.encode("latin-1")
        deadline = time.monotonic() + timeout
        while True:
            at = self.buf.find(want, self.pos)
            if at >= 0:
                before = bytes(self.buf[self.pos:at]).decode("latin-1")
                self.pos = at + len(want)
                return before
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                raise Failure("never saw %r (%s); last output: %r" % (
                    text, "line closed" if self.closed else "timed out",
                    bytes(self.buf[-400:]).decode("latin-1")))
            self._pump(min(left, 0.2))

    def expect_first(self, texts, timeout=STEP):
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
                raise Failure("never saw any of %r; last output: %r" % (texts, bytes(self.buf[-400:]).decode("latin-1")))
            self._pump(min(left, 0.2))

    def back_to_prompt(self):
        i, before = self.expect_first([PRESS_ANY_KEY, PROMPT])
        if i == 0:
            self.send(" ")
            before += self.expect(PROMPT)
        return before

    def run(self, argv, cwd, timeout=90):
        """Runs the program with the line as its terminal, relaying both
        ways, until it ends; returns its exit code."""
        master, slave = os.openpty()
        tty.setraw(slave)
        tty.setraw(master)
        err = open(os.path.join(cwd, "..", "program.err"), "ab")
        p = subprocess.Popen(argv, cwd=cwd, stdin=slave, stdout=slave, stderr=err, start_new_session=True)
        os.close(slave)
        # What came after the text that started the program is for it.
        # Everything the program is given stays in the transcript too: what
        # the node says once its side of the transfer is over may reach the
        # program before it ends.
        pending = bytes(self.buf[self.pos:])
        if pending:
            os.write(master, pending)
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
                self.buf += data
                self.log.write(data)
                os.write(master, data)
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
    """A telnet connection: option offers answered (binary both ways, the
    server echoes and suppresses go-ahead), commands removed from what
    arrives, IAC doubled in what is sent."""

    def __init__(self, port, log_path):
        super().__init__(log_path)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=STEP)
        self.sock.setblocking(False)
        self.state = "data"
        self.verb = 0
        self.answered = set()

    def fileno(self):
        return self.sock.fileno()

    def _negotiate(self, verb, option):
        if (verb, option) in self.answered:
            return
        self.answered.add((verb, option))
        if verb == WILL:
            reply = DO if option in (0, 1, 3) else DONT
        elif verb == DO:
            reply = WILL if option in (0, 3) else WONT
        else:
            return
        self.sock.sendall(bytes([IAC, reply, option]))

    def _take(self):
        try:
            chunk = self.sock.recv(65536)
        except BlockingIOError:
            return None  # nothing yet
        except OSError:
            return b""
        out = bytearray()
        for c in chunk:
            if self.state == "data":
                if c == IAC:
                    self.state = "iac"
                else:
                    out.append(c)
            elif self.state == "iac":
                if c == IAC:
                    out.append(c)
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
        if not chunk:
            return b""
        return bytes(out) if out else None  # only telnet commands

    def write(self, data):
        data = data.replace(b"\xff", b"\xff\xff")
        self.sock.setblocking(True)
        self.sock.sendall(data)
        self.sock.setblocking(False)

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


# --- the system ------------------------------------------------------------------------------

def text(b, value, width):
    raw = value.encode("latin-1")[:width - 1]
    return raw + b"\0" * (width - len(raw))


def file_record(name, size, location, directory, description):
    r = bytearray(338)
    r[0:13] = text(b"", name, 13)
    struct.pack_into("<I", r, 13, 0)
    r[17:43] = text(b"", "SYSOP", 26)
    struct.pack_into("<h", r, 43, 0)
    r[45:86] = text(b"", location, 41)
    r[86:95] = text(b"", "00/00/00", 9)
    r[95:104] = text(b"", "12/01/26", 9)
    struct.pack_into("<h", r, 104, 0)
    r[106:111] = text(b"", directory, 5)
    r[111:336] = description.encode("latin-1").ljust(225, b" ")
    struct.pack_into("<h", r, 336, 0)
    return bytes(r)


def index_entry(name, directory, number):
    e = bytearray(26)
    e[0:13] = text(b"", name, 13)
    e[13:18] = text(b"", directory, 5)
    struct.pack_into("<ii", e, 18, number, 261201)
    return bytes(e)


def conference(path, base):
    c = bytearray(2717)
    c[0:41] = text(b"", "Main Board", 41)
    struct.pack_into("<h", c, 47, 2)                  # two file directories
    c[49:90] = text(b"", base, 41)
    c[213:244] = text(b"", "C:\\UP", 31)            # the upload path
    struct.pack_into("<h", c, 244, 1)                 # uploads go to directory 1 by default
    struct.pack_into("<h", c, 615, 1)                 # uploads allowed
    for k, (ident, security) in enumerate([("GEN", 10), ("HI", 200)]):
        c[617 + 7 * k:622 + 7 * k] = text(b"", ident, 5)
        struct.pack_into("<h", c, 622 + 7 * k, security)
    with open(path, "wb") as f:
        f.write(c)


def protocol_file(path):
    r = bytearray(109)
    r[0:1] = b"Z"
    r[1:2] = b"M"
    r[2:43] = text(b"", "varnelle-xfer receive zmodem", 41)
    r[43:84] = text(b"", "varnelle-xfer send zmodem", 41)
    r[84:105] = text(b"", "Zmodem", 21)
    struct.pack_into("<hh", r, 105, 1, 1)
    with open(path, "wb") as f:
        f.write(r)


FILES = {"ONE.BIN": 50000, "TWO.BIN": 20000, "THREE.BIN": 3000}


def make_system(root, overrides):
    sysdir = os.path.join(root, "SYS")
    node = os.path.join(root, "NODE1")
    for d in ("DATA", "LOGS", "FILES", "UP"):
        os.makedirs(os.path.join(sysdir, d), exist_ok=True)
    data = lambda rel: os.path.join(sysdir, rel)
    values = {62: "1", 78: "1", 87: "2", 12: "0", 74: "38400", 93: "1", 85: "900", 20: "60",
              32: data("DATA/CONF.DAT"), 38: data("DATA/LIMITS.DAT"), 81: "0", 67: "0", 80: "10", 65: "10",
              40: data("DATA/PROTOCOL.DAT"), 30: data("DATA/FILES"), 60: data("DATA/NOMETHODS")}
    values.update(overrides)
    for line in TEXT_LINES | set(PATHS):
        if line in values or line in DEFAULTS or line in (27, 28, 55):
            continue
        values[line] = data(PATHS.get(line, "DATA/F%d" % line))
    write_config(node, values)
    conference(data("DATA/CONF.DAT"), data("DATA/MAIN")[:40])
    write_limits(data("DATA/LIMITS.DAT"))
    protocol_file(data("DATA/PROTOCOL.DAT"))
    with open(data("DATA/FILES.DAT"), "wb") as dat:
        for n, (name, size) in enumerate(FILES.items()):
            with open(data("FILES/" + name), "wb") as f:
                f.write(os.urandom(size))
            dat.write(file_record(name, 0, "C:\\FILES\\" + name, "GEN", "Test file %d" % n))
            with open(data("DATA/FILES." + name[0]), "ab") as idx:
                idx.write(index_entry(name, "GEN", n))
    return sysdir, node


def start_node(binary, root, sysdir, node, com):
    build = os.path.dirname(os.path.abspath(binary))
    env = dict(os.environ, VARN_COM1=com, VARN_CONSOLE="none", VARN_DRIVE_C=sysdir,
               DSZLOG=os.path.join(node, "DSZLOG.TXT"), PATH=build + os.pathsep + os.environ["PATH"])
    with open(os.path.join(root, "pids"), "a") as pids:
        p = subprocess.Popen([binary], cwd=node, env=env, stdin=subprocess.DEVNULL,
                             stdout=open(os.path.join(node, "out"), "wb"),
                             stderr=open(os.path.join(node, "err"), "wb"))
        pids.write("%d\n" % p.pid)
    return p


# --- the call ----------------------------------------------------------------------------------

def register(c):
    c.expect("(Node 1).")
    for expect, answer in [("Terminal Type", "N\r"), ("full name (first and last)", NAME.lower() + "\r"),
                           ("%s, is this your full name" % NAME, "Y\r"), ("Would you like to register", "\r"),
                           ("Enter Your New Password", "pw1\r"), ("Re-Enter for Verification", "pw1\r"),
                           ("Data Phone #", "555-0101\r"), ("Voice Phone #", "555-0201\r"),
                           ("City/State", "Springfield\r"), ("Birth Date (MM/DD/YY)", "010290\r"),
                           ("Page Length", "\r"), ("Full Screen Editor", "N\r"), ("Clear the Screen", "\r"),
                           ("Default Transfer Protocol", "Z\r")]:
        c.expect(expect)
        c.send(answer)
    # The rest (a questionnaire, the mail scan, the pauses) until the prompt.
    while True:
        i, _ = c.expect_first([PROMPT, PRESS_ANY_KEY, "Scan for New Mail", "(Y/N)?", "?"])
        if i == 0:
            return
        c.send([None, " ", "N\r", "Y\r", "\r"][i])


def download(c, words, more_prompt_number, dl, failures, what):
    c.send("D %s\r" % words)
    c.expect("Enter Download Filename # %d" % more_prompt_number)
    c.send("\r")
    c.expect("Last Chance!")
    c.send("\r")
    c.expect("Begin Transfer Now, (Ctrl-X) Aborts.")
    code = c.run(["rz", "-b", "-q"], dl)
    if code != 0:
        failures.append("%s: rz ended with %d" % (what, code))
    return c.back_to_prompt()


def call(c, sysdir, node, work, failures):
    dl = os.path.join(work, "caller")
    os.makedirs(dl, exist_ok=True)
    register(c)

    out = download(c, "ONE.BIN", 2, dl, failures, "single download")
    if "Download: ONE.BIN Completed, Using Zmodem" not in out:
        failures.append("single download not reported: %r" % out[-400:])

    out = download(c, "TWO.BIN THREE.BIN", 3, dl, failures, "batch download")
    for name in ("TWO.BIN", "THREE.BIN"):
        if "Download: %s Completed, Using Zmodem" % name not in out:
            failures.append("batch download of %s not reported: %r" % (name, out[-400:]))
    for name in FILES:
        with open(os.path.join(sysdir, "FILES", name), "rb") as a:
            want = a.read()
        try:
            with open(os.path.join(dl, name.lower()), "rb") as b:
                got = b.read()
        except OSError:
            try:
                with open(os.path.join(dl, name), "rb") as b:
                    got = b.read()
            except OSError:
                got = None
        if got != want:
            failures.append("%s did not arrive whole (%s)" % (name, None if got is None else len(got)))

    # The upload: nothing named in advance; the description comes afterwards.
    upload = os.path.join(work, "NEW.BIN")
    with open(upload, "wb") as f:
        f.write(os.urandom(30000))
    c.send("U\r")
    c.expect("Enter Upload Filename, (Enter)=no more")
    c.send("\r")
    c.expect("Last Chance!")
    c.send("\r")
    c.expect("Begin Transfer Now, (Ctrl-X) Aborts.")
    code = c.run(["sz", "-b", "-q", "NEW.BIN"], work)
    if code != 0:
        failures.append("sz ended with %d" % code)
    out = c.expect("1: ")
    if "NEW.BIN: Testing ... Checking ... Ok." not in out:
        failures.append("upload not processed as expected: %r" % out[-400:])
    c.send("Fresh upload from the tests\r")
    c.expect("2: ")
    c.send("\r")
    c.expect("Place This File in Which Directory, (L)ist")
    c.send("1\r")
    c.back_to_prompt()
    try:
        with open(os.path.join(sysdir, "UP", "NEW.BIN"), "rb") as a, open(upload, "rb") as b:
            if a.read() != b.read():
                failures.append("the uploaded file differs from what was sent")
    except OSError as e:
        failures.append("uploaded file missing: %s" % e)

    # An aborted download: the caller cancels with Ctrl-X instead of
    # starting rz.
    c.send("D ONE.BIN\r")
    c.expect("Enter Download Filename # 2")
    c.send("\r")
    c.expect("Last Chance!")
    c.send("\r")
    c.expect("Begin Transfer Now, (Ctrl-X) Aborts.")
    time.sleep(1)
    c.write(b"\x18" * 10 + b"\x08" * 10)
    out = c.back_to_prompt()
    if "Download: ONE.BIN Aborted, Using Zmodem" not in out:
        failures.append("abort not reported: %r" % out[-400:])

    c.send("G\r")


def check_books(sysdir, failures, today):
    recs = records(os.path.join(sysdir, "DATA", "FILES.DAT"), 338)
    names = [r[0:13].split(b"\0")[0].decode() for r in recs]
    if names != ["ONE.BIN", "TWO.BIN", "THREE.BIN", "NEW.BIN"]:
        failures.append("file base records %r" % names)
        return
    for r, name in zip(recs[:3], names):
        times = struct.unpack_from("<h", r, 43)[0]
        last = r[86:95].split(b"\0")[0].decode()
        if times != 1 or last != today:
            failures.append("%s: downloaded %d times, last %r (want once, %s)" % (name, times, last, today))
    new = recs[3]
    want = {"size": 30000, "by": NAME, "location": "C:\\UP\\NEW.BIN", "dir": "GEN", "times": 0,
            "uploaded": today, "description": "Fresh upload from the tests"}
    got = {"size": struct.unpack_from("<I", new, 13)[0], "by": new[17:43].split(b"\0")[0].decode(),
           "location": new[45:86].split(b"\0")[0].decode(), "dir": new[106:111].split(b"\0")[0].decode(),
           "times": struct.unpack_from("<h", new, 43)[0], "uploaded": new[95:104].split(b"\0")[0].decode(),
           "description": new[111:156].decode().rstrip()}
    if got != want:
        failures.append("the upload's record %r, want %r" % (got, want))
    index = records(os.path.join(sysdir, "DATA", "FILES.N"), 26)
    if [(e[0:13].split(b"\0")[0], e[13:18].split(b"\0")[0], struct.unpack_from("<i", e, 18)[0]) for e in index] != \
            [(b"NEW.BIN", b"GEN", 3)]:
        failures.append("index of N: %r" % index)

    users = records(os.path.join(sysdir, "DATA", "USERS.DAT"), USER_RECORD)
    mine = [u for u in users if u[0:26].split(b"\0")[0].decode() == NAME]
    if len(mine) != 1:
        failures.append("user records of %s: %d" % (NAME, len(mine)))
    else:
        u = mine[0]
        downloads, uploads = struct.unpack_from("<hh", u, 96)
        upload_k, download_k = struct.unpack_from("<dd", u, 1139)
        today_k = struct.unpack_from("<i", u, 1160)[0]
        total = sum(FILES.values())
        want_today = sum(s // 1024 for s in FILES.values())
        if (downloads, uploads) != (3, 1) or abs(download_k - total / 1024) > 1e-6 or \
                abs(upload_k - 30000 / 1024) > 1e-6 or today_k != want_today:
            failures.append("user record: downloads %d uploads %d downloadK %.3f uploadK %.3f today %d" % (
                downloads, uploads, download_k, upload_k, today_k))

    log = callers_log_texts(os.path.join(sysdir, "LOGS", "CALLERS1"))
    transfer_lines = [t for t in log if t.startswith(("Download:", "Upload:"))]
    want_lines = ["Download: ONE.BIN Completed, Using Zmodem", "Download: TWO.BIN Completed, Using Zmodem",
                  "Download: THREE.BIN Completed, Using Zmodem", "Upload: NEW.BIN Completed, Using Zmodem",
                  "Download: ONE.BIN Aborted, Using Zmodem"]
    if transfer_lines != want_lines:
        failures.append("callers log transfer lines %r" % transfer_lines)


def main(argv):
    binary, work, mode = argv[1], argv[2], argv[3]
    root = os.path.join(work, mode)
    os.makedirs(root, exist_ok=True)
    failures = []
    node_proc = None
    c = None
    try:
        if mode == "telnet":
            port = free_ports(1)[0]
            sysdir, node = make_system(root, {})
            node_proc = start_node(binary, root, sysdir, node, "telnet:127.0.0.1:%d" % port)
            deadline = time.monotonic() + STEP
            while True:
                try:
                    c = TelnetLine(port, os.path.join(root, "caller.log"))
                    break
                except OSError:
                    if time.monotonic() > deadline or node_proc.poll() is not None:
                        raise Failure("node never listened")
                    time.sleep(0.1)
        else:
            master, slave = os.openpty()
            tty.setraw(master)
            sysdir, node = make_system(root, {12: "1", 93: "0"})
            node_proc = start_node(binary, root, sysdir, node, "tty:" + os.ttyname(slave))
            c = PtyLine(master, os.path.join(root, "caller.log"))
            c.dial()
            # The slave stays open here as well: while the node gives the
            # port to the protocol program no one else may hold it, and a
            # pty whose slave is closed by all reads as hung up.
        call(c, sysdir, node, root, failures)
        try:
            code = node_proc.wait(timeout=STEP)
        except subprocess.TimeoutExpired:
            failures.append("the node did not end the call after G")
            code = None
        if code not in (0, None):
            failures.append("node exit code %s" % code)
        check_books(sysdir, failures, time.strftime("%m/%d/%y"))
    except Failure as e:
        failures.append(str(e))
    finally:
        if node_proc and node_proc.poll() is None:
            node_proc.kill()
            node_proc.wait()
    if failures:
        for f in failures:
            print("FAIL: %s" % f)
        err = os.path.join(root, "NODE1", "err")
        if os.path.exists(err):
            print("node stderr: %r" % open(err, "rb").read()[-500:])
        return 1
    print("ok: %s: single and batch download, upload, abort; file base, user record and callers log agree" % mode)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
