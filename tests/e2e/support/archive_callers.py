"""A caller of a varnelle-init system uses the compressed-file viewer and the
capture file over telnet, with the real archivers on the node's side and rz
on the caller's:
  1. VI STARTER (the demo ZIP): test, list, view a text member, extract two
     members (a path and a wildcard refused), recompress them as EXTRACT.ZIP
     and download it with Zmodem;
  2. VI DOSKIT (the demo ARJ): test and list;
  3. a damaged ZIP and a damaged ARJ test as damaged;
  4. a ZIP whose members are named with "..", an absolute path and shell
     characters: nothing of it is written outside the scratch directory;
  5. R C 1+ captures the message to disk, D compresses and downloads it.

    python3 archive_callers.py VARNELLE_BINARY VARNELLE_INIT WORK_DIR
"""
import os
import sys
import zipfile

from varn_e2e import RECEIVE, Failure, Run, file_record, free_ports, index_entry, received, register, transfer


def catalogue(sysdir, name, folder, directory, description):
    """Appends a record for FILES/folder/name to the file base and its index
    entry to an index file of its own letter."""
    dat = os.path.join(sysdir, "DATA", "FILES.DAT")
    number = os.path.getsize(dat) // 338
    size = os.path.getsize(os.path.join(sysdir, "FILES", folder, name))
    with open(dat, "ab") as f:
        f.write(file_record(name, size, "C:\\FILES\\%s\\%s" % (folder, name), directory, description))
    with open(os.path.join(sysdir, "DATA", "FILES." + name[0]), "ab") as f:
        f.write(index_entry(name, directory, number))


