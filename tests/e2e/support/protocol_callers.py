"""A caller of a varnelle-init system over telnet moves files with the
protocol entries varnelle-init writes (varnelle-xfer on the node's side) and
the real lrzsz programs on the caller's:
  1. D Y README.1ST RULES.TXT: a Ymodem batch download (rb);
  2. D X BBSLIST.TXT: an Xmodem download of one file (rx);
  3. U Y: a Ymodem batch upload of two files never named in advance (sb),
     described afterwards;
  4. U X NOTE.TXT: an Xmodem upload of one file named and described in
     advance (sx);
then logs off. The SysOp raises the caller's security with varnelle-sysop
(the demo allows BI from the validated level on), and in a second call:
  6. E: a message to the SysOp, and T in the editor attaches SHOW.TXT sent
     with sz (Zmodem from the menu); the saved message carries it and the
     file is in the message's attachment directory;
  5. BI B: the bidirectional entry (varnelle-xfer bidirectional zmodem):
     STARTER.ZIP queued for download, no upload named; the caller receives
     with rz and then sends GAMMA.TXT with sz, and describes it afterwards.
The received files must be the node's (an Xmodem file padded with Ctrl-Z
to whole 128-byte blocks), the uploaded ones in the upload directory as
their protocol delivered them (the Xmodem one padded too), and the file
base, the caller's record and the callers log must show exactly these
transfers.

    python3 protocol_callers.py VARNELLE_BINARY VARNELLE_INIT WORK_DIR
"""
import os
import subprocess
import sys
import time

from varn_e2e import (NEW_CALLER as NAME, PRESS_ANY_KEY, PROMPT, Run, callers_log_texts, file_base, free_ports,
                      logon, read_message_base, received, register, same_file, transfer, user_record)

XMODEM_BLOCK = 128
DOWNLOADS = ("README.1ST", "RULES.TXT", "BBSLIST.TXT", "STARTER.ZIP")
# Uploads: the Ymodem batch, and the Xmodem file (not a multiple of the block).
BATCH = {"ALPHA.TXT": 5000, "BETA.TXT": 777}
SINGLE = ("NOTE.TXT", 1000)
BIDIRECTIONAL = ("GAMMA.TXT", 2500)
ATTACHED = ("SHOW.TXT", 3333)
SUBJECT = "the attached file"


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
    transfer(c, ["rb", "-b", "-q"], dl, failures, "Ymodem download")
    out = c.back_to_prompt()
    for name in ("README.1ST", "RULES.TXT"):
        if "Download: %s Completed, Using Ymodem (batch)" % name not in out:
            failures.append("Ymodem download of %s not reported: %r" % (name, out[-400:]))
        if not same_file(os.path.join(general, name), received(dl, name)):
            failures.append("%s did not arrive whole by Ymodem" % name)

    # 2. Xmodem download of one file: the caller names where it goes.
    c.send("D X BBSLIST.TXT\r")
    transfer(c, ["rx", "-b", "-q", "bbslist.txt"], dl, failures, "Xmodem download")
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
    transfer(c, ["sb", "-b", "-q", *BATCH], up, failures, "Ymodem upload")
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
    transfer(c, ["sx", "-b", "-q", name], up, failures, "Xmodem upload")
    out = c.back_to_prompt()
    if "%s: Testing ... Checking ... Ok." % name not in out:
        failures.append("Xmodem upload not processed: %r" % out[-400:])

    c.send("G\r")


def attach(c, up, failures):
    """6. A message to the SysOp with a file attached, uploaded with sz."""
    name, size = ATTACHED
    write_text(os.path.join(up, name), size)
    c.send("E\r")
    for expect, answer in [("To, (S)ysOp", "S\r"), ("Subject", SUBJECT + "\r")]:
        c.expect(expect)
        c.send(answer)
    # The security and receipt questions, as this caller gets them: Enter.
    while c.expect_first(["  1: ", "(U)nprotected", "Return Receipt when Message is Read"])[0]:
        c.send("\r")
    c.send("Here is the file.\r")
    c.expect("  2: ")
    c.send("\r")
    c.expect("Message Editing Command")
    c.send("T\r")
    c.expect("Transfer Protocol, (Enter)=none")
    c.send("Z\r")
    c.expect("Disk Space is Available for Uploading.")
    transfer(c, ["sz", "-b", "-q", name], up, failures, "attachment upload", last_chance="Last Chance!  Start Transfer")
    c.expect("File Attached to Message: " + name)
    c.expect("Message Editing Command")
    c.send("S\r")
    out = c.back_to_prompt()
    if "Attaching File to Message ..." not in out:
        failures.append("the message was saved without its attachment: %r" % out[-400:])


