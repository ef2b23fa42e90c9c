"""Message maintenance over telnet: two callers and the SysOp on three nodes
of one system.

    python3 maintenance_callers.py VARNELLE_BINARY WORK_DIR

Alice (node 1) writes Bob a private message asking for a return receipt,
and a public one. Bob (node 2) lists his unreceived mail with Y, reads the
private message (which sends Alice her receipt), forwards it to Carol and
kills it at the end-of-message prompt, recovers it with 3, and may not kill
the receipt, which is not his. Alice finds the receipt with the mail scan
and reads it. The SysOp (node 3) moves the public message into the second
conference and sees it there in the mail scan table. After every step the
message file and index of both conferences are decoded from disk by
message_base.py, which knows only the record layout, and must hold exactly
what the callers were told. Every node started is killed on the way out.
"""
import os
import re
import subprocess
import sys

from message_base import read_base
from varn_e2e import (PRESS_ANY_KEY, PROMPT, System, TelnetCaller, parallel, register, run_scenario,
                      write_conference)

ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")
ALICE, BOB, CAROL, SYSOP = "ALICE ARCHER", "BOB BAKER", "CAROL COOK", "SAM SYSOP"
CONF_RECORD = 2717
SCAN = "Scan for New Mail in Selected Conferences"


def plain(text):
    return ANSI.sub("", text).replace("\x0c", "")


def step(c, expect, answer):
    before = c.expect(expect)
    if answer is not None:
        c.send(answer)
    return before


def write_conferences(system):
    """Conference 0 "Main Board" (DATA/MAIN) and 1 "Second" (DATA/SECOND)."""
    path = system.path("DATA/CONF.DAT")
    write_conference(path, "Main Board", system.path("DATA/MAIN"))
    write_conference(path + ".1", "Second", system.path("DATA/SECOND"))
    with open(path, "ab") as f, open(path + ".1", "rb") as g:
        f.write(g.read())
    os.remove(path + ".1")


def new_caller(c, name):
    """A new caller registers on the caller's node with a page length of 0
    (no More pauses) and the line editor."""
    register(c, name, "pw%d" % c.node, node=c.node, editor="", page_length="0", protocol="")


def logon_end(c):
    """The logon's last screens: the mail scan (answered No), the pauses and
    the birth date the SysOp's new record has not got yet."""
    while True:
        i, _ = c.expect_first([SCAN, PRESS_ANY_KEY, "Birth Date (MM/DD/YY)", PROMPT])
        if i == 0:
            c.send("N\r")
        elif i == 1:
            c.send(" ")
        elif i == 2:
            c.send("010290\r")
        else:
            return


def write_message(c, to, subject, private, receipt, line, number):
    c.send("E\r")
    step(c, "To, (S)ysOp", to.lower() + "\r")
    step(c, "    Subject", subject.lower() + "\r")
    step(c, "(U)nprotected", ("R" if private else "U") + "\r")
    step(c, "Return Receipt when Message is Read", ("Y" if receipt else "N") + "\r")
    step(c, "  1: ", line + "\r")
    step(c, "  2: ", "\r")
    step(c, "Message Editing Command", "S\r")
    step(c, "Saving Message: Main Board # %d" % number, None)
    c.back_to_prompt()


class Checker:
    """The bases on disk against what they must hold after each step."""

    def __init__(self, system, failures):
        self.system, self.failures = system, failures

    def base(self, name):
        return read_base(self.system.path("DATA/%s.DAT" % name), self.system.path("DATA/%s.NDX" % name))

    def expect(self, what, name, number, **fields):
        base = self.base(name)
        m = base["messages"].get(number)
        if m is None:
            self.failures.append("%s: no message %d in %s" % (what, number, name))
            return None
        for key, value in fields.items():
            if m[key] != value:
                self.failures.append("%s: %s # %d %s is %r, not %r" % (what, name, number, key, m[key], value))
        # The index record always agrees with its header.
        x = m["index"]
        if x != {"header": m["record"], "to": m["to"], "from": m["frm"], "private": m["private"],
                 "active": m["active"], "subject": m["subject"]}:
            self.failures.append("%s: %s # %d index record %r does not match its header" % (what, name, number, x))
        return m

    def high(self, what, name, high):
        base = self.base(name)
        if (base["low"], base["high"]) != (1, high) or base["nextFree"] * 150 != base["size"]:
            self.failures.append("%s: %s holds low %d high %d, next free %d in %d bytes" % (
                what, name, base["low"], base["high"], base["nextFree"], base["size"]))
        if base["ndxSize"] != high * 84:
            self.failures.append("%s: %s index is %d bytes for %d messages" % (what, name, base["ndxSize"], high))