def make_bad_archives(sysdir, work):
    general = os.path.join(sysdir, "FILES", "GENERAL")
    # A ZIP cut short and an ARJ with its header overwritten.
    good = os.path.join(general, "STARTER.ZIP")
    with open(good, "rb") as f:
        data = f.read()
    with open(os.path.join(general, "QBAD.ZIP"), "wb") as f:
        f.write(data[:len(data) // 2])
    arj = os.path.join(sysdir, "FILES", "RETRO", "DOSKIT.ARJ")
    with open(arj, "rb") as f:
        data = bytearray(f.read())
    data[40:80] = b"X" * 40
    with open(os.path.join(general, "QBAD.ARJ"), "wb") as f:
        f.write(bytes(data))
    # Members that would reach outside the directory they are unpacked in.
    evil = os.path.join(general, "XEVIL.ZIP")
    outside = os.path.join(work, "ABS.TXT")
    with zipfile.ZipFile(evil, "w") as z:
        z.writestr(zipfile.ZipInfo("../EVIL.TXT"), "climbed out\r\n")
        z.writestr(zipfile.ZipInfo("../../EVIL.TXT"), "climbed out\r\n")
        z.writestr(zipfile.ZipInfo(outside), "absolute\r\n")
        z.writestr(zipfile.ZipInfo("a;touch PWNED;.TXT"), "shell\r\n")
        z.writestr(zipfile.ZipInfo("SUB/INNER.TXT"), "inner text\r\n")
    for name in ("QBAD.ARJ", "QBAD.ZIP"):
        catalogue(sysdir, name, "GENERAL", "GEN", "damaged")
    catalogue(sysdir, "XEVIL.ZIP", "GENERAL", "GEN", "hostile members")
    return outside


def menu(c):
    c.expect("Compressed File: (T)est, (L)ist, (V)iew Text File, (E)xtract, (Enter)=quit")


def view(c, name, shown):
    c.send("VI %s\r" % name)
    c.expect("Using Compressed File: %s" % shown)
    menu(c)


def leave_viewer(c):
    c.send("\r")
    c.back_to_prompt()


def test_archive(c, failures, what, damaged):
    c.send("T\r")
    i, _ = c.expect_first(["Compressed File Contains No Errors.", "Compressed File Does Contains Errors!"])
    if i != (1 if damaged else 0):
        failures.append("%s tested %s" % (what, "sound" if i == 0 else "damaged"))
    menu(c)


def unpack(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename.upper(): z.read(i) for i in z.infolist()}


def call(c, sysdir, work, failures):
    dl = os.path.join(work, "caller")
    os.makedirs(dl, exist_ok=True)
    register(c)

    # 1. The demo ZIP.
    view(c, "STARTER", "STARTER.ZIP")
    test_archive(c, failures, "STARTER.ZIP", False)
    c.send("L\r")
    listing = c.expect("Compressed File: (T)est")
    for name in ("README.1ST", "RULES.TXT", "BBSLIST.TXT"):
        if name not in listing:
            failures.append("listing lacks %s: %r" % (name, listing[-400:]))
    c.expect("(Enter)=quit")
    c.send("V\r")
    c.expect("Name of Compressed Text File to View, (Enter)=abort")
    c.send("RULES.TXT\r")
    text = c.expect("Compressed File: (T)est")
    if "Be kind to other callers." not in text:
        failures.append("text member not shown: %r" % text[-400:])
    c.expect("(Enter)=quit")
    c.send("V\r")
    c.expect("Name of Compressed Text File to View, (Enter)=abort")
    c.send("NOSUCH.TXT\r")
    c.expect("That Text File Does Not Exist in the Compressed File!")
    menu(c)
    c.send("E\r")
    for name in ("README.1ST", "RULES.TXT", "..\\RULES.TXT", "*.TXT", "RULES.TXT"):
        c.expect("Name of File to Extract from Compressed File, (Enter)=done")
        c.send(name + "\r")
        if name.startswith(("..", "*")):
            c.expect("Invalid Filename, Wildcards not Allowed!")
    c.expect("File Already Extracted!")
    c.expect("Name of File to Extract from Compressed File, (Enter)=done")
    c.send("\r")
    c.expect("Compression Methods Supported: ")
    c.expect("Compression Method Desired for Extracted Files")
    c.send("ZIP\r")
    c.expect("Compressing Extracted Files ... ")
    c.expect("   EXTRACT.ZIP.  ")
    c.expect("Proceed with Download")
    c.send("Y\r")
    transfer(c, RECEIVE, dl, failures, "EXTRACT.ZIP")
    c.expect("Extract File Successfully Transferred.")
    menu(c)
    leave_viewer(c)
    got = received(dl, "EXTRACT.ZIP")
    if not got:
        failures.append("EXTRACT.ZIP did not arrive: %r" % os.listdir(dl))
    else:
        members = unpack(got)
        with open(os.path.join(sysdir, "FILES", "GENERAL", "RULES.TXT"), "rb") as f:
            rules = f.read()
        if sorted(members) != ["README.1ST", "RULES.TXT"] or members["RULES.TXT"] != rules:
            failures.append("EXTRACT.ZIP holds %r" % sorted(members))

    # 3. Damaged archives.
    view(c, "QBAD.ZIP", "QBAD.ZIP")
    test_archive(c, failures, "QBAD.ZIP", True)
    leave_viewer(c)
    view(c, "QBAD.ARJ", "QBAD.ARJ")
    test_archive(c, failures, "QBAD.ARJ", True)
    leave_viewer(c)

    # 4. Hostile members.
    view(c, "XEVIL", "XEVIL.ZIP")
    for name in ("EVIL.TXT", "ABS.TXT", "INNER.TXT"):
        c.send("V\r")
        c.expect("Name of Compressed Text File to View, (Enter)=abort")
        c.send(name + "\r")
        c.expect("Compressed File: (T)est")
        c.expect("(Enter)=quit")
    c.send("E\r")
    c.expect("Name of File to Extract from Compressed File, (Enter)=done")
    c.send("EVIL.TXT\r")
    c.expect("Name of File to Extract from Compressed File, (Enter)=done")
    c.send("\r")
    c.expect_first(["Nothing Extracted ...", "Compression Method Desired for Extracted Files"])
    # Whatever came of it, no download.
    c.send("ZIP\r")
    i, _ = c.expect_first(["Proceed with Download", "Compressed File: (T)est"])
    if i == 0:
        c.send("N\r")
        menu(c)
    leave_viewer(c)

    # 2. The demo ARJ, in the Retro Computing conference.
    c.send("J 2\r")
    c.back_to_prompt()
    view(c, "DOSKIT", "DOSKIT.ARJ")
    test_archive(c, failures, "DOSKIT.ARJ", False)
    c.send("L\r")
    listing = c.expect("Compressed File: (T)est")
    if "MODEMAT.TXT" not in listing or "DOSCMDS.TXT" not in listing:
        failures.append("ARJ listing: %r" % listing[-400:])
    c.expect("(Enter)=quit")
    c.send("V\r")
    c.expect("Name of Compressed Text File to View, (Enter)=abort")
    c.send("MODEMAT.TXT\r")
    text = c.expect("Compressed File: (T)est")
    if "ATDT number" not in text:
        failures.append("ARJ text member not shown: %r" % text[-400:])
    c.expect("(Enter)=quit")
    leave_viewer(c)

    # 5. The capture file.
    c.send("R C 1+\r")
    c.expect("Capturing Messages to Disk")
    c.expect("Message Read Command, (Enter)=quit")
    c.send("D\r")
    c.expect("Compress the Message Capture File")
    c.send("Y\r")
    c.expect("Compression Method Desired for Message Capture File")
    c.send("ZIP\r")
    c.expect("Compressing Message Capture File ... ")
    transfer(c, RECEIVE, dl, failures, "MESSAGES.ZIP")
    c.expect("Message Capture File Successfully Transferred.")
    c.expect("Capture File Deleted, No Longer Capturing Messages to Disk.")
    c.expect("Message Read Command, (Enter)=quit")
    c.send("\r")
    c.back_to_prompt()
    got = received(dl, "MESSAGES.ZIP")
    if not got:
        failures.append("MESSAGES.ZIP did not arrive: %r" % os.listdir(dl))
    else:
        members = unpack(got)
        text = members.get("MESSAGES.TXT", b"").decode("latin-1")
        if not text.startswith("Message Capture File from ") or "Subj: " not in text:
            failures.append("capture file: %r" % text[:400])
    c.send("G\r")


def main(argv):
    binary, init, work = argv[1], argv[2], argv[3]
    os.makedirs(work, exist_ok=True)
    sysdir = os.path.join(work, "sys")
    port = free_ports(1)[0]
    run = Run()
    with run:
        node = run.start_demo(init, binary, sysdir, port)
        for archive in ("FILES/GENERAL/STARTER.ZIP", "FILES/RETRO/DOSKIT.ARJ"):
            if not os.path.exists(os.path.join(sysdir, archive)):
                raise Failure("varnelle-init made no %s" % archive)
        outside = make_bad_archives(sysdir, work)
        c = node.dial_telnet(port, os.path.join(work, "caller.log"))
        call(c, sysdir, work, run.failures)
        node.ended(run.failures)
        # Nothing of the hostile archive outside the scratch directory.
        for path in (os.path.join(sysdir, "EVIL.TXT"), os.path.join(sysdir, "NODE1", "EVIL.TXT"), outside,
                     os.path.join(work, "EVIL.TXT"), os.path.join(sysdir, "NODE1", "PWNED"),
                     os.path.join(sysdir, "NODE1", "SCRATCH", "PWNED")):
            if os.path.exists(path):
                run.failures.append("written outside the scratch directory: %s" % path)
        scratch = os.path.join(sysdir, "NODE1", "SCRATCH")
        if os.path.isdir(scratch) and os.listdir(scratch):
            run.failures.append("scratch directory not emptied: %r" % os.listdir(scratch))
    return run.report("ZIP and ARJ tested, listed, viewed; two members extracted and EXTRACT.ZIP downloaded; "
                      "damaged and hostile archives handled; the capture file compressed and downloaded")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
