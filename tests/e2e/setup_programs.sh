#!/bin/bash
# The programs varnelle-init installs in BIN, run with the command lines the
# node builds from the protocol file and the compression methods file:
# varn-xfer moves files between a sender and a receiver joined by socat with
# lrzsz (Zmodem from the node's FILENAME.LST, Ymodem, Xmodem into a named
# file), a failed transfer leaves ABORT; varn-arc lists, builds (DOS *.*),
# tests and unpacks ZIP archives with zip and unzip, and names a damaged one
# with the method's error text.
#   bash setup_programs.sh BUILD_DIR
set -u
source "$(dirname "$0")/support/common.sh"
e2e_start programs "$@"
require socat sz rz zip unzip
require_built varnelle init

"$INIT" "$T/sys" --password letmein --program "$VARNELLE" >"$T/init.out" 2>&1 \
    || { cat "$T/init.out"; exit 1; }
export VARN_DRIVE_C="$T/sys" PATH="$T/sys/BIN:$PATH"
cd "$T/sys/NODE1" || exit 1
head -c 70000 /dev/urandom > "$T/sys/FILES/GENERAL/ONE.BIN"
head -c 3000 /dev/urandom > "$T/sys/FILES/GENERAL/TWO.BIN"

# Runs a sender and a receiver command line (as the shell gets them from the
# node) against each other.
transfer() {
    printf '#!/bin/sh\n%s\n' "$1" > "$T/send.sh"
    printf '#!/bin/sh\n%s\n' "$2" > "$T/receive.sh"
    chmod +x "$T/send.sh" "$T/receive.sh"
    rm -f ABORT BATCH/*
    timeout 60 socat EXEC:"$T/send.sh" EXEC:"$T/receive.sh" 2>"$T/transfer.err"
}

printf 'C:\\FILES\\GENERAL\\ONE.BIN\r\nC:\\FILES\\GENERAL\\TWO.BIN\r\n' > FILENAME.LST
transfer "varn-xfer send zmodem 1 38400 C:FILENAME.LST" "varn-xfer receive zmodem 1 38400"
if cmp -s BATCH/ONE.BIN "$T/sys/FILES/GENERAL/ONE.BIN" && cmp -s BATCH/TWO.BIN "$T/sys/FILES/GENERAL/TWO.BIN" &&
    [ ! -e ABORT ]; then
    pass "Zmodem: the files of FILENAME.LST arrive in the node's batch directory"
else
    fail "Zmodem: $(ls BATCH) $(tail -c 300 "$T/transfer.err")"
fi

transfer "varn-xfer send ymodem 1 38400 'C:\\FILES\\GENERAL\\TWO.BIN'" "varn-xfer receive ymodem 1 38400"
cmp -s BATCH/TWO.BIN "$T/sys/FILES/GENERAL/TWO.BIN" && [ ! -e ABORT ] && pass "Ymodem: a DOS path on the line" \
    || fail "Ymodem: $(ls BATCH) $(tail -c 300 "$T/transfer.err")"

transfer "varn-xfer send xmodem 1 38400 'C:\\FILES\\GENERAL\\TWO.BIN'" \
    "varn-xfer receive xmodem 1 38400 'C:\\NODE1\\BATCH\\TWO.BIN'"
# Xmodem pads the last block of 128 bytes.
if [ "$(head -c 3000 BATCH/TWO.BIN 2>/dev/null | cmp - "$T/sys/FILES/GENERAL/TWO.BIN" && echo same)" = same ] &&
    [ ! -e ABORT ]; then
    pass "Xmodem: into the file named on the line"
else
    fail "Xmodem: $(ls BATCH) $(tail -c 300 "$T/transfer.err")"
fi

printf '#!/bin/sh\nexec varn-xfer send zmodem 1 38400 C:\\\\FILES\\\\NONE.BIN\n' > "$T/missing.sh"
chmod +x "$T/missing.sh"
rm -f ABORT
"$T/missing.sh" </dev/null >/dev/null 2>"$T/missing.err"
[ -e ABORT ] && pass "a transfer that fails leaves ABORT" || fail "no ABORT: $(cat "$T/missing.err")"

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
