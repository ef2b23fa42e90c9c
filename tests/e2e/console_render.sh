#!/bin/bash
# The terminal console under tmux: the cells come out as UTF-8 glyphs in the
# right places and colours, and the SysOp's keys arrive as PC keys.
#   bash console_render.sh BUILD_DIR
set -u
BUILD=${1:?build directory}
HELPER="$BUILD/tests/console_render_helper"
command -v tmux >/dev/null || { echo "tmux not installed: skipped"; exit 0; }
[ -x "$HELPER" ] || { echo "missing $HELPER"; exit 1; }

WORK=$(mktemp -d)
SOCKET="varn-console-$$"
T=(tmux -L "$SOCKET" -f /dev/null)
cleanup() { "${T[@]}" kill-server 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT

fail() { echo "FAIL: $*"; echo "--- screen:"; cat "$WORK/screen" 2>/dev/null; echo "--- keys:"; cat "$WORK/keys" 2>/dev/null; exit 1; }

capture() { "${T[@]}" capture-pane -p "$@" -t main > "$WORK/screen" 2>/dev/null; }

# Waits up to 10 s for a pattern on the screen.
wait_screen() {
    for _ in $(seq 100); do
        capture
        grep -q "$1" "$WORK/screen" && return 0
        sleep 0.1
    done
    fail "screen never showed: $1"
}

# Waits up to 10 s for the key log to hold N lines.
wait_keys() {
    for _ in $(seq 100); do
        [ "$(wc -l < "$WORK/keys" 2>/dev/null || echo 0)" -ge "$1" ] && return 0
        sleep 0.1
    done
    fail "only $(wc -l < "$WORK/keys") of $1 keys arrived"
}

"${T[@]}" new-session -d -s main -x 80 -y 25 \
    "env LANG=C.UTF-8 LC_ALL= VARN_CONSOLE= '$HELPER' '$WORK/keys'; echo \$? > '$WORK/rc'; sleep 5" \
    || fail "tmux could not start"

wait_screen '^READY'
capture
sed -n 1p "$WORK/screen" | grep -qx '╔══════════╗' || fail "top of the box"
sed -n 2p "$WORK/screen" | grep -qx '║Varnelle  ║' || fail "middle of the box"
sed -n 3p "$WORK/screen" | grep -qx '╚══════════╝' || fail "bottom of the box"
sed -n 4p "$WORK/screen" | grep -q '^Red Blue ░▒▓█ ☺♥$' || fail "text and glyphs"
sed -n 24p "$WORK/screen" | grep -q '^ Status line' || fail "status line on row 24"

# Colours: bright red text, a blue background.
capture -e
sed -n 4p "$WORK/screen" | grep -qP '\x1b\[(?:[0-9;]*;)?(?:31|91)(?:;1)?m(?:\x1b\[1m)?Red' \
    || fail "no bright red text"
grep -qP '\x1b\[([0-9;]*;)?44m' "$WORK/screen" || fail "no blue background"

# Keys: F1, Alt-H, Esc alone, Ctrl-Left, Up, F10, a non-ASCII letter.
"${T[@]}" send-keys -t main F1;     wait_keys 1
"${T[@]}" send-keys -t main M-h;    wait_keys 2
"${T[@]}" send-keys -t main Escape; wait_keys 3
"${T[@]}" send-keys -t main C-Left; wait_keys 4
"${T[@]}" send-keys -t main Up;     wait_keys 5
"${T[@]}" send-keys -t main F10;    wait_keys 6
"${T[@]}" send-keys -t main 'é';    wait_keys 7
wait_screen '^Key 82 00'
"${T[@]}" send-keys -t main q;      wait_keys 8

expected=$'00 3B\n00 23\n1B 00\n00 73\n00 48\n00 44\n82 00\n71 00'
[ "$(cat "$WORK/keys")" = "$expected" ] || fail "keys decoded wrongly"
for _ in $(seq 50); do [ -s "$WORK/rc" ] && break; sleep 0.1; done
[ "$(cat "$WORK/rc" 2>/dev/null)" = 0 ] || fail "helper did not end cleanly"
echo "console render: ok"
