# A private sshd for a test (Debian's openssh-server, on a loopback port,
# with a host key made for the test and a configuration of its own, as the
# user running the test), sourced after common.sh:
#
#   source "$SUPPORT/sshd.sh"
#   start_sshd "COMMAND"     # every session of the user runs COMMAND
#
# It skips the script (exit 0) when sshd or the ssh tools are missing, or
# when, run as root, sshd's privilege separation directory cannot be made.
# Afterwards SSH_PORT is the port, SSH_USER the user and SSH_KEY the
# client's key; sshd stops with the script.

start_sshd() {
    local command=$1
    SSHD=/usr/sbin/sshd
    [ -x "$SSHD" ] || { echo "$SSHD not installed: skipped"; exit 0; }
    skip_without ssh ssh-keygen
    if [ "$(id -u)" = 0 ] && [ ! -d /run/sshd ] && ! unshare -m true 2>/dev/null; then
        echo "no /run/sshd and no mount namespace for one: skipped"
        exit 0
    fi
    ssh-keygen -q -t ed25519 -N '' -f "$T/host_key" || die "no host key"
    ssh-keygen -q -t ed25519 -N '' -f "$T/client_key" || die "no client key"
    cp "$T/client_key.pub" "$T/authorized_keys"
    chmod 600 "$T/authorized_keys"
    SSH_PORT=$(free_port)
    SSH_USER=$(id -un)
    SSH_KEY=$T/client_key
    cat >"$T/sshd_config" <<CONF
Port $SSH_PORT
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
Match User $SSH_USER
    ForceCommand $command
    PermitTTY yes
    AllowTcpForwarding no
    X11Forwarding no
CONF
    (_run_sshd -t -f "$T/sshd_config") 2>"$T/sshd.check" || die "sshd configuration: $(cat "$T/sshd.check")"
    _run_sshd -D -e -f "$T/sshd_config" 2>"$T/sshd.log" &
    SSHD_PID=$!
    on_exit 'kill -TERM $SSHD_PID 2>/dev/null; true'
    wait_listening "$SSH_PORT" "$SSHD_PID" || die "sshd does not listen: $(cat "$T/sshd.log")"
}

# Run as root, sshd wants its privilege separation directory, which only its
# own service makes: it gets one in a /run of its own (a mount namespace of
# its own), and the system's /run is left as it is.
_run_sshd() {
    if [ "$(id -u)" = 0 ] && [ ! -d /run/sshd ]; then
        exec unshare -m sh -c 'mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && exec "$@"' sh "$SSHD" "$@"
    else
        exec "$SSHD" "$@"
    fi
}
