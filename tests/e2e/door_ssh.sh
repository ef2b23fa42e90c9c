#!/bin/bash
# A door by exit code 2 on an SSH call: a private sshd hands each session to
# "varnelle-hunt call --ssh" (the raw stdio driver, no telnet on the line).
# The caller opens the example door in conference 1: the node program hands
# the session's descriptors to its line keeper and ends with 2, the batch
# file runs RUNDOOR.BAT on the keeper's terminal and starts the program
# again, which takes the descriptors back and resumes at the prompt of
# conference 1. Twice: with a terminal on sshd's side (ssh -tt, the
# session's pty) and without one (ssh -T: pipes). No telnet byte reaches the
# caller. Then a caller hangs up in the door (sshd then stops the batch
# file, which runs the program once more to end the call): the door goes,
# the call ends as a dropped carrier, and the next caller on the node logs
# on afresh.
#   bash door_ssh.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
source "$SUPPORT/sshd.sh"
e2e_start doorssh "$@"
require python3 ss setsid
require_pexpect
require_built varnelle init hunt door

make_system "$T/sys" --bbs-name "Door Test BBS" --sysop "Sam Sysop" --nodes 2
start_sshd "$HUNT call $T/sys 38400 --ssh"

python3 - "$SSH_PORT" "$SSH_USER" "$SSH_KEY" "$T" >"$T/callers.out" 2>&1 <<'PY'
import sys
from varn_e2e import Failure
from door_callers import SshCaller, until_prompt, door_and_back, wait_in_door, log_off, wait_logged, wait_no_door
port, user, key, work = sys.argv[1:5]
log = work + "/sys/LOGS/CALLERS1"
failures = []
for tty, kind in [(True, "a terminal (ssh -tt)"), (False, "pipes (ssh -T)")]:
    name = "tty" if tty else "pipes"
    try:
        c = SshCaller(port, user, key, "%s/%s-door.log" % (work, name), tty=tty)
        c.expect("(Node 1).")
        until_prompt(c)
        door_and_back(c, "Door Test BBS")
        # Again in the same call: the line the keeper gave back goes to a keeper again.
        door_and_back(c, "Door Test BBS")
        log_off(c)
        if b"\xff" in c.data:
            raise Failure("a telnet command reached the SSH caller")
        print("ok: on %s the example door by exit code 2 twice and back in conference 1, no telnet on the line" % kind)

        # Hung up in the door: the door goes, the node is free, and the next
        # caller is not given the call that was in the door.
        c = SshCaller(port, user, key, "%s/%s-hangup.log" % (work, name), tty=tty)
        c.expect("(Node 1).")
        until_prompt(c)
        wait_in_door(c, work + "/sys/NODE1")
        c.close()
        wait_logged(log, "Dropped Carrier")
        wait_no_door(work + "/sys/NODE1")
        c = SshCaller(port, user, key, "%s/%s-next.log" % (work, name), tty=tty)
        c.expect("(Node 1).")
        c.expect("Terminal Type")
        c.close()
        print("ok: on %s a hang-up in the door ends the door and the call; the next caller logs on afresh" % kind)
    except Failure as e:
        print("FAIL: %s: %s" % (kind, e))
        failures.append(kind)
sys.exit(1 if failures else 0)
PY
callers_done $? "$T/callers.out" "SSH callers" "$(tail -5 "$T/sshd.log")"
check_door_record "$T/sys"
finish
