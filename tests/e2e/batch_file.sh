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
BUILD=${1:?build directory}
BIN=$(cd "$BUILD" && pwd)
for tool in telnet expect ss tmux python3; do
    command -v $tool >/dev/null || { echo "$tool not installed"; exit 1; }
done
[ -x "$BIN/varnelle" ] && [ -x "$BIN/tools/varnelle-init" ] || { echo "no varnelle or varnelle-init in $BUILD"; exit 1; }

T=$(mktemp -d /tmp/varn-e2e-batch.XXXXXX)
SOCKET="varn-batch-$$"
TM=(tmux -L "$SOCKET" -f /dev/null)
BATCH=""
cleanup() {
    if [ -n "$BATCH" ] && kill -0 "$BATCH" 2>/dev/null; then
        kill -TERM "$BATCH" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$BATCH" 2>/dev/null || break; sleep 0.1; done
        pkill -KILL -P "$BATCH" 2>/dev/null
        kill -KILL "$BATCH" 2>/dev/null
    fi
    "${TM[@]}" kill-server 2>/dev/null
    [ -n "${KEEP:-}" ] || rm -rf "$T"
}
trap cleanup EXIT
failures=0
passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }

# Two free ports in a row, for nodes 1 and 2.
PORT=$(python3 -c '
import socket
while True:
    a = socket.socket(); a.bind(("127.0.0.1", 0)); p = a.getsockname()[1]
    b = socket.socket()
    try:
        b.bind(("127.0.0.1", p + 1)); print(p); break
    except OSError:
        pass')
"$BIN/tools/varnelle-init" "$T/sys" --nodes 2 --password letmein --telnet-base-port "$PORT" --program "$BIN/varnelle" \
    > "$T/init.out" 2>&1 || { cat "$T/init.out"; exit 1; }
NODE="$T/sys/NODE1"

# Node 2 runs with the SysOp's console under tmux from the start (its modem
# takes a while to be ready); its Esc test comes at the end.
"${TM[@]}" new-session -d -s node -x 80 -y 25 \
    "env LANG=C.UTF-8 VARN_CONSOLE= '$T/sys/NODE2/node.sh' 2>'$T/tmux.err'; echo \$? > '$T/tmux.rc'; sleep 30" \
    || fail "tmux could not start"

start_headless() {
    VARN_CONSOLE=none VARN_FATAL_PAUSE=2 "$NODE/node.sh" </dev/null >"$T/node.out" 2>"$T/node.err" &
    BATCH=$!
}

# Until a node program other than $1 listens on the port.
PROGRAM=""
wait_ready() {
    for _ in $(seq 300); do
        PROGRAM=$(pgrep -P "$BATCH" -x varnelle | head -n 1)
        if [ -n "$PROGRAM" ] && [ "$PROGRAM" != "$1" ] &&
            ss -ltnpH "sport = :$PORT" 2>/dev/null | grep -q "pid=$PROGRAM,"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# A caller who hangs up at the first question.
cat >"$T/hangup.exp" <<'EOF'
set timeout 30
spawn telnet -8 127.0.0.1 [lindex $argv 0]
expect {
    -ex "Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI?" {}
    timeout { puts "\nCALLER: no terminal-type prompt"; exit 1 }
    eof { puts "\nCALLER: closed before the prompt"; exit 1 }
}
send "\035"
expect "telnet>"
send "quit\r"
expect eof
exit 0
EOF

# ---- two calls in a row, each followed by a new start of the program. The
# configuration goes missing during the second call, so the start after it
# fails (exit 3): the node says so, waits the pause and starts again, which
# works once the configuration is back.
start_headless
if wait_ready "" && expect "$T/hangup.exp" "$PORT" >"$T/call1.log" 2>&1; then
    first=$PROGRAM
    if wait_ready "$first"; then
        second=$PROGRAM
        pass "a call, then a new start of the program ($first, then $second)"
        mv "$NODE/VARN.DAT" "$NODE/VARN.DAT.away"
        expect "$T/hangup.exp" "$PORT" >"$T/call2.log" 2>&1 && pass "a second call" \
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
for _ in $(seq 300); do
    "${TM[@]}" capture-pane -p -t node > "$T/screen" 2>/dev/null
    if grep -q "Status: Waiting" "$T/screen" && grep -q "(Esc) Exit BBS" "$T/screen"; then seen=1; break; fi
    sleep 0.1
done
if [ -n "$seen" ]; then
    pass "node 2's console shows the waiting screen"
    "${TM[@]}" send-keys -t node Escape
    for _ in $(seq 150); do [ -s "$T/tmux.rc" ] && break; sleep 0.1; done
    if [ "$(cat "$T/tmux.rc" 2>/dev/null)" = 0 ] && ! ss -ltnH "sport = :$((PORT + 1))" | grep -q .; then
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

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
