#!/bin/bash
# Messages entered on a real node program, the call handed over as a socket
# on standard input and output. A new caller registers, enters a private
# message to the SysOp with a line typed and a text file imported, and says
# good-bye. On a second call the same caller fails the password three times
# and leaves the password-failure message, whose editor offers no attach,
# import or copies. The message base is then read byte for byte: two
# headers, their text and the index records.
set -euo pipefail
source "$(dirname "$0")/support/common.sh"
e2e_start entry "$@"
require_built varnelle
require python3

# File import and (M)ult Save for every level (lines 92 and 68), the
# recipient check on (line 21), 900 seconds to register (line 85), the
# conference and limits files.
write_config "$T" 92=0 68=0 21=1 85=900 20=60 "32=$T/DATA/CONF.DAT" "38=$T/DATA/LIMITS.DAT"

status=0
python3 - "$VARNELLE" "$T" <<'PYEOF' || status=$?
import os, sys
from varn_e2e import finish, read_message_base, scripted_call, write_conference, write_limits

binary, d = sys.argv[1], sys.argv[2]

write_conference(d + "/DATA/CONF.DAT", "Main Board", d + "/DATA/MAIN")
write_limits(d + "/DATA/LIMITS.DAT")
# The file to import: a CR LF line, a line with control bytes, a long line.
with open(d + "/IMPORT.TXT", "wb") as f:
    f.write(b"imported line\r\nbell\x07 and\x1b esc\r\n" + b"L" * 80 + b"\r\n")

failures = []

def call(script):
    """Answers each expected text; returns the exit code and what was seen."""
    return scripted_call(binary, d, script, failures)

register = [("Terminal Type", "\r"), ("full name (first and last)", "new caller\r"),
            ("NEW CALLER, is this your full name", "Y\r"), ("Would you like to register", "\r"),
            ("Enter Your New Password", "secret\r"), ("Re-Enter for Verification", "secret\r"),
            ("Data Phone #", "555-1234\r"), ("Voice Phone #", "555-9876\r"), ("City/State", "springfield\r"),
            ("Birth Date (MM/DD/YY)", "010290\r"), ("Page Length", "\r"), ("Full Screen Editor", "\r"),
            ("Clear the Screen", "\r"), ("Default Transfer Protocol", "\r"),
            ("Scan for New Mail in Selected Conferences", "n\r"), ("Press (Any Key)", " ")]
entry = [("Conference Command", "E\r"), ("To, (S)ysOp", "s\r"), ("Subject", "e2e test\r"),
         ("(U)nprotected", "r\r"), ("Return Receipt", "\r"), ("  1: ", "hello from e2e\r"), ("  2: ", "\r"),
         ("Message Editing Command", "F\r"), ("File to Import", "IMPORT.TXT\r"), ("File Imported", ""),
         ("Message Editing Command", "S\r"), ("Saving Message: Main Board # 1", ""), ("Press (Any Key)", " "),
         ("Conference Command", "G\r")]
rc, seen = call(register + entry)
if rc != 0:
    failures.append("first call ended with %s" % rc)
# A remote caller's attachment comes by an upload: a(T)tach is offered.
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
    sys.exit(finish(failures))
base = read_message_base(d + "/DATA/MAIN.DAT", d + "/DATA/MAIN.NDX")
if (base["high"], base["low"]) != (2, 1):
    failures.append("file header high %d low %d" % (base["high"], base["low"]))

expected = [
    ("SYSOP", "NEW CALLER", "E2E TEST",
     ["hello from e2e", "imported line", "bell and esc", "L" * 72, "L" * 8]),
    ("SYSOP", "NEW CALLER", "PASSWORD FAILURE!", ["i forgot it"]),
]
record = 1
for n, ((to, frm, subject, lines), m) in enumerate(zip(expected, base["messages"]), start=1):
    got = (m["to"], m["from"], m["subject"])
    if m["record"] != record or m["number"] != n or got != (to, frm, subject):
        failures.append("message %d header: record %d, %d %r" % (n, m["record"], m["number"], got))
    if m["private"] != 1 or m["active"] != 1 or m["attached"] != 0 or m["receipt"] != 0:
        failures.append("message %d flags: private %d active %d attached %d receipt %d"
                        % (n, m["private"], m["active"], m["attached"], m["receipt"]))
    if m["lines"] != lines:
        failures.append("message %d text: %r" % (n, m["lines"]))
    if m["index"][0] != record or m["index"][1] != to or m["index"][5] != subject:
        failures.append("index record of message %d: %r" % (n, m["index"]))
    record += 1 + m["blocks"]
if base["nextFree"] != record:
    failures.append("nextFreeRecord %d, expected %d" % (base["nextFree"], record))

sys.exit(finish(failures))
PYEOF
if [ $status = 0 ]; then pass "a message and a password-failure message are entered and stored"
else fail "the messages entered"; fi
finish
