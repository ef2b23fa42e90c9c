#!/bin/bash
# Two calls to a real node program, each handed over as a socket on standard
# input and output: a new caller registers and says good-bye, then calls
# again and logs on with the password chosen. The user file, its name index
# and the callers log are checked after each call.
set -euo pipefail

BUILD=${1:?build directory}
BIN=$(cd "$BUILD" && pwd)/varnelle
[ -x "$BIN" ] || { echo "no varnelle in $BUILD"; exit 1; }

T=$(mktemp -d /tmp/varn-e2e-logon.XXXXXX)
trap "[ -n \"${KEEP:-}\" ] || rm -rf $T" EXIT
mkdir -p "$T/DATA" "$T/LOGS" "$T/WORK" "$T/DISPLAY"

status=0
python3 - "$BIN" "$T" <<'PYEOF' || status=$?
import os, socket, struct, subprocess, sys, time

binary, d = sys.argv[1], sys.argv[2]

# VARN.DAT: 147 lines, every file under the node directory.
text = {30: "DATA/FILES", 32: "DATA/CONF.DAT", 34: "LOGS/CALLERS", 35: "DATA/NODECHAT.DAT", 36: "DISPLAY/WELCOME",
        38: "DATA/LIMITS.DAT", 39: "DATA/NODES.DAT", 41: "DATA/USERS", 27: "WORK/HOLD", 28: "WORK/SCRATCH",
        55: "WORK/BATCH", 144: "WORK/ATTACH", 11: "DATA/CALLNUM.DAT"}
special = {16: "04:00", 17: "05:00", 25: "08:00", 26: "22:00", 49: "03:00", 50: "Test Board", 51: "SYSOP",
           52: "ATZ", 53: "ATA", 54: "ATH0", 56: "X" + " " * 199, 62: "1", 63: "1", 74: "38400", 84: "300",
           89: "1.0", 76: "0", 139: "TESTBRD", 140: "Springfield, XX", 141: "555-0100", 46: "/bin/sh", 13: "",
           14: "0", 15: "0", 95: "0", 10: "0", 93: "0", 78: "2", 87: "5", 90: "300", 6: "0", 1: "500",
           64: "1", 82: "10", 85: "900", 79: "0", 145: "0", 94: "1", 20: "60"}
text_lines = {8, 11, 13, 16, 17, 23, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
              44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 57, 58, 59, 60, 61, 75, 76, 138, 139, 140, 141, 142, 144}
lines = []
for n in range(1, 148):
    if n in text:
        lines.append(d + "/" + text[n])
    elif n in special:
        lines.append(special[n])
    elif n in text_lines:
        lines.append("%s/DATA/F%d" % (d, n))
    else:
        lines.append("10")
with open(d + "/VARN.DAT", "wb") as f:
    f.write(("\r\n".join(lines) + "\r\n").encode("ascii"))

# Conference 0 with its message base; 60 minutes for level 10.
conf = bytearray(2717)
conf[0:10] = b"Main Board"
base = (d + "/DATA/MAIN").encode()
conf[49:49 + len(base)] = base  # messageBasePath, after the name and four flags
with open(d + "/DATA/CONF.DAT", "wb") as f:
    f.write(conf)
with open(d + "/DATA/LIMITS.DAT", "wb") as f:
    f.write(struct.pack("<hhhhhi", 10, 60, 0, 0, 0, 5000))
with open(d + "/DISPLAY/WELCOME", "wb") as f:
    f.write(b"Welcome, caller!\r\n")

failures = []

def call(script):
    ours, theirs = socket.socketpair()
    env = dict(os.environ, VARN_COM1="stdio", VARN_CONSOLE="none")
    p = subprocess.Popen([binary, "38400"], cwd=d, stdin=theirs, stdout=theirs,
                         stderr=open(d + "/err", "ab"), env=env)
    theirs.close()
    ours.settimeout(0.5)
    got = b""
    for expect, answer in script:
        deadline = time.time() + 20
        while expect.encode() not in got and time.time() < deadline:
            try:
                chunk = ours.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                break
            got += chunk
        if expect.encode() not in got:
            failures.append("never saw %r; got %r" % (expect, got[-400:]))
            break
        got = got[got.index(expect.encode()) + len(expect):]
        ours.sendall(answer.encode())
    try:
        rc = p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = "hung"
    ours.close()
    return rc

def log_lines():
    with open(d + "/LOGS/CALLERS1", "rb") as f:
        data = f.read()
    return [data[i + 6:i + 77].decode("latin-1").rstrip() for i in range(0, len(data) - 78, 79)]

def record():
    with open(d + "/DATA/USERS.DAT", "rb") as f:
        return f.read()

rc = call([("Terminal Type", "\r"), ("full name (first and last)", "new caller\r"),
           ("NEW CALLER, is this your full name", "Y\r"), ("Would you like to register", "\r"),
           ("Enter Your New Password", "secret\r"), ("Re-Enter for Verification", "secret\r"),
           ("Data Phone #", "555-1234\r"), ("Voice Phone #", "555-9876\r"), ("City/State", "springfield\r"),
           ("Birth Date (MM/DD/YY)", "010290\r"), ("Page Length", "\r"), ("Full Screen Editor", "\r"),
           ("Clear the Screen", "\r"), ("Default Transfer Protocol", "\r"), ("Press (Any Key)", " "),
           ("Conference Command", "G\r")])
if rc != 0:
    failures.append("registration call ended with %s" % rc)
rec = record()
if len(rec) != 1170 or rec[0:11] != b"NEW CALLER\0" or rec[26:33] != b"SECRET\0":
    failures.append("new record: %r" % rec[:40])
with open(d + "/DATA/USERS.N", "rb") as f:
    if f.read() != b"NEW CALLER" + b"\0" * 16 + struct.pack("<i", 0):
        failures.append("index entry of the new caller")
log = log_lines()
if not any(l.endswith(" NEW CALLER (38400) (Non) (New)") for l in log):
    failures.append("no (New) logon line: %r" % log)
if not any(l.endswith(" NEW CALLER Logged Off") for l in log):
    failures.append("no log-off line: %r" % log)

rc = call([("Terminal Type", "c\r"), ("full name (first and last)", "New Caller\r"),
           ("Enter Password (No Echo)", "SeCrEt\r"), ("Press (Any Key)", " "), ("Conference Command", "G\r")])
if rc != 0:
    failures.append("second call ended with %s" % rc)
rec = record()
times_on = struct.unpack_from("<h", rec, 132)[0]
if times_on != 2:
    failures.append("timesOn %d after two calls" % times_on)
log = log_lines()
if not any(l.endswith(" NEW CALLER (38400) (Color) (Sec 10)") for l in log):
    failures.append("no (Sec 10) logon line: %r" % log)

if failures:
    print("\n".join("FAIL: " + f for f in failures))
    sys.exit(1)
PYEOF
if [ $status = 0 ]; then echo "ok: a new caller registers and logs on again"; echo "1 passed, 0 failed"
else echo "0 passed, 1 failed"; fi
exit $status
