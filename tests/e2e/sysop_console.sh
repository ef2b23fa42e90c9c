#!/bin/bash
# The SysOp's console of a real node under tmux, on a local logon: the status
# lines and their pages, the DOS shell (the SysOp types into a real shell and
# comes back to the screen as it was), and Alt-H ending the call.
#   bash sysop_console.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start console "$@"
skip_without tmux
require_built varnelle

# Waits for a pattern on the screen; the script ends when it never shows.
see() { wait_screen "$1" || die "screen never showed: $1"; }

write_config "$T/node" || die "no configuration"
tmux_start "cd '$T/node' && env LANG=C.UTF-8 LC_ALL= VARN_CONSOLE= COMSPEC= SHELL=/bin/sh '$VARNELLE' L; echo \$? > '$T/rc'; sleep 30" \
    || die "tmux could not start"

see 'Terminal Type'
see '^(F1)-(F7) Change Status Lines  *Varnelle v2.09$'
row 25 | grep -q '^Current Date: [0-9/]*  Current Time: [0-9:]*  User:' || die "page 0, row 25"
pass "the status lines of page 0"

keys F2
see '^Node: 1  Page Bell On  Beeps Off  Exit Next Off'
row 24 | grep -q '^Security Level: 0  Minutes Left: [0-9]*  BPS Rate: Local' || die "page 1, row 24"
keys M-x
see 'Exit Next On'
keys M-x
see 'Exit Next Off'
pass "F2 shows the node page, Alt-X turns exit next on and off"

# The DOS shell: the terminal belongs to the shell until it exits.
keys M-j
see "^Type 'EXIT' to Return to Varnelle \.\.\."
keys 'echo SHELL-$((6*7)) > shell.out; echo SHELL-$((6*7))' Enter
see '^SHELL-42'
keys 'exit' Enter
see 'Terminal Type'
grep -q 'Exit Next Off' "$T/screen" || die "status lines after the shell"
grep -q "Type 'EXIT'" "$T/screen" && die "the shell's screen is still shown"
[ "$(cat "$T/node/shell.out" 2>/dev/null)" = "SHELL-42" ] || die "the shell did not run in the node's directory"
pass "Alt-J runs a shell in the node's directory and gives the screen back"

keys F7
see '^(Alt) Keys: -+=Change Time/K=Remote Keyboard/U=User Rec/C=Chat Mode/X=Exit Next'
pass "F7 shows the Alt keys"

# Alt-H: the call ends, the node starts again (exit code 0).
keys M-h
for _ in $(seq 150); do [ -s "$T/rc" ] && break; sleep 0.1; done
[ "$(cat "$T/rc" 2>/dev/null)" = "0" ] || die "exit code $(cat "$T/rc" 2>/dev/null)"
LOG=$(tr -d '\r' < "$T/node/LOGS/CALLERS1")
grep -q '^[0-9:]*    SysOp Shelled to DOS' <<<"$LOG" || die "no shell line in the callers log"
grep -q '^[0-9:]*    (Alt-H) Log Off by SysOp' <<<"$LOG" || die "no Alt-H line in the callers log"
pass "Alt-H ends the call with 0, the shell and the log-off in the callers log"
finish