def alice_writes(a, check):
    write_message(a, BOB, "For your eyes", True, True, "the secret plan", 1)
    write_message(a, BOB, "Party", False, False, "everybody is welcome", 2)
    check.high("Alice wrote", "MAIN", 2)
    check.expect("Alice wrote", "MAIN", 1, to=BOB, frm=ALICE, subject="FOR YOUR EYES", private=1, receipt=1,
                 active=1, rcvdDate="", lines=["the secret plan"])
    check.expect("Alice wrote", "MAIN", 2, to=BOB, frm=ALICE, subject="PARTY", private=0, receipt=0, active=1)


def bob_maintains(b, check, failures):
    # Y with Y: the unreceived mail of this conference at once.
    shown = plain(b.command("Y Y"))
    if "Messages To You in Main Board Conference that are Unread:\r\n1 2 \r\n" not in shown:
        failures.append("Bob's unreceived list: %r" % shown[-300:])

    # Read message 1: received, and Alice's receipt is appended.
    b.send("R\r")
    step(b, "Message Read Command, (Enter)=quit", "1\r")
    shown = plain(b.expect("End of Message Command"))
    if "(F)orward Msg" not in shown or "(K)ill" not in shown:
        failures.append("Bob's end-of-message menu: %r" % shown[-200:])
    check.high("Bob read message 1", "MAIN", 3)
    m1 = check.expect("Bob read message 1", "MAIN", 1, active=1)
    if m1 and not re.fullmatch(r"\d\d/\d\d/\d\d", m1["rcvdDate"]):
        failures.append("message 1 not marked received: %r" % m1["rcvdDate"])
    check.expect("the receipt", "MAIN", 3, to=ALICE, frm="VARNELLE", subject="RETURN RECEIPT", private=1,
                 active=1, referTo=1, receipt=0, lines=["BOB BAKER Received Your Message, # 1!"])

    # Forward it to Carol: a copy with its own number, not yet received.
    b.send("F\r")
    step(b, "Forward Message to Who, (Enter)=abort", CAROL.lower() + "\r")
    step(b, "Message Forwarded As # 4", None)
    check.high("forwarded", "MAIN", 4)
    check.expect("forwarded", "MAIN", 4, to=CAROL, frm=ALICE, subject="FOR YOUR EYES", private=1, receipt=1,
                 active=1, rcvdDate="", rcvdTime="", date=m1["date"] if m1 else "", lines=["the secret plan"])
    check.expect("forwarded", "MAIN", 1, to=BOB)

    # The same message is offered again: kill it.
    step(b, "End of Message Command", "K\r")
    step(b, "Message Killed: Main Board # 1 ...", None)
    check.expect("killed", "MAIN", 1, active=0)
    step(b, "Message Read Command, (Enter)=quit", "\r")
    b.back_to_prompt()

    # Recover it with 3 and its number.
    shown = plain(b.command("3 1"))
    if "Message Recovered: Main Board # 1 ..." not in shown:
        failures.append("Bob's recover: %r" % shown[-200:])
    check.expect("recovered", "MAIN", 1, active=1)

    # The receipt is Alice's: Bob may not kill it.
    shown = plain(b.command("K 3"))
    if "You Cannot Kill that Message!" not in shown:
        failures.append("Bob killed the receipt: %r" % shown[-200:])
    check.expect("Bob's refused kill", "MAIN", 3, active=1)
    check.high("Bob done", "MAIN", 4)


def alice_gets_receipt(a, check, failures):
    shown = plain(a.command("Y Y"))
    if "Messages To You in Main Board Conference that are Unread:\r\n3 \r\n" not in shown:
        failures.append("Alice's unreceived list: %r" % shown[-300:])
    a.send("R\r")
    step(a, "Message Read Command, (Enter)=quit", "3\r")
    shown = plain(a.expect("End of Message Command"))
    if "BOB BAKER Received Your Message, # 1!" not in shown or "RETURN RECEIPT" not in shown:
        failures.append("Alice's receipt: %r" % shown[-400:])
    a.send("\r")
    step(a, "Message Read Command, (Enter)=quit", "\r")
    a.back_to_prompt()
    m3 = check.expect("Alice read her receipt", "MAIN", 3)
    if m3 and not m3["rcvdDate"]:
        failures.append("the receipt not marked received")
    check.high("Alice read her receipt", "MAIN", 4)  # a receipt asks for none


