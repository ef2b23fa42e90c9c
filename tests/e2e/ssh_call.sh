#!/bin/bash
# A caller logs on with an SSH client: a private sshd (Debian's
# openssh-server, started here on a loopback port with a host key made for
# the test and a configuration of its own, as the user running the test)
# hands the session to "varnelle-hunt call --ssh" through ForceCommand. The
# caller logs on as the SysOp, reads the welcome message and logs off; code
# page 437 and ANSI arrive unchanged and no telnet negotiation reaches the
# caller's terminal.
#   bash ssh_call.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start sshcall "$@"
require python3 ss
require_pexpect
require_built varnelle init
SSHD=/usr/sbin/sshd
[ -x "$SSHD" ] || { echo "$SSHD not installed: skipped"; exit 0; }
skip_without ssh ssh-keygen
HUNT=$BUILD/tools/varnelle-hunt
[ -x "$HUNT" ] || { echo "missing $HUNT"; exit 1; }

"$INIT" "$T/sys" --nodes 2 --password letmein --program "$VARNELLE" >"$T/init.out" 2>&1 \
    || { cat "$T/init.out"; exit 1; }
ssh-keygen -q -t ed25519 -N '' -f "$T/host_key" || die "no host key"
ssh-keygen -q -t ed25519 -N '' -f "$T/client_key" || die "no client key"
cp "$T/client_key.pub" "$T/authorized_keys"
chmod 600 "$T/authorized_keys"
PORT=$(free_port)
ME=$(id -un)
cat >"$T/sshd_config" <<CONF
Port $PORT
ListenAddress 127.0.0.1
HostKey $T/host_key
PidFile $T/sshd.pid
AuthorizedKeysFile $T/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
Match User $ME
    ForceCommand $HUNT call $T/sys 38400 --ssh
    PermitTTY yes
    AllowTcpForwarding no
    X11Forwarding no
CONF
# Run as root, sshd wants its privilege separation directory, which only its
# own service makes: it gets one in a /run of its own (a mount namespace of
# its own), and the system's /run is left as it is.
run_sshd() {
    if [ "$(id -u)" = 0 ] && [ ! -d /run/sshd ]; then
        exec unshare -m sh -c 'mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && exec "$@"' sh "$SSHD" "$@"
    else
        exec "$SSHD" "$@"
    fi
}
if [ "$(id -u)" = 0 ] && [ ! -d /run/sshd ] && ! unshare -m true 2>/dev/null; then
    echo "no /run/sshd and no mount namespace for one: skipped"
    exit 0
fi
(run_sshd -t -f "$T/sshd_config") 2>"$T/sshd.check" || die "sshd configuration: $(cat "$T/sshd.check")"
run_sshd -D -e -f "$T/sshd_config" 2>"$T/sshd.log" &
SSHD_PID=$!
on_exit 'kill -TERM $SSHD_PID 2>/dev/null; true'
wait_listening "$PORT" "$SSHD_PID" || die "sshd does not listen: $(cat "$T/sshd.log")"

python3 - "$PORT" "$T" "$ME" >"$T/caller.out" 2>&1 <<'PY'
import sys
import pexpect
port, work, me = sys.argv[1], sys.argv[2], sys.argv[3]
log = open(work + "/ssh.log", "wb")
c = pexpect.spawn("ssh", ["-tt", "-p", port, "-i", work + "/client_key", "-o", "StrictHostKeyChecking=no",
                          "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR",
                          me + "@127.0.0.1"], timeout=30, encoding=None, dimensions=(25, 80))
c.logfile_read = log
def step(want, answer=None):
    c.expect_exact(want.encode("latin-1"))
    if answer is not None:
        c.send(answer.encode("latin-1"))
try:
    step("Connected To: Varnelle BBS (Node 1).")
    step("Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI? ", "C\r")
    step("What is your full name (first and last)? ", "System Operator\r")
    step("Password", "letmein\r")
    # What the SysOp's record still lacks is asked once (the birth date).
    while True:
        i = c.expect_exact([b"Press (Any Key)", b"(MM/DD/YY)? ", b" Conference Command? ", b"Scan for New Mail"])
        if i == 2:
            break
        c.send([b" ", b"010290\r", b"", b"n\r"][i])
    print("ok: logged on over SSH")
    c.send(b"R\r")
    step("Message Read Command", "1\r")
    step("WELCOME!")
    step("Welcome to Varnelle BBS!")
    print("ok: the welcome message was read")
    c.send(b"\r")
    step("Message Read Command, (Enter)=quit? ", "\r")
    while c.expect_exact([b"Press (Any Key)", b" Conference Command? "]) == 0:
        c.send(b" ")
    c.send(b"G\r")
    while c.expect([pexpect.EOF, b"Press \\(Any Key\\)"]) == 1:
        c.send(b" ")
    print("ok: logged off, the session closed")
except (pexpect.TIMEOUT, pexpect.EOF) as e:
    print("FAIL: %s; last output %r" % (type(e).__name__, c.before[-400:] if c.before else b""))
    sys.exit(1)
PY
status=$?
cat "$T/caller.out"
if [ $status = 0 ]; then
    pass "an SSH caller logs on and reads a message"
else
    fail "ssh caller: $(tail -5 "$T/sshd.log")"
fi
# What the caller's terminal received: ANSI colours and code page 437 bytes,
# and no telnet command (IAC) at all.
python3 - "$T/ssh.log" <<'PY' && pass "ANSI and code page 437 arrive unchanged, no telnet on the line" || fail "the bytes of the SSH call"
import sys
data = open(sys.argv[1], "rb").read()
ok = b"\x1b[" in data and any(b >= 0x80 and b != 0xff for b in data) and b"\xff" not in data
if not ok:
    print("ansi %s, high bytes %s, IAC %s" % (b"\x1b[" in data, any(b >= 0x80 for b in data), b"\xff" in data))
sys.exit(0 if ok else 1)
PY
finish
