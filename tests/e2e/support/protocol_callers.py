"""A caller of a varnelle-init system over telnet moves files with the
protocol entries varnelle-init writes (varnelle-xfer on the node's side) and
the real lrzsz programs on the caller's:
  1. D Y README.1ST RULES.TXT: a Ymodem batch download (rb);
  2. D X BBSLIST.TXT: an Xmodem download of one file (rx);
  3. U Y: a Ymodem batch upload of two files never named in advance (sb),
     described afterwards;
  4. U X NOTE.TXT: an Xmodem upload of one file named and described in
     advance (sx);
then logs off. The received files must be the node's (an Xmodem file padded
with Ctrl-Z to whole 128-byte blocks), the uploaded ones in the upload
directory, and the file base, the caller's record and the callers log must
show exactly these transfers.

    python3 protocol_callers.py VARNELLE_BINARY VARNELLE_INIT WORK_DIR
"""
import os
import subprocess
import sys
import time

from varn_e2e import (NEW_CALLER as NAME, Run, callers_log_texts, file_base, free_ports, received, register,
                      same_file, transfer, user_record)

XMODEM_BLOCK = 128
# Uploads: the Ymodem batch, and the Xmodem file (not a multiple of the block).
BATCH = {"ALPHA.TXT": 5000, "BETA.TXT": 777}
SINGLE = ("NOTE.TXT", 1000)


