#!/bin/bash
# A node whose line is the telnet virtual modem: the node initialises it,
# waits, and answers a caller who dials in with the telnet client on the
# second RING (ringsToAnswer 1). The caller sees the connection banner at the
# locked speed and the first question of the logon; when the caller hangs up the node ends the call with 0.
set -uo pipefail
source "$(dirname "$0")/support/common.sh"
e2e_start answer "$@"
require_built varnelle
require telnet expect ss python3
NODE=""
on_exit '[ -z "$NODE" ] || kill "$NODE" 2>/dev/null'

PORT=$(free_port)
write_config "$T" 12=1 74=38400 93=1

(cd "$T" && VARN_COM1="telnet:127.0.0.1:$PORT" VARN_CONSOLE=none exec "$VARNELLE" </dev/null >"$T/out" 2>"$T/err") &
NODE=$!

# The node listens once its wait begins.
wait_listening "$PORT"

# The banner, the board line, the version line and the first question of
# the logon dialogue; then the caller hangs up.
TAB=$'\t'
cat >"$T/caller.txt" <<EOT
Connection: 38400 bps, Date: ${TAB}
Connected To: Test Board (Node 1).${TAB}
Varnelle v2.09${TAB}
Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI?${TAB}
EOT

if telnet_caller "$PORT" "$T/caller.txt" "$T/caller.log" -hangup -timeout 40; then
    pass "the telnet caller is answered and sees the 38400 bps banner and the terminal-type prompt"
else
    fail "telnet caller: $(tail -c 400 "$T/caller.log")"
fi

if wait_gone "$NODE"; then
    NODE=""
    rc=$EXIT_CODE
else
    rc=hung
fi
if [ "$rc" = 0 ]; then
    pass "the node ends the call with 0 when the caller hangs up"
else
    fail "node exit code $rc after the caller left (VARN.ERR: $(cat "$T/VARN.ERR" 2>/dev/null))"
fi
finish
