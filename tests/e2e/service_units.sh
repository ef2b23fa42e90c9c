#!/bin/bash
# The units "varnelle-hunt units" writes for a system: the node template on
# the shared socket, the socket, the target of all nodes, the socket-activated
# unit for handed-over calls, the inetd line and the sshd Match block; they
# pass "systemd-analyze verify" where it is installed.
#   bash service_units.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start units "$@"
require_built varnelle init
HUNT=$BUILD/tools/varnelle-hunt
[ -x "$HUNT" ] || { echo "missing $HUNT"; exit 1; }

"$INIT" "$T/sys" --nodes 2 --password letmein --program "$VARNELLE" >"$T/init.out" 2>&1 \
    || { cat "$T/init.out"; exit 1; }
"$HUNT" units "$T/sys" 127.0.0.1:2323 "$T/units" >"$T/units.out" 2>&1 || die "units: $(cat "$T/units.out")"
U=$T/units
SYS=$(cd "$T/sys" && pwd -P)

check() {  # FILE LINE...: every line is in the file
    local file=$1 line
    shift
    for line in "$@"; do
        grep -qxF -- "$line" "$U/$file" || { fail "$file lacks '$line': $(cat "$U/$file")"; return; }
    done
    pass "$file: $*"
}
check varnelle.socket "ListenStream=127.0.0.1:2323" "Service=varnelle-node@1.service"
check varnelle-node@.service "ExecStart=/bin/sh $SYS/NODE%i/node.sh" "Sockets=varnelle.socket" \
    "StandardError=journal" "Restart=on-failure" "RestartPreventExitStatus=4"
check varnelle.target "Wants=varnelle.socket varnelle-node@1.service varnelle-node@2.service"
check varnelle-call.socket "ListenStream=127.0.0.1:2324" "Accept=yes"
check varnelle-call@.service "ExecStart=$HUNT call $SYS 38400" "StandardInput=socket"
check inetd.conf "2323 stream tcp nowait $(id -un) $HUNT varnelle-hunt call $SYS 38400"
check sshd-varnelle.conf "Match User bbs" "    ForceCommand $HUNT call $SYS 38400 --ssh"

if command -v systemd-analyze >/dev/null; then
    (cd "$U" && systemd-analyze verify --man=no ./varnelle.target ./varnelle.socket ./varnelle-node@.service \
        ./varnelle-call.socket ./varnelle-call@.service) >"$T/verify.out" 2>&1
    status=$?
    if [ $status = 0 ] && ! grep -q . "$T/verify.out"; then
        pass "systemd-analyze verify finds nothing wrong"
    else
        fail "systemd-analyze verify ($status): $(cat "$T/verify.out")"
    fi
else
    echo "systemd-analyze not installed: the verify is skipped"
fi
finish
