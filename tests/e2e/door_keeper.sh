#!/bin/bash
# A door by exit code 2 for a telnet caller of the shared listening socket
# (varnelle-hunt listen, as the demo runs it): the node program hands the
# caller's connection to its line keeper and ends with 2; the batch file runs
# RUNDOOR.BAT on the keeper's terminal (the door's greeting arrives through
# the telnet framing) and starts the program again, which takes the
# connection back and resumes at the command prompt of the conference it
# was in, its time going on, the door's change to the caller's record in
# effect. A second caller hangs up while the door runs: the door is hung
# up, the call is logged as a dropped carrier and the node takes the next.
#   bash door_keeper.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start doorkeeper "$@"
require ss python3 setsid
require_built varnelle init
HUNT=$BUILD/tools/varnelle-hunt
[ -x "$HUNT" ] || { echo "missing $HUNT"; exit 1; }
[ -x "$BUILD/examples/varnelle-example-door" ] || { echo "the example door is not built"; exit 1; }

"$INIT" "$T/sys" --bbs-name "Door Test BBS" --sysop "Sam Sysop" --password letmein \
    --program "$VARNELLE" > "$T/init.out" 2>&1 || { cat "$T/init.out"; exit 1; }
PORT=$(free_port)
env VARN_FATAL_PAUSE=1 "$HUNT" listen "127.0.0.1:$PORT" "$T/sys" >"$T/hunt.out" 2>"$T/hunt.err" &
LAUNCHER=$!
on_exit 'kill -TERM $LAUNCHER 2>/dev/null; sleep 1; pkill -KILL -P $LAUNCHER 2>/dev/null; true'
wait_listening "$PORT" || die "the launcher does not listen: $(cat "$T/hunt.err")"

python3 - "$PORT" "$T/sys/LOGS/CALLERS1" >"$T/call.log" 2>&1 <<'PYEOF'
import os, re, socket, subprocess, sys, time
from varn_e2e import callers_log_texts
from door_callers import door_processes
port, callers_log = int(sys.argv[1]), sys.argv[2]

def strip(data):
    return re.sub(rb"\xff[\xfb-\xfe].|\xff\xfa.*?\xff\xf0|\x1b\[[0-9;]*[A-Za-z]", b"", data, flags=re.S)

class Caller:
    def __init__(self):
        self.s = socket.create_connection(("127.0.0.1", port))
        self.s.settimeout(30)
        self.seen = b""
    def wait_for(self, text):
        want = text.encode("cp437")
        deadline = time.time() + 30
        while want not in strip(self.seen):
            if time.time() > deadline:
                sys.exit("timed out waiting for %r; saw %r" % (text, strip(self.seen)[-600:]))
            try:
                chunk = self.s.recv(4096)
            except socket.timeout:
                chunk = None
            if chunk is None:
                continue
            if not chunk:
                sys.exit("the line closed waiting for %r; saw %r" % (text, strip(self.seen)[-600:]))
            self.seen += chunk
        text = strip(self.seen)
        at = text.index(want)
        self.seen = text[at + len(want):]
        return text[:at]
    def say(self, text):
        self.s.sendall(text.encode("cp437"))
    def script(self, steps):
        for pattern, answer in steps:
            before = self.wait_for(pattern)
            print("got", pattern, flush=True)
            if answer:
                self.say(answer)
        return before

ANSWERS = [
    ("Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI?", "n\r"),
    ("What is your full name (first and last)?", "sam sysop\r"),
    ("Enter Password (No Echo)?", "LetMeIn\r"),
    ("Press (Any Key) To Continue", " "),
    ("Scan for New Mail in Selected Conferences", "n\r"),
    ("Enter Your Birth Date (MM/DD/YY)?", "070480\r"),
    ("How did you hear of this board?", "a friend\r"),
    ("(Y/N)", "y\r"),
    ("Conference Command?", None),
]

