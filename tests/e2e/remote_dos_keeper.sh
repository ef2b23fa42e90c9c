#!/bin/bash
# Remote DOS (command 7) by exit code 2 for a telnet caller of the shared
# listening socket (varnelle-hunt listen, as the demo runs it), with the
# demo's own settings: the shell varnelle-init names, run by the node's
# batch file, the watchdog on. The node program hands the caller's
# connection to its line keeper and ends with 2; the batch file runs
# RUNDOOR.BAT on the keeper's terminal, where the shell runs over the
# relay: the caller types a command and sees what it prints, types exit,
# and the program, started again, takes the connection back and resumes at
# the command prompt. A second caller hangs up in the shell: the shell is
# hung up and the call logged as a dropped carrier.
#   bash remote_dos_keeper.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start remotedos "$@"
require ss python3 setsid
require_pexpect
require_built varnelle init hunt
skip_without telnet

make_system "$T/sys" --bbs-name "Remote Test BBS" --sysop "Sam Sysop"
# The demo's remote DOS: the shell by exit code 2 with the watchdog on.
python3 - "$T/sys/NODE1/VARN.DAT" >"$T/settings" <<'PY'
import sys
lines = open(sys.argv[1], "rb").read().split(b"\r\n")
print(lines[45].decode(), "|", lines[96].decode(), "|", lines[97].decode())
PY
[ "$(cat "$T/settings")" = "/bin/sh -i | 1 | 0" ] || die "the demo's remote DOS settings: $(cat "$T/settings")"

start_launcher "$T/sys"

python3 - "$PORT" "$T" >"$T/call.out" 2>&1 <<'PY'
import sys
from varn_e2e import TelnetCaller, Failure
from door_callers import until_prompt, remote_dos, log_off, wait_logged, wait_no_door, door_processes
port, work = int(sys.argv[1]), sys.argv[2]
log = work + "/sys/LOGS/CALLERS1"
try:
    c = TelnetCaller(1, port, work + "/dos.log")
    until_prompt(c)
    remote_dos(c, 'echo "hello-from-""dos"', "hello-from-dos")
    print("ok: the shell ran over the relay and the call is back at the command prompt")
    wait_logged(log, "Returned from Door", last=4)
    log_off(c)

    c = TelnetCaller(1, port, work + "/hangup.log")
    until_prompt(c)
    c.send("7\r")
    c.expect("Loading Remote DOS ...")
    c.send('echo "in-the-""shell"\r')
    c.expect("\nin-the-shell\r\n")
    if not door_processes(work + "/sys/NODE1", "/bin/sh -i"):
        raise Failure("the shell is not found running in the node directory")
    c.close()
    wait_logged(log, "Dropped Carrier")
    wait_no_door(work + "/sys/NODE1", name="/bin/sh -i")
    print("ok: a hang-up in the shell hangs the shell up; the call ends as a dropped carrier")
except Failure as e:
    print("FAIL: %s" % e)
    sys.exit(1)
PY
callers_done $? "$T/call.out" "remote DOS by exit code 2 over telnet" "$(tail -c 400 "$T/hunt.err")"
texts=$(python3 -c "
import sys
from varn_e2e import callers_log_texts
print('\n'.join(callers_log_texts(sys.argv[1])))" "$T/sys/LOGS/CALLERS1" 2>/dev/null)
grep -q "Remote DOS Entered" <<<"$texts" && pass "the callers log has the remote DOS line" \
    || fail "callers log: $texts"
finish
