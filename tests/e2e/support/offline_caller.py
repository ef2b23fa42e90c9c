"""A caller who takes an offline mail packet and sends replies back.

    python3 offline_caller.py VARNELLE_BINARY WORK_DIR

The system of transfer_callers.py (Zmodem through varnelle-xfer), with a
compression method file for zip and a main conference base of three
messages written here. The caller registers, takes a packet with O D (rz),
and the packet is checked with the reader below: DOOR.ID, CONTROL.DAT,
MESSAGES.DAT block by block, 000.NDX with its MBF singles, NEWFILES.DAT.
Then the caller uploads with O U (sz) a REP that is no archive (refused),
and one with a reply, a DROP control message and two members besides the
message file, one with a path (neither may be unpacked).
The reply must be in the base with the caller as sender, and the caller's
record must hold the pointer the packet raised.
"""
import io
import os
import struct
import sys
import time
import zipfile

from transfer_callers import FILES, make_system
from varn_e2e import (NEW_CALLER as NAME, RECEIVE, Run, file_record, free_ports, index_entry, received, register,
                      text, transfer, user_record)

PACKET = "TESTBRD"


def compression_file(path):
    r = bytearray(224)
    for offset, width, value in [(0, 4, "ZIP"), (4, 51, "unzip -l $FILE$ >$OUT$"),
                                 (55, 51, "zip -j -q $FILE$ $LIST$"),
                                 (106, 51, "unzip -o -j -C -qq -d $DIR$ $FILE$ $LIST$"),
                                 (157, 51, "(unzip -tqq $FILE$ 2>&1||echo BAD)>$OUT$"),
                                 (208, 16, "BAD")]:
        r[offset:offset + width] = text(value, width)
    with open(path, "wb") as f:
        f.write(r)


