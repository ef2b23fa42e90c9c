#!/bin/bash
# The telnet drivers against the real telnet client: the virtual modem rings,
# is answered and carries a caller whose typing arrives clean (negotiation
# taken out, a doubled 255 read as one) and whose screen gets the node's
# bytes (255 doubled on the way and shown as one); a second
# caller meanwhile is told the node is busy; and a connection handed over on
# standard input/output (here by socat, as inetd would) works the same.
#   bash telnet_client.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start telnet "$@"
skip_without telnet expect socat
require python3
require_built port_echo
HELPER="$BUILD/tests/port_echo"
PIDS=()
on_exit 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done'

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
cat > "$T/caller.exp" <<'EOF'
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
VARN_COM1=telnet:127.0.0.1:0 "$HELPER" answer "$T/ready" 2> "$T/modem.log" &
NODE=$!
PIDS+=($NODE)
if wait_file "$T/ready"; then
    PORT=$(cat "$T/ready")
    if expect "$T/caller.exp" "$PORT" busy > "$T/caller.log" 2>&1; then
        pass "telnet caller through the virtual modem, busy line for a second caller"
    else
        fail "telnet caller through the virtual modem"; cat "$T/caller.log"
    fi
    wait $NODE; rc=$?
    [ $rc = 0 ] && pass "node side ended cleanly" || { fail "port_echo answer exit $rc"; cat "$T/modem.log"; }
    grep -q "modem said RING" "$T/modem.log" && grep -q "modem said CONNECT 38400" "$T/modem.log" \
        && pass "RING and CONNECT 38400 reached the node" || { fail "modem dialogue"; cat "$T/modem.log"; }
    [ "$(grep -c 'modem said RING' "$T/modem.log")" -ge 2 ] && pass "RING repeated until answered" \
        || fail "only one RING"
else
    fail "virtual modem never came up"; cat "$T/modem.log"
fi

# ---- a connection handed over on standard input and output: socat's nofork
# puts the accepted socket itself on the program's descriptors 0 and 1.
SPORT=$(free_port)
socat TCP-LISTEN:$SPORT,bind=127.0.0.1,reuseaddr \
    EXEC:"env VARN_COM1=stdio $HELPER direct $T/ready2",nofork 2> "$T/stdio.log" &
PIDS+=($!)
wait_listening "$SPORT"
if expect "$T/caller.exp" "$SPORT" "" > "$T/caller2.log" 2>&1; then
    pass "telnet caller on a handed-over connection"
else
    fail "telnet caller on a handed-over connection"; cat "$T/caller2.log" "$T/stdio.log"
fi

finish
