"""VARN.DAT for the end-to-end tests: node 1 with every file under one
directory, security 10 for every command, no events, and the modem strings
ATZ / ATA / ATH0. Lines are given by their number in the file.

    python3 node_config.py DIR [LINE=VALUE ...]
"""
import os
import sys

# The lines that hold text (file names, strings, times); the rest are numbers.
TEXT_LINES = {8, 11, 13, 16, 17, 23, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
              44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 57, 58, 59, 60, 61, 75, 76, 138, 139, 140, 141, 142,
              144}

PATHS = {27: "WORK/HOLD", 28: "WORK/SCRATCH", 30: "DATA/FILES", 34: "LOGS/CALLERS", 35: "DATA/NODECHAT.DAT",
         39: "DATA/NODES.DAT", 41: "DATA/USERS", 55: "WORK/BATCH", 144: "WORK/ATTACH"}

DEFAULTS = {
    1: "500", 6: "0", 10: "0", 12: "1", 13: "", 14: "0", 15: "0", 16: "04:00", 17: "05:00", 25: "08:00",
    26: "22:00", 46: "/bin/sh", 49: "03:00", 50: "Test Board", 51: "SYSOP", 52: "ATZ", 53: "ATA", 54: "ATH0",
    56: "X" + " " * 199, 62: "1", 63: "1", 74: "38400", 76: "0", 78: "2", 84: "300", 87: "5", 89: "1.0",
    90: "300", 93: "0", 95: "0", 139: "TESTBRD", 140: "Springfield, XX", 141: "555-0100", 146: "0",
}


def write(directory, overrides=None):
    for sub in ("DATA", "LOGS", "WORK"):
        os.makedirs(os.path.join(directory, sub), exist_ok=True)
    values = dict(DEFAULTS)
    values.update(overrides or {})
    lines = []
    for n in range(1, 148):
        if n in values:
            lines.append(values[n])
        elif n in PATHS:
            lines.append(os.path.join(directory, PATHS[n]))
        elif n in TEXT_LINES:
            lines.append("%s/DATA/F%d" % (directory, n))
        else:
            lines.append("10")
    with open(os.path.join(directory, "VARN.DAT"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("ascii"))


if __name__ == "__main__":
    extra = {}
    for arg in sys.argv[2:]:
        number, _, value = arg.partition("=")
        extra[int(number)] = value
    write(sys.argv[1], extra)
