"""Two callers on two nodes of one system at once, writing and reading
messages through the telnet virtual modem.

    python3 message_callers.py VARNELLE_BINARY WORK_DIR

Both call with the telnet program (TelnetCaller of varn_e2e). Alice calls
node 1 as a plain (Non ANSI) caller and writes Bob a private
message in the line editor, one line of it wrapped by the editor. Bob, on
node 2 at the same time, is a colour ANSI caller who chose the full-screen
editor: he reads the message with R in the to-you mode, which marks it
received, and replies from the end-of-message prompt, quoting two of its
lines with Ctrl-Q and leaving the editor with Esc. Alice then reads both
messages with R. The header lines and the text each of them saw, and the
message file and index decoded record by record, must hold exactly those
two messages. Every node started is killed on the way out; their process
ids are also kept in WORK_DIR/pids for the calling script.
"""
import os
import re
import sys

from varn_e2e import (Failure, System, TelnetCaller, parallel, read_message_base, register,
                      run_scenario)

NODES = 2
ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")

ALICE, BOB = "ALICE ARCHER", "BOB BAKER"
SUBJECT = "LUNCH ON FRIDAY"
# What Alice types: each entry is sent as one line; the third is longer than
# a line and is wrapped by the editor.
ALICE_TYPES = [
    "Hello Bob,",
    "shall we meet at noon?",
    "The place on the corner has a new menu and I would like to try the soup of the day there.",
]
# What Bob types after the quote: a line, then the cursor six places left
# with the terminal's cursor key (Esc [ D) and a word put in there.
REPLY_TYPES = "Noon is fine, see you there." + "\x1b[D" * 6 + "over "
REPLY_LINE = "Noon is fine, see you over there."


def plain(text):
    return ANSI.sub("", text).replace("\x0c", "")


def wrap(line, width=73):
    """The line editor's wrap: when a line reaches `width` characters the
    partial word after its last blank goes on to the next line."""
    out = []
    current = ""
    for ch in line:
        current += ch
        if len(current) == width:
            cut = current.rfind(" ")
            out.append(current[:cut])
            current = current[cut + 1:]
    out.append(current)
    return out


def step(c, expect, answer):
    before = c.expect(expect)
    if answer is not None:
        c.send(answer)
    return before


def new_caller(c, name, terminal, editor):
    register(c, name, "pw%d" % c.node, node=c.node, terminal=terminal, editor=editor, protocol="")


def header_lines(text):
    """The four header lines of the last message shown in `text`."""
    lines = plain(text).split("\r\n")
    found = []
    for i, line in enumerate(lines):
        if line.startswith("Date: ") and i + 3 < len(lines):
            found = lines[i:i + 4]
    return found


def expected_header(h, high, rcvd):
    """The header lines as the reader shows them, built from the stored header."""
    refer = "None" if h["referTo"] == 0 else str(h["referTo"])
    if h["hasReplies"]:
        refer += " (Has Replies)"
    security = "Password" if h["password"] else "Private" if h["private"] else "Public"
    return [
        "Date: %s (%s)%sNumber: %d of %d" % (h["date"], h["time"], " " * (29 - len(h["time"]) - len(h["date"])),
                                             h["number"], high),
        "From: %s%sRefer#: %s" % (h["from"], " " * (32 - len(h["from"])), refer),
        "  To: %s%sRcvd: %s" % (h["to"], " " * (34 - len(h["to"])), rcvd),
        "Subj: %s%sSecurity: %s" % (h["subject"], " " * (30 - len(h["subject"])), security),
    ]


def text_after_header(text):
    """The message text lines shown after the header (and its empty line)."""
    lines = plain(text).split("\r\n")
    at = max(i for i, line in enumerate(lines) if line.startswith("Subj: "))
    body = []
    for line in lines[at + 2:]:
        if line == "":
            break
        body.append(line)
    return body


# --- the message base on disk ------------------------------------------------------------

def read_base(system):
    return read_message_base(system.path("DATA/MAIN.DAT"), system.path("DATA/MAIN.NDX"))


def check_stored(m, number, frm, to, subject, lines, refer, private, replies, received, failures):
    name = "message %d" % number
    want = {"number": number, "from": frm, "to": to, "subject": subject, "lines": lines, "referTo": refer,
            "private": private, "hasReplies": replies, "active": 1, "password": "", "echo": 0, "receipt": 0,
            "permanent": 0, "attached": 0}
    for key, value in want.items():
        if m[key] != value:
            failures.append("%s on disk: %s is %r, not %r" % (name, key, m[key], value))
    if not re.fullmatch(r"\d\d/\d\d/\d\d", m["date"]) or not re.fullmatch(r"\d\d:\d\d", m["time"]):
        failures.append("%s on disk: date %r time %r" % (name, m["date"], m["time"]))
    if received:
        if not re.fullmatch(r"\d\d/\d\d/\d\d", m["rcvdDate"]) or not re.fullmatch(r"\d\d:\d\d", m["rcvdTime"]):
            failures.append("%s on disk: received %r %r" % (name, m["rcvdDate"], m["rcvdTime"]))
    elif m["rcvdDate"] or m["rcvdTime"]:
        failures.append("%s on disk: marked received (%r %r) before its addressee read it" % (
            name, m["rcvdDate"], m["rcvdTime"]))
    if m["index"] != (m["record"], to, frm, private, 1, subject):
        failures.append("%s: index record %r" % (name, m["index"]))
    if m["padding"].strip(b"\0"):
        failures.append("%s: bytes after the end of its text: %r" % (name, m["padding"]))


