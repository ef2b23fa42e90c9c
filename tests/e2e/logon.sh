#!/bin/bash
# Two calls to a real node program, each handed over as a socket on standard
# input and output: a new caller registers and says good-bye, then calls
# again and logs on with the password chosen. The user file, its name index
# and the callers log are checked after each call.
set -euo pipefail
source "$(dirname "$0")/support/common.sh"
e2e_start logon "$@"
require_built varnelle
require python3
mkdir -p "$T/DISPLAY"

# The caller number file and the welcome screen (lines 11 and 36), the
# conference and limits files, 15 minutes to register (85), 60 minutes a day
# for new users (20) and the switches of lines 12, 64, 79, 94, 145 and 146.
write_config "$T" "11=$T/DATA/CALLNUM.DAT" 12=10 20=60 "32=$T/DATA/CONF.DAT" "36=$T/DISPLAY/WELCOME" \
    "38=$T/DATA/LIMITS.DAT" 64=1 79=0 85=900 94=1 145=0 146=10

status=0
python3 - "$VARNELLE" "$T" <<'PYEOF' || status=$?
import struct, sys
from varn_e2e import USER_RECORD, callers_log_texts, finish, scripted_call, write_conference, write_limits

binary, d = sys.argv[1], sys.argv[2]

# Conference 0 with its message base; 60 minutes for level 10.
write_conference(d + "/DATA/CONF.DAT", "Main Board", d + "/DATA/MAIN")
write_limits(d + "/DATA/LIMITS.DAT")
with open(d + "/DISPLAY/WELCOME", "wb") as f:
    f.write(b"Welcome, caller!\r\n")

failures = []

def call(script):
    return scripted_call(binary, d, script, failures)[0]

def log_lines():
    return callers_log_texts(d + "/LOGS/CALLERS1")

def record():
    with open(d + "/DATA/USERS.DAT", "rb") as f:
        return f.read()

rc = call([("Terminal Type", "\r"), ("full name (first and last)", "new caller\r"),
           ("NEW CALLER, is this your full name", "Y\r"), ("Would you like to register", "\r"),
           ("Enter Your New Password", "secret\r"), ("Re-Enter for Verification", "secret\r"),
           ("Data Phone #", "555-1234\r"), ("Voice Phone #", "555-9876\r"), ("City/State", "springfield\r"),
           ("Birth Date (MM/DD/YY)", "010290\r"), ("Page Length", "\r"), ("Full Screen Editor", "\r"),
           ("Clear the Screen", "\r"), ("Default Transfer Protocol", "\r"),
           ("Scan for New Mail in Selected Conferences", "n\r"), ("Press (Any Key)", " "),
           ("Conference Command", "G\r")])
if rc != 0:
    failures.append("registration call ended with %s" % rc)
rec = record()
if len(rec) != USER_RECORD or rec[0:11] != b"NEW CALLER\0" or rec[26:33] != b"SECRET\0":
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
           ("Enter Password (No Echo)", "SeCrEt\r"),
           ("Scan for New Mail in Selected Conferences", "n\r"), ("Press (Any Key)", " "), ("Conference Command", "G\r")])
if rc != 0:
    failures.append("second call ended with %s" % rc)
rec = record()
times_on = struct.unpack_from("<h", rec, 132)[0]
if times_on != 2:
    failures.append("timesOn %d after two calls" % times_on)
log = log_lines()
if not any(l.endswith(" NEW CALLER (38400) (Color) (Sec 10)") for l in log):
    failures.append("no (Sec 10) logon line: %r" % log)

sys.exit(finish(failures))
PYEOF
if [ $status = 0 ]; then pass "a new caller registers and logs on again"; else fail "the two calls"; fi
finish
