"""A caller who dials in with the system's own telnet program.

`TelnetCaller` runs `telnet -E -8 127.0.0.1 PORT` on a pseudo terminal with
pexpect and offers the same methods as the socket caller of
multinode_callers (expect, expect_first, seen, send, wait_closed, hang_up,
back_to_prompt, command), so a script can use either. telnet answers the
option offers itself; once the node says it will echo and suppress
go-ahead, telnet is in character mode and passes every key straight on.
-E turns off the escape character (Ctrl-]) so no byte is kept by telnet,
-8 asks for the 8-bit (binary) path. The terminal telnet writes to is put in
raw mode first, so what arrives is exactly what the node sent, apart from
telnet's own lines about connecting and closing.
"""
import os
import signal
import threading
import time

import pexpect

from multinode_callers import CALLERS, PRESS_ANY_KEY, PROMPT, STEP_TIMEOUT, Failure

TELNET = "telnet"


class TelnetCaller:
    def __init__(self, node, port, log_path):
        self.node = node
        self.data = bytearray()
        self.pos = 0
        self.closed = False
        self.cond = threading.Condition()
        self.log = open(log_path, "wb")
        # stty on the same terminal before telnet starts: no output
        # processing (a CR LF from the node stays CR LF), no local echo,
        # no flow control (Ctrl-Q and Ctrl-S are keys for the node).
        command = "stty raw -echo -ixon -ixoff && exec %s -E -8 127.0.0.1 %d" % (TELNET, port)
        self.child = pexpect.spawn("/bin/sh", ["-c", command], encoding=None, echo=False,
                                   dimensions=(25, 80), env=dict(os.environ, TERM="ansi"))
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        CALLERS.append(self)

    def _read(self):
        while True:
            try:
                chunk = self.child.read_nonblocking(4096, timeout=0.5)
            except pexpect.TIMEOUT:
                continue
            except (pexpect.EOF, OSError, ValueError):
                break
            if chunk:
                self.log.write(chunk)
                self.log.flush()
                with self.cond:
                    self.data += chunk
                    self.cond.notify_all()
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def send(self, text):
        """Types `text` as raw bytes at telnet's terminal."""
        raw = text.encode("latin-1")
        while raw:
            n = self.child.send(raw)
            raw = raw[n:]

    def expect_first(self, texts, timeout=STEP_TIMEOUT):
        """Waits for whichever of `texts` comes first after what was already
        matched; returns its index and what came before it."""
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
                    raise Failure("node %d never showed %s to telnet (%s); last output: %r" % (
                        self.node, " or ".join(map(repr, texts)), "telnet ended" if self.closed else "timed out",
                        tail))
                self.cond.wait(min(left, 0.5))

    def expect(self, text, timeout=STEP_TIMEOUT):
        return self.expect_first([text], timeout)[1]

    def seen(self, text):
        with self.cond:
            return text.encode("latin-1") in self.data

    def wait_closed(self, timeout=STEP_TIMEOUT):
        """Waits until telnet has ended because the node closed the line."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while not self.closed:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("node %d kept the line open (telnet still connected)" % self.node)
                self.cond.wait(min(left, 0.5))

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
        except (OSError, pexpect.ExceptionPexpect):
            pass
        self.reader.join(timeout=5)

    def back_to_prompt(self):
        i, before = self.expect_first([PRESS_ANY_KEY, PROMPT])
        if i == 0:
            self.send(" ")
            before += self.expect(PROMPT)
        return before

    def command(self, line):
        self.send(line + "\r")
        return self.back_to_prompt()