def call_again(c, sysdir, work, failures):
    """The second call, once the SysOp has raised the caller's security to
    where the demo allows BI."""
    dl = os.path.join(work, "caller")
    up = os.path.join(work, "up")
    general = os.path.join(sysdir, "FILES", "GENERAL")
    logon(c)
    attach(c, up, failures)
    # 5. The bidirectional transfer: no upload named, one download queued;
    # the caller's program receives and then sends.
    name, size = BIDIRECTIONAL
    write_text(os.path.join(up, name), size)
    c.send("BI B\r")
    c.expect("Bidirectional Transfer: 99 Files Max. for Download, 99 Files Max. for Upload.")
    c.expect("Enter Upload Filename, (Enter)=no more")
    c.send("\r")
    c.expect("Enter Download Filename # 1")
    c.send("STARTER.ZIP\r")
    c.expect("Enter Download Filename # 2")
    c.send("\r")
    c.expect("Last Chance!")
    c.send("\r")
    c.expect("Transfer Mode: ")
    c.expect("Bidirectional Batch Upload/Batch Download")
    c.expect("Downloading Files: ")
    c.expect("STARTER.ZIP")
    c.expect("Begin Transfer Now, (Ctrl-X) Aborts.")
    code = c.run(["rz", "-b", "-q"], dl)
    # What came for rz is behind the caller now; sz starts afresh.
    c.pos = len(c.buf)
    code = code or c.run(["sz", "-b", "-q", name], up)
    if code:
        failures.append("bidirectional transfer: the caller's rz or sz ended with %d" % code)
    out = c.expect("1: ")
    for want in ("Download: STARTER.ZIP Completed, Using Zmodem Bidirectional",
                 "%s: Testing ... Checking ... Ok." % name):
        if want not in out:
            failures.append("bidirectional transfer: no %r in %r" % (want, out[-400:]))
    c.send("Bidirectional upload\r")
    c.expect("2: ")
    c.send("\r")
    # A validated caller chooses the directory: the default.
    i, _ = c.expect_first(["Place This File in Which Directory", PRESS_ANY_KEY, PROMPT])
    if i == 0:
        c.send("\r")
    if i != 2:
        c.back_to_prompt()
    if not same_file(os.path.join(general, "STARTER.ZIP"), received(dl, "STARTER.ZIP")):
        failures.append("STARTER.ZIP did not arrive whole in the bidirectional transfer")
    c.send("G\r")


def check_books(sysdir, work, failures):
    today = time.strftime("%m/%d/%y")
    base = {r["name"]: r for r in file_base(os.path.join(sysdir, "DATA", "FILES.DAT"))}
    for name in DOWNLOADS:
        r = base.get(name)
        if not r or r["times"] != 1 or r["last"] != today:
            failures.append("%s: %r, want downloaded once today" % (name, r and (r["times"], r["last"])))
    uploads = os.path.join(sysdir, "FILES", "UPLOADS")
    # What each protocol delivered: Ymodem says the length, Xmodem pads.
    delivered = dict(BATCH)
    delivered[SINGLE[0]] = padded(SINGLE[1])
    delivered[BIDIRECTIONAL[0]] = BIDIRECTIONAL[1]
    for name, size in delivered.items():
        r = base.get(name)
        stored = os.path.join(uploads, name)
        want = {"size": size, "by": NAME, "location": "C:\\FILES\\UPLOADS\\" + name, "uploaded": today, "times": 0}
        if not r or {k: r[k] for k in want} != want:
            failures.append("upload record of %s: %r, want %r" % (name, r, want))
        if not os.path.exists(stored) or os.path.getsize(stored) != size:
            failures.append("%s stored with %s bytes, want %d" % (
                name, os.path.getsize(stored) if os.path.exists(stored) else None, size))
        elif name != SINGLE[0] and not same_file(stored, os.path.join(work, "up", name)):
            failures.append("%s stored differs from what was sent" % name)
        if r and not r["description"].startswith(("Ymodem upload", "Xmodem upload", "Bidirectional upload")):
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
    sizes = [os.path.getsize(os.path.join(sysdir, "FILES", "GENERAL", n)) for n in DOWNLOADS]
    want_up = sum(delivered.values())
    if (u["downloads"], u["uploads"]) != (len(DOWNLOADS), len(delivered)) or abs(u["downloadK"] - sum(sizes) / 1024) > 1e-6 or \
            abs(u["uploadK"] - want_up / 1024) > 1e-6:
        failures.append("user record: downloads %(downloads)d uploads %(uploads)d downloadK %(downloadK).3f "
                        "uploadK %(uploadK).3f" % u)

    check_attachment(sysdir, failures)
    # The last run's result file: the bidirectional run, a line each way.
    with open(os.path.join(sysdir, "NODE1", "DSZLOG.TXT"), "rb") as f:
        dsz = [line.split() for line in f.read().decode("latin-1").splitlines()]
    got = sorted((fields[0], fields[1], fields[10]) for fields in dsz if len(fields) >= 11)
    want = sorted([("Z", str(os.path.getsize(os.path.join(sysdir, "FILES", "GENERAL", "STARTER.ZIP"))),
                    "C:\\FILES\\GENERAL\\STARTER.ZIP"),
                   ("r", str(BIDIRECTIONAL[1]), "C:\\NODE1\\BATCH\\" + BIDIRECTIONAL[0])])
    if got != want:
        failures.append("DSZLOG of the bidirectional run %r, want %r" % (got, want))

    log = callers_log_texts(os.path.join(sysdir, "LOGS", "CALLERS1"))
    lines = [t for t in log if t.startswith(("Download:", "Upload:"))]
    want = ["Download: README.1ST Completed, Using Ymodem (batch)", "Download: RULES.TXT Completed, Using Ymodem (batch)",
            "Download: BBSLIST.TXT Completed, Using Xmodem", "Upload: ALPHA.TXT Completed, Using Ymodem (batch)",
            "Upload: BETA.TXT Completed, Using Ymodem (batch)", "Upload: NOTE.TXT Completed, Using Xmodem",
            "Download: STARTER.ZIP Completed, Using Zmodem Bidirectional",
            "Upload: GAMMA.TXT Completed, Using Zmodem Bidirectional"]
    if lines != want:
        failures.append("callers log transfer lines %r, want %r" % (lines, want))