def sysop_moves(c, check, failures):
    c.expect("(Node %d)." % c.node)
    step(c, "Terminal Type", "N\r")
    step(c, "full name (first and last)", SYSOP.lower() + "\r")
    step(c, "Enter Password (No Echo)", "sam\r")
    logon_end(c)
    c.send("R\r")
    step(c, "Message Read Command, (Enter)=quit", "2\r")
    shown = plain(c.expect("End of Message Command"))
    if "(M)ove" not in shown:
        failures.append("the SysOp's end-of-message menu: %r" % shown[-200:])
    c.send("M\r")
    step(c, "Move Message to Which Conference, (Enter)=abort", "1\r")
    step(c, "Message Moved to Second As # 1", None)
    step(c, "End of Message Command", "\r")
    step(c, "Message Read Command, (Enter)=quit", "\r")
    c.back_to_prompt()
    src = check.expect("moved", "MAIN", 2, active=1, subject="PARTY")
    check.high("moved", "SECOND", 1)
    if src:
        check.expect("moved", "SECOND", 1, to=BOB, frm=ALICE, subject="PARTY", private=0, active=1,
                     date=src["date"], time=src["time"], lines=["everybody is welcome"])
    # The mail scan over every conference: past message 2 (read), the
    # receipt and the forwarded copy, both private, count for the SysOp; the
    # moved message waits in Second.
    shown = plain(c.command("Y N N"))
    if not re.search(r"Main Board {31}2 {8}0\r\nSecond {35}1 {8}0\r\n", shown):
        failures.append("the SysOp's mail scan table: %r" % shown[-400:])
    if "Main Board (0)" not in shown:
        failures.append("the SysOp did not come back to Main Board")


def scenario(system, failures):
    write_conferences(system)
    system.start_all()
    check = Checker(system, failures)
    a = TelnetCaller(1, system.ports[0], os.path.join(system.node_dir(1), "caller.log"))
    b = TelnetCaller(2, system.ports[1], os.path.join(system.node_dir(2), "caller.log"))
    parallel(lambda: new_caller(a, ALICE), lambda: new_caller(b, BOB))
    print("ok: Alice and Bob registered at the same time")

    alice_writes(a, check)
    print("ok: Alice wrote Bob a private message with a receipt asked for, and a public one")
    bob_maintains(b, check, failures)
    print("ok: Bob listed his mail, read, forwarded, killed and recovered; the receipt is not his to kill")
    alice_gets_receipt(a, check, failures)
    print("ok: Alice found her receipt with the mail scan and read it")

    tool = os.path.join(os.path.dirname(system.binary), "tools", "varnelle-sysop")
    subprocess.run([tool, "--node", system.node_dir(3), "users", "add", SYSOP, "--password", "sam",
                    "--security", "110"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([tool, "--node", system.node_dir(3), "users", "set", SYSOP, "conferences", "0,1"], check=True,
                   stdout=subprocess.DEVNULL)
    s = TelnetCaller(3, system.ports[2], os.path.join(system.node_dir(3), "caller.log"))
    sysop_moves(s, check, failures)
    print("ok: the SysOp moved the public message into Second")

    for c in (a, b, s):
        c.send("G\r")
    for c in (a, b, s):
        c.wait_closed()
    for n in (1, 2, 3):
        code = system.wait_exit(n)
        if code != 0:
            failures.append("node %d ended with exit code %d" % (n, code))
    check.high("at the end", "MAIN", 4)
    check.high("at the end", "SECOND", 1)
    if not failures:
        print("ok: both bases on disk agree with every step")


def main():
    binary, root = sys.argv[1], sys.argv[2]
    # Recipients checked (21); private and killed messages of others, the
    # SysOp's reading functions and killing any message from 100 (86, 69,
    # 70, 71); receipts and forwarding for callers (136, 137); new callers
    # join and scan conferences 0 and 1 (56).
    return run_scenario(lambda: System(binary, root, 3, {21: "1", 86: "100", 69: "100", 70: "100", 71: "100",
                                                         136: "10", 137: "10", 56: "XX" + " " * 198}),
                        scenario)


if __name__ == "__main__":
    sys.exit(main())
