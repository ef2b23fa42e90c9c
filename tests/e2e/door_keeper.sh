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
require_built varnelle init hunt door

make_system "$T/sys" --bbs-name "Door Test BBS" --sysop "Sam Sysop"
start_launcher "$T/sys"

python3 - "$PORT" "$T" >"$T/call.log" 2>&1 <<'PYEOF'
import sys
from varn_e2e import SocketCaller, Failure
from door_callers import until_prompt, door_and_back, wait_in_door, log_off, wait_logged, wait_no_door
port, work = int(sys.argv[1]), sys.argv[2]
log = work + "/sys/LOGS/CALLERS1"
node = work + "/sys/NODE1"
try:
    # The first caller: the door by exit code 2, and back.
    c = SocketCaller(1, port, work + "/door.log")
    until_prompt(c)
    door_and_back(c, "Door Test BBS")
    print("ok: the example door by exit code 2, back at the prompt of conference 1, its time going on")
    wait_logged(log, "Returned from Door", last=6)
    log_off(c)

    # The second caller hangs up while the door runs.
    c = SocketCaller(1, port, work + "/hangup.log")
    until_prompt(c)
    wait_in_door(c, node)
    c.close()
    wait_logged(log, "Dropped Carrier")
    wait_no_door(node)
    print("ok: a hang-up in the door ends the door; the call ends as a dropped carrier")

    # The node takes the next call.
    c = SocketCaller(1, port, work + "/next.log")
    c.expect("Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI?")
    c.close()
    print("ok: the node takes the next call")
except Failure as e:
    print("FAIL: %s" % e)
    sys.exit(1)
PYEOF
callers_done $? "$T/call.log" "a telnet caller of the shared socket" "$(tail -c 400 "$T/hunt.err")"
check_door_record "$T/sys"
finish
