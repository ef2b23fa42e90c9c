"""A caller of a varnelle-init system who opens the example door, or remote
DOS, by exit code 2 and comes back: what the door tests of handed-over
calls (telnet and SSH) and of the shared listening socket share. `c` is any
caller of varn_e2e (Caller's expect_first and send), logged on as the
demo's SysOp.
"""
import os
import re
import signal
import subprocess
import time

from varn_e2e import PROMPT, USER_RECORD, Caller, Failure, PexpectCaller, callers_log_texts, field

# What a varnelle-init system asks the SysOp on the way to the prompt, in
# whatever order it comes; None: the prompt itself.
LOGON_ANSWERS = [
    ("Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI?", "n\r"),
    ("What is your full name (first and last)?", "sam sysop\r"),
    ("Enter Password (No Echo)?", "LetMeIn\r"),
    ("Press (Any Key) To Continue", " "),
    ("Scan for New Mail in Selected Conferences", "n\r"),
    ("Enter Your Birth Date (MM/DD/YY)?", "070480\r"),
    ("How did you hear of this board?", "a friend\r"),
    ("(Y/N)", "y\r"),
    (PROMPT + "?", None),
]
CONFERENCE_ONE = re.compile(r"\((\d+) mins left\) Linux & Unix \(1\)")


def until_prompt(c, answers=LOGON_ANSWERS):
    """Answers whatever comes until the command prompt; the text before it."""
    texts = [p for p, _ in answers]
    before = ""
    while True:
        i, text = c.expect_first(texts)
        before += text
        if answers[i][1] is None:
            return before
        c.send(answers[i][1])


def minutes_in_conference_one(text, when):
    m = None
    for m in CONFERENCE_ONE.finditer(text):
        pass
    if not m:
        raise Failure("not in conference 1 %s: %r" % (when, text[-300:]))
    return int(m.group(1))


def door_and_back(c, bbs_name, enter="\r"):
    """In conference 1 the caller opens door 1 (the example door): its
    greeting (with the BBS name) arrives, Enter ends it, and the call is
    back at the prompt of conference 1, no logon again, its time going on."""
    c.send("j 1\r")
    left_before = minutes_in_conference_one(until_prompt(c), "before the door")
    c.send("door 1\r")
    c.expect("Loading EXAMPLE ...")
    c.expect("Hello, Sam Sysop! Welcome to the example door of %s." % bbs_name)
    c.expect("Press Enter to go back to the board ...")
    c.send(enter)
    c.expect("Good-bye from the example door.")
    _, after = c.expect_first([PROMPT + "?"])
    if "Terminal Type" in after or "full name" in after:
        raise Failure("the resumed call went through the logon again: %r" % after)
    left_after = minutes_in_conference_one(after, "after the door")
    if left_after > left_before:
        raise Failure("the time used was not kept: %d mins left before, %d after" % (left_before, left_after))
    return after


def wait_in_door(c, node_dir):
    """At the command prompt the caller opens door 1 and stays in it; the
    door is found running in the node directory."""
    c.send("door 1\r")
    c.expect("Press Enter to go back to the board ...")
    if not door_processes(node_dir):
        raise Failure("the door is not found running in the node directory")


def log_off(c):
    """The caller logs off at the command prompt and the node closes the line."""
    c.send("g\r")
    c.wait_closed()
    c.close()


def remote_dos(c, command, output):
    """Command 7: a shell on the caller's line; `command` typed at it shows
    `output` on a line of its own, exit ends it, and the call is back at the
    command prompt."""
    c.send("7\r")
    c.expect("Loading Remote DOS ...")
    c.send(command + "\r")
    c.expect("\n" + output + "\r\n")
    c.send("exit\r")
    _, after = c.expect_first([PROMPT + "?"])
    if "Terminal Type" in after or "full name" in after:
        raise Failure("the call went through the logon again after remote DOS: %r" % after)
    return after


def wait_logged(callers_log, text, last=3, timeout=30):
    """Waits until one of the last lines of the callers log holds `text`."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if any(text in t for t in callers_log_texts(callers_log)[-last:]):
            return
        time.sleep(0.2)
    raise Failure("the callers log has no %r: %r" % (text, callers_log_texts(callers_log)[-6:]))


def field_of_record(users_dat, offset, width, record=0):
    """A text field of a record of the user file."""
    with open(users_dat, "rb") as f:
        f.seek(record * USER_RECORD)
        return field(f.read(USER_RECORD), offset, width)


def door_processes(node_dir, name="varnelle-example-door"):
    """The processes of the door `name` (its command line, words joined by
    blanks, holds it) running in the node directory."""
    node_dir = os.path.realpath(node_dir)
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ")
            if name.encode() in cmdline and os.readlink("/proc/%s/cwd" % pid) == node_dir:
                found.append(int(pid))
        except OSError:
            pass
    return found


def wait_no_door(node_dir, name="varnelle-example-door", timeout=10):
    deadline = time.time() + timeout
    while door_processes(node_dir, name):
        if time.time() > deadline:
            raise Failure("%s still runs after the hang-up: %s" % (name, door_processes(node_dir, name)))
        time.sleep(0.1)


SSH_OPTIONS = ["-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
               "-o", "LogLevel=ERROR"]


def ssh_args(port, user, key):
    return ["-p", str(port), "-i", key] + SSH_OPTIONS + [user + "@127.0.0.1"]


class SshTerminalCaller(PexpectCaller):
    """A caller with the system's ssh client on a terminal (ssh -tt under
    pexpect, as a person calls): sshd gives the session a terminal."""

    line = "SSH session"
    shown_to = " to ssh"
    ended = "ssh ended"

    def __init__(self, port, user, key, log_path):
        super().__init__(1, log_path, "ssh", ["-tt"] + ssh_args(port, user, key), timeout=30)


class SshPipeCaller(Caller):
    """A caller with the system's ssh client on pipes (ssh -T, as a script
    calls): sshd then gives the session no terminal."""

    line = SshTerminalCaller.line
    shown_to = SshTerminalCaller.shown_to
    ended = SshTerminalCaller.ended

    def __init__(self, port, user, key, log_path):
        super().__init__(1, log_path)
        self.proc = subprocess.Popen(["ssh", "-T"] + ssh_args(port, user, key), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
            except OSError:
                break
            if not chunk:
                break
            self._received(chunk)
        self._ended()

    def send(self, text):
        try:
            self.proc.stdin.write(text.encode("latin-1"))
        except OSError:
            pass

    def hang_up(self):
        try:
            os.kill(self.proc.pid, signal.SIGKILL)
        except OSError:
            pass

    def close(self):
        self.hang_up()
        self.proc.wait(timeout=10)
        self.reader.join(timeout=5)


def SshCaller(port, user, key, log_path, tty=True):
    """A caller with the system's ssh client, on a terminal or on pipes."""
    return (SshTerminalCaller if tty else SshPipeCaller)(port, user, key, log_path)
