#!/bin/bash
# The terminal console draws at frame rate, not after every byte: a burst of
# ANSI text drawn now and then leaves the terminal exactly as the same burst
# drawn byte by byte does (characters, colours and the cursor).
#   bash console_burst.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start burst "$@"
skip_without tmux
require_built console_render_helper

# Runs the helper's burst in the given way and leaves its screen in T/<way>.
draw() {
    local way=$1 log="$T/$1.log"
    "${TM[@]}" kill-session -t main 2>/dev/null
    tmux_start "env LANG=C.UTF-8 LC_ALL= VARN_CONSOLE= '$BUILD/tests/console_render_helper' '$log' burst $way; echo \$? > '$T/$way.rc'; sleep 5" \
        || die "tmux could not start"
    for _ in $(seq 300); do grep -q drawn "$log" 2>/dev/null && break; sleep 0.1; done
    grep -q drawn "$log" 2>/dev/null || die "the $way burst was never drawn"
    capture -e
    "${TM[@]}" display-message -p -t main '#{cursor_x},#{cursor_y}' >>"$T/screen"
    mv "$T/screen" "$T/$way"
    keys q
    for _ in $(seq 50); do [ -s "$T/$way.rc" ] && break; sleep 0.1; done
    [ "$(cat "$T/$way.rc" 2>/dev/null)" = 0 ] || die "the $way helper did not end cleanly"
}

draw bytes
draw frames
grep -q 'line 5[0-9] text' "$T/frames" || die "the end of the burst is not on the screen"
if cmp -s "$T/frames" "$T/bytes"; then
    pass "a burst drawn at frame rate leaves the screen a byte-by-byte drawing leaves"
else
    fail "the screens differ"
    diff "$T/bytes" "$T/frames" | head -20
fi
finish
