#!/bin/bash
# The local-mode replacement for a transfer, on the SysOp's console of a
# varnelle-init node under tmux: a local logon's U runs the command
# interpreter ("Copy Files into the Batch Dir, Then Use 'EXIT' to Return"),
# the SysOp copies a file into the batch directory by hand, and after EXIT
# the file is processed as an upload (catalogued, described, logged "Using
# Local Mode"); D and BI refuse in local mode.
#   bash local_transfer.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start local_transfer "$@"
skip_without tmux
require_built varnelle init

# Waits for a pattern on the screen; the script ends when it never shows.
see() { wait_screen "$1" || die "screen never showed: $1"; }

# The last line above the two status lines that holds anything.
last_line() { capture; head -n 23 "$T/screen" | grep -v '^ *$' | tail -1; }

# Answers what the logon and a command end with (pauses, the mail scan, the
# SysOp's birth date) until the command prompt.
to_prompt() {
    local line
    for _ in $(seq 100); do
        line=$(last_line)
        case "$line" in
            *"Conference Command?"*) return 0 ;;
            *"Birth Date (MM/DD/YY)?"*) keys 010170 Enter; sleep 0.3 ;;
            *"Press (Any Key) To Continue"*|*"Scan for New Mail"*) keys Enter; sleep 0.3 ;;
            *) sleep 0.1 ;;
        esac
    done
    die "never back at the command prompt: $line"
}

SYS=$T/sys
"$INIT" "$SYS" --nodes 1 --password letmein --program "$VARNELLE" >"$T/init.out" 2>&1 || die "$(cat "$T/init.out")"
printf 'Copied into the batch directory by the SysOp.\r\n' > "$SYS/LOCAL.TXT"
tmux_start "cd '$SYS/NODE1' && env LANG=C.UTF-8 LC_ALL= VARN_CONSOLE= VARN_DRIVE_C='$SYS' DSZLOG='$SYS/NODE1/DSZLOG.TXT' COMSPEC= SHELL=/bin/sh '$VARNELLE' L; echo \$? > '$T/rc'; sleep 30" \
    || die "tmux could not start"

see 'Terminal Type'
keys Enter
see 'full name (first and last)?'
keys 'system operator' Enter
see 'Enter Password (No Echo)?'
keys letmein Enter
to_prompt

keys D Enter
see 'You Cannot Download a File in Local Mode!'
to_prompt
keys BI Enter
see 'You Cannot do a Bidirectional Transfer in Local Mode!'
to_prompt
pass "D and BI refuse in local mode"

keys U Enter
see 'Enter Upload Filename, (Enter)=no more?'
keys Enter
see 'Last Chance!'
keys Enter
see "^Copy Files into the Batch Dir, Then Use 'EXIT' to Return"
keys 'cp ../LOCAL.TXT BATCH/' Enter
keys exit Enter
see 'LOCAL.TXT: Testing ... Checking ... Ok.'
see '^1:'
keys 'Copied by hand' Enter
see '^2:'
keys Enter
see 'Place This File in Which Directory'
keys Enter
to_prompt
pass "U in local mode runs the shell and processes what the SysOp copied"

keys M-h
for _ in $(seq 150); do [ -s "$T/rc" ] && break; sleep 0.1; done
[ "$(cat "$T/rc" 2>/dev/null)" = "0" ] || die "exit code $(cat "$T/rc" 2>/dev/null)"

cmp -s "$SYS/LOCAL.TXT" "$SYS/FILES/UPLOADS/LOCAL.TXT" || die "LOCAL.TXT not in the upload directory"
[ -z "$(ls -A "$SYS/NODE1/BATCH")" ] || die "the batch directory still holds $(ls "$SYS/NODE1/BATCH")"
python3 - "$SYS" <<'PYEOF' || die "file base record"
import os, sys
from varn_e2e import file_base
sysdir = sys.argv[1]
r = [r for r in file_base(os.path.join(sysdir, "DATA", "FILES.DAT")) if r["name"] == "LOCAL.TXT"]
want = (os.path.getsize(os.path.join(sysdir, "LOCAL.TXT")), "SYSTEM OPERATOR", "C:\\FILES\\UPLOADS\\LOCAL.TXT",
        "Copied by hand")
got = r and (r[0]["size"], r[0]["by"], r[0]["location"], r[0]["description"][:45].rstrip())
sys.exit(0 if len(r) == 1 and got == want else "record %r, want %r" % (got, want))
PYEOF
grep -q 'Upload: LOCAL.TXT Completed, Using Local Mode' "$SYS/LOGS/CALLERS1" || die "no upload line in the callers log"
pass "the file is catalogued with its description and logged as a local upload"
finish
