#!/bin/bash
# The SysOp's command line. The node program's --help and --version touch no
# file. varnelle-sysop on a made system: a setting shown, changed (the node
# uses the new value) and checked; a user added, then raised to the SysOp's
# security between two calls, which the caller sees on the next logon; the
# settings page of docs/ is what `config doc` prints.
#   bash sysop.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start sysop "$@"
require_built varnelle init sysop
require python3

mkdir "$T/empty"
for arg in --help --version; do
    out=$(cd "$T/empty" && "$VARNELLE" "$arg" </dev/null 2>"$T/err")
    code=$?
    if [ $code = 0 ] && [ -z "$(ls -A "$T/empty")" ] && [ ! -s "$T/err" ] && [ -n "$out" ]; then
        pass "varnelle $arg prints its text and ends with 0, no file made"
    else
        fail "varnelle $arg: exit $code, files: $(ls -A "$T/empty"), err: $(cat "$T/err")"
    fi
done
out=$(cd "$T/empty" && "$VARNELLE" --help)
case $out in *VARN_DRIVE_*"Exit codes"*) pass "--help names the environment and the exit codes" ;;
    *) fail "--help: $out" ;; esac

if "$SYSOP" config doc | cmp -s - "$HERE/../../docs/settings.md"; then
    pass "docs/settings.md is what config doc prints"
else
    fail "docs/settings.md differs from 'varnelle-sysop config doc' (regenerate it)"
fi

make_system "$T/sys"
export VARN_DRIVE_C="$T/sys"
NODE=$T/sys/NODE1

out=$("$SYSOP" --node "$NODE" config show bbsName)
case $out in *"value:   Varnelle BBS"*) pass "config show gives the name of the system" ;; *) fail "config show: $out" ;; esac
"$SYSOP" --node "$NODE" config check >"$T/check.out" && pass "a made system has no problems" \
    || fail "config check: $(cat "$T/check.out")"
"$SYSOP" --node "$NODE" check >"$T/check.out" && grep -qx "no problems found" "$T/check.out" &&
    pass "check finds no damage in a made system" || fail "check: $(cat "$T/check.out")"
cp "$NODE/VARN.DAT" "$T/VARN.before"
"$SYSOP" --node "$NODE" config set bbsName "Tool Test Line" >/dev/null || fail "config set bbsName"
if [ "$(sed -n 50p "$NODE/VARN.DAT")" = $'Tool Test Line\r' ] &&
    [ "$(sed 50d "$NODE/VARN.DAT" | md5sum)" = "$(sed 50d "$T/VARN.before" | md5sum)" ]; then
    pass "config set changes line 50 and nothing else"
else
    fail "config set: $(diff "$T/VARN.before" "$NODE/VARN.DAT" | head -5)"
fi
cp "$NODE/VARN.DAT" "$T/VARN.good"
for bad in "38,400" fast "$(printf '9600\n1')"; do
    "$SYSOP" --node "$NODE" config set lockedBaudRate "$bad" >/dev/null 2>"$T/err"
    code=$?
    if [ $code = 1 ] && cmp -s "$NODE/VARN.DAT" "$T/VARN.good" && grep -q "VARN.DAT line 74 (lockedBaudRate): refused" "$T/err"; then
        pass "config set refuses the speed '$bad' and leaves the file"
    else
        fail "config set lockedBaudRate '$bad': exit $code, $(cat "$T/err")"
    fi
done
sed -i '74s/.*/38,400\r/' "$NODE/VARN.DAT"
(cd "$NODE" && "$SYSOP" config check >"$T/check.out")
code=$?
grep -q 'VARN.DAT:74: lockedBaudRate: "38,400" has ",400" after the number (the node reads 38)' "$T/check.out" &&
    [ $code = 1 ] && pass "config check in the node directory names the line of a damaged speed" \
    || fail "config check: exit $code, $(cat "$T/check.out")"
cp "$T/VARN.good" "$NODE/VARN.DAT"

"$SYSOP" --node "$NODE" users add "Test Caller" --password secret >"$T/add.out" 2>&1 &&
    grep -q "TEST CALLER: added as record 1 with security 10" "$T/add.out" && pass "users add" \
    || fail "users add: $(cat "$T/add.out")"

"$SYSOP" --node "$NODE" conferences add "Tool Talk" >"$T/conf.out" 2>&1 &&
    grep -q 'conference 3: Tool Talk, message base C:\\MSGS\\CONF3' "$T/conf.out" &&
    [ -f "$T/sys/MSGS/CONF3.DAT" ] && [ -f "$T/sys/MSGS/CONF3.NDX" ] && pass "conferences add" \
    || fail "conferences add: $(cat "$T/conf.out")"

# Two calls of the caller; between them the SysOp raises the caller's level
# and opens the new conference to the caller, who joins it.
python3 - "$VARNELLE" "$NODE" "$SYSOP" <<'PYEOF'
import subprocess, sys
from varn_e2e import StdioCall, callers_log_texts, finish, stdio_log_on

binary, node, sysop = sys.argv[1:4]
failures = []

def call(expect, join=False):
    c = StdioCall(binary, node)
    # With join: on to the command prompt (the birth date is asked once), then J 3.
    seen = stdio_log_on(c, "Test Caller", "secret", failures, before=["Tool Test Line"], after=expect,
                        to_prompt=join)
    if seen and join:
        c.send("J 3\r")
        if not c.wait_for("Joined Conference: Tool Talk (3)."):
            failures.append("no join of conference 3: %r" % c.got[-300:])
    c.hang_up()
    c.exit_code()
    return seen

call(["Security level \x1b[1;37m10"])
done = subprocess.run([sysop, "--node", node, "users", "set", "test caller", "security", "110"],
                      capture_output=True, text=True)
if done.returncode != 0 or "TEST CALLER: security set" not in done.stdout:
    failures.append("users set: %r %r" % (done.stdout, done.stderr))
done = subprocess.run([sysop, "--node", node, "users", "set", "test caller", "conferences", "0-3"],
                      capture_output=True, text=True)
if done.returncode != 0:
    failures.append("users set conferences: %r" % done.stderr)
call(["SysOp logon", "Security level \x1b[1;37m110"], join=True)
log = callers_log_texts(node + "/../LOGS/CALLERS1")
if not any(l.endswith(" TEST CALLER (38400) (Color) (Sec 10)") for l in log) or \
        not any(l.endswith(" TEST CALLER (38400) (Color) (Sec 110)") for l in log):
    failures.append("logon lines: %r" % log)
sys.exit(finish(failures))
PYEOF
[ $? = 0 ] && pass "users set raises the caller's security, seen at the next logon, and the caller joins the new conference" \
    || fail "the calls around users set"

finish
