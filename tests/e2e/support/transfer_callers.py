"""Callers who download and upload with the real lrzsz programs on their
side of the line, once over the telnet virtual modem and once over a serial
line (a pty pair with a Hayes modem played on the far side).

    python3 transfer_callers.py VARNELLE_BINARY WORK_DIR telnet|pty

The node's protocol file names varnelle-xfer (found beside the node program).
A new caller registers with Zmodem as the default protocol, then:
  1. downloads ONE.BIN alone (`rz` on the caller's side);
  2. downloads TWO.BIN and THREE.BIN in one batch;
  3. uploads NEW.BIN with `sz` into the batch directory, without naming it
     first, and describes it afterwards;
  4. downloads ONE.BIN again and aborts the transfer with Ctrl-X;
  5. logs off.
The received files must be the node's files byte for byte, the uploaded one
must be in the upload directory, and the file base, the caller's record and
the callers log must show exactly the three downloads, the one upload and
the aborted transfer (which books nothing).
"""
import os
import struct
import sys
import time
import tty

from varn_e2e import (DEFAULTS, NEW_CALLER as NAME, PATHS, RECEIVE, TEXT_LINES,
                      PtyLine, Run, callers_log_texts, file_base, file_record, free_ports, index_entry, received,
                      records, register, same_file, text, transfer, user_record, write_config, write_limits)


# --- the system ------------------------------------------------------------------------------

def conference(path, base):
    c = bytearray(2717)
    c[0:41] = text("Main Board", 41)
    struct.pack_into("<h", c, 47, 2)                  # two file directories
    c[49:90] = text(base, 41)
    c[213:244] = text("C:\\UP", 31)            # the upload path
    struct.pack_into("<h", c, 244, 1)                 # uploads go to directory 1 by default
    struct.pack_into("<h", c, 615, 1)                 # uploads allowed
    for k, (ident, security) in enumerate([("GEN", 10), ("HI", 200)]):
        c[617 + 7 * k:622 + 7 * k] = text(ident, 5)
        struct.pack_into("<h", c, 622 + 7 * k, security)
    with open(path, "wb") as f:
        f.write(c)


def protocol_file(path):
    r = bytearray(109)
    r[0:1] = b"Z"
    r[1:2] = b"M"
    r[2:43] = text("varnelle-xfer receive zmodem", 41)
    r[43:84] = text("varnelle-xfer send zmodem", 41)
    r[84:105] = text("Zmodem", 21)
    struct.pack_into("<hh", r, 105, 1, 1)
    with open(path, "wb") as f:
        f.write(r)


FILES = {"ONE.BIN": 50000, "TWO.BIN": 20000, "THREE.BIN": 3000}


def make_system(root, overrides):
    sysdir = os.path.join(root, "SYS")
    node = os.path.join(root, "NODE1")
    for d in ("DATA", "LOGS", "FILES", "UP"):
        os.makedirs(os.path.join(sysdir, d), exist_ok=True)
    data = lambda rel: os.path.join(sysdir, rel)
    values = {62: "1", 78: "1", 87: "2", 12: "0", 74: "38400", 93: "1", 85: "900", 20: "60",
              32: data("DATA/CONF.DAT"), 38: data("DATA/LIMITS.DAT"), 81: "0", 67: "0", 80: "10", 65: "10",
              40: data("DATA/PROTOCOL.DAT"), 30: data("DATA/FILES"), 60: data("DATA/NOMETHODS")}
    values.update(overrides)
    for line in TEXT_LINES | set(PATHS):
        if line in values or line in DEFAULTS or line in (27, 28, 55):
            continue
        values[line] = data(PATHS.get(line, "DATA/F%d" % line))
    write_config(node, values)
    conference(data("DATA/CONF.DAT"), data("DATA/MAIN")[:40])
    write_limits(data("DATA/LIMITS.DAT"))
    protocol_file(data("DATA/PROTOCOL.DAT"))
    with open(data("DATA/FILES.DAT"), "wb") as dat:
        for n, (name, size) in enumerate(FILES.items()):
            with open(data("FILES/" + name), "wb") as f:
                f.write(os.urandom(size))
            dat.write(file_record(name, 0, "C:\\FILES\\" + name, "GEN", "Test file %d" % n))
            with open(data("DATA/FILES." + name[0]), "ab") as idx:
                idx.write(index_entry(name, "GEN", n))
    return sysdir, node


# --- the call ----------------------------------------------------------------------------------

def download(c, words, more_prompt_number, dl, failures, what):
    c.send("D %s\r" % words)
    c.expect("Enter Download Filename # %d" % more_prompt_number)
    c.send("\r")
    transfer(c, RECEIVE, dl, failures, what)
    return c.back_to_prompt()


