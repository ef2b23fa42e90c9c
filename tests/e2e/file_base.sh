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
NODE_PID=""
on_exit '[ -z "$NODE_PID" ] || { kill -KILL "$NODE_PID" 2>/dev/null; wait "$NODE_PID" 2>/dev/null; }'

PORT=$(free_port)
SYS="$T/sys"
"$INIT" "$SYS" --nodes 1 --password letmein --telnet-base-port "$PORT" \
    --program "$VARNELLE" >"$T/init.out" 2>&1 || { cat "$T/init.out"; exit 1; }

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
set timeout 30
encoding system iso8859-1
source [lindex $argv 1]
proc want {text what} {
    expect {
        -ex $text {}
        timeout { puts "\nCALLER: no $what (timed out)"; exit 1 }
        eof { puts "\nCALLER: no $what (line closed)"; exit 1 }
    }
}
proc ask {answer text what} {
    send -- $answer
    want $text $what
}
proc ok {what} { puts "\nCALLER-OK: $what" }
set dirs "Dir Numbers to Search: (1-2), (D)efault, (Enter)=all? "
set anykey "Press (Any Key) To Continue"
set command "Main Board (0) Conference Command? "

spawn telnet -8 -E 127.0.0.1 [lindex $argv 0]
want "Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI? " "terminal-type question"
foreach {answer text} {
    "\r"          "What is your full name (first and last)? "
    "file finder\r" "FILE FINDER, is this your full name? "
    "Y\r"         "Would you like to register? "
    "\r"          "Enter Your New Password? "
    "secret\r"    "Re-Enter for Verification? "
    "secret\r"    "Data Phone #"
    "555-0101\r"  "Voice Phone #"
    "555-0102\r"  "City/State"
    "Springfield\r" "Birth Date (MM/DD/YY)"
    "010290\r"    "Page Length"
    "\r"          "Full Screen Editor"
    "\r"          "Clear the Screen Before Each Message? "
    "N\r"         "Default Transfer Protocol"
    "\r"          "How did you hear of this board? "
    "\r"          "Would you like to see the retro computing conference (Y/N)? "
    "y\r"         "Press (Any Key) To Continue"
    " "           "Scan for New Mail in Selected Conferences"
    "N\r"         "Press (Any Key) To Continue"
    " "           "Main Board (0) Conference Command? "
} { ask $answer $text "'$text' after answering '[string trim $answer]'" }
ok "registered"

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

send "G\r"
expect {
    eof {}
    timeout { puts "\nCALLER: the line stayed open after G"; exit 1 }
}
ok "logged off"
exit 0
EOF
(
    cd "$SYS/NODE1" || exit 1
    export VARN_DRIVE_C="$SYS" VARN_COM1="telnet:127.0.0.1:$PORT" VARN_CONSOLE=none PATH="$SYS/BIN:$PATH"
    exec "$VARNELLE" </dev/null >"$T/node.out" 2>"$T/node.err"
) &
NODE_PID=$!
wait_listening "$PORT" "$NODE_PID"
expect "$T/caller.exp" "$PORT" "$T/expected.tcl" >"$T/call.log" 2>&1
rc=$?
sed -n 's/^CALLER-OK: /ok: /p' "$T/call.log"
passes=$((passes + $(grep -c '^CALLER-OK: ' "$T/call.log")))
if [ $rc != 0 ]; then
    fail "the call: $(grep '^CALLER: ' "$T/call.log") ... last output: $(tail -c 800 "$T/call.log" | tr -d '\000')"
fi

code=""
if wait_gone "$NODE_PID"; then
    code=$EXIT_CODE
    NODE_PID=""
fi
[ "$code" = 0 ] && pass "the node ended the call with exit code 0" \
    || fail "node exit code '${code:-still running}': $(cat "$T/node.err" "$SYS/NODE1/VARN.ERR" 2>/dev/null)"

# The callers log names the searches.
log=$(python3 - "$SYS" <<'PYEOF'
import glob, sys
from varn_e2e import callers_log_texts
for path in glob.glob(sys.argv[1] + "/LOGS/*"):
    for t in callers_log_texts(path):
        print(t)
PYEOF
)
for line in "Listing File Directory # 1" "Searching for File (README)" "Searching for Text (HOUSE RULES | WORTH A CALL)"; do
    grep -qF "$line" <<<"$log" && pass "callers log: $line" || fail "callers log lacks '$line'"
done

finish
