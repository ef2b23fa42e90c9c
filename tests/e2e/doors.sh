#!/bin/bash
# Doors of a system made by varnelle-init, over telnet with the real client,
# the node run through its batch file: the SysOp opens the example door by
# number (it runs in the node, on the caller's line through the relay),
# whose greeting by name arrives at the caller and whose change to the
# caller's record is in the user file and survives the rest of the call;
# then by name at the command prompt; then remote DOS runs a shell over the
# same relay; the call goes on at the command prompt each time.
#   bash doors.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start doors "$@"
require telnet expect ss python3
require_built varnelle init door

PORT=$(free_port)
make_system "$T/sys" --bbs-name "Door Test BBS" --sysop "Sam Sysop" --telnet-base-port "$PORT"
[ -s "$T/sys/DATA/DOORS0.DAT" ] && pass "varnelle-init lists the example door" || fail "no door file"
# Doors and remote DOS in the node (lines 96 and 98 of VARN.DAT).
python3 - "$T/sys/NODE1/VARN.DAT" <<'PYEOF'
import sys
path = sys.argv[1]
lines = open(path, "rb").read().split(b"\r\n")
lines[95] = b"1"
lines[97] = b"1"
open(path, "wb").write(b"\r\n".join(lines))
PYEOF

start_batch "$T/sys/NODE1/node.sh"

TAB=$'\t'
{ sysop_logon_dialogue; cat <<EOF; } >"$T/doors.txt"
Conference Command?${TAB}door 1\r
Loading EXAMPLE ...${TAB}
Hello, Sam Sysop! Welcome to the example door of Door Test BBS.${TAB}
Press Enter to go back to the board ...${TAB}\r
Good-bye from the example door.${TAB}
Press (Any Key) To Continue${TAB} 
Conference Command?${TAB}examp\r
Hello, Sam Sysop!${TAB}
Press Enter to go back to the board ...${TAB}\r
Conference Command?${TAB}7\r
Loading Remote DOS ...${TAB}echo remote-\$((6*7)); exit\r
remote-42${TAB}
Press (Any Key) To Continue${TAB} 
Conference Command?${TAB}g\r
EOF

if wait_ready ""; then
    if telnet_caller "$PORT" "$T/doors.txt" "$T/doors.log"; then
        pass "the example door by number and by name, and remote DOS, over telnet; back at the prompt each time"
    else
        fail "door call: $(tail -c 800 "$T/doors.log" | tr -d '\033')"
    fi
else
    fail "the node never listened on $PORT: $(cat "$T/node.err")"
fi

# The door's note in the caller's record outlived the call (the node read the
# record again after the door, so the end of the call saved it too), and the
# doors were counted.
python3 - "$T/sys/DATA/USERS.DAT" >"$T/record.out" <<'PYEOF'
import sys
from varn_e2e import USER_RECORD, field
data = open(sys.argv[1], "rb").read()
rec = data[:USER_RECORD]
print(field(rec, 0, 26), "|", field(rec, 1008, 61), "|", int.from_bytes(rec[134:136], "little"))
PYEOF
grep -q "^SAM SYSOP | Met the example door | 2$" "$T/record.out" \
    && pass "the door's change to the record is in the user file; two doors counted" \
    || fail "user record: $(cat "$T/record.out")"
[ ! -e "$T/sys/NODE1/VARN.SYS" ] && pass "no VARN.SYS is left" || fail "VARN.SYS left behind"
texts=$(callers_log "$T/sys/LOGS/CALLERS1" 2>/dev/null)
echo "$texts" | grep -q "Door Opened: EXAMPLE" && echo "$texts" | grep -q "Returned from Door" \
    && echo "$texts" | grep -q "Remote DOS Entered" \
    && pass "the callers log has the door and remote DOS lines" || fail "callers log: $texts"
finish