def call(c, sysdir, node, work, failures):
    dl = os.path.join(work, "caller")
    os.makedirs(dl, exist_ok=True)
    register(c)

    out = download(c, "ONE.BIN", 2, dl, failures, "single download")
    if "Download: ONE.BIN Completed, Using Zmodem" not in out:
        failures.append("single download not reported: %r" % out[-400:])

    out = download(c, "TWO.BIN THREE.BIN", 3, dl, failures, "batch download")
    for name in ("TWO.BIN", "THREE.BIN"):
        if "Download: %s Completed, Using Zmodem" % name not in out:
            failures.append("batch download of %s not reported: %r" % (name, out[-400:]))
    for name in FILES:
        if not same_file(os.path.join(sysdir, "FILES", name), received(dl, name)):
            failures.append("%s did not arrive whole" % name)

    # The upload: nothing named in advance; the description comes afterwards.
    upload = os.path.join(work, "NEW.BIN")
    with open(upload, "wb") as f:
        f.write(os.urandom(30000))
    c.send("U\r")
    c.expect("Enter Upload Filename, (Enter)=no more")
    c.send("\r")
    transfer(c, ["sz", "-b", "-q", "NEW.BIN"], work, failures, "upload")
    out = c.expect("1: ")
    if "NEW.BIN: Testing ... Checking ... Ok." not in out:
        failures.append("upload not processed as expected: %r" % out[-400:])
    c.send("Fresh upload from the tests\r")
    c.expect("2: ")
    c.send("\r")
    c.expect("Place This File in Which Directory, (L)ist")
    c.send("1\r")
    c.back_to_prompt()
    if not same_file(os.path.join(sysdir, "UP", "NEW.BIN"), upload):
        failures.append("the uploaded file is missing or differs from what was sent")

    # An aborted download: the caller cancels with Ctrl-X instead of
    # starting rz.
    c.send("D ONE.BIN\r")
    c.expect("Enter Download Filename # 2")
    c.send("\r")
    c.expect("Last Chance!")
    c.send("\r")
    c.expect("Begin Transfer Now, (Ctrl-X) Aborts.")
    time.sleep(1)
    c.write(b"\x18" * 10 + b"\x08" * 10)
    out = c.back_to_prompt()
    if "Download: ONE.BIN Aborted, Using Zmodem" not in out:
        failures.append("abort not reported: %r" % out[-400:])

    c.send("G\r")


def check_books(sysdir, failures, today):
    recs = file_base(os.path.join(sysdir, "DATA", "FILES.DAT"))
    names = [r["name"] for r in recs]
    if names != ["ONE.BIN", "TWO.BIN", "THREE.BIN", "NEW.BIN"]:
        failures.append("file base records %r" % names)
        return
    for r in recs[:3]:
        if r["times"] != 1 or r["last"] != today:
            failures.append("%s: downloaded %d times, last %r (want once, %s)" % (r["name"], r["times"], r["last"],
                                                                                  today))
    want = {"size": 30000, "by": NAME, "location": "C:\\UP\\NEW.BIN", "dir": "GEN", "times": 0,
            "uploaded": today, "description": "Fresh upload from the tests"}
    got = {k: recs[3][k] for k in want}
    got["description"] = got["description"][:45].rstrip()
    if got != want:
        failures.append("the upload's record %r, want %r" % (got, want))
    index = records(os.path.join(sysdir, "DATA", "FILES.N"), 26)
    if [(e[0:13].split(b"\0")[0], e[13:18].split(b"\0")[0], struct.unpack_from("<i", e, 18)[0]) for e in index] != \
            [(b"NEW.BIN", b"GEN", 3)]:
        failures.append("index of N: %r" % index)

    u = user_record(os.path.join(sysdir, "DATA", "USERS.DAT"), NAME)
    total = sum(FILES.values())
    want_today = sum(s // 1024 for s in FILES.values())
    if (u["downloads"], u["uploads"]) != (3, 1) or abs(u["downloadK"] - total / 1024) > 1e-6 or \
            abs(u["uploadK"] - 30000 / 1024) > 1e-6 or u["todayK"] != want_today:
        failures.append("user record: downloads %(downloads)d uploads %(uploads)d downloadK %(downloadK).3f "
                        "uploadK %(uploadK).3f today %(todayK)d" % u)

    log = callers_log_texts(os.path.join(sysdir, "LOGS", "CALLERS1"))
    transfer_lines = [t for t in log if t.startswith(("Download:", "Upload:"))]
    want_lines = ["Download: ONE.BIN Completed, Using Zmodem", "Download: TWO.BIN Completed, Using Zmodem",
                  "Download: THREE.BIN Completed, Using Zmodem", "Upload: NEW.BIN Completed, Using Zmodem",
                  "Download: ONE.BIN Aborted, Using Zmodem"]
    if transfer_lines != want_lines:
        failures.append("callers log transfer lines %r" % transfer_lines)


def main(argv):
    binary, work, mode = argv[1], argv[2], argv[3]
    root = os.path.join(work, mode)
    os.makedirs(root, exist_ok=True)
    pids = os.path.join(work, "pids")
    run = Run()
    with run:
        if mode == "telnet":
            port = free_ports(1)[0]
            sysdir, node_dir = make_system(root, {})
            node = run.start_node(binary, node_dir, sysdir, "telnet:127.0.0.1:%d" % port, pids=pids)
            c = node.dial_telnet(port, os.path.join(root, "caller.log"))
        else:
            master, slave = os.openpty()
            tty.setraw(master)
            sysdir, node_dir = make_system(root, {12: "1", 93: "0"})
            node = run.start_node(binary, node_dir, sysdir, "tty:" + os.ttyname(slave), pids=pids)
            c = PtyLine(master, os.path.join(root, "caller.log"))
            c.dial()
            # The slave stays open here as well: while the node gives the
            # port to the protocol program no one else may hold it, and a
            # pty whose slave is closed by all reads as hung up.
        call(c, sysdir, node_dir, root, run.failures)
        node.ended(run.failures)
        check_books(sysdir, run.failures, time.strftime("%m/%d/%y"))
    return run.report("%s: single and batch download, upload, abort; file base, user record and callers log agree"
                      % mode)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
