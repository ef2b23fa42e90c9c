#!/bin/bash
# The telnet drivers against the real telnet client: the virtual modem rings,
# is answered and carries a caller whose typing arrives clean (negotiation
# taken out, a doubled 255 read as one) and whose screen gets the node's
# bytes (255 doubled on the way and shown as one); a second
# caller meanwhile is told the node is busy; and a connection handed over on
# standard input/output (here by socat, as inetd would) works the same.
#   bash telnet_client.sh BUILD_DIR
set -u
BUILD=${1:?build directory}
HELPER="$BUILD/tests/port_echo"
for tool in telnet expect socat; do
    command -v $tool >/dev/null || { echo "$tool not installed: skipped"; exit 0; }
done
[ -x "$HELPER" ] || { echo "missing $HELPER"; exit 1; }

WORK=$(mktemp -d /tmp/varn-e2e-telnet.XXXXXX)
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
    [ -n "${KEEP:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

wait_file() {
    for _ in $(seq 100); do
        [ -s "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

# expect script: a caller types a line with a byte 255 in it, sees it echoed
# upper-case and reported byte for byte, then quits and is hung up on. With a
# second argument, a second caller is refused while the first is on.
cat > "$WORK/caller.exp" <<'EOF'
set timeout 15
# Bytes as they are: no UTF-8 on the way to the caller's client.
encoding system iso8859-1
set port [lindex $argv 0]
set busy_check [lindex $argv 1]
spawn telnet -8 -E 127.0.0.1 $port
set first $spawn_id
expect {
    -i $first "WELCOME" {}
    -i $first timeout { puts "\nCALLER: no welcome"; exit 1 }
}
if {$busy_check ne ""} {
    spawn telnet -8 -E 127.0.0.1 $port
    set second $spawn_id
    expect {
        -i $second "Sorry, this node is busy. Please call again later." {}
        -i $second timeout { puts "\nCALLER: no busy line"; exit 1 }
    }
    expect {
        -i $second "Connection closed by foreign host" {}
        -i $second eof {}
        -i $second timeout { puts "\nCALLER: busy caller not closed"; exit 1 }
    }
}
send -i $first "hello\377 there\r"
expect {
    -i $first "HELLO\377 THERE" {}
    -i $first timeout { puts "\nCALLER: no echo"; exit 1 }
}
expect {
    -i $first "GOT 68656c6c6fff207468657265\r" {}
    -i $first -re "GOT (\[0-9a-f\]*)" { puts "\nCALLER: wrong bytes $expect_out(1,string)"; exit 1 }
    -i $first timeout { puts "\nCALLER: no report"; exit 1 }
}
send -i $first "q"
expect {
    -i $first "BYE" {}
    -i $first timeout { puts "\nCALLER: no goodbye"; exit 1 }
}
expect {
    -i $first "Connection closed by foreign host" {}
    -i $first eof {}
    -i $first timeout { puts "\nCALLER: not hung up"; exit 1 }
}
exit 0
EOF

# ---- the virtual modem
VARN_COM1=telnet:127.0.0.1:0 "$HELPER" answer "$WORK/ready" 2> "$WORK/modem.log" &
NODE=$!
PIDS+=($NODE)
if wait_file "$WORK/ready"; then
    PORT=$(cat "$WORK/ready")
    if expect "$WORK/caller.exp" "$PORT" busy > "$WORK/caller.log" 2>&1; then
        pass "telnet caller through the virtual modem, busy line for a second caller"
    else
        fail "telnet caller through the virtual modem"; cat "$WORK/caller.log"
    fi
    wait $NODE; rc=$?
    [ $rc = 0 ] && pass "node side ended cleanly" || { fail "port_echo answer exit $rc"; cat "$WORK/modem.log"; }
    grep -q "modem said RING" "$WORK/modem.log" && grep -q "modem said CONNECT 38400" "$WORK/modem.log" \
        && pass "RING and CONNECT 38400 reached the node" || { fail "modem dialogue"; cat "$WORK/modem.log"; }
    [ "$(grep -c 'modem said RING' "$WORK/modem.log")" -ge 2 ] && pass "RING repeated until answered" \
        || fail "only one RING"
else
    fail "virtual modem never came up"; cat "$WORK/modem.log"
fi

# ---- a connection handed over on standard input and output: socat's nofork
# puts the accepted socket itself on the program's descriptors 0 and 1.
for _ in $(seq 20); do
    SPORT=$((20000 + RANDOM % 30000))
    ss -ltnH "sport = :$SPORT" 2>/dev/null | grep -q . || break
done
socat TCP-LISTEN:$SPORT,bind=127.0.0.1,reuseaddr \
    EXEC:"env VARN_COM1=stdio $HELPER direct $WORK/ready2",nofork 2> "$WORK/stdio.log" &
PIDS+=($!)
for _ in $(seq 50); do
    ss -ltnH "sport = :$SPORT" 2>/dev/null | grep -q . && break
    sleep 0.1
done
if expect "$WORK/caller.exp" "$SPORT" "" > "$WORK/caller2.log" 2>&1; then
    pass "telnet caller on a handed-over connection"
else
    fail "telnet caller on a handed-over connection"; cat "$WORK/caller2.log" "$WORK/stdio.log"
fi

if [ $failures -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