def message_base(base, messages):
    """The message file and index of the messages (from, to, subject, lines)."""
    dat = bytearray(150)
    ndx = bytearray()
    for number, (frm, to, subject, lines) in enumerate(messages, 1):
        body = b"".join(l.encode() + b"\x01" for l in lines) + b"\x02"
        blocks = (len(body) + 149) // 150
        record = len(dat) // 150
        h = bytearray(150)
        struct.pack_into("<i", h, 0, number)
        h[4:30] = text(frm, 26)
        h[30:56] = text(to, 26)
        h[56:65] = text("12/20/26", 9)
        h[65:71] = text("08:15", 6)
        h[71:97] = text(subject, 26)
        h[118] = 1
        h[132] = blocks
        dat += h + body.ljust(blocks * 150, b"\0")
        i = bytearray(84)
        struct.pack_into("<i", i, 0, record)
        i[4:30] = text(to, 26)
        i[30:56] = text(frm, 26)
        i[57] = 1
        i[58:84] = text(subject, 26)
        ndx += i
    struct.pack_into("<iii", dat, 0, len(dat) // 150, len(messages), 1)
    with open(base + ".DAT", "wb") as f:
        f.write(dat)
    with open(base + ".NDX", "wb") as f:
        f.write(ndx)


def new_file(sysdir):
    """A file uploaded today (the only one newer than a new caller's last
    file check) after the three of the transfer system."""
    today = time.strftime("%m/%d/%y")
    with open(os.path.join(sysdir, "FILES", "NEWS.TXT"), "wb") as f:
        f.write(b"n" * 1234)
    r = bytearray(file_record("NEWS.TXT", 0, "C:\\FILES\\NEWS.TXT", "GEN", "Uploaded today"))
    r[95:104] = text(today, 9)
    with open(os.path.join(sysdir, "DATA", "FILES.DAT"), "ab") as dat:
        dat.write(r)
    e = bytearray(index_entry("NEWS.TXT", "GEN", len(FILES)))
    struct.pack_into("<i", e, 22, int(today[6:8] + today[0:2] + today[3:5]))
    with open(os.path.join(sysdir, "DATA", "FILES.N"), "ab") as idx:
        idx.write(e)


def mbf(b):
    """An MBF single from its four bytes."""
    exponent = b[3]
    if exponent == 0:
        return 0.0
    sign = -1.0 if b[2] & 0x80 else 1.0
    mantissa = ((b[2] & 0x7F) | 0x80) << 16 | b[1] << 8 | b[0]
    return sign * mantissa / float(1 << 24) * 2.0 ** (exponent - 128)


def check_packet(data, failures):
    z = zipfile.ZipFile(io.BytesIO(data))
    names = sorted(z.namelist())
    if names != ["000.NDX", "CONTROL.DAT", "DOOR.ID", "MESSAGES.DAT", "NEWFILES.DAT", "PERSONAL.NDX"]:
        failures.append("packet members %r" % names)
        return
    new = z.read("NEWFILES.DAT").decode().split("\r\n")
    entries = [l for l in new[2:] if l]
    want = ["%-12s%11d %s Uploaded today" % ("NEWS.TXT", 1234, time.strftime("%m/%d/%y"))]
    if not new[0].startswith("New Files on Test Board from ") or new[1] != "" or entries != want:
        failures.append("NEWFILES.DAT %r, want entries %r" % (new, want))
    door = z.read("DOOR.ID").decode()
    if not door.startswith("DOOR = Varnelle\r\n") or "CONTROLNAME = VARNELLE\r\n" not in door:
        failures.append("DOOR.ID %r" % door)
    control = z.read("CONTROL.DAT").decode().split("\r\n")
    if control[6] != NAME or control[4] != "0," + PACKET or control[10:13] != ["0", "0", "Main Board"] or \
            control[-4:] != ["WELCOME", "NEWS", "GOODBYE", ""]:
        failures.append("CONTROL.DAT %r" % control)
    dat = z.read("MESSAGES.DAT")
    if len(dat) % 128:
        failures.append("MESSAGES.DAT of %d bytes" % len(dat))
        return
    headers = []
    at = 128
    while at < len(dat):
        h = dat[at:at + 128]
        count = int(h[116:122].decode().strip())
        headers.append((at // 128 + 1, h))
        at += 128 * count
    if at != len(dat) or len(headers) != 3:
        failures.append("MESSAGES.DAT blocks do not add up (%d messages)" % len(headers))
        return
    first = headers[0][1]
    if first[1:8].decode().strip() != "1" or first[21:46].decode().strip() != "ALL" or \
            first[71:96].decode().strip() != "WELCOME" or first[122] != 0xE1 or struct.unpack_from("<H", first, 123)[0] != 0:
        failures.append("first header %r" % first)
    body = dat[headers[0][0] * 128:headers[0][0] * 128 + 128]
    if not body.startswith(b"Hello there\xe3Second line\xe3"):
        failures.append("first text %r" % body[:40])
    ndx = z.read("000.NDX")
    blocks = [mbf(ndx[i:i + 4]) for i in range(0, len(ndx), 5)]
    if blocks != [float(b) for b, _ in headers]:
        failures.append("000.NDX blocks %r, headers at %r" % (blocks, [b for b, _ in headers]))
    personal = z.read("PERSONAL.NDX")
    if [mbf(personal[i:i + 4]) for i in range(0, len(personal), 5)] != [float(headers[1][0])]:
        failures.append("PERSONAL.NDX %r" % personal)


def field(value, width):
    return value.encode("latin-1")[:width].ljust(width, b" ")


def rep_packet(path):
    def message(conference, to, subject, body, status=b" "):
        body = body.ljust((len(body) + 127) // 128 * 128, b" ")
        h = status + field(str(conference), 7) + b"12-25-2609:00" + field(to, 25) + field("ANYONE", 25) + \
            field(subject, 25) + field("", 12) + field("1", 8) + field(str(1 + len(body) // 128), 6) + \
            b"\xe1\x00\x00   "
        return h + body
    msg = field(PACKET, 128) + message(0, "SYSOP", "RE: WELCOME", b"Thanks for the welcome\xe3Bye\xe3") + \
        message(0, "QMAIL", "DROP", b"")
    with zipfile.ZipFile(path, "w") as z:
        # Members besides the one taken, one of them with a path.
        z.writestr("../../EVIL.TXT", "outside")
        z.writestr(PACKET + ".MSG", msg)
        z.writestr("OTHER.TXT", "other")


def call(c, root, sysdir, failures):
    dl = os.path.join(root, "caller")
    os.makedirs(dl, exist_ok=True)
    register(c)
    c.send("O\r")
    for expect, answer in [("Offline Mail Reading Command", "D\r"), ("Compression Method Desired for QWK Packet", "\r"),
                           ("Max # of Messages per Conference", "\r"), ("Include List of New Files", "\r"),
                           ("Include Only Your Personal Messages", "\r")]:
        c.expect(expect)
        c.send(answer)
    transfer(c, RECEIVE, dl, failures, "QWK packet")
    out = c.back_to_prompt()
    if ".QWK Packet Successfully Transferred." not in out:
        failures.append("packet not reported sent: %r" % out[-400:])
    got = received(dl, PACKET + ".QWK")
    if not got:
        failures.append("no packet arrived: %r" % os.listdir(dl))
        return
    with open(got, "rb") as f:
        check_packet(f.read(), failures)

    # A reply packet that is no archive at all is refused as such.
    with open(os.path.join(root, PACKET + ".REP"), "wb") as f:
        f.write(os.urandom(3000))
    upload_rep(c, root, failures)
    out = c.back_to_prompt()
    if "REP File Contains Errors or is in Wrong Compression Format!" not in out:
        failures.append("a damaged packet not refused: %r" % out[-400:])

    rep_packet(os.path.join(root, PACKET + ".REP"))
    upload_rep(c, root, failures)
    out = c.back_to_prompt()
    if "Message # 4 Left in Main Board Conference." not in out:
        failures.append("reply not reported imported: %r" % out[-400:])
    for dirpath, _, files in os.walk(root):
        if "EVIL.TXT" in files or "OTHER.TXT" in files:
            failures.append("a member besides the message file was unpacked into %s" % dirpath)
    c.send("G\r")


def upload_rep(c, root, failures):
    c.send("O\r")
    c.expect("Offline Mail Reading Command")
    c.send("U\r")
    transfer(c, ["sz", "-b", "-q", PACKET + ".REP"], root, failures, "REP packet", "Last Chance!  Start Transfer")
    for expect, answer in [("Set Last Read Pointers at End of Imported Messages", "\r"),
                           ("What Compression Method is the REP Packet", "\r")]:
        c.expect(expect)
        c.send(answer)


def check_base(sysdir, failures):
    base = os.path.join(sysdir, "DATA", "MAIN")[:40]
    dat = open(base + ".DAT", "rb").read()
    next_free, high, low = struct.unpack_from("<iii", dat, 0)
    if high != 4:
        failures.append("high message %d, want 4" % high)
        return
    ndx = open(base + ".NDX", "rb").read()
    record = struct.unpack_from("<i", ndx, (4 - low) * 84)[0]
    h = dat[record * 150:record * 150 + 150]
    got = (h[4:30].split(b"\0")[0].decode(), h[30:56].split(b"\0")[0].decode(), h[71:97].split(b"\0")[0].decode(),
           h[56:65].split(b"\0")[0].decode(), struct.unpack_from("<i", h, 119)[0])
    if got != (NAME, "SYSOP", "RE: WELCOME", "12/25/26", 1):
        failures.append("imported header %r" % (got,))
    text_bytes = dat[record * 150 + 150:record * 150 + 150 + 150 * h[132]]
    if not text_bytes.startswith(b"Thanks for the welcome\x01Bye\x01\x02"):
        failures.append("imported text %r" % text_bytes[:40])
    first = dat[150:300]
    if struct.unpack_from("<h", first, 144)[0] != 1:
        failures.append("message 1 not marked as replied to")
    last_read = struct.unpack_from("<i", user_record(os.path.join(sysdir, "DATA", "USERS.DAT"), NAME)["raw"], 163)[0]
    if last_read != 3:
        failures.append("last read pointer of conference 0: %d, want 3" % last_read)


def main(argv):
    binary, work = argv[1], argv[2]
    root = os.path.join(work, "offline")
    os.makedirs(root, exist_ok=True)
    run = Run()
    with run:
        port = free_ports(1)[0]
        sysdir, node_dir = make_system(root, {60: os.path.join(root, "SYS", "DATA", "COMPRESS.DAT"), 139: PACKET})
        compression_file(os.path.join(sysdir, "DATA", "COMPRESS.DAT"))
        new_file(sysdir)
        # The conference names its base by the first 40 characters of the path.
        message_base(os.path.join(sysdir, "DATA", "MAIN")[:40],
                     [("SYSOP", "ALL", "WELCOME", ["Hello there", "Second line"]),
                      ("SYSOP", NAME, "FOR YOU", ["Personal"]),
                      ("SYSOP", "ALL", "LAST", ["x" * 200])])
        node = run.start_node(binary, node_dir, sysdir, "telnet:127.0.0.1:%d" % port,
                              pids=os.path.join(work, "pids"))
        c = node.dial_telnet(port, os.path.join(root, "caller.log"))
        call(c, root, sysdir, run.failures)
        node.ended(run.failures)
        check_base(sysdir, run.failures)
    return run.report("a QWK packet taken with rz reads back with an independent reader; a REP sent with sz is "
                      "imported")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
