#!/bin/bash
# A terminal wired straight to the serial port (no modem), played by a
# script on the master side of a pty pair: the node's batch file runs with
# VARN_COM1=direct:/dev/pts/N. No modem dialogue reaches the terminal; the
# call begins with the terminal's first key; the SysOp logs on and off, and
# the next key, after the batch file has started the program again, is the
# next call.
#   bash direct_line.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start direct "$@"
require python3
require_pexpect
require_built varnelle init

"$INIT" "$T/sys" --nodes 1 --password letmein --program "$VARNELLE" >"$T/init.out" 2>&1 \
    || { cat "$T/init.out"; exit 1; }

python3 - "$T" >"$T/terminal.out" 2>&1 <<'PY'
import os, signal, subprocess, sys, time
import pexpect
from pexpect import fdpexpect
work = sys.argv[1]
master, slave = os.openpty()
name = os.ttyname(slave)
env = dict(os.environ, VARN_CONSOLE="none", VARN_COM1="direct:" + name, VARN_FATAL_PAUSE="1")
node = subprocess.Popen(["sh", work + "/sys/NODE1/node.sh"], env=env, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=open(work + "/node.err", "wb"), start_new_session=True)
os.close(slave)
t = fdpexpect.fdspawn(master, timeout=20)
t.logfile_read = open(work + "/terminal.log", "wb")
def fail(text):
    print("FAIL: %s; terminal saw %r" % (text, (t.before or b"")[-300:]))
    os.killpg(node.pid, signal.SIGTERM)
    sys.exit(1)
def step(want, answer=None):
    try:
        t.expect_exact(want.encode())
    except (pexpect.TIMEOUT, pexpect.EOF) as e:
        fail("no %r (%s)" % (want, type(e).__name__))
    if answer is not None:
        os.write(master, answer.encode())
def key_until_answered():
    # The node may still be starting: a key every half second until it answers.
    for _ in range(40):
        os.write(master, b"\r")
        try:
            t.expect_exact(b"Terminal Type", timeout=0.5)
            return
        except pexpect.TIMEOUT:
            pass
        except pexpect.EOF:
            time.sleep(0.5)
    fail("the node never answered a key")
time.sleep(1)
key_until_answered()
print("ok: the first key starts a call")
step("? ", "\r")
step("What is your full name (first and last)? ", "System Operator\r")
step("Password", "letmein\r")
while True:
    i = t.expect_exact([b"Press (Any Key)", b"(MM/DD/YY)? ", b" Conference Command? ", b"Scan for New Mail"])
    if i == 2:
        break
    os.write(master, [b" ", b"010290\r", b"", b"n\r"][i])
print("ok: the SysOp logged on over the direct line")
os.write(master, b"G\r")
while t.expect_exact([b"Press (Any Key)", b"Call again soon.", pexpect.EOF, pexpect.TIMEOUT], timeout=8) == 0:
    os.write(master, b" ")
key_until_answered()
print("ok: after the logoff the next key is the next call")
seen = open(work + "/terminal.log", "rb").read()
if b"ATZ" in seen or b"ATA" in seen or b"RING" in seen or b"CONNECT" in seen:
    fail("the modem dialogue reached the terminal")
print("ok: no modem dialogue on the line")
os.killpg(node.pid, signal.SIGTERM)
node.wait(timeout=10)
PY
status=$?
cat "$T/terminal.out"
[ $status = 0 ] && pass "a direct serial line" || fail "direct line: $(cat "$T/node.err")"
finish
