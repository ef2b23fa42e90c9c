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
second=$PROGRAM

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

# ---- a ZMODEM download by a UTF-8 caller, through a door running sz by exit
# code 2: the line keeper relays it with the BINARY agreed at connect
if command -v sz >/dev/null && command -v rz >/dev/null; then
    wait_ready "$second" || die "no node after the telnet call: $(cat "$T/node.err")"
    head -c 30000 /dev/urandom > "$T/file.bin"
    printf '\377\377\r\n\r\000\030\021\023\302\251\303' >> "$T/file.bin"
    printf '#!/bin/sh\nexec sz -q %s\n' "'$T/file.bin'" > "$T/sys/BIN/EXAMPLE"
    mkdir -p "$T/received"
    python3 - "$PORT" "$T/received" "$T/zmodem.log" <<'PYEOF' || fail "zmodem caller: $(tail -c 600 "$T/zmodem.log" | tr -d '\033')"
import os, socket, subprocess, sys, threading, time
port, into, logpath = int(sys.argv[1]), sys.argv[2], sys.argv[3]
IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
log = open(logpath, "wb")
s = socket.create_connection(("127.0.0.1", port), timeout=60)
state, verb = "data", 0
def decode(chunk):
    """Telnet taken out; the terminal's answers given (binary, echo and
    go-ahead agreed, the rest refused; the cursor test answered as UTF-8)."""
    global state, verb
    out = bytearray()
    for c in chunk:
        if state == "data":
            if c == IAC: state = "iac"
            else: out.append(c)
        elif state == "iac":
            if c == IAC: out.append(c); state = "data"
            elif c in (WILL, WONT, DO, DONT): verb, state = c, "option"
            elif c == SB: state = "sub"
            else: state = "data"
        elif state == "option":
            if verb == WILL: s.sendall(bytes([IAC, DO if c in (0, 1, 3) else DONT, c]))
            elif verb == DO: s.sendall(bytes([IAC, WILL if c in (0, 3) else WONT, c]))
            state = "data"
        elif state == "sub":
            if c == IAC: state = "subiac"
        elif state == "subiac":
            state = "data" if c == SE else "sub"
    return bytes(out)
seen = b""
def read_until(*needles, seconds=30):
    global seen
    end = time.time() + seconds
    while time.time() < end:
        for n in needles:
            if n in seen:
                seen = seen[seen.index(n) + len(n):]
                return n
        s.settimeout(max(0.1, end - time.time()))
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        data = decode(chunk)
        log.write(data); log.flush()
        if b"\x1b[6n" in data:
            s.sendall(b"\x1b[5;2R")
        seen += data
    sys.exit("no %r" % (needles,))
read_until(b"Terminal Type:")
s.sendall(b"c\r")
read_until(b"What is your full name")
s.sendall(b"sam sysop\r")
read_until(b"Enter Password")
s.sendall(b"letmein\r")
while True:
    got = read_until(b"Press (Any Key)", b"Birth Date", b"Scan for New Mail", b"Conference Command?")
    if got == b"Conference Command?":
        break
    s.sendall({b"Press (Any Key)": b" ", b"Scan for New Mail": b"n\r"}.get(got, b"070480\r"))
s.sendall(b"door 1\r")
rz = subprocess.Popen(["rz", "-q", "-y"], cwd=into, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log)
def up():
    while True:
        b = os.read(rz.stdout.fileno(), 65536)
        if not b:
            break
        s.sendall(b.replace(b"\xff", b"\xff\xff"))
threading.Thread(target=up, daemon=True).start()
rz.stdin.write(seen); rz.stdin.flush()
s.settimeout(1)
end = time.time() + 60
while rz.poll() is None and time.time() < end:
    try:
        chunk = s.recv(65536)
    except socket.timeout:
        continue
    if not chunk:
        break
    try:
        rz.stdin.write(decode(chunk)); rz.stdin.flush()
    except BrokenPipeError:
        break
try:
    rz.wait(10)
except subprocess.TimeoutExpired:
    rz.kill()
s.close()
sys.exit(0 if rz.returncode == 0 else "rz ended with %s" % rz.returncode)
PYEOF
    if cmp -s "$T/file.bin" "$T/received/file.bin"; then
        pass "a ZMODEM download by a UTF-8 caller is byte for byte the file"
    else
        fail "the received file differs: $(ls -l "$T/received")"
    fi
    python3 - "$T/sys/LOGS/CALLERS1" <<'PYEOF' && pass "the downloading caller was a UTF-8 caller" || fail "the downloading caller was not UTF-8"
import sys
data = open(sys.argv[1], "rb").read()
lines = [data[i:i + 79].decode("cp437").rstrip() for i in range(0, len(data), 79)]
at = [i for i, l in enumerate(lines) if "SAM SYSOP" in l and "(Sec" in l]
sys.exit(0 if at and "Character Set: UTF-8 (Cursor Test)" in lines[at[-1] + 1] else 1)
PYEOF
else
    echo "lrzsz not installed: the ZMODEM download skipped"
fi

finish
