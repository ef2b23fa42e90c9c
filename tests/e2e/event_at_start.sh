#!/bin/bash
# An event that is due when the node starts: the node ends at once with the
# event's exit code (5 for event 2), writes "Event # 2 Running" and the
# separator to its callers log and the run into its node record. Started
# again the same minute it does not run the event twice: it waits for calls,
# and a stop signal then ends it with 4.
set -uo pipefail
source "$(dirname "$0")/support/common.sh"
e2e_start event "$@"
require_built varnelle
require python3
NODE=""
on_exit '[ -z "$NODE" ] || kill "$NODE" 2>/dev/null'

# Not across midnight: the event's date would be tomorrow's.
while [ "$(date +%H:%M)" = 23:59 ]; do sleep 1; done
NOW=$(date +%H:%M)
TODAY=$(date +%m/%d/%y)

# Event 2 at this minute, events 1 and 3 off; no modem (COM port X).
write_config "$T" 63=X 14=1 16="$NOW" 15=0 95=0 10=1

run_node() {
    (cd "$T" && env -u VARN_COM1 VARN_CONSOLE=none timeout 30 "$VARNELLE" </dev/null >"$T/out" 2>"$T/err")
}

run_node
rc=$?
if [ "$rc" = 5 ]; then pass "a due event 2 ends the node with exit code 5"; else
    fail "exit code $rc for a due event 2 (VARN.ERR: $(cat "$T/VARN.ERR" 2>/dev/null))"; fi

# Two 79-byte lines: the detail line (written even with callersLogBrief) and
# the separator as a main line.
log="$T/LOGS/CALLERS1"
size=$(stat -c %s "$log" 2>/dev/null || echo 0)
line1=$(head -c 77 "$log" 2>/dev/null | cut -c6- | sed 's/ *$//')
line2=$(tail -c +80 "$log" 2>/dev/null | head -c 77 | cut -c7- | sed 's/ *$//')
stars=$(printf '%*s' 71 '' | tr ' ' '*')
if [ "$size" = 158 ] && [ "$line1" = "    Event # 2 Running" ] && [ "$line2" = "$stars" ]; then
    pass "the callers log holds the event line and the separator"
else
    fail "callers log: size $size, lines '$line1' / '$line2'"
fi

# Node 1's record: status 0, last event date at 4, time at 13, number at 69.
rec=$(python3 - "$T/DATA/NODES.DAT" <<'EOF'
import sys
r = open(sys.argv[1], "rb").read(73)
print(r[0], r[4:12].decode(), r[13:18].decode(), r[69] | r[70] << 8)
EOF
)
if [ "$rec" = "0 $TODAY $NOW 2" ]; then pass "the node record keeps the event's run"; else
    fail "node record after the event: '$rec', wanted '0 $TODAY $NOW 2'"; fi

# Again, the same minute: the event that ran is tomorrow's now.
(cd "$T" && exec env -u VARN_COM1 VARN_CONSOLE=none "$VARNELLE" </dev/null >"$T/out2" 2>"$T/err2") &
NODE=$!
sleep 2
if kill -0 "$NODE" 2>/dev/null; then
    status=$(od -An -tu1 -N1 "$T/DATA/NODES.DAT" | tr -d ' ')
    kill -TERM "$NODE"
    wait "$NODE"
    rc=$?
    NODE=""
    if [ "$rc" = 4 ] && [ "$status" = 109 ]; then pass "the second start waits for calls and stops with 4 on SIGTERM"
    else fail "second start: status byte $status while waiting, exit code $rc after SIGTERM"; fi
else
    wait "$NODE"
    fail "second start ended by itself with $? (the event ran twice?)"
    NODE=""
fi
lines=$(( $(stat -c %s "$log") / 79 ))
if [ "$lines" = 2 ]; then pass "no second event line"; else fail "$lines callers-log lines after the second start"; fi

finish
