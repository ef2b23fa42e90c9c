#!/bin/bash
# A node whose line is the telnet virtual modem: the node initialises it,
# waits, and answers a caller who dials in with the telnet client on the
# second RING (ringsToAnswer 1). The caller sees the connection banner at the
# locked speed and the first question of the logon; when the caller hangs up the node ends the call with 0.
set -uo pipefail

BUILD=${1:?build directory}
BIN=$(cd "$BUILD" && pwd)/varnelle
[ -x "$BIN" ] || { echo "no varnelle in $BUILD"; exit 1; }
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in telnet expect ss; do
    command -v $tool >/dev/null || { echo "$tool not installed"; exit 1; }
done

T=$(mktemp -d /tmp/varn-e2e-answer.XXXXXX)
NODE=""
cleanup() {
    [ -n "$NODE" ] && kill "$NODE" 2>/dev/null
    [ -n "${KEEP:-}" ] || rm -rf "$T"
}
trap cleanup EXIT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$HERE/support/node_config.py" "$T" 12=1 74=38400 93=1

(cd "$T" && VARN_COM1="telnet:127.0.0.1:$PORT" VARN_CONSOLE=none exec "$BIN" </dev/null >"$T/out" 2>"$T/err") &
NODE=$!

# The node listens once its wait begins.
for _ in $(seq 100); do
    ss -ltn "sport = :$PORT" | grep -q LISTEN && break
    sleep 0.1
done

cat >"$T/caller.exp" <<'EOF'
set timeout 40
encoding system iso8859-1
set port [lindex $argv 0]
spawn telnet -8 127.0.0.1 $port
expect {
    "Connection: 38400 bps, Date: " {}
    timeout { puts "\nCALLER: no connection banner"; exit 1 }
    eof { puts "\nCALLER: closed before the banner"; exit 1 }
}
expect {
    "Connected To: Test Board (Node 1)." {}
    timeout { puts "\nCALLER: no board line"; exit 1 }
}
expect {
    "Varnelle v2.09" {}
    timeout { puts "\nCALLER: no version line"; exit 1 }
}
# The logon dialogue begins.
expect {
    -ex "Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI?" {}
    timeout { puts "\nCALLER: no terminal-type prompt"; exit 1 }
}
# Hang up: the telnet escape, then quit.
send "\035"
expect "telnet>"
send "quit\r"
expect eof
exit 0
EOF

failures=0
if expect "$T/caller.exp" "$PORT" >"$T/caller.log" 2>&1; then
    echo "ok: the telnet caller is answered and sees the 38400 bps banner and the terminal-type prompt"
else
    echo "FAIL: telnet caller: $(tail -c 400 "$T/caller.log")"
    failures=$((failures + 1))
fi

rc=hung
for _ in $(seq 300); do
    if ! kill -0 "$NODE" 2>/dev/null; then
        wait "$NODE"
        rc=$?
        NODE=""
        break
    fi
    sleep 0.1
done
if [ "$rc" = 0 ]; then
    echo "ok: the node ends the call with 0 when the caller hangs up"
else
    echo "FAIL: node exit code $rc after the caller left (VARN.ERR: $(cat "$T/VARN.ERR" 2>/dev/null))"
    failures=$((failures + 1))
fi

echo "$((2 - failures)) passed, $failures failed"
[ "$failures" = 0 ]