def write_text(path, size):
    """A text file of `size` bytes that is no archive (the demo tests uploads)."""
    line = b"The quick brown fox jumps over the lazy dog.\r\n"
    with open(path, "wb") as f:
        f.write((line * (size // len(line) + 1))[:size])


def padded(size):
    return (size + XMODEM_BLOCK - 1) // XMODEM_BLOCK * XMODEM_BLOCK


def describe(c, text):
    """Answers the description editor with one line, and the directory
    prompt when the caller's security asks it."""
    c.expect("1: ")
    c.send(text + "\r")
    c.expect("2: ")
    c.send("\r")


def call(c, sysdir, work, failures):
    dl = os.path.join(work, "caller")
    os.makedirs(dl, exist_ok=True)
    general = os.path.join(sysdir, "FILES", "GENERAL")
    register(c, protocol="")

    # 1. Ymodem batch download.
    c.send("D Y README.1ST RULES.TXT\r")
    c.expect("Enter Download Filename # 3")
    c.send("\r")
    transfer(c, ["rb", "-b", "-q"], dl, failures, "Ymodem download", terminal=False)
    out = c.back_to_prompt()
    for name in ("README.1ST", "RULES.TXT"):
        if "Download: %s Completed, Using Ymodem (batch)" % name not in out:
            failures.append("Ymodem download of %s not reported: %r" % (name, out[-400:]))
        if not same_file(os.path.join(general, name), received(dl, name)):
            failures.append("%s did not arrive whole by Ymodem" % name)

    # 2. Xmodem download of one file: the caller names where it goes.
    c.send("D X BBSLIST.TXT\r")
    transfer(c, ["rx", "-b", "-q", "bbslist.txt"], dl, failures, "Xmodem download", terminal=False)
    out = c.back_to_prompt()
    if "Download: BBSLIST.TXT Completed, Using Xmodem" not in out:
        failures.append("Xmodem download not reported: %r" % out[-400:])
    with open(os.path.join(general, "BBSLIST.TXT"), "rb") as f:
        want = f.read()
    try:
        with open(os.path.join(dl, "bbslist.txt"), "rb") as f:
            got = f.read()
    except OSError:
        got = b""
    pad = padded(len(want)) - len(want)
    if got != want + b"\x1a" * pad:
        failures.append("BBSLIST.TXT by Xmodem: %d bytes, want %d and %d of Ctrl-Z" % (len(got), len(want), pad))

    # 3. Ymodem batch upload, nothing named in advance.
    up = os.path.join(work, "up")
    os.makedirs(up, exist_ok=True)
    for name, size in BATCH.items():
        write_text(os.path.join(up, name), size)
    c.send("U Y\r")
    c.expect("Enter Upload Filename, (Enter)=no more")
    c.send("\r")
    transfer(c, ["sb", "-b", "-q", *BATCH], up, failures, "Ymodem upload", terminal=False)
    for name in BATCH:
        i, out = c.expect_first(["%s: Testing ... Checking ... Ok." % name, "1: "])
        if i:
            failures.append("Ymodem upload of %s not processed: %r" % (name, out[-400:]))
    for name in BATCH:
        describe(c, "Ymodem upload " + name)
    c.back_to_prompt()

    # 4. Xmodem upload of one file named and described in advance.
    name, size = SINGLE
    write_text(os.path.join(up, name), size)
    c.send("U X %s\r" % name)
    describe(c, "Xmodem upload")
    transfer(c, ["sx", "-b", "-q", name], up, failures, "Xmodem upload", terminal=False)
    out = c.back_to_prompt()
    if "%s: Testing ... Checking ... Ok." % name not in out:
        failures.append("Xmodem upload not processed: %r" % out[-400:])
    c.send("G\r")


def check_books(sysdir, work, failures):
    today = time.strftime("%m/%d/%y")
    base = {r["name"]: r for r in file_base(os.path.join(sysdir, "DATA", "FILES.DAT"))}
    for name in ("README.1ST", "RULES.TXT", "BBSLIST.TXT"):
        r = base.get(name)
        if not r or r["times"] != 1 or r["last"] != today:
            failures.append("%s: %r, want downloaded once today" % (name, r and (r["times"], r["last"])))
    uploads = os.path.join(sysdir, "FILES", "UPLOADS")
    # What each protocol delivered: Ymodem says the length, Xmodem pads.
    delivered = dict(BATCH)
    delivered[SINGLE[0]] = padded(SINGLE[1])
    for name, size in delivered.items():
        r = base.get(name)
        stored = os.path.join(uploads, name)
        want = {"size": size, "by": NAME, "location": "C:\\FILES\\UPLOADS\\" + name, "uploaded": today, "times": 0}
        if not r or {k: r[k] for k in want} != want:
            failures.append("upload record of %s: %r, want %r" % (name, r, want))
        if not os.path.exists(stored) or os.path.getsize(stored) != size:
            failures.append("%s stored with %s bytes, want %d" % (
                name, os.path.getsize(stored) if os.path.exists(stored) else None, size))
        elif name in BATCH and not same_file(stored, os.path.join(work, "up", name)):
            failures.append("%s stored differs from what was sent" % name)
        if r and not r["description"].startswith(("Ymodem upload", "Xmodem upload")):
            failures.append("%s described %r" % (name, r["description"][:45]))
    with open(os.path.join(work, "up", SINGLE[0]), "rb") as f:
        sent = f.read()
    try:
        with open(os.path.join(uploads, SINGLE[0]), "rb") as f:
            stored = f.read()
    except OSError:
        stored = b""
    if stored != sent + b"\x1a" * (padded(len(sent)) - len(sent)):
        failures.append("%s stored is not what Xmodem delivered" % SINGLE[0])

    u = user_record(os.path.join(sysdir, "DATA", "USERS.DAT"), NAME)
    sizes = [os.path.getsize(os.path.join(sysdir, "FILES", "GENERAL", n))
             for n in ("README.1ST", "RULES.TXT", "BBSLIST.TXT")]
    want_up = sum(delivered.values())
    if (u["downloads"], u["uploads"]) != (3, 3) or abs(u["downloadK"] - sum(sizes) / 1024) > 1e-6 or \
            abs(u["uploadK"] - want_up / 1024) > 1e-6:
        failures.append("user record: downloads %(downloads)d uploads %(uploads)d downloadK %(downloadK).3f "
                        "uploadK %(uploadK).3f" % u)

    log = callers_log_texts(os.path.join(sysdir, "LOGS", "CALLERS1"))
    lines = [t for t in log if t.startswith(("Download:", "Upload:"))]
    want = ["Download: README.1ST Completed, Using Ymodem (batch)", "Download: RULES.TXT Completed, Using Ymodem (batch)",
            "Download: BBSLIST.TXT Completed, Using Xmodem", "Upload: ALPHA.TXT Completed, Using Ymodem (batch)",
            "Upload: BETA.TXT Completed, Using Ymodem (batch)", "Upload: NOTE.TXT Completed, Using Xmodem"]
    if lines != want:
        failures.append("callers log transfer lines %r, want %r" % (lines, want))


def main(argv):
    binary, init, work = argv[1], argv[2], argv[3]
    os.makedirs(work, exist_ok=True)
    sysdir = os.path.join(work, "sys")
    port = free_ports(1)[0]
    run = Run()
    with run:
        subprocess.run([init, sysdir, "--nodes", "1", "--password", "letmein", "--telnet-base-port", str(port),
                        "--program", binary], check=True, stdout=subprocess.DEVNULL)
        node = run.start_node(binary, os.path.join(sysdir, "NODE1"), sysdir, "telnet:127.0.0.1:%d" % port,
                              path=[os.path.join(sysdir, "BIN")], pids=os.path.join(work, "pids"))
        c = node.dial_telnet(port, os.path.join(work, "caller.log"))
        call(c, sysdir, work, run.failures)
        node.ended(run.failures)
        check_books(sysdir, work, run.failures)
    return run.report("Ymodem batch and Xmodem single downloads and uploads through varnelle-init's protocol "
                      "entries; file base, user record and callers log agree")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
