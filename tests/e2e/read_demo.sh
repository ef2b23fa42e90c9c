#!/bin/bash
# A caller of the system varnelle-init makes reads the welcome messages of
# its three conferences through the real telnet client, driven by expect: R
# with one number, a number and + (forward), a number and - (newest first),
# S (since), the to-you, to-you-and-all, from-you, user and text modes,
# normal, read-only, all conferences with a text search, join and the help
# (which names the answers for since and text);
# then S (Scan) with its column heading, summary lines, text mode and the
# switch to Read. The header lines, texts and summary lines must be exactly
# those of the stored messages; afterwards the caller's last-read pointers
# are those the reading set (read-only leaves them), and reading to ALL
# changed no byte of the message bases.
#   bash read_demo.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start readdemo "$@"
require telnet expect ss python3
require_built varnelle init

PORT=$(free_port)
SYS="$T/sys"
make_system "$SYS" --nodes 1 --telnet-base-port "$PORT"
cp -r "$SYS/MSGS" "$T/msgs.before"

# What the reader must show, from the files: per conference its name, the
# four header lines, the text and the summary line of its one message.
python3 - "$SYS" >"$T/expected.tcl" <<'PYEOF' || { echo "cannot read the demo system"; exit 1; }
import sys
from varn_e2e import CONFERENCE_RECORD, field, read_message_base

sysdir = sys.argv[1]

def tcl(text):
    out = []
    for ch in text:
        if ch == "\r":
            out.append("\\r")
        elif ch == "\n":
            out.append("\\n")
        elif ch in '\\$[]"{}':
            out.append("\\" + ch)
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'

with open(sysdir + "/DATA/CONFS.DAT", "rb") as f:
    confs = f.read()
for n in range(3):
    rec = confs[n * CONFERENCE_RECORD:(n + 1) * CONFERENCE_RECORD]
    name = field(rec, 0, 41)
    base = "%s/MSGS/%s" % (sysdir, field(rec, 49, 41).rsplit("\\", 1)[1])
    stored = read_message_base(base + ".DAT", base + ".NDX")
    low, high = stored["low"], stored["high"]
    if (low, high) != (1, 1):
        sys.exit("conference %d holds messages %d-%d" % (n, low, high))
    m = stored["messages"][0]
    number, frm, to, date, time, subject = m["number"], m["from"], m["to"], m["date"], m["time"], m["subject"]
    lines = m["lines"]
    header = [
        "Date: %s (%s)%sNumber: %d of %d" % (date, time, " " * (29 - len(time) - len(date)), number, high),
        "From: %s%sRefer#: None" % (frm, " " * (32 - len(frm))),
        "  To: %s%sRcvd: No" % (to, " " * (34 - len(to))),
        "Subj: %s%sSecurity: Public" % (subject, " " * (30 - len(subject))),
    ]
    scan = list(" " * 79)
    for at, value, width in ((0, str(number), 9), (9, date, 8), (18, frm, 15), (34, to, 15), (50, subject, 15)):
        scan[at:at + len(value[:width])] = value[:width]
    # The message as Read shows it: an empty line, the header, an empty
    # line, the text, an empty line, then the end-of-message menu.
    shown = "\r\n" + "\r\n".join(header) + "\r\n\r\n" + "\r\n".join(lines) + "\r\n\r\n(Y)es, (N)o"
    print("set name(%d) %s" % (n, tcl(name)))
    print("set message(%d) %s" % (n, tcl(shown)))
    print("set scanline(%d) %s" % (n, tcl("".join(scan).rstrip() + "\r\n")))
PYEOF

cat >"$T/reader.exp" <<'EOF'
# One call: registration, then reading as the header of this file says.
source $env(SUPPORT)/demo_caller.tcl
source [lindex $argv 1]
set prompt "Message Read Command, (Enter)=quit"
set scanprompt "Message Scan Command, (Enter)=quit"
set none "No Messages Found ...\r\n\r\n"

spawn telnet -8 -E 127.0.0.1 [lindex $argv 0]
register_new_caller "demo reader"

# Main Board: its help, one number, since, newest first, forward.
ask "R\r" $prompt "read prompt"
# The help names the answers this call then gives.
ask "?\r" "R - Read messages\r\n" "help on R"
want "R S\r\n  reads the new ones, R Y those to you, R T asks for a text to search for.\r\n" "the help's answers"
want $prompt "read prompt after the help"
ask "1\r" "? 1\r\n$message(0)" "message 1 alone"
ask "\r" $prompt "read prompt after one message"
ask "S\r" "? S\r\n$none" "nothing since the message just read"
want $prompt "read prompt"
ask "99-\r" "? 99-\r\n$message(0)" "newest message first"
ask "\r" $prompt "read prompt after reading backward"
ask "1+\r" "? 1+\r\n$message(0)" "messages forward from 1"
ask "\r" $prompt "read prompt after reading forward"
ok "one number, since, newest first and forward"

