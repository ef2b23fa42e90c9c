#!/bin/bash
# A door by exit code 2 on a telnet call handed over on standard input and
# output: socat stands in for inetd and runs "varnelle-hunt call" for every
# connection (and systemd-socket-activate --inetd for systemd's Accept=yes,
# when it is there). The caller dials with the system's telnet program,
# joins conference 1 and opens the example door: the node program hands the
# connection to its line keeper and ends with 2, the batch file runs
# RUNDOOR.BAT on the keeper's terminal and starts the program again, which
# takes the connection back and resumes at the prompt of conference 1. The
# BBS name holds a byte 255 (a hard blank in code page 437): in the door's
# greeting it reaches the caller only if the door's output is sent in the
# telnet framing (IAC doubled); Enter as telnet sends it (CR NUL, or CR in
# binary mode) ends the door only through the keeper's terminal. A second
# caller hangs up in the door: the door is hung up and the node is free for
# the next call.
#   bash door_handed_over.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start doorhanded "$@"
require python3 ss socat setsid
require_pexpect
require_built varnelle init hunt door
skip_without telnet

BBS=$'Door\xffTest BBS'
make_system "$T/sys" --bbs-name "$BBS" --sysop "Sam Sysop" --nodes 2
PORT=$(free_port)
socat "TCP-LISTEN:$PORT,bind=127.0.0.1,reuseaddr,fork" "EXEC:$HUNT call $T/sys 38400" 2>"$T/socat.err" &
SOCAT=$!
on_exit 'kill -TERM $SOCAT 2>/dev/null; pkill -TERM -P $SOCAT 2>/dev/null; true'
wait_listening "$PORT" "$SOCAT" || die "socat does not listen: $(cat "$T/socat.err")"

# The callers of one listener: the door and back, then a hang-up in the
# door (inetd and systemd leave the batch file running, socat stops it: the
# program runs once more either way and ends the call as a dropped carrier).
# Under systemd's Accept=yes the batch file is stopped while the caller is in
# the door: the call ends as a dropped carrier at once. With socat a batch
# file killed outright while the door runs: the drop file it leaves is not
# resumed on the next caller's line.
callers() {
    python3 - "$1" "$T" "$2" <<'PY'
import os, signal, sys
from varn_e2e import TelnetCaller, Failure
from door_callers import until_prompt, door_and_back, wait_in_door, log_off, wait_logged, wait_no_door, door_processes
port, work, name = int(sys.argv[1]), sys.argv[2], sys.argv[3]
bbs = "Door\xffTest BBS"
log = work + "/sys/LOGS/CALLERS1"
node = work + "/sys/NODE1"

def in_door(log_name):
    c = TelnetCaller(1, port, "%s/%s-%s.log" % (work, name, log_name))
    c.expect("(Node 1).")
    until_prompt(c)
    wait_in_door(c, node)
    return c

def next_caller_logs_on():
    c = TelnetCaller(1, port, "%s/%s-next.log" % (work, name))
    c.expect("(Node 1).")
    c.expect("Terminal Type")
    c.close()

try:
    c = TelnetCaller(1, port, "%s/%s-door.log" % (work, name))
    c.expect("(Node 1).")
    until_prompt(c)
    door_and_back(c, bbs)
    # Again in the same call: the line the keeper gave back goes to a keeper again.
    door_and_back(c, bbs)
    print("ok: the example door by exit code 2 twice, its greeting in the telnet framing, back in conference 1")
    wait_logged(log, "Returned from Door", last=6)
    log_off(c)

    in_door("hangup").close()
    wait_logged(log, "Dropped Carrier")
    wait_no_door(node)
    next_caller_logs_on()
    print("ok: a hang-up in the door ends the door and the call; the next caller logs on afresh")

    if name != "socat":
        # The batch file stopped (SIGTERM) while the caller is in the door:
        # the program runs once more, takes the line back and ends the call.
        c = in_door("stopped")
        for p in door_processes(node, node + "/node.sh"):
            os.kill(p, signal.SIGTERM)
        c.wait_closed()
        c.close()
        wait_logged(log, "Dropped Carrier")
        wait_no_door(node)
        if os.path.exists(node + "/VARN.SYS"):
            raise Failure("VARN.SYS is left after the stop")
        print("ok: a batch file stopped in the door ends the call as a dropped carrier")
    if name == "socat":
        c = in_door("killed")
        batch = [int(p) for p in door_processes(node, node + "/node.sh")]
        if not batch:
            raise Failure("the batch file is not found")
        for p in batch:
            os.kill(p, signal.SIGKILL)
        c.close()
        wait_no_door(node)
        next_caller_logs_on()
        wait_logged(log, "VARN.SYS Without Its Caller's Line, Deleted", last=12)
        print("ok: a drop file left by a killed batch file is not resumed on the next caller's line")
except Failure as e:
    print("FAIL: %s" % e)
    sys.exit(1)
PY
}

if out=$(callers "$PORT" socat 2>&1); then
    pass "inetd (socat): $(grep -c '^ok' <<<"$out") checks"
else
    fail "inetd (socat): $out / $(tail -c 400 "$T/socat.err")"
fi
echo "$out"
check_door_record "$T/sys"

if command -v systemd-socket-activate >/dev/null; then
    PORT2=$(free_port)
    systemd-socket-activate -a --inetd -l "127.0.0.1:$PORT2" "$HUNT" call "$T/sys" 38400 \
        >/dev/null 2>"$T/accept.err" &
    ACCEPTOR=$!
    on_exit 'kill -TERM $ACCEPTOR 2>/dev/null; true'
    wait_listening "$PORT2" || die "systemd-socket-activate -a does not listen: $(cat "$T/accept.err")"
    if out=$(callers "$PORT2" accept 2>&1); then
        pass "Accept=yes (systemd-socket-activate): $(grep -c '^ok' <<<"$out") checks"
    else
        fail "Accept=yes: $out / $(tail -c 400 "$T/accept.err")"
    fi
    echo "$out"
else
    echo "systemd-socket-activate not installed: Accept=yes skipped"
fi
finish
