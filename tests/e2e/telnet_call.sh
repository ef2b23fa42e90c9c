#!/bin/bash
# Calls to a system made by varnelle-init, with the real telnet client, to a
# node run through its batch file on the telnet virtual modem: a new caller
# registers and says good-bye; after the restart the caller logs on again
# with the chosen password, joins conference 2, turns expert mode on and
# says good-bye; then the SysOp logs on and stops the node with G X. The
# callers log and the user file are checked in the system's formats, and
# no process is left behind.
#   bash telnet_call.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start call "$@"
require telnet expect ss python3
require_built varnelle init

PORT=$(free_port)
make_system "$T/sys" --bbs-name "Test Line BBS" --sysop "Sam Sysop" --telnet-base-port "$PORT"

# The node, headless, through its batch file.
start_batch "$T/sys/NODE1/node.sh"

call() {  # call NAME DIALOGUE
    if telnet_caller "$PORT" "$2" "$T/$1.log"; then
        return 0
    fi
    fail "$1: $(tail -c 600 "$T/$1.log" | tr -d '\033')"
    return 1
}

TAB=$'\t'
cat >"$T/register.txt" <<EOF
Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI?${TAB}c\r
Test Line BBS${TAB}
What is your full name (first and last)?${TAB}new caller\r
NEW CALLER, is this your full name?${TAB}y\r
Welcome, new caller!${TAB}
Would you like to register?${TAB}\r
Enter Your New Password?${TAB}Secret7\r
Re-Enter for Verification?${TAB}secret7\r
Enter Your Data Phone #?${TAB}555-1234\r
Enter Your Voice Phone #?${TAB}555-9876\r
Enter Your City/State?${TAB}springfield\r
Enter Your Birth Date (MM/DD/YY)?${TAB}010290\r
Page Length: (15-255), (0=Continuous)?${TAB}\r
Use Full Screen Editor: (Y)es, (N)o, (A)sk?${TAB}\r
Clear the Screen Before Each Message?${TAB}\r
(Z) Zmodem (batch)${TAB}
Default Transfer Protocol, (Enter)=no default?${TAB}\r
How did you hear of this board?${TAB}\r
Would you like to see the retro computing conference (Y/N)?${TAB}y\r
You are on as a new user${TAB}
Press (Any Key) To Continue${TAB} 
Scan for New Mail in Selected Conferences${TAB}n\r
Press (Any Key) To Continue${TAB} 
Main Board (0)${TAB}
Conference Command?${TAB}g\r
EOF

cat >"$T/logon.txt" <<EOF
Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI?${TAB}c\r
What is your full name (first and last)?${TAB}New Caller\r
Enter Password (No Echo)?${TAB}SECRET7\r
Press (Any Key) To Continue${TAB} 
Scan for New Mail in Selected Conferences${TAB}n\r
Press (Any Key) To Continue${TAB} 
Conference Command?${TAB}j 2\r
Joined Conference: Retro Computing (2).${TAB}
Welcome to Retro Computing${TAB}
Press (Any Key) To Continue${TAB} 
Retro Computing (2)${TAB}
Conference Command?${TAB}x\r
Expert Mode On ...${TAB}
Conference Command?${TAB}g\r
EOF

{ sysop_logon_dialogue; cat <<EOF; } >"$T/sysop.txt"
SysOp${TAB}
G X log off and stop this node${TAB}
Conference Command?${TAB}g x\r
EOF

if wait_ready ""; then
    first=$PROGRAM
    call register "$T/register.txt" && pass "a new caller registers over telnet and says good-bye"
    if wait_ready "$first"; then
        second=$PROGRAM
        pass "the batch file starts the node again after the call"
        call logon "$T/logon.txt" && pass "the caller logs on with the new password, joins 2, expert mode, good-bye"
        if wait_ready "$second"; then
            third=$PROGRAM
            call sysop "$T/sysop.txt" && pass "the SysOp logs on and gives G X"
        else
            fail "no node after the second call: $(cat "$T/node.err")"
        fi
    else
        fail "no node after the first call: $(cat "$T/node.err")"
    fi
else
    fail "the node never listened on $PORT: $(cat "$T/node.err")"
fi

# G X: the program ends with 4 and the batch file stops.
stopped=""
for _ in $(seq 150); do
    if ! kill -0 "$BATCH" 2>/dev/null; then stopped=1; break; fi
    sleep 0.1
done
if [ -n "$stopped" ]; then
    wait "$BATCH"
    rc=$?
    BATCH=""
    [ "$rc" = 0 ] && pass "the batch file stopped after G X" || fail "batch file exit $rc"
else
    fail "the batch file still runs after G X"
fi
left=$(pgrep -f "$T/" || true)
for p in ${first:-} ${second:-} ${third:-}; do
    kill -0 "$p" 2>/dev/null && left="$left $p"
done
[ -z "$left" ] && pass "no process left behind" || fail "processes left: $left"

python3 - "$T/sys" <<'PYEOF' && pass "callers log and user file hold both calls" || fail "callers log or user file"
import re, struct, sys
d = sys.argv[1]
data = open(d + "/LOGS/CALLERS1", "rb").read()
problems = []
if len(data) % 79:
    problems.append("callers log size %d is not whole 79-byte lines" % len(data))
lines = []
for i in range(0, len(data) - 78, 79):
    rec = data[i:i + 79]
    if rec[77:] != b"\r\n":
        problems.append("line %d does not end in CR LF" % (i // 79))
    lines.append(rec[:77].decode("latin-1"))
stamp = r"\d\d:\d\d \d\d/\d\d/\d\d "
wanted = [
    stamp + r"NEW CALLER \(38400\) \(Color\) \(New\) *$",
    stamp + r"NEW CALLER Logged Off *$",
    r"\d\d:\d\d \*{71}$",
    stamp + r"NEW CALLER \(38400\) \(Color\) \(Sec 10\) *$",
    r"\d\d:\d\d    Joined Conference: Retro Computing \(2\) *$",
    stamp + r"NEW CALLER Logged Off *$",
    r"\d\d:\d\d \*{71}$",
    stamp + r"SAM SYSOP \(38400\) \(Non\) \(Sec 110\) *$",
    stamp + r"SAM SYSOP Logged Off & Exited *$",
]
at = 0
for line in lines:
    if at < len(wanted) and re.match(wanted[at], line):
        at += 1
if at < len(wanted):
    problems.append("missing, in order, %r; log:\n%s" % (wanted[at], "\n".join(lines)))
users = open(d + "/DATA/USERS.DAT", "rb").read()
if len(users) != 2 * 1170:
    problems.append("user file of %d bytes" % len(users))
else:
    new = users[1170:]
    name = new[0:26].split(b"\0")[0]
    password = new[26:47].split(b"\0")[0]
    expert = struct.unpack_from("<h", new, 49)[0]
    times_on = struct.unpack_from("<h", new, 132)[0]
    if (name, password, expert, times_on) != (b"NEW CALLER", b"SECRET7", 1, 2):
        problems.append("new caller's record: %r %r expert %d times on %d" % (name, password, expert, times_on))
index = open(d + "/DATA/USERS.N", "rb").read()
if index != b"NEW CALLER".ljust(26, b"\0") + struct.pack("<i", 1):
    problems.append("name index entry %r" % index)
if problems:
    print("\n".join(problems))
    sys.exit(1)
PYEOF

finish
