#!/bin/bash
# A caller logs on with an SSH client: a private sshd (support/sshd.sh)
# hands the session to "varnelle-hunt call --ssh" through ForceCommand. The
# caller logs on as the SysOp, reads the welcome message and logs off; code
# page 437 and ANSI arrive unchanged and no telnet negotiation reaches the
# caller's terminal.
#   bash ssh_call.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
source "$SUPPORT/sshd.sh"
e2e_start sshcall "$@"
require python3 ss
require_pexpect
require_built varnelle init hunt

make_system "$T/sys" --nodes 2
start_sshd "$HUNT call $T/sys 38400 --ssh"

python3 - "$SSH_PORT" "$SSH_KEY" "$SSH_USER" "$T" >"$T/caller.out" 2>&1 <<'PY'
import sys
import pexpect
port, key, me, work = sys.argv[1:5]
log = open(work + "/ssh.log", "wb")
c = pexpect.spawn("ssh", ["-tt", "-p", port, "-i", key, "-o", "StrictHostKeyChecking=no",
                          "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR",
                          me + "@127.0.0.1"], timeout=30, encoding=None, dimensions=(25, 80))
c.logfile_read = log
def step(want, answer=None):
    c.expect_exact(want.encode("latin-1"))
    if answer is not None:
        c.send(answer.encode("latin-1"))
try:
    step("Connected To: Varnelle BBS (Node 1).")
    step("Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI? ", "C\r")
    step("What is your full name (first and last)? ", "System Operator\r")
    step("Password", "letmein\r")
    # What the SysOp's record still lacks is asked once (the birth date).
    while True:
        i = c.expect_exact([b"Press (Any Key)", b"(MM/DD/YY)? ", b" Conference Command? ", b"Scan for New Mail"])
        if i == 2:
            break
        c.send([b" ", b"010290\r", b"", b"n\r"][i])
    print("ok: logged on over SSH")
    c.send(b"R\r")
    step("Message Read Command", "1\r")
    step("WELCOME!")
    step("Welcome to Varnelle BBS!")
    print("ok: the welcome message was read")
    c.send(b"\r")
    step("Message Read Command, (Enter)=quit? ", "\r")
    while c.expect_exact([b"Press (Any Key)", b" Conference Command? "]) == 0:
        c.send(b" ")
    c.send(b"G\r")
    while c.expect([pexpect.EOF, b"Press \\(Any Key\\)"]) == 1:
        c.send(b" ")
    print("ok: logged off, the session closed")
except (pexpect.TIMEOUT, pexpect.EOF) as e:
    print("FAIL: %s; last output %r" % (type(e).__name__, c.before[-400:] if c.before else b""))
    sys.exit(1)
PY
callers_done $? "$T/caller.out" "an SSH caller logs on and reads a message" "$(tail -5 "$T/sshd.log")"
# What the caller's terminal received: ANSI colours and code page 437 bytes,
# and no telnet command (IAC) at all.
python3 - "$T/ssh.log" <<'PY' && pass "ANSI and code page 437 arrive unchanged, no telnet on the line" || fail "the bytes of the SSH call"
import sys
data = open(sys.argv[1], "rb").read()
ok = b"\x1b[" in data and any(b >= 0x80 and b != 0xff for b in data) and b"\xff" not in data
if not ok:
    print("ansi %s, high bytes %s, IAC %s" % (b"\x1b[" in data, any(b >= 0x80 for b in data), b"\xff" in data))
sys.exit(0 if ok else 1)
PY
finish
