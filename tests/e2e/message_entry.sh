#!/bin/bash
# Messages entered on a real node program, the call handed over as a socket
# on standard input and output. A new caller registers, enters a private
# message to the SysOp with a line typed and a text file imported, and says
# good-bye. On a second call the same caller fails the password three times
# and leaves the password-failure message, whose editor offers no attach,
# import or copies. The message base is then read byte for byte: two
# headers, their text and the index records.
set -euo pipefail

BUILD=${1:?build directory}
BIN=$(cd "$BUILD" && pwd)/varnelle
[ -x "$BIN" ] || { echo "no varnelle in $BUILD"; exit 1; }
HERE=$(cd "$(dirname "$0")" && pwd)
command -v python3 >/dev/null || { echo "python3 not installed"; exit 1; }

T=$(mktemp -d /tmp/varn-e2e-entry.XXXXXX)
trap "[ -n \"${KEEP:-}\" ] || rm -rf $T" EXIT

# File import and (M)ult Save for every level (lines 92 and 68), the
# recipient check on (line 21), 900 seconds to register (line 85), the
# conference and limits files.
python3 "$HERE/support/node_config.py" "$T" 92=0 68=0 21=1 85=900 20=60 "32=$T/DATA/CONF.DAT" "38=$T/DATA/LIMITS.DAT"

status=0
python3 - "$BIN" "$T" <<'PYEOF' || status=$?
import os, socket, struct, subprocess, sys, time

binary, d = sys.argv[1], sys.argv[2]

conf = bytearray(2717)
conf[0:10] = b"Main Board"
base = (d + "/DATA/MAIN").encode()
conf[49:49 + len(base)] = base  # messageBasePath
with open(d + "/DATA/CONF.DAT", "wb") as f:
    f.write(conf)
with open(d + "/DATA/LIMITS.DAT", "wb") as f:
    f.write(struct.pack("<hhhhhi", 10, 60, 0, 0, 0, 5000))
# The file to import: a CR LF line, a line with control bytes, a long line.
with open(d + "/IMPORT.TXT", "wb") as f:
    f.write(b"imported line\r\nbell\x07 and\x1b esc\r\n" + b"L" * 80 + b"\r\n")

failures = []

def call(script, final=None):
    """Answers each expected text; returns the exit code and what was seen."""
    ours, theirs = socket.socketpair()
    env = dict(os.environ, VARN_COM1="stdio", VARN_CONSOLE="none")
    p = subprocess.Popen([binary, "38400"], cwd=d, stdin=theirs, stdout=theirs,
                         stderr=open(d + "/err", "ab"), env=env)
    theirs.close()
    ours.settimeout(0.5)
    got = b""
    seen = b""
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
        cut = got.index(expect.encode()) + len(expect)
        seen += got[:cut]
        got = got[cut:]
        ours.sendall(answer.encode("latin-1"))
    # The rest of the call up to its end.
    deadline = time.time() + 20
    while time.time() < deadline:
        try:
            chunk = ours.recv(4096)
        except socket.timeout:
            if p.poll() is not None:
                break
            continue
        if not chunk:
            break
        got += chunk
    seen += got
    try:
        rc = p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = "hung"
    ours.close()
    return rc, seen

register = [("Terminal Type", "\r"), ("full name (first and last)", "new caller\r"),
            ("NEW CALLER, is this your full name", "Y\r"), ("Would you like to register", "\r"),
            ("Enter Your New Password", "secret\r"), ("Re-Enter for Verification", "secret\r"),
            ("Data Phone #", "555-1234\r"), ("Voice Phone #", "555-9876\r"), ("City/State", "springfield\r"),
            ("Birth Date (MM/DD/YY)", "010290\r"), ("Page Length", "\r"), ("Full Screen Editor", "\r"),
            ("Clear the Screen", "\r"), ("Default Transfer Protocol", "\r"), ("Press (Any Key)", " ")]
entry = [("Conference Command", "E\r"), ("To, (S)ysOp", "s\r"), ("Subject", "e2e test\r"),
         ("(U)nprotected", "r\r"), ("Return Receipt", "\r"), ("  1: ", "hello from e2e\r"), ("  2: ", "\r"),
         ("Message Editing Command", "F\r"), ("File to Import", "IMPORT.TXT\r"), ("File Imported", ""),
         ("Message Editing Command", "S\r"), ("Saving Message: Main Board # 1", ""), ("Press (Any Key)", " "),
         ("Conference Command", "G\r")]