def check_attachment(sysdir, failures):
    """The message carries the attachment, the file is in its directory
    (number.conference under the attachment directory) and nowhere else."""
    base = read_message_base(os.path.join(sysdir, "MSGS", "MAIN.DAT"), os.path.join(sysdir, "MSGS", "MAIN.NDX"))
    mine = [m for m in base["messages"] if m["subject"].upper() == SUBJECT.upper()]
    if len(mine) != 1 or mine[0]["from"] != NAME or mine[0]["attached"] != 1:
        failures.append("the message with the attachment: %r" % [(m["number"], m["from"], m["attached"]) for m in mine])
        return
    directory = os.path.join(sysdir, "FILES", "ATTACH", "%d.0" % mine[0]["number"])
    files = os.listdir(directory) if os.path.isdir(directory) else None
    if files != [ATTACHED[0]] or not same_file(os.path.join(directory, ATTACHED[0]),
                                               os.path.join(os.path.dirname(sysdir), "up", ATTACHED[0])):
        failures.append("attachment directory %s holds %r" % (directory, files))
    batch = os.path.join(sysdir, "NODE1", "BATCH")
    if os.listdir(batch):
        failures.append("batch directory not emptied: %r" % os.listdir(batch))


def main(argv):
    binary, init, work = argv[1], argv[2], argv[3]
    sysop = os.path.join(os.path.dirname(init), "varnelle-sysop")
    os.makedirs(work, exist_ok=True)
    sysdir = os.path.join(work, "sys")
    port = free_ports(1)[0]
    run = Run()
    with run:
        node = run.start_demo(init, binary, sysdir, port, pids=os.path.join(work, "pids"))
        c = node.dial_telnet(port, os.path.join(work, "caller.log"))
        call(c, sysdir, work, run.failures)
        node.ended(run.failures)
        subprocess.run([sysop, "--node", os.path.join(sysdir, "NODE1"), "users", "set", NAME, "security", "20"],
                       check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, VARN_DRIVE_C=sysdir))
        node = run.start_node(binary, os.path.join(sysdir, "NODE1"), sysdir, "telnet:127.0.0.1:%d" % port,
                              path=[os.path.join(sysdir, "BIN")], pids=os.path.join(work, "pids"))
        c = node.dial_telnet(port, os.path.join(work, "caller2.log"))
        call_again(c, sysdir, work, run.failures)
        node.ended(run.failures)
        check_books(sysdir, work, run.failures)
    return run.report("Ymodem batch and Xmodem single downloads and uploads, a message's attachment by Zmodem and a "
                      "Zmodem bidirectional transfer through varnelle-init's protocol entries; file base, message "
                      "base, user record and callers log agree")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