# The name modes: nothing is to the caller or from the caller; the welcome
# is to ALL and from the SysOp.
ask "Y\r" "Now In \"Messages To You\" Mode!" "to-you confirmation"
ask "1+\r" "? 1+\r\n$none" "no message to the caller"
ask "YA 1+\r" "Now In \"Messages To You & All\" Mode!" "to-you-and-all confirmation"
want $message(0) "the message to ALL"
ask "\r" "Reading Only Msgs To You & All\r\n" "the mode shown before the prompt"
want $prompt "read prompt"
ask "F 1+\r" "Now In \"Messages From You\" Mode!" "from-you confirmation"
want $none "no message from the caller"
want "Reading Only Msgs From You\r\n" "the mode shown"
ask "U\r" "User Name to Search To/From, (Enter)=abort? " "user-name question"
ask "system operator\r" "Now In \"Messages To/From That User\" Mode!" "user-mode confirmation"
want "Reading Only Msgs From/To User: SYSTEM OPERATOR\r\n" "the user mode shown"
ask "1+\r" $message(0) "the SysOp's message in user mode"
ask "\r" $prompt "read prompt"
ok "to-you, to-you-and-all, from-you and user modes"

# Text: an expression that holds, and two that do not.
ask "N T\r" "Now Displaying All Messages - Any Active Modes Cancelled." "normal mode"
want "Text to Scan for, (&, (), | Allowed), (Enter)=abort? " "text question"
ask "friendly & (pizza | main board)\r" "Now In \"Messages Containing Selected Text\" Mode!" "text-mode confirmation"
want "Reading Only Msgs With Text: FRIENDLY & (PIZZA | MAIN BOARD)\r\n" "the text mode shown"
ask "1+\r" $message(0) "the message holding the text"
ask "\r" $prompt "read prompt"
foreach expression {"welcome & pizza" "modems"} {
    ask "T\r" "Text to Scan for, (&, (), | Allowed), (Enter)=abort? " "text question"
    ask "$expression\r" "Reading Only Msgs With Text: [string toupper $expression]\r\n" "the text mode shown"
    ask "1+\r" "? 1+\r\n$none" "no message with '$expression'"
}
ok "text search"

# All conferences, read only: the other two welcomes; then with the text
# that only the third holds.
ask "N O\r" "No Longer Updating Last Message Read Pointers!" "read-only confirmation"
ask "A\r" "Auto Joining $name(0) Conference ...\r\nAuto Joining $name(1) Conference ...\r\n$message(1)" \
    "the second conference's welcome"
ask "\r" "Auto Joining $name(2) Conference ...\r\n$message(2)" "the third conference's welcome"
ask "\r" "Not Updating Last Message Read Pointers\r\n(1-1)" "back at the read prompt"
want $prompt "read prompt"
ask "T\r" "Text to Scan for" "text question"
ask "modems\r" $prompt "read prompt"
ask "A\r" "Auto Joining $name(0) Conference ...\r\nAuto Joining $name(1) Conference ...\r\nAuto Joining $name(2) Conference ...\r\n$message(2)" \
    "only the third conference's welcome holds the text"
ask "\r" $prompt "read prompt"
ok "all conferences, read only, and with a text"

# Join the second conference from the read prompt: its message is new
# there, since read-only left its pointer.
ask "J 1\r" "Joined Conference: $name(1) (1)." "joined the second conference"
want $prompt "read prompt"
ask "N S\r" $message(1) "the second conference's welcome since the last read"
ask "\r" $prompt "read prompt"
ask "\r" "Press (Any Key) To Continue" "leaving the read command"
ask " " "$name(1) (1) Conference Command? " "command prompt"
ok "join from the read prompt and since"

# Scan: the heading and the summary line, stacked after the command, in
# text mode, and the switch to Read.
ask "S 1+\r" "S 1+\r\nMsg #    Date     From            To              Subject\r\n$scanline(1)" "the summary line"
want $scanprompt "scan prompt"
ask "T\r" "Text to Scan for" "text question"
ask "shells\r" $scanprompt "scan prompt"
ask "1+\r" "Msg #    Date     From            To              Subject\r\n$scanline(1)" "the summary line with the text"
want $scanprompt "scan prompt"
ask "T\r" "Text to Scan for" "text question"
ask "pizza\r" $scanprompt "scan prompt"
ask "1+\r" "Msg #    Date     From            To              Subject\r\n$none" "no summary line"
want $scanprompt "scan prompt"
ask "I\r" $prompt "switched to Read"
ask "\r" "Press (Any Key) To Continue" "leaving the scan command"
ask " " "Conference Command? " "command prompt"
ok "scan"

log_off
EOF

start_node || die "the node never listened on $PORT: $(cat "$T/node.err")"
run_expect_caller "$T/reader.exp" "$PORT" "$T/expected.tcl"
check_node_ended

# The caller's record: last read 1 in conferences 0 and 1, 0 in conference 2.
pointers=$(python3 - "$SYS/DATA/USERS.DAT" <<'PYEOF'
import struct, sys
from varn_e2e import USER_RECORD, field, records
for rec in records(sys.argv[1], USER_RECORD):
    if field(rec, 0, 26) == "DEMO READER":
        print(" ".join(str(v) for v in struct.unpack_from("<4i", rec, 163)))
PYEOF
)
[ "$pointers" = "1 1 0 0" ] && pass "last-read pointers 1, 1 and 0: set by reading, not by the read-only passes" \
    || fail "last-read pointers of conferences 0-3: '$pointers'"
diff -r "$T/msgs.before" "$SYS/MSGS" >/dev/null && pass "the message bases are unchanged by reading messages to ALL" \
    || fail "the message bases changed: $(diff -r "$T/msgs.before" "$SYS/MSGS" 2>&1 | head -3)"

finish
