"""A message base decoded from its two files, from the record layout alone
(it shares no code with the node that writes them):

  the message file "%s.DAT": 150-byte records; record 0 holds next free
  record, high and low message number (little-endian 32-bit); a message is
  a header record followed by its text records, each line ending in 0x01
  and the text in 0x02;
  the index file "%s.NDX": one 84-byte record per number from the low one
  on: the header's record number, to, from, private, active, subject.

    read_base(dat_path, ndx_path) -> {"nextFree", "high", "low", "size",
        "ndxSize", "messages": {number: message}, "deleted": [numbers]}
"""
import struct

BLOCK = 150
INDEX = 84


def text(record, offset, width):
    return record[offset:offset + width].split(b"\0")[0].decode("latin-1")


def decode_index(r):
    return {"header": struct.unpack_from("<i", r, 0)[0], "to": text(r, 4, 26), "from": text(r, 30, 26),
            "private": r[56], "active": r[57], "subject": text(r, 58, 26)}


def decode_header(h):
    return {"number": struct.unpack_from("<i", h, 0)[0], "frm": text(h, 4, 26), "to": text(h, 30, 26),
            "date": text(h, 56, 9), "time": text(h, 65, 6), "subject": text(h, 71, 26),
            "password": text(h, 97, 21), "active": h[118], "referTo": struct.unpack_from("<i", h, 119)[0],
            "rcvdDate": text(h, 123, 9), "blocks": h[132], "private": h[133], "rcvdTime": text(h, 134, 6),
            "echo": h[140], "receipt": h[141], "permanent": h[142], "attached": h[143],
            "hasReplies": struct.unpack_from("<h", h, 144)[0]}


def decode_text(data):
    end = data.find(b"\x02")
    if end < 0:
        return None
    return data[:end].decode("latin-1").split("\x01")[:-1]


def read_base(dat_path, ndx_path):
    with open(dat_path, "rb") as f:
        dat = f.read()
    with open(ndx_path, "rb") as f:
        ndx = f.read()
    next_free, high, low = struct.unpack_from("<iii", dat, 0)
    messages, deleted = {}, []
    for n in range(low, high + 1) if low > 0 else ():
        x = decode_index(ndx[(n - low) * INDEX:(n - low + 1) * INDEX])
        if x["header"] == 0:
            deleted.append(n)
            continue
        h = decode_header(dat[x["header"] * BLOCK:(x["header"] + 1) * BLOCK])
        start = (x["header"] + 1) * BLOCK
        m = dict(h, record=x["header"], index=x, lines=decode_text(dat[start:start + h["blocks"] * BLOCK]))
        if m["number"] != n:
            raise ValueError("index record %d points at the header of message %d" % (n, m["number"]))
        messages[n] = m
    return {"nextFree": next_free, "high": high, "low": low, "size": len(dat), "ndxSize": len(ndx),
            "messages": messages, "deleted": deleted}
