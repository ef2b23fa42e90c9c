#!/bin/bash
# Callers of a system made by varnelle-init on the telnet virtual modem:
#   - a raw socket that answers no negotiation and no cursor test, at a Color
#     ANSI terminal type, gets the welcome screen in CP437 bytes, as the file
#     has them;
#   - the Debian telnet client in tmux in a UTF-8 locale (tmux answers the
#     cursor test as a terminal does) sees the screen's box characters as the
#     right Unicode characters, the clear puts them at the top of the screen,
#     an accented name typed comes back as typed, and the callers log tells
#     the character set with the logon line.
#   bash utf8_terminal.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start utf8 "$@"
skip_without telnet tmux
require python3 ss
require_built varnelle init
export LANG=C.UTF-8 LC_ALL=C.UTF-8

PORT=$(free_port)
"$INIT" "$T/sys" --bbs-name "Test Line BBS" --sysop "Sam Sysop" --password letmein \
    --telnet-base-port "$PORT" --program "$VARNELLE" > "$T/init.out" 2>&1 || { cat "$T/init.out"; exit 1; }
start_batch "$T/sys/NODE1/node.sh"
wait_ready "" || die "the node never listened on $PORT: $(cat "$T/node.err")"
first=$PROGRAM

# ---- the raw socket: no answers
python3 - "$PORT" "$T/raw.bin" <<'PYEOF' && pass "a caller that answers nothing gets the welcome screen in CP437 bytes" || fail "raw caller: $(tail -c 300 "$T/raw.out" 2>/dev/null)"
import socket, sys, time
port, out = int(sys.argv[1]), sys.argv[2]
s = socket.create_connection(("127.0.0.1", port), timeout=20)
got = b""
def read_until(needle, seconds):
    global got
    end = time.time() + seconds
    while needle not in got and time.time() < end:
        s.settimeout(max(0.1, end - time.time()))
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        got += chunk
    return needle in got
ok = read_until(b"Terminal Type:", 20)
s.sendall(b"c\r")
rule = b"\xcd" * 78
ok = ok and read_until(b"What is your full name", 20)
open(out, "wb").write(got)
s.close()
problems = []
if not ok: problems.append("no name prompt")
if rule not in got: problems.append("no CP437 rule")
if b"\xfa" not in got: problems.append("no CP437 dot")
if b"\xe2\x95\x90" in got: problems.append("UTF-8 sent")
if b"\x1b[6n" not in got: problems.append("no cursor test")
if b"\x1b[2J\x1b[H" not in got: problems.append("the clear is not ESC[2J ESC[H")
if problems:
    print(problems)
    sys.exit(1)
PYEOF

wait_ready "$first" || die "no node after the raw call: $(cat "$T/node.err")"

# ---- telnet in tmux, UTF-8
tmux_start "telnet 127.0.0.1 $PORT"
if wait_screen -t 200 "Terminal Type:"; then
    keys c Enter
    if wait_screen -t 200 "What is your full name"; then
        # The welcome screen: the rule of double lines and the dots between
        # the node's facts, drawn as their Unicode characters, and the clear
        # put the rule on the first row.
        rule=$(printf '═%.0s' $(seq 78))
        if grep -q -- "$rule" "$T/screen" && grep -q "Node 1  ·  " "$T/screen"; then
            pass "the UTF-8 caller sees the box characters as drawn"
        else
            fail "box characters: $(cat "$T/screen")"
        fi
        row 1 | grep -q "^$rule" && pass "the clear homes the cursor: the rule is on row 1" ||
            fail "row 1 is: $(row 1)"
        grep -q $'\xe2\x94\x9c\|Ã\|�' "$T/screen" && fail "broken characters on the screen" ||
            pass "no broken characters"
        keys "José Niño" Enter
        if wait_screen "Niño\|NIñO" "is this your full name"; then
            pass "an accented name typed comes back as typed"
        else
            fail "accented name: $(cat "$T/screen")"
        fi
        keys y Enter
        wait_screen "Would you like to register\|Enter Your New Password" >/dev/null || true
    else
        fail "no name prompt: $(cat "$T/screen")"
    fi
else
    fail "no terminal type prompt: $(cat "$T/screen")"
fi
"${TM[@]}" kill-server 2>/dev/null

python3 - "$T/sys/LOGS/CALLERS1" <<'PYEOF' && pass "the callers log tells the character set with the logon line" || fail "callers log: $(tr -s ' ' < "$T/sys/LOGS/CALLERS1" | tail -c 800)"
import sys, time
for _ in range(100):
    data = open(sys.argv[1], "rb").read()
    lines = [data[i:i + 79].decode("cp437").rstrip() for i in range(0, len(data), 79)]
    at = [i for i, l in enumerate(lines) if "NI" in l and "(New)" in l]
    if at and at[0] + 1 < len(lines):
        print(lines[at[0]], "/", lines[at[0] + 1])
        sys.exit(0 if "Character Set: UTF-8 (Cursor Test)" in lines[at[0] + 1] else 1)
    time.sleep(0.1)
sys.exit(1)
PYEOF

finish
