#!/bin/bash
# A door run by exit code 2 through the node's batch file: the node is
# handed a connected socket on standard input and output (the stdio driver,
# here from socat as inetd would), the caller joins conference 1 and opens
# the example door; the program ends with 2, the batch file runs RUNDOOR.BAT
# (the door talks to the caller on the same socket) and starts the program
# again, which resumes the call from VARN.SYS: no logon, the command prompt
# in conference 1 with the time of the call going on, and the door's change
# to the caller's record in effect until the end of the call.
#   bash door_exit.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start doorexit "$@"
require socat ss python3
require_built varnelle init
[ -x "$BUILD/examples/varnelle-example-door" ] || { echo "the example door is not built"; exit 1; }

PORT=$(free_port)
"$INIT" "$T/sys" --bbs-name "Door Test BBS" --sysop "Sam Sysop" --password letmein \
    --telnet-base-port "$PORT" --program "$VARNELLE" > "$T/init.out" 2>&1 || { cat "$T/init.out"; exit 1; }
# Doors outside the program; a handed-over call at 38400 bps.
python3 - "$T/sys/NODE1/VARN.DAT" <<'PYEOF'
import sys
path = sys.argv[1]
lines = open(path, "rb").read().split(b"\r\n")
lines[95] = b"0"  # line 96: doorInProcess
open(path, "wb").write(b"\r\n".join(lines))
PYEOF
printf '#!/bin/sh\nexec %q 38400 "$@"\n' "$VARNELLE" >"$T/program"
chmod +x "$T/program"

socat "TCP-LISTEN:$PORT,bind=127.0.0.1,reuseaddr" \
    "EXEC:env VARN_CONSOLE=none VARN_COM1=stdio VARN_PROGRAM=$T/program $T/sys/NODE1/node.sh" \
    2>"$T/node.err" &
SOCAT=$!
stop_node() {  # the batch file (socat's child) first: its trap stops the program
    pkill -TERM -P "$SOCAT" 2>/dev/null
    for _ in $(seq 50); do pgrep -P "$SOCAT" >/dev/null || break; sleep 0.1; done
    pkill -KILL -P "$SOCAT" 2>/dev/null
    kill -TERM "$SOCAT" 2>/dev/null
    wait "$SOCAT" 2>/dev/null
    return 0
}
on_exit stop_node
wait_listening "$PORT" || { fail "socat never listened"; finish; }

python3 - "$PORT" >"$T/call.log" 2>&1 <<'PYEOF'
import re, socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.settimeout(30)
seen = b""
def strip(data):
    return re.sub(rb"\xff[\xfb-\xfe].|\xff\xfa.*?\xff\xf0|\x1b\[[0-9;]*[A-Za-z]", b"", data, flags=re.S)
def wait_for(text):
    global seen
    want = text.encode("cp437")
    deadline = time.time() + 30
    while want not in strip(seen):
        if time.time() > deadline:
            sys.exit("timed out waiting for %r; saw %r" % (text, strip(seen)[-600:]))
        chunk = s.recv(4096)
        if not chunk:
            sys.exit("the line closed waiting for %r; saw %r" % (text, strip(seen)[-600:]))
        seen += chunk
    text = strip(seen)
    at = text.index(want)
    seen = text[at + len(want):]
    return text[:at]
def say(text):
    s.sendall(text.encode("cp437"))
for pattern, answer in [
    ("Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI?", "n\r"),
    ("What is your full name (first and last)?", "sam sysop\r"),
    ("Enter Password (No Echo)?", "LetMeIn\r"),
    ("Press (Any Key) To Continue", " "),
    ("Scan for New Mail in Selected Conferences", "n\r"),
    ("Press (Any Key) To Continue", " "),
    ("Enter Your Birth Date (MM/DD/YY)?", "070480\r"),
    ("Conference Command?", "j 1\r"),
    ("Press (Any Key) To Continue", " "),
    ("Linux & Unix (1)", ""),
    ("Conference Command?", "door 1\r"),
    ("Loading EXAMPLE ...", ""),
    ("Hello, Sam Sysop! Welcome to the example door of Door Test BBS.", ""),
    ("Press Enter to go back to the board ...", "\r\n"),
    ("Good-bye from the example door.", ""),
]:
    try:
        wait_for(pattern)
    except socket.timeout:
        sys.exit("timed out waiting for %r; saw %r" % (pattern, strip(seen)[-800:]))
    print("got", pattern, flush=True)
    if answer:
        say(answer)
# The program is back: straight at the command prompt of conference 1.
after = wait_for("Conference Command?")
if b"Terminal Type" in after or b"full name" in after:
    sys.exit("the resumed call went through the logon again: %r" % after)
if not re.search(rb"\(\d+ mins left\) Linux & Unix \(1\)", after):
    sys.exit("not back in conference 1: %r" % after)
print("resumed:", after.decode("cp437", "replace").strip())
say("g\r")
time.sleep(2)
print("ok")
PYEOF
if tail -n 1 "$T/call.log" | grep -q '^ok$'; then
    pass "the door by exit code 2 and the batch file; the call resumes at the prompt of conference 1"
else
    fail "call: $(tail -c 800 "$T/call.log") / $(tail -c 400 "$T/node.err")"
fi

python3 - "$T/sys/DATA/USERS.DAT" >"$T/record.out" <<'PYEOF'
import sys
from varn_e2e import USER_RECORD, field
rec = open(sys.argv[1], "rb").read()[:USER_RECORD]
print(field(rec, 0, 26), "|", field(rec, 1008, 61))
PYEOF
grep -q "^SAM SYSOP | Met the example door$" "$T/record.out" \
    && pass "the door's change to the record held to the end of the resumed call" \
    || fail "user record: $(cat "$T/record.out")"
texts=$(python3 -c "
import sys
from varn_e2e import callers_log_texts
print('\n'.join(callers_log_texts(sys.argv[1])))" "$T/sys/LOGS/CALLERS1" 2>/dev/null)
echo "$texts" | grep -q "Returned from Door" && pass "the callers log says the call returned from the door" \
    || fail "callers log: $texts"
finish
