#!/bin/bash
# varnelle-sysop on a running system made by varnelle-init. While node 1 is
# in a call: the callers log is rotated (the call's lines all land in the
# moved log), a conference and node 2 are added, and a backup is taken (a
# system that checks clean). Afterwards the caller joins the new conference,
# node 2 answers a telnet call through its batch file, and a deleted name
# index is found by check and brought back by check --repair, which the next
# logon uses; so is a damaged file index, and a caller's search by name then
# finds the file.
#   bash sysop_running.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start sysop_running "$@"
require_built varnelle init sysop
require python3

BASE=$(free_port 2)
make_system "$T/sys" --telnet-base-port "$BASE"
export VARN_DRIVE_C="$T/sys"
"$SYSOP" --node "$T/sys/NODE1" users add "Test Caller" --password secret >/dev/null || die "users add"

python3 - "$VARNELLE" "$T" "$SYSOP" <<'PYEOF'
import glob, os, subprocess, sys
from varn_e2e import StdioCall, callers_log_texts, finish, stdio_log_on

binary, t, sysop = sys.argv[1:4]
node = t + "/sys/NODE1"
failures = []

def tool(*args, node_dir=node, env=None):
    done = subprocess.run([sysop, "--node", node_dir, *args], capture_output=True, text=True,
                          env=dict(os.environ, **(env or {})))
    return done.returncode, done.stdout + done.stderr

def log_on(c):
    """Logs Test Caller on up to the command prompt; False when it did not get there."""
    return stdio_log_on(c, "Test Caller", "secret", failures)

# --- node 1 in a call while the SysOp works ---
c = StdioCall(binary, node)
if log_on(c):
    rc, out = tool("logs", "rotate")
    if rc != 0 or "the node runs" not in out:
        failures.append("logs rotate during the call: %d %r" % (rc, out))
    rc, out = tool("conferences", "add", "Grown Talk")
    if rc != 0 or "conference 3: Grown Talk" not in out:
        failures.append("conferences add: %d %r" % (rc, out))
    rc, out = tool("nodes", "add", "2")
    if rc != 0 or "telnet port" not in out:
        failures.append("nodes add: %d %r" % (rc, out))
    rc, out = tool("backup", t + "/backup")
    if rc != 0 or "copied" not in out:
        failures.append("backup during the call: %d %r" % (rc, out))
    c.send("G\r")
    c.read_rest()
c.hang_up()
if c.exit_code() != 0:
    failures.append("the call did not end well")

moved = glob.glob(t + "/sys/LOGS/CALLERS1.*")
if len(moved) != 1:
    failures.append("moved logs: %r" % moved)
else:
    log = callers_log_texts(moved[0])
    if not any(l.endswith(" TEST CALLER (38400) (Color) (Sec 10)") for l in log) or \
            not any(l.endswith(" TEST CALLER Logged Off") for l in log):
        failures.append("the moved log lost lines of the call: %r" % log)
    if os.path.getsize(moved[0]) % 79 != 0:
        failures.append("the moved log is not whole lines")
if os.path.getsize(t + "/sys/LOGS/CALLERS1") != 0:
    failures.append("the new log is not empty before the next start")

# The backup is a system of its own that checks clean.
rc, out = tool("check", node_dir=t + "/backup/NODE1", env={"VARN_DRIVE_C": t + "/backup"})
if rc != 0 or "no problems found" not in out:
    failures.append("check of the backup: %d %r" % (rc, out))
for rel in ("DATA/CONFS.DAT", "MSGS/CONF3.DAT", "MSGS/CONF3.NDX", "NODE2/VARN.DAT", "NODE2/node.sh"):
    if not os.path.exists(t + "/backup/" + rel):
        failures.append("not in the backup: " + rel)

# --- afterwards the caller, given the new conference, joins it ---
rc, out = tool("users", "set", "test caller", "conferences", "0-3")
if rc != 0:
    failures.append("users set conferences: %r" % out)
c = StdioCall(binary, node)
if log_on(c):
    c.send("J 3\r")
    if not c.wait_for("Joined Conference: Grown Talk (3)."):
        failures.append("no join of conference 3: %r" % c.got[-300:])
    if c.wait_for("To Continue"):
        c.send(" ")
    if not c.wait_for("Grown Talk (3)\x1b[33;1m Conference Command"):
        failures.append("no prompt in conference 3: %r" % c.got[-300:])
    c.send("G\r")
    c.read_rest()
c.hang_up()
c.exit_code()
new_log = callers_log_texts(t + "/sys/LOGS/CALLERS1")
if not any(l.endswith(" TEST CALLER Logged Off") for l in new_log):
    failures.append("the next call is not in the new log: %r" % new_log)

# --- a deleted name index: found, repaired, used by the next logon ---
os.remove(t + "/sys/DATA/USERS.T")
rc, out = tool("check")
if rc != 1 or "record 1 (TEST CALLER) has no name index entry" not in out:
    failures.append("check of a deleted index: %d %r" % (rc, out))
rc, out = tool("check", "--repair")
if rc != 0 or "name index made from the user file" not in out or "no problems left" not in out:
    failures.append("check --repair: %d %r" % (rc, out))
c = StdioCall(binary, node)
if log_on(c):
    c.send("G\r")
    c.read_rest()
c.hang_up()
c.exit_code()

# --- a damaged file index: found, rebuilt from the data file, used by a search ---
index_r = t + "/sys/DATA/FILES.R"
with open(index_r, "r+b") as f:  # README.1ST's entry points past the data file
    f.seek(18)
    f.write((99).to_bytes(4, "little"))
rc, out = tool("check")
if rc != 1 or "FILES.R: entry 0 (README.1ST): points at record 99, past the data file's" not in out:
    failures.append("check of a damaged file index: %d %r" % (rc, out))
rc, out = tool("check", "--repair")
if rc != 0 or "index rebuilt from the file base's data file" not in out or "no problems left" not in out:
    failures.append("check --repair of the file index: %d %r" % (rc, out))
if not glob.glob(index_r + ".before-repair-*"):
    failures.append("no copy of the damaged file index kept")
c = StdioCall(binary, node)
if log_on(c):
    c.send("L S readme\r")
    if not c.wait_for("Dir Numbers to Search"):
        failures.append("no directory question of L: %r" % c.got[-300:])
    c.send("\r")
    if not c.wait_for("README.1ST"):
        failures.append("the search did not find README.1ST after the repair: %r" % c.got[-300:])
    if c.wait_for("To Continue"):
        c.send(" ")
    c.send("G\r")
    c.read_rest()
c.hang_up()
c.exit_code()
sys.exit(finish(failures))
PYEOF
if [ $? = 0 ]; then
    pass "a call goes on while the log rotates, a conference and a node are added and a backup is taken; the repaired indexes serve the next logon and a file search"
else
    fail "the calls around the tool (above)"
fi

# --- the new node answers a call through its batch file ---
PORT=$((BASE + 1))
start_batch "$T/sys/NODE2/node.sh"
if wait_ready ""; then
    python3 - "$PORT" "$T/caller2.log" <<'PYEOF' && pass "node 2 answers a telnet call through its batch file" || fail "node 2's call (above)"
import sys
from varn_e2e import SocketCaller, Failure
caller = SocketCaller(2, int(sys.argv[1]), sys.argv[2])
try:
    caller.expect("Terminal Type")
    caller.send("\r")
    caller.expect("Node 2  .  Varnelle")
except Failure as e:
    print(e)
    sys.exit(1)
finally:
    caller.close()
PYEOF
else
    fail "node 2 never listened on $PORT: $(cat "$T/node.err")"
fi

finish
