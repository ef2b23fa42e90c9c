#!/bin/bash
# The terminal console under tmux: the cells come out as UTF-8 glyphs in the
# right places and colours, and the SysOp's keys arrive as PC keys.
#   bash console_render.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start render "$@"
skip_without tmux
require_built console_render_helper
KEYS="$T/keys"

# Waits for a pattern on the screen; the script ends when it never shows.
see() { wait_screen "$1" || die "screen never showed: $1"; }

# Waits up to 10 s for the key log to hold N lines.
wait_keys() {
    for _ in $(seq 100); do
        [ "$(wc -l < "$KEYS" 2>/dev/null || echo 0)" -ge "$1" ] && return 0
        sleep 0.1
    done
    die "only $(wc -l < "$KEYS") of $1 keys arrived: $(cat "$KEYS")"
}

tmux_start "env LANG=C.UTF-8 LC_ALL= VARN_CONSOLE= '$BUILD/tests/console_render_helper' '$KEYS'; echo \$? > '$T/rc'; sleep 5" \
    || die "tmux could not start"

see '^READY'
capture
row 1 | grep -qx '╔══════════╗' || die "top of the box"
row 2 | grep -qx '║Varnelle  ║' || die "middle of the box"
row 3 | grep -qx '╚══════════╝' || die "bottom of the box"
row 4 | grep -q '^Red Blue ░▒▓█ ☺♥$' || die "text and glyphs"
row 24 | grep -q '^ Status line' || die "status line on row 24"
pass "the box, the text, the glyphs and the status line in their places"

# Colours: bright red text, a blue background.
capture -e
row 4 | grep -qP '\x1b\[(?:[0-9;]*;)?(?:31|91)(?:;1)?m(?:\x1b\[1m)?Red' || die "no bright red text"
grep -qP '\x1b\[([0-9;]*;)?44m' "$T/screen" || die "no blue background"
pass "bright red text on a blue background"

# Keys: F1, Alt-H, Esc alone, Ctrl-Left, Up, F10, a non-ASCII letter.
keys F1;     wait_keys 1
keys M-h;    wait_keys 2
keys Escape; wait_keys 3
keys C-Left; wait_keys 4
keys Up;     wait_keys 5
keys F10;    wait_keys 6
keys 'é';    wait_keys 7
see '^Key 82 00'
keys q;      wait_keys 8

expected=$'00 3B\n00 23\n1B 00\n00 73\n00 48\n00 44\n82 00\n71 00'
[ "$(cat "$KEYS")" = "$expected" ] || die "keys decoded wrongly: $(cat "$KEYS")"
pass "the SysOp's keys arrive as PC keys"
for _ in $(seq 50); do [ -s "$T/rc" ] && break; sleep 0.1; done
[ "$(cat "$T/rc" 2>/dev/null)" = 0 ] || die "helper did not end cleanly"
pass "the helper ends cleanly"
finish
