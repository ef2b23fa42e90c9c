#!/bin/bash
# The transfer driver beside the node program and the programs varnelle-init
# installs in BIN, run with the command lines the node builds from the
# protocol file and the compression methods file: varnelle-xfer moves files
# between a sender and a receiver joined by socat with lrzsz (Zmodem from
# the node's FILENAME.LST, Ymodem, Xmodem into a named file) and writes a
# DSZLOG line per file; a failed transfer leaves ABORT and an E line;
# varn-arc lists, builds (DOS *.*), tests and unpacks ZIP archives with zip
# and unzip, and names a damaged one with the method's error text.
#   bash setup_programs.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start programs "$@"
require socat sz rz zip unzip
require_built varnelle init

"$INIT" "$T/sys" --password letmein --program "$VARNELLE" >"$T/init.out" 2>&1 \
    || { cat "$T/init.out"; exit 1; }
export VARN_DRIVE_C="$T/sys" PATH="$T/sys/BIN:$BUILD:$PATH" DSZLOG="$T/sys/NODE1/DSZLOG.TXT"
cd "$T/sys/NODE1" || exit 1
head -c 70000 /dev/urandom > "$T/sys/FILES/GENERAL/ONE.BIN"
head -c 3000 /dev/urandom > "$T/sys/FILES/GENERAL/TWO.BIN"

# Runs a sender and a receiver command line (as the shell gets them from the
# node) against each other, each on a terminal as a lent line is.
transfer() {
    printf '#!/bin/sh\n%s\n' "$1" > "$T/send.sh"
    printf '#!/bin/sh\n%s\n' "$2" > "$T/receive.sh"
    chmod +x "$T/send.sh" "$T/receive.sh"
    rm -f ABORT BATCH/* "$DSZLOG"
    timeout 60 socat EXEC:"$T/send.sh",pty,raw,echo=0 EXEC:"$T/receive.sh",pty,raw,echo=0 2>"$T/transfer.err"
}

# The DSZLOG line of a file: its status and byte count.
logged() { awk -v p="$1" '{ sub(/\r$/, "") } $11 == p { print $1, $2 }' "$DSZLOG"; }

printf 'C:\\FILES\\GENERAL\\ONE.BIN\r\nC:\\FILES\\GENERAL\\TWO.BIN\r\n' > FILENAME.LST
transfer "varnelle-xfer send zmodem 1 38400 C:FILENAME.LST" "varnelle-xfer receive zmodem 1 38400"
if cmp -s BATCH/ONE.BIN "$T/sys/FILES/GENERAL/ONE.BIN" && cmp -s BATCH/TWO.BIN "$T/sys/FILES/GENERAL/TWO.BIN" &&
    [ ! -e ABORT ]; then
    pass "Zmodem: the files of FILENAME.LST arrive in the node's batch directory"
else
    fail "Zmodem: $(ls BATCH) $(tail -c 300 "$T/transfer.err")"
fi
[ "$(logged 'C:\FILES\GENERAL\ONE.BIN')" = "Z 70000" ] && [ "$(logged 'C:\FILES\GENERAL\TWO.BIN')" = "Z 3000" ] &&
    [ "$(logged 'C:\NODE1\BATCH\ONE.BIN')" = "r 70000" ] \
    && pass "DSZLOG: a line per file sent and received, in the standard layout" || fail "DSZLOG: $(cat "$DSZLOG")"

transfer "varnelle-xfer send ymodem 1 38400 'C:\\FILES\\GENERAL\\TWO.BIN'" "varnelle-xfer receive ymodem 1 38400"
cmp -s BATCH/TWO.BIN "$T/sys/FILES/GENERAL/TWO.BIN" && [ ! -e ABORT ] && pass "Ymodem: a DOS path on the line" \
    || fail "Ymodem: $(ls BATCH) $(tail -c 300 "$T/transfer.err")"

transfer "varnelle-xfer send xmodem 1 38400 'C:\\FILES\\GENERAL\\TWO.BIN'" \
    "varnelle-xfer receive xmodem 1 38400 'C:\\NODE1\\BATCH\\TWO.BIN'"
# Xmodem pads the last block of 128 bytes.
if [ "$(head -c 3000 BATCH/TWO.BIN 2>/dev/null | cmp - "$T/sys/FILES/GENERAL/TWO.BIN" && echo same)" = same ] &&
    [ ! -e ABORT ]; then
    pass "Xmodem: into the file named on the line"
else
    fail "Xmodem: $(ls BATCH) $(tail -c 300 "$T/transfer.err")"
fi

rm -f ABORT "$DSZLOG"
varnelle-xfer send zmodem 1 38400 'C:\FILES\NONE.BIN' </dev/null >/dev/null 2>"$T/missing.err"
[ -e ABORT ] && [ "$(logged 'C:\FILES\NONE.BIN')" = "E 0" ] && pass "a transfer that fails leaves ABORT and an E line" \
    || fail "no ABORT or E line: $(cat "$T/missing.err" "$DSZLOG")"

# The ZIP method, with its templates filled in as the node fills them.
scratch="C:\\NODE1\\SCRATCH"
echo "hello" > SCRATCH/README.TXT
echo "world" > SCRATCH/NOTES.TXT
sh -c "varn-arc add '$scratch\\EXTRACT.ZIP' '$scratch\\*.*'" 2>"$T/arc.err"
sh -c "varn-arc list '$scratch\\EXTRACT.ZIP' >SCRATCH.FIL 2>&1"
if grep -q "README.TXT" SCRATCH.FIL && grep -q "NOTES.TXT" SCRATCH.FIL; then
    pass "ZIP: *.* builds the archive, the listing names its files"
else
    fail "ZIP listing: $(cat SCRATCH.FIL "$T/arc.err")"
fi
sh -c "varn-arc test '$scratch\\EXTRACT.ZIP' >SCRATCH.FIL 2>&1"
! grep -q "ARCHIVE DAMAGED" SCRATCH.FIL && pass "ZIP: a sound archive tests sound" || fail "sound archive: $(cat SCRATCH.FIL)"
head -c 300 /dev/urandom > "$T/sys/FILES/GENERAL/BAD.ZIP"
sh -c "varn-arc test 'C:\\FILES\\GENERAL\\BAD.ZIP' >SCRATCH.FIL 2>&1"
grep -q "ARCHIVE DAMAGED" SCRATCH.FIL && pass "ZIP: a damaged archive shows the error text" \
    || fail "damaged archive: $(cat SCRATCH.FIL)"
mkdir -p "$T/out"
sh -c "varn-arc extract '$scratch\\EXTRACT.ZIP' '$T/out' NOTES.TXT" 2>"$T/arc.err"
[ "$(cat "$T/out/NOTES.TXT" 2>/dev/null)" = world ] && [ ! -e "$T/out/README.TXT" ] \
    && pass "ZIP: one file extracted into the directory" || fail "extract: $(ls "$T/out") $(cat "$T/arc.err")"

finish
