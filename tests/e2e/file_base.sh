#!/bin/bash
# A caller of the system varnelle-init makes browses its file directories
# through the real telnet client, driven by expect: lists directory 1 of the
# Main Board (F), searches by name (L) and by text (Z), flags one file with
# FL and another at the extended layout's More prompt, and sees both in the
# flagged list. The listing lines must be those the stored records and the
# files on disk give, column by column.
#   bash file_base.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start filebase "$@"
require telnet expect ss python3
require_built varnelle init

PORT=$(free_port)
SYS="$T/sys"
make_system "$SYS" --nodes 1 --telnet-base-port "$PORT"

# The standard listing line of every file of the demo, from its record and
# the file on disk: name in columns 1-13, size ending in column 23, the date
# from 25, "*" (new: uploaded today) in 33, the first description line from 34.
python3 - "$SYS" >"$T/expected.tcl" <<'PYEOF' || { echo "cannot read the demo file base"; exit 1; }
import os, sys
from varn_e2e import field, records

sysdir = sys.argv[1]
for rec in records(sysdir + "/DATA/FILES.DAT", 338):
    name, location, date = field(rec, 0, 13), field(rec, 45, 41), field(rec, 95, 9)
    path = sysdir + "/" + location[3:].replace("\\", "/")
    size = str(os.path.getsize(path))
    first = rec[111:156].decode("cp437").rstrip()
    line = name.ljust(13) + size.rjust(10) + " " + date + "*" + first
    print('set line(%s) "%s\\r\\n"' % (name, line.replace('"', '\\"')))
PYEOF

cat >"$T/caller.exp" <<'EOF'
source $env(SUPPORT)/demo_caller.tcl
source [lindex $argv 1]
set dirs "Dir Numbers to Search: (1-2), (D)efault, (Enter)=all? "
set anykey "Press (Any Key) To Continue"
set command "Main Board (0) Conference Command? "

spawn telnet -8 -E 127.0.0.1 [lindex $argv 0]
register_new_caller "file finder"

# F: the directory list, then directory 1 in the standard layout.
ask "F S\r" "List Directories: (1-2), (L)ist, (D)ownload, (VI)ew, (F)lag, (Enter)=quit? " "directory prompt"
ask "L\r" "General files" "the directory list file"
want "List Directories: (1-2)" "directory prompt again"
ask "1\r" "Listing File Directory # 1\r\n\r\n$line(README.1ST)" "README.1ST listed"
want $line(RULES.TXT) "RULES.TXT listed"
want $line(BBSLIST.TXT) "BBSLIST.TXT listed"
want "List Directories: (1-2)" "directory prompt after the listing"
ask "\r" $anykey "end of F"
ask " " $command "command prompt"
ok "directory 1 listed"

# L: a name completed to README*.*; only the Main Board's file.
ask "L S readme\r" $dirs "directory choice"
ask "\r" $line(README.1ST) "README.1ST found by name"
want $anykey "end of L"
ask " " $command "command prompt"
ask "L S *.TXT\r" "Wildcard Specification too Generic!" "too generic"
ask " " $command "command prompt"
ok "name search"

# Z: names and descriptions searched for text.
ask "Z S\r" "Enter the Text to Search for, (&, (), | Allowed), (Enter)=abort? " "text question"
ask "house rules | worth a call\r" $dirs "directory choice"
ask "\r" $line(RULES.TXT) "RULES.TXT found by its description"
want $line(BBSLIST.TXT) "BBSLIST.TXT found by its description"
want $anykey "end of Z"
ask " " $command "command prompt"
ask "Z S\r" "Enter the Text" "text question"
ask "modem\r" $dirs "directory choice"
ask "\r" "No Files Found!" "a file of another conference is not found"
ask " " $command "command prompt"
ok "text search"

# Flagging: one with FL, one at the extended More prompt; both in the list.
ask "FL\r" "Flagged Files: \r\n\r\nFiles to Flag, (D)elete All, (Enter)=abort? " "empty flagged list"
ask "readme.1st\r" $anykey "end of FL"
ask " " $command "command prompt"
ask "L E rules\r" $dirs "directory choice"
ask "\r" "File: RULES.TXT  Size: " "the extended layout"
want "More: (Y)es, (N)o, (C)ontinuous, (F)lag File, (V)iew Compression? " "the extended More prompt"
ask "F" "RULES.TXT Flagged for Later Download." "flagged at the More prompt"
want "More: (Y)es, (N)o, (C)ontinuous, (F)lag File, (V)iew Compression? " "the More prompt again"
ask "Y" $anykey "end of L"
ask " " $command "command prompt"
ask "FL\r" "Flagged Files: README.1ST RULES.TXT \r\n\r\nFiles to Flag, (D)elete All, (Enter)=abort? " "both files flagged"
ask "\r" $anykey "end of FL"
ask " " $command "command prompt"
ok "two files flagged and listed"

log_off
EOF
start_node || die "the node never listened on $PORT: $(cat "$T/node.err")"
run_expect_caller "$T/caller.exp" "$PORT" "$T/expected.tcl"
check_node_ended

# The callers log names the searches.
log=$(callers_log "$SYS/LOGS/*")
for line in "Listing File Directory # 1" "Searching for File (README)" "Searching for Text (HOUSE RULES | WORTH A CALL)"; do
    grep -qF "$line" <<<"$log" && pass "callers log: $line" || fail "callers log lacks '$line'"
done

finish