def until_prompt(c):
    """Answers whatever comes until the command prompt; the text before it."""
    deadline = time.time() + 30
    while time.time() < deadline:
        text = strip(c.seen)
        hits = [(text.find(p.encode("cp437")), p, a) for p, a in ANSWERS if p.encode("cp437") in text]
        if hits:
            at, pattern, answer = min(hits)
            c.seen = text[at + len(pattern):]
            if answer is None:
                return text[:at]
            c.say(answer)
            continue
        try:
            chunk = c.s.recv(4096)
        except socket.timeout:
            continue
        if not chunk:
            sys.exit("the line closed; saw %r" % text[-600:])
        c.seen += chunk
    sys.exit("no command prompt; saw %r" % strip(c.seen)[-600:])

def logon(c):
    until_prompt(c)

# The first caller: the door by exit code 2, and back.
c = Caller()
logon(c)
c.say("j 1\r")
prompt = until_prompt(c)
m = re.search(rb"\((\d+) mins left\) Linux & Unix \(1\)", prompt)
if not m:
    sys.exit("not in conference 1 before the door: %r" % prompt[-300:])
left_before = int(m.group(1))
c.say("door 1\r")
c.script([
    ("Loading EXAMPLE ...", ""),
    ("Hello, Sam Sysop! Welcome to the example door of Door Test BBS.", ""),
    ("Press Enter to go back to the board ...", "\r"),
    ("Good-bye from the example door.", ""),
])
after = c.wait_for("Conference Command?")
if b"Terminal Type" in after or b"full name" in after:
    sys.exit("the resumed call went through the logon again: %r" % after)
m = re.search(rb"\((\d+) mins left\) Linux & Unix \(1\)", after)
if not m:
    sys.exit("not back in conference 1: %r" % after)
if int(m.group(1)) > left_before:
    sys.exit("the time used was not kept: %s mins left before, %s after" % (left_before, m.group(1).decode()))
print("resumed:", after.decode("cp437", "replace").strip()[-80:], flush=True)
texts = callers_log_texts(callers_log)
if not any("Returned from Door" in t for t in texts):
    sys.exit("callers log: %r" % texts)
c.say("g\r")
time.sleep(1)
c.s.close()
print("ok first")

# The second caller hangs up while the door runs.
time.sleep(2)
c = Caller()
logon(c)
c.say("door 1\r")
c.wait_for("Press Enter to go back to the board ...")
c.s.close()
deadline = time.time() + 30
while time.time() < deadline:
    texts = callers_log_texts(callers_log)
    if any("Dropped Carrier" in t for t in texts[-3:]):
        break
    time.sleep(0.2)
else:
    sys.exit("no dropped carrier logged: %r" % callers_log_texts(callers_log)[-6:])
# The example door of this system's node (other tests may run one too).
doors = door_processes(os.path.dirname(os.path.dirname(callers_log)) + "/NODE1")
if doors:
    sys.exit("the door still runs after the hang-up: %s" % doors)
print("ok hang-up")

# The node takes the next call.
c = Caller()
c.wait_for("Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI?")
c.s.close()
print("ok")
PYEOF
if tail -n 1 "$T/call.log" | grep -q '^ok$'; then
    pass "a telnet caller of the shared socket: the door by exit code 2, back at the prompt; a hang-up in the door frees the node"
else
    fail "call: $(tail -c 1200 "$T/call.log") / $(tail -c 400 "$T/hunt.err")"
fi

python3 - "$T/sys/DATA/USERS.DAT" >"$T/record.out" <<'PYEOF'
import sys
from varn_e2e import USER_RECORD, field
rec = open(sys.argv[1], "rb").read()[:USER_RECORD]
print(field(rec, 0, 26), "|", field(rec, 1008, 61))
PYEOF
grep -q "^SAM SYSOP | Met the example door$" "$T/record.out" \
    && pass "the door's change to the record is in the user file" \
    || fail "user record: $(cat "$T/record.out")"
finish
