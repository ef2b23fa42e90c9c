#!/bin/bash
# The node's batch file that varnelle-init writes, around the real node
# program: two calls in a row, each followed by a new start; a fatal error
# (exit 3, here a VARN.DAT gone missing) logged with its date and retried
# after the pause instead of spinning; SIGTERM stopping the node; Esc at the
# waiting screen of the SysOp's console (under tmux) ending with exit 4 and
# the batch file stopping. A stand-in program then gives the exit codes of
# the events and of a door, and the batch file runs EVENT1.SH-EVENT3.SH and
# RUNDOOR.BAT, whose CONVERT line finds the no-op CONVERT of the system.
#   bash batch_file.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start batch "$@"
require telnet expect ss tmux python3
require_built varnelle init

# Two free ports in a row, for nodes 1 and 2.
PORT=$(free_port 2)
"$INIT" "$T/sys" --nodes 2 --password letmein --telnet-base-port "$PORT" --program "$VARNELLE" \
    > "$T/init.out" 2>&1 || { cat "$T/init.out"; exit 1; }
NODE="$T/sys/NODE1"

# Node 2 runs with the SysOp's console under tmux from the start (its modem
# takes a while to be ready); its Esc test comes at the end.
tmux_start "env LANG=C.UTF-8 VARN_CONSOLE= '$T/sys/NODE2/node.sh' 2>'$T/tmux.err'; echo \$? > '$T/tmux.rc'; sleep 30" \
    || fail "tmux could not start"

start_headless() { start_batch "$NODE/node.sh" VARN_FATAL_PAUSE=2; }

# A caller who hangs up at the first question.
printf '%s\t\n' "Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI?" >"$T/hangup.txt"
hang_up_call() { telnet_caller "$PORT" "$T/hangup.txt" "$1" -hangup; }

# ---- two calls in a row, each followed by a new start of the program. The
# configuration goes missing during the second call, so the start after it
# fails (exit 3): the node says so, waits the pause and starts again, which
# works once the configuration is back.
start_headless
if wait_ready "" && hang_up_call "$T/call1.log"; then
    first=$PROGRAM
    if wait_ready "$first"; then
        second=$PROGRAM
        pass "a call, then a new start of the program ($first, then $second)"
        mv "$NODE/VARN.DAT" "$NODE/VARN.DAT.away"
        hang_up_call "$T/call2.log" && pass "a second call" \
            || fail "second call: $(tail -c 300 "$T/call2.log")"
    else
        fail "no new start after the first call: $(cat "$T/node.err")"
    fi
else
    fail "first call: $(tail -c 300 "$T/call1.log" 2>/dev/null) $(cat "$T/node.err")"
fi
for _ in $(seq 300); do grep -q "fatal error" "$T/node.err" && break; sleep 0.1; done
[ -f "$NODE/VARN.DAT.away" ] && mv "$NODE/VARN.DAT.away" "$NODE/VARN.DAT"
reported=$(date +%s%N)
line=$(grep "fatal error" "$T/node.err" | head -n 1)
if [[ "$line" =~ ^[0-9]{2}/[0-9]{2}/[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ Node\ 1:\ fatal\ error,\ see\ VARN.ERR$ ]]; then
    pass "exit 3 is reported with the date: $line"
else
    fail "fatal error line: '$line' $(cat "$T/node.err")"
fi
grep -q "VARN.DAT Missing" "$NODE/VARN.ERR" 2>/dev/null && pass "VARN.ERR names the error" \
    || fail "VARN.ERR: $(cat "$NODE/VARN.ERR" 2>/dev/null)"
if wait_ready "${second:-}"; then
    waited=$(( ($(date +%s%N) - reported) / 1000000 ))
    if [ "$waited" -ge 1500 ] && [ "$(grep -c "fatal error" "$T/node.err")" = 1 ]; then
        pass "the node starts again after the pause (${waited} ms), not at once, and waits for calls"
    else
        fail "restart after $waited ms, $(grep -c "fatal error" "$T/node.err") fatal lines"
    fi
else
    fail "no restart after the fix"
fi

# ---- SIGTERM to the batch file ends the program and stops the node
kill -TERM "$BATCH"
stopped=""
for _ in $(seq 100); do kill -0 "$BATCH" 2>/dev/null || { stopped=1; break; }; sleep 0.1; done
if [ -n "$stopped" ]; then
    wait "$BATCH"; rc=$?
    BATCH=""
    if [ "$rc" = 0 ] && ! kill -0 "$PROGRAM" 2>/dev/null; then
        pass "SIGTERM stops the node and its program"
    else
        fail "after SIGTERM: batch exit $rc, program $PROGRAM alive: $(kill -0 "$PROGRAM" 2>/dev/null && echo yes)"
    fi
else
    fail "the batch file ignores SIGTERM"
fi

# ---- Esc at the waiting screen of the console: exit 4, the batch file stops
seen=""
wait_screen -t 300 "Status: Waiting" "(Esc) Exit BBS" && seen=1
if [ -n "$seen" ]; then
    pass "node 2's console shows the waiting screen"
    keys Escape
    for _ in $(seq 150); do [ -s "$T/tmux.rc" ] && break; sleep 0.1; done
    if [ "$(cat "$T/tmux.rc" 2>/dev/null)" = 0 ] && ! port_in_use $((PORT + 1)); then
        pass "Esc at the waiting screen stops the node and its batch file"
    else
        fail "after Esc: rc $(cat "$T/tmux.rc" 2>/dev/null); $(cat "$T/tmux.err" 2>/dev/null)"
    fi
else
    fail "no waiting screen: $(cat "$T/screen")"
fi

# ---- the other exit codes, from a stand-in program that ends with each in turn
cat >"$T/codes.sh" <<EOF
#!/bin/sh
# One exit code per start, from the list; a start after the list is a stop.
echo start >> '$T/starts'
n=\$(wc -l < '$T/starts')
code=\$(sed -n "\${n}p" '$T/codes')
if [ "\$code" = 2 ]; then printf 'CONVERT VARN\necho door >> "$T/ran"\n' > RUNDOOR.BAT; fi
exit \${code:-4}
EOF
chmod +x "$T/codes.sh"
printf '%s\n' 0 1 5 6 2 9 4 > "$T/codes"
for e in 1 2 3; do echo "echo event$e >> '$T/ran'" > "$NODE/EVENT$e.SH"; done
VARN_PROGRAM="$T/codes.sh" VARN_FATAL_PAUSE=0 timeout 20 "$NODE/node.sh" </dev/null 2>"$T/codes.err"
rc=$?
starts=$(wc -l < "$T/starts" 2>/dev/null)
ran=$(tr '\n' ' ' < "$T/ran" 2>/dev/null)
if [ "$rc" = 0 ] && [ "$starts" = 7 ] && [ "$ran" = "event1 event2 event3 door " ]; then
    pass "exit codes 0, 1, 5, 6, 2, 9 start again (events and RUNDOOR.BAT run), 4 stops"
else
    fail "stand-in program: batch exit $rc, $starts starts, ran '$ran'; $(cat "$T/codes.err")"
fi
grep -q "the node program ended with exit code 9" "$T/codes.err" && pass "an unknown exit code is reported" \
    || fail "exit 9 not reported: $(cat "$T/codes.err")"

finish
