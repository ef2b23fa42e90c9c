#!/bin/bash
# A node on a serial line to a Hayes modem: the modem is a script on the far
# side of a pty pair. It echoes commands and answers them OK, rings once the
# node is ready, connects at 14400 on ATA, and then acts as the caller's
# line. The node must initialise it, answer on the second RING (ringsToAnswer
# 1) and greet the caller with the connection banner and the logon's first
# question; when the caller's side goes away the call ends with exit code 0.
set -euo pipefail
source "$(dirname "$0")/support/common.sh"
e2e_start hayes "$@"
require_built varnelle
require python3

write_config "$T" 12=1 74=38400 93=0

status=0
python3 - "$VARNELLE" "$T" <<'EOF' || status=$?
import os, select, subprocess, sys, time, tty

binary, d = sys.argv[1], sys.argv[2]
master, slave = os.openpty()
tty.setraw(master)
slave_name = os.ttyname(slave)
env = dict(os.environ, VARN_COM1="tty:" + slave_name, VARN_CONSOLE="none")
node = subprocess.Popen([binary], cwd=d, stdin=subprocess.DEVNULL, stdout=open(d + "/out", "wb"),
                        stderr=open(d + "/err", "wb"), env=env)

received = b""      # everything the node sent to the modem
line = b""
commands = []       # the command lines, in order
rings_from = None   # when to start ringing
next_ring = None
connect_at = None
connected = False
problems = []
deadline = time.time() + 60

def say(text):
    os.write(master, text)

while time.time() < deadline:
    now = time.time()
    if not connected and rings_from is not None and now >= next_ring and connect_at is None:
        say(b"\r\nRING\r\n")
        next_ring = now + 2
    if connect_at is not None and not connected and now >= connect_at:
        say(b"\r\nCONNECT 14400\r\n")
        connected = True
    r, _, _ = select.select([master], [], [], 0.05)
    if not r:
        continue
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    received += chunk
    if connected:
        if b"Terminal Type:" in received.split(b"Connection: 14400 bps")[-1]:
            break  # the logon dialogue has begun
        continue
    for b in chunk:
        c = bytes([b])
        if c != b"\r":
            line += c
            continue
        commands.append(line.decode("latin-1"))
        say(line + b"\r")  # the modem echoes what it was sent
        if line.upper().startswith(b"AT"):
            if line.upper() == b"ATA":
                connect_at = time.time() + 1
            else:
                say(b"\r\nOK\r\n")
                if line.upper() == b"ATZ" and rings_from is None:
                    rings_from = time.time() + 3
                    next_ring = rings_from
        line = b""

with open(os.path.join(d, "DATA", "NODES.DAT"), "rb") as f:
    waiting_status = f.read(1)

if "ATZ" not in commands:
    problems.append("no init string: %r" % commands)
if commands.count("ATA") != 1:
    problems.append("answer string sent %d times: %r" % (commands.count("ATA"), commands))
if commands[:3] != ["", "", "ATZ"]:
    problems.append("init dialogue: %r" % commands[:4])
if b"\x0c\x08 \x08\x07\r\n  Connection: 14400 bps, Date: " not in received:
    problems.append("no connection banner: %r" % received[-300:])
if b"Connected To: Test Board (Node 1).\r\n" not in received:
    problems.append("no board line: %r" % received[-300:])
if b"Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI?" not in received:
    problems.append("no terminal-type prompt after the banner: %r" % received[-200:])
if waiting_status not in (b"m", b"o"):
    problems.append("node record status during the call %r" % waiting_status)

# The caller goes away: carrier is lost and the node ends the call.
os.close(master)
try:
    rc = node.wait(timeout=40)
except subprocess.TimeoutExpired:
    node.kill()
    rc = "hung"
if rc != 0:
    problems.append("exit code %s after the line went away" % rc)

if problems:
    print("\n".join(problems))
    sys.exit(1)
EOF

if [ "$status" = 0 ]; then
    pass "the node initialises the modem, answers the second RING and shows the 14400 bps banner and the terminal-type prompt"
else
    fail "hayes modem dialogue (err: $(head -c 600 "$T/err" 2>/dev/null); VARN.ERR: $(cat "$T/VARN.ERR" 2>/dev/null))"
fi
finish