# --- the calls ------------------------------------------------------------------------

def alice_writes(a):
    a.send("E\r")
    step(a, "To, (S)ysOp", BOB.lower() + "\r")
    step(a, "    Subject", SUBJECT.lower() + "\r")
    step(a, "(U)nprotected", "R\r")
    step(a, "Return Receipt when Message is Read", "\r")
    step(a, "(150 lines/72 chars per line).", None)
    stored = []
    n = 1
    for typed in ALICE_TYPES:
        step(a, "%3d: " % n, typed + "\r")
        parts = wrap(typed)
        stored.extend(parts)
        n += len(parts)
    step(a, "%3d: " % n, "\r")
    shown = step(a, "Message Editing Command", "L\r")
    if "(M)ult Save" not in shown or "(Q)uote" in shown:
        raise Failure("node 1: editing menu of a new message: %r" % plain(shown))
    listing = plain(step(a, "Message Editing Command", "S\r"))
    want = ["    To: %s - Subject: %s" % (BOB, SUBJECT),
            "    (------------------------------------------------------------------------)"]
    want += ["%3d: %s" % (i + 1, t) for i, t in enumerate(stored)]
    got = [line for line in listing.split("\r\n") if line.strip()][1:]  # after the echoed L
    if got[:len(want)] != want:
        raise Failure("node 1: the listing %r, not %r" % (got, want))
    step(a, "Saving Message: Main Board # 1", None)
    a.back_to_prompt()
    return stored


def bob_reads_and_replies(b, system, failures):
    b.send("R\r")
    step(b, "Message Read Command, (Enter)=quit", "Y\r")
    step(b, 'Now In "Messages To You" Mode!', None)
    step(b, "Reading Only Msgs To You", None)
    shown = step(b, "Message Read Command, (Enter)=quit", "S\r")
    shown = b.expect("End of Message Command")
    base = read_base(system)
    first = base["messages"][0]
    if header_lines(shown) != expected_header(first, 1, "No"):
        failures.append("node 2: header of message 1 %r, not %r" % (header_lines(shown),
                                                                  expected_header(first, 1, "No")))
    if text_after_header(shown) != first["lines"]:
        failures.append("node 2: text of message 1 %r" % text_after_header(shown))
    # Reply and forwarding are offered for a private message.
    if "(F)orward Msg" not in plain(shown) or ", (R)eply" not in plain(shown):
        failures.append("node 2: end-of-message menu of a private message: %r" % plain(shown)[-200:])
    # The received mark is on disk while the call goes on.
    if not first["rcvdDate"]:
        failures.append("node 2: message 1 not marked received after Bob read it")
    b.send("R\r")
    step(b, "    Subject", "\r")          # the old subject stays
    step(b, "(U)nprotected", "\r")         # private, as the message answered
    step(b, "Return Receipt when Message is Read", "\r")
    step(b, "(Esc) Done With Message", None)
    b.send("\x11")                         # Ctrl-Q: quote
    quote_list = step(b, "Line to Start Quote, (Enter)=abort", "1\r")
    cleared = quote_list[quote_list.rindex("\x1b[2J") + 4:]
    listed = [line for line in plain(cleared).split("\r\n") if re.match(r"^ *\d+: ", line)]
    want = ["%3d: %s" % (i + 1, t) for i, t in enumerate(first["lines"])]
    if listed != want:
        failures.append("node 2: the quote listing %r, not %r" % (listed, want))
    step(b, "Line to End Quote, (Enter)=quote single line", "2\r")
    step(b, "(Esc) Done With Message", None)
    # The cursor is at the end of the last quoted line: a new line, the text.
    b.send("\r" + REPLY_TYPES)
    b.send("\x1b")                         # a lone Esc: done
    menu = step(b, "Message Editing Command", "S\r")
    if "(Q)uote" not in plain(menu):
        failures.append("node 2: the editing menu of a reply offers no quote: %r" % plain(menu))
    step(b, "Saving Message: Main Board # 2", None)
    # The same message is offered again, its header only.
    again = step(b, "End of Message Command", "\r")
    fresh = read_base(system)["messages"][0]
    want = expected_header(fresh, 2, "%s (%s)" % (fresh["rcvdDate"], fresh["rcvdTime"]))
    after = plain(again).split("\r\n")
    after = after[max(i for i, line in enumerate(after) if line.startswith("Subj: ")) + 1:]
    if header_lines(again) != want or after[0] != "" or not after[1].startswith("(Y)es, (N)o"):
        failures.append("node 2: after the reply %r, not the header alone %r" % (plain(again)[-400:], want))
    step(b, "Message Read Command, (Enter)=quit", "\r")
    b.back_to_prompt()
    return [">" + first["lines"][0], ">" + first["lines"][1], REPLY_LINE]