rc, seen = call(register + entry)
if rc != 0:
    failures.append("first call ended with %s" % rc)
menu = b"(A)bort, (C)ontinue, (D)elete, (E)dit, (I)nsert, a(T)tach file, (F)ile Import,\r\n" \
       b"(L)ist, (S)ave, (?)Help, (M)ult Save     Message Editing Command"
if menu not in seen:
    failures.append("the full editing menu was not shown")

rc, seen = call([("Terminal Type", "\r"), ("full name (first and last)", "new caller\r"),
                 ("Enter Password (No Echo)", "wrong1\r"), ("Enter Password (No Echo)", "wrong2\r"),
                 ("Enter Password (No Echo)", "wrong3\r"), ("Regarding Password Failure", "\r"),
                 ("  1: ", "i forgot it\r"), ("  2: ", "\r"), ("Message Editing Command", "T\r"),
                 ("Message Editing Command", "F\r"), ("Message Editing Command", "M\r"),
                 ("Message Editing Command", "S\r"), ("Excessive Password Failures", "")])
if rc != 0:
    failures.append("second call ended with %s" % rc)
for absent in (b"a(T)tach", b"(F)ile Import", b"(M)ult Save", b"File to Import", b"File Name to Attach",
               b"Send Copy To", b"To, (S)ysOp", b"Subject"):
    if absent in seen:
        failures.append("the password-failure message offered %r" % absent)
if b"Saving Message: Main Board # 2" not in seen:
    failures.append("the password-failure message was not saved")

# The message base, record by record.
if not os.path.exists(d + "/DATA/MAIN.DAT"):
    failures.append("no message base")
    print("\n".join("FAIL: " + f for f in failures))
    sys.exit(1)
with open(d + "/DATA/MAIN.DAT", "rb") as f:
    dat = f.read()
with open(d + "/DATA/MAIN.NDX", "rb") as f:
    ndx = f.read()

def field(rec, offset, width):
    return rec[offset:offset + width].split(b"\0")[0].decode("latin-1")

next_free, high, low = struct.unpack_from("<iii", dat, 0)
if (high, low) != (2, 1):
    failures.append("file header high %d low %d" % (high, low))

expected = [
    ("SYSOP", "NEW CALLER", "E2E TEST",
     ["hello from e2e", "imported line", "bell and esc", "L" * 72, "L" * 8]),
    ("SYSOP", "NEW CALLER", "PASSWORD FAILURE!", ["i forgot it"]),
]
record = 1
for n, (to, frm, subject, lines) in enumerate(expected, start=1):
    hdr = dat[record * 150:(record + 1) * 150]
    number = struct.unpack_from("<i", hdr, 0)[0]
    got = (field(hdr, 30, 26), field(hdr, 4, 26), field(hdr, 71, 26))
    if number != n or got != (to, frm, subject):
        failures.append("message %d header: %d %r" % (n, number, got))
    if hdr[133] != 1 or hdr[118] != 1 or hdr[143] != 0 or hdr[141] != 0:
        failures.append("message %d flags: private %d active %d attached %d receipt %d"
                        % (n, hdr[133], hdr[118], hdr[143], hdr[141]))
    blocks = hdr[132]
    text = dat[(record + 1) * 150:(record + 1 + blocks) * 150]
    body = text[:text.index(b"\x02")]
    stored = body.decode("latin-1").split("\x01")[:-1]
    if stored != lines:
        failures.append("message %d text: %r" % (n, stored))
    idx = ndx[(n - 1) * 84:n * 84]
    if struct.unpack_from("<i", idx, 0)[0] != record or field(idx, 4, 26) != to or field(idx, 58, 26) != subject:
        failures.append("index record of message %d: %r" % (n, idx[:40]))
    record += 1 + blocks
if next_free != record:
    failures.append("nextFreeRecord %d, expected %d" % (next_free, record))

if failures:
    print("\n".join("FAIL: " + f for f in failures))
    sys.exit(1)
PYEOF
if [ $status = 0 ]; then echo "ok: a message and a password-failure message are entered and stored"; echo "1 passed, 0 failed"
else echo "0 passed, 1 failed"; fi
exit $status
