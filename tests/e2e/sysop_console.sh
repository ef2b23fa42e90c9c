#!/bin/bash
# The SysOp's console of a real node under tmux, on a local logon: the status
# lines and their pages, the DOS shell (the SysOp types into a real shell and
# comes back to the screen as it was), and Alt-H ending the call.
#   bash sysop_console.sh BUILD_DIR
set -u
BUILD=${1:?build directory}
BIN=$(cd "$BUILD" && pwd)/varnelle
HERE=$(cd "$(dirname "$0")" && pwd)
command -v tmux >/dev/null || { echo "tmux not installed: skipped"; exit 0; }
[ -x "$BIN" ] || { echo "missing $BIN"; exit 1; }

WORK=$(mktemp -d /tmp/varn-e2e-console.XXXXXX)
SOCKET="varn-sysop-$$"
T=(tmux -L "$SOCKET" -f /dev/null)
cleanup() { "${T[@]}" kill-server 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$WORK"; }
trap cleanup EXIT

fail() { echo "FAIL: $*"; echo "--- screen:"; cat "$WORK/screen" 2>/dev/null; exit 1; }
capture() { "${T[@]}" capture-pane -p -t main > "$WORK/screen" 2>/dev/null; }
# Waits up to 10 s for a pattern on the screen.
wait_screen() {
    for _ in $(seq 100); do
        capture
        grep -q -- "$1" "$WORK/screen" && return 0
        sleep 0.1
    done
    fail "screen never showed: $1"
}
row() { sed -n "${1}p" "$WORK/screen"; }

python3 "$HERE/support/node_config.py" "$WORK/node" || fail "no configuration"
"${T[@]}" new-session -d -s main -x 80 -y 25 \
    "cd '$WORK/node' && env LANG=C.UTF-8 LC_ALL= VARN_CONSOLE= COMSPEC= SHELL=/bin/sh '$BIN' L; echo \$? > '$WORK/rc'; sleep 30" \
    || fail "tmux could not start"

wait_screen 'Terminal Type'
wait_screen '^(F1)-(F7) Change Status Lines  *Varnelle v2.09$'
row 25 | grep -q '^Current Date: [0-9/]*  Current Time: [0-9:]*  User:' || fail "page 0, row 25"

"${T[@]}" send-keys -t main F2
wait_screen '^Node: 1  Page Bell On  Beeps Off  Exit Next Off'
row 24 | grep -q '^Security Level: 0  Minutes Left: [0-9]*  BPS Rate: Local' || fail "page 1, row 24"
"${T[@]}" send-keys -t main M-x
wait_screen 'Exit Next On'
"${T[@]}" send-keys -t main M-x
wait_screen 'Exit Next Off'

# The DOS shell: the terminal belongs to the shell until it exits.
"${T[@]}" send-keys -t main M-j
wait_screen "^Type 'EXIT' to Return to Varnelle \.\.\."
"${T[@]}" send-keys -t main 'echo SHELL-$((6*7)) > shell.out; echo SHELL-$((6*7))' Enter
wait_screen '^SHELL-42'
"${T[@]}" send-keys -t main 'exit' Enter
wait_screen 'Terminal Type'
grep -q 'Exit Next Off' "$WORK/screen" || fail "status lines after the shell"
grep -q "Type 'EXIT'" "$WORK/screen" && fail "the shell's screen is still shown"
[ "$(cat "$WORK/node/shell.out" 2>/dev/null)" = "SHELL-42" ] || fail "the shell did not run in the node's directory"

"${T[@]}" send-keys -t main F7
wait_screen '^(Alt) Keys: -+=Change Time/K=Remote Keyboard/U=User Rec/C=Chat Mode/X=Exit Next'

# Alt-H: the call ends, the node starts again (exit code 0).
"${T[@]}" send-keys -t main M-h
for _ in $(seq 150); do [ -s "$WORK/rc" ] && break; sleep 0.1; done
[ "$(cat "$WORK/rc" 2>/dev/null)" = "0" ] || fail "exit code $(cat "$WORK/rc" 2>/dev/null)"
LOG=$(tr -d '\r' < "$WORK/node/LOGS/CALLERS1")
grep -q '^[0-9:]*    SysOp Shelled to DOS' <<<"$LOG" || fail "no shell line in the callers log"
grep -q '^[0-9:]*    (Alt-H) Log Off by SysOp' <<<"$LOG" || fail "no Alt-H line in the callers log"
echo "sysop console: ok"