def alice_reads(a, system, failures):
    a.send("R\r")
    step(a, "Message Read Command, (Enter)=quit", "1+\r")
    shown = a.expect("End of Message Command")
    base = read_base(system)
    m1, m2 = base["messages"]
    want = expected_header(m1, 2, "%s (%s)" % (m1["rcvdDate"], m1["rcvdTime"]))
    if header_lines(shown) != want:
        failures.append("node 1: header of message 1 %r, not %r" % (header_lines(shown), want))
    if text_after_header(shown) != m1["lines"]:
        failures.append("node 1: text of message 1 %r" % text_after_header(shown))
    a.send("\r")
    shown = a.expect("End of Message Command")
    want = expected_header(m2, 2, "No")
    if header_lines(shown) != want:
        failures.append("node 1: header of message 2 %r, not %r" % (header_lines(shown), want))
    if text_after_header(shown) != m2["lines"]:
        failures.append("node 1: text of message 2 %r" % text_after_header(shown))
    a.send("\r")
    step(a, "Message Read Command, (Enter)=quit", "\r")
    a.back_to_prompt()


def scenario(system, failures):
    system.start_all()
    a = TelnetCaller(1, system.ports[0], os.path.join(system.node_dir(1), "caller.log"))
    b = TelnetCaller(2, system.ports[1], os.path.join(system.node_dir(2), "caller.log"))
    parallel(lambda: new_caller(a, ALICE, "N", ""), lambda: new_caller(b, BOB, "C", "Y"))
    print("ok: Alice (Non ANSI) and Bob (Color ANSI, full-screen editor) registered at the same time")

    alice_lines = alice_writes(a)
    print("ok: Alice wrote message 1 to Bob in the line editor, a long line wrapped")
    base = read_base(system)
    if len(base["messages"]) != 1:
        raise Failure("%d messages after Alice saved hers" % len(base["messages"]))
    check_stored(base["messages"][0], 1, ALICE, BOB, SUBJECT, alice_lines, 0, 1, 0, False, failures)

    reply_lines = bob_reads_and_replies(b, system, failures)
    print("ok: Bob read message 1 and replied in the full-screen editor with two lines quoted")

    alice_reads(a, system, failures)
    print("ok: Alice read both messages with R")

    if a.seen("\x1b"):
        failures.append("node 1 sent escape sequences to a Non ANSI caller")

    for c in (a, b):
        c.send("G\r")
    for c in (a, b):
        c.wait_closed()
    for n in (1, 2):
        code = system.wait_exit(n)
        if code != 0:
            failures.append("node %d ended with exit code %d" % (n, code))

    base = read_base(system)
    if len(base["messages"]) != 2 or (base["low"], base["high"]) != (1, 2):
        raise Failure("message base holds %d messages, low %d high %d" % (
            len(base["messages"]), base["low"], base["high"]))
    m1, m2 = base["messages"]
    check_stored(m1, 1, ALICE, BOB, SUBJECT, alice_lines, 0, 1, 1, True, failures)
    check_stored(m2, 2, BOB, ALICE, SUBJECT, reply_lines, 1, 1, 0, True, failures)
    if m1["record"] != 1 or m2["record"] != 2 + m1["blocks"] or base["nextFree"] != m2["record"] + 1 + m2["blocks"]:
        failures.append("records: message 1 at %d, message 2 at %d, next free %d" % (
            m1["record"], m2["record"], base["nextFree"]))
    if base["size"] != base["nextFree"] * 150 or base["ndxSize"] != 2 * 84:
        failures.append("file sizes %d and %d" % (base["size"], base["ndxSize"]))
    if not failures:
        print("ok: the message file and index hold exactly the two messages, both marked received, "
              "the first marked replied to")


def main():
    binary, root = sys.argv[1], sys.argv[2]
    # Recipients checked (21), private messages of others, killed messages
    # and the SysOp's reading functions above every caller (86, 69, 70), a
    # return receipt may be asked for (136).
    return run_scenario(lambda: System(binary, root, NODES, {21: "1", 86: "100", 69: "100", 70: "100", 136: "10"}),
                        scenario)


if __name__ == "__main__":
    sys.exit(main())
