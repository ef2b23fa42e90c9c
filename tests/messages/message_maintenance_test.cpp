// Message maintenance, the mail scan and return receipts: each operation's
// rights, what it shows and logs, and what it leaves in both files (the
// header in the message file and the record in the index), read back from
// disk through a base of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "messages/conference_join.h"
#include "messages/mail_scan.h"
#include "messages/message_base.h"
#include "messages/message_base_fixture.h"
#include "messages/message_maintenance.h"
#include "messages/message_reader.h"
#include "messages/message_text.h"
#include "messages/return_receipt.h"
#include "support/system_fixture.h"
#include "support/user_fixture.h"

using namespace varn;
using sysfix::Board;
namespace fs = std::filesystem;

namespace {

// Fills only the names, subject, date, time and text; the rest keeps FixtureMessage's defaults. A
// test sets the flag it is about on the returned value before passing it to base(). The edit cases
// type dates and times that differ from the two fixed here, so a change shows up.
FixtureMessage message(const std::string& from, const std::string& to, const std::string& subject,
                       std::vector<std::string> lines = {"Text"}) {
    FixtureMessage m;
    m.header.from = from;
    m.header.to = to;
    m.header.subject = subject;
    m.header.date = "12/23/26";
    m.header.time = "10:00";
    m.lines = std::move(lines);
    return m;
}

// Two lines of text, so a copy that dropped or joined lines would differ from its original. The
// mail scan also uses it as mail that an ordinary caller must not see counted.
FixtureMessage privateMessage(const std::string& from, const std::string& to, const std::string& subject) {
    FixtureMessage m = message(from, to, subject, {"First line", "Second line"});
    m.header.isPrivate = 1;
    return m;
}

// What a base holds for one number, as another node would read it.
struct OnDisk {
    // Also what a base that cannot be opened reports, with the other members left at their
    // defaults. The tests therefore assert Loaded before they compare a header field by field.
    MessageLookup lookup = MessageLookup::Missing;
    IndexRecord index;
    MessageHeader header;
    std::vector<std::string> lines;
    MessageFileHeader counters;
};

// A board with two conferences, and the steps the tests share: base() writes the messages,
// atMessage() picks the current one where a command takes no number, run() feeds the command, and
// onDisk() reads the outcome from the files. A new test should keep that order, since base()
// closes and reopens the session's message base.
struct MaintBoard : Board {
    MaintBoard() {
        writeConference(0, "MAIN BOARD");
        writeConference(1, "SECOND");
        s.user.record.expertMode = 1;
        // All three rights sit at 100, and the tests use callers at 20 and at 100. Level 100
        // itself is enough, so a test at 100 checks the boundary as well as the right.
        s.cfg.securityKillAny = 100;
        s.cfg.securityMessageSysop = 100;
        s.cfg.securityReadPrivate = 100;
        s.cfg.attachDir = path("ATTACH");
        // Must run before any command: one test calls the kill through s.reader.hooks, and the
        // receipt test goes only through readMessages, so neither names the code installed here.
        installMessageMaintenance(s);
        installReturnReceipt(s);
    }
    std::string basePath(int n) { return path("MSGS/CONF" + std::to_string(n)); }
    void base(const std::vector<FixtureMessage>& messages, int n = 0) {
        // The session lets go of the old files before they are removed; otherwise it could keep
        // working on the deleted ones while onDisk() opens the new ones. Whatever n is, the
        // session ends up in conference 0 again.
        closeMessageBase(s);
        fs::remove(basePath(n) + ".DAT");
        fs::remove(basePath(n) + ".NDX");
        ASSERT_TRUE(writeMessageBase(basePath(n), messages, clock));
        ASSERT_TRUE(openConference(s, 0));
        waitForMessageBase(s);
    }
    // Sets the answer as the dispatcher leaves it, types the keys, runs the
    // routine; returns what the caller was sent.
    std::string run(const std::string& answer, const std::string& keys, const std::function<void()>& routine) {
        InputState& in = s.input;
        in.inputAnswer = answer;
        in.answerWordCount = 0;
        for (std::size_t at = 0; at < answer.size();) {
            // The last word has no space after it, so find gives npos and min cuts it to the
            // answer's length. For "K 2" the first pass takes 0 to 1 and moves to 2; the second
            // takes 2 to 3 and moves to 4, which ends the loop with two words. An empty answer
            // leaves the count at 0.
            const std::size_t end = std::min(answer.find(' ', at), answer.size());
            in.answerWords[static_cast<std::size_t>(in.answerWordCount++)] = answer.substr(at, end - at);
            at = end + 1;
        }
        type(keys);
        // Drops what opening the conference or an earlier run sent, so the returned text belongs
        // to this routine alone.
        clearSent();
        routine();
        // Holds the number of prompts as well as their effect: a routine that asks one question
        // fewer than the test typed for leaves keys behind and fails here.
        EXPECT_EQ(port->input.size(), 0u) << "keys left over";
        return sent();
    }
    // Message `number` at its current number, read through a base of its own.
    OnDisk onDisk(std::int32_t number, int conference = 0) {
        // A second base on the same path, so a change that reached only the session's memory does
        // not show. It is closed again when this function returns, before the next command runs.
        OpenedMessageBase opened = MessageBase::open(basePath(conference), std::make_unique<PlainRetry>(clock));
        OnDisk d;
        if (!opened.base) return d;
        MessageBase& b = *opened.base;
        b.waitUntilReadable();
        d.counters = b.fileHeader();
        LoadedMessage m = b.loadMessage(number);
        d.lookup = m.lookup;
        d.index = m.index;
        d.header = m.header;
        // A killed message still loads, which the kill test relies on, so its text is read too.
        // For other results there is no header to give the start record and block count the read
        // needs.
        if (m.lookup == MessageLookup::Loaded)
            d.lines = splitTextLines(b.readMessageText(m.index.headerRecord, m.header.textBlocks).bytes);
        return d;
    }
    // The current message, as the reader leaves it before an end-of-message command.
    void atMessage(std::int32_t number) {
        // Loads the message into the session and makes its number current. Forward, move, edit and
        // the reader's kill take their message from here, not from the typed answer.
        ASSERT_EQ(loadMessage(s, number), MessageLookup::Loaded);
        s.messageBase.currentMessageNumber = number;
    }
};

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace

// --- kill and recover ----------------------------------------------------------------

TEST(MessageMaintenance, KillRightsAndTheirEffectOnBothFiles) {
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        bool permanent;
        int security;
        bool killed;
    };
    // The caller is JOHN DOE. The addressee may kill a message unless it is permanent, the sender
    // may kill even a permanent one, and anyone else needs the kill-any level. Mail to ALL does
    // not count as addressed to the caller.
    const Case cases[] = {
        {"sent to the caller", "ALICE", "JOHN DOE", false, 20, true},
        {"sent to the caller, permanent", "ALICE", "JOHN DOE", true, 20, false},
        {"sent by the caller, permanent", "JOHN DOE", "ALICE", true, 20, true},
        {"between others", "ALICE", "BOB", false, 20, false},
        {"between others, by a caller who may kill any", "ALICE", "BOB", true, 100, true},
        {"to everybody", "ALICE", "ALL", false, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaintBoard b;
        FixtureMessage m = message(c.from, c.to, "SUBJECT");
        m.header.permanent = c.permanent ? 1 : 0;
        // The message under test comes second, so a kill that went to the first record, or to
        // both, shows up in message 1.
        b.base({message("X", "ALL", "FIRST"), m});
        b.s.user.record.securityLevel = static_cast<std::int16_t>(c.security);
        const std::string out = b.run("K 2", "", [&] { killCommand(b.s); });
        const OnDisk d = b.onDisk(2);
        ASSERT_EQ(d.lookup, MessageLookup::Loaded);
        EXPECT_EQ(d.header.active, c.killed ? 0 : 1);
        EXPECT_EQ(d.index.active, c.killed ? 0 : 1);
        EXPECT_EQ(b.onDisk(1).header.active, 1);  // only the one asked for
        if (c.killed) {
            EXPECT_TRUE(has(out, "Message Killed: MAIN BOARD # 2 ...")) << out;
            EXPECT_EQ(b.logTexts().back(), "Message Killed: MAIN BOARD # 2");
        } else {
            EXPECT_TRUE(has(out, "You Cannot Kill that Message!")) << out;
        }
    }
}

TEST(MessageMaintenance, KillAskedForOrOutsideTheBaseOrGone) {
    MaintBoard b;
    // The steps below share this base and depend on their order: message 1 is killed in the second
    // step so the third can find it dead, and message 2 stays whole until its index record is
    // blanked.
    b.base({message("JOHN DOE", "ALL", "ONE"), message("JOHN DOE", "ALL", "TWO")});
    // Asked for: Enter changes nothing.
    std::string out = b.run("K", "\r", [&] { killCommand(b.s); });
    EXPECT_TRUE(has(out, "Kill Which Message #, (Enter)=none")) << out;
    EXPECT_EQ(b.onDisk(1).header.active, 1);
    // Asked for and given.
    out = b.run("K", "1\r", [&] { killCommand(b.s); });
    EXPECT_TRUE(has(out, "Message Killed: MAIN BOARD # 1 ...")) << out;
    // Already killed: nothing is said.
    const std::size_t logged = b.logTexts().size();
    out = b.run("K 1", "", [&] { killCommand(b.s); });
    // Looks for the bare word, which rules out the prompt, the confirmation and the refusal at
    // once. The log count then shows that the silence holds for the log too.
    EXPECT_FALSE(has(out, "Kill")) << out;
    EXPECT_EQ(b.logTexts().size(), logged);
    // Outside the base: a newline alone.
    EXPECT_EQ(b.run("K 9", "", [&] { killCommand(b.s); }), "\r\n");
    // An index record that points at no header.
    IndexRecord empty;
    // Number 2 stays within the base's range but leads to no header, so the caller gets a message
    // here, unlike number 9 above, which lies past the end.
    ASSERT_TRUE(b.s.messageBase.base->writeIndexRecord(2, empty));
    out = b.run("K 2", "", [&] { killCommand(b.s); });
    EXPECT_TRUE(has(out, "Sorry, that Message has already been Killed!")) << out;
}

TEST(MessageMaintenance, RecoverBringsBackAKilledMessageOnly) {
    MaintBoard b;
    FixtureMessage killed = message("ALICE", "BOB", "GONE");
    killed.header.active = 0;
    // One message for each state: killed but with its header in place, active, and, once its index
    // record is blanked below, no longer reachable. Only the first can be brought back, since
    // recovery needs a header to set active again.
    b.base({killed, message("ALICE", "BOB", "HERE"), message("ALICE", "BOB", "DELETED")});
    IndexRecord empty;
    ASSERT_TRUE(b.s.messageBase.base->writeIndexRecord(3, empty));

    // No word is passed to the routine, so it has to ask, and the 1 comes from the keys. The later
    // runs pass the number as the second argument and type nothing.
    std::string out = b.run("3", "1\r", [&] { recoverMessage(b.s); });
    EXPECT_TRUE(has(out, "Recover Which Message #, (Enter)=abort")) << out;
    EXPECT_TRUE(has(out, "Message Recovered: MAIN BOARD # 1 ...")) << out;
    EXPECT_EQ(b.logTexts().back(), "Message Recovered: MAIN BOARD # 1");
    const OnDisk d = b.onDisk(1);
    EXPECT_EQ(d.header.active, 1);
    EXPECT_EQ(d.index.active, 1);

    // An active message: nothing shown. The word typed with 3 answers.
    out = b.run("3 2", "", [&] { recoverMessage(b.s, "2"); });
    EXPECT_EQ(out, "");
    out = b.run("3 3", "", [&] { recoverMessage(b.s, "3"); });
    EXPECT_TRUE(has(out, "Sorry, that message has been permanently deleted!")) << out;
}

// Another node holds the lock and, while it does, makes the message
// permanent; the kill waits, then decides on the header as it is now.
TEST(MessageMaintenance, KillWaitsForTheLockAndDecidesOnTheRecordAsItIsThen) {
    MaintBoard b;
    b.base({message("ALICE", "JOHN DOE", "FOR YOU")});

    // Plays the other node without a thread. The kill calls pause when it finds the base locked;
    // the first call changes the header and releases the lock, so the kill's next try succeeds.
    // Further calls do nothing.
    struct OtherNodeFinishes final : MessageBaseWait {
        MessageBase* other = nullptr;
        int pauses = 0;
        void pause(std::int64_t, bool) override {
            if (++pauses > 1) return;
            EXPECT_TRUE(other->updateMessageHeader(1, [](MessageHeader& h) {
                h.permanent = 1;
                return true;
            }).ok());
            other->unlock();
        }
    };
    // The base takes ownership of the wait object, and the raw pointer is kept to set `other` and
    // read the pause count. It stays valid only while the session holds this base.
    auto wait = std::make_unique<OtherNodeFinishes>();
    OtherNodeFinishes* seen = wait.get();
    OpenedMessageBase mine = MessageBase::open(b.basePath(0), std::move(wait));
    ASSERT_TRUE(mine.base);
    b.s.messageBase.base = std::move(mine.base);
    waitForMessageBase(b.s);
    b.atMessage(1);  // the caller's copy: not permanent

    OpenedMessageBase other = MessageBase::open(b.basePath(0), std::make_unique<PlainRetry>(b.clock));
    // Locked only after the session has loaded its copy. That makes the copy stale by the time the
    // kill decides, and nothing has to wait while `other` is still null.
    ASSERT_TRUE(other.base && other.base->lock());
    seen->other = other.base.get();

    // Called through the hook, as the reader would, so the kill applies to the current message. By
    // the stale copy the addressee could kill it; the refusal shows the header was read again
    // under the lock. The pause count proves that the kill really met the lock.
    const std::string out = b.run("K", "", [&] { b.s.reader.hooks.killMessage(b.s); });
    EXPECT_GE(seen->pauses, 1);
    EXPECT_TRUE(has(out, "You Cannot Kill that Message!")) << out;
    const OnDisk d = b.onDisk(1);
    EXPECT_EQ(d.header.permanent, 1);
    EXPECT_EQ(d.header.active, 1);
    EXPECT_EQ(d.index.active, 1);
}

// --- the last-read pointer -------------------------------------------------------------

TEST(MessageMaintenance, ResetPointerIsHeldToTheBase) {
    struct Case {
        const char* answer;
        const char* keys;
        std::int32_t stored;
    };
    // Three messages, so the pointer may be 0 to 3, and it starts at 2. 99 is brought down to 3
    // and -5 up to 0; an empty answer at the prompt leaves 2 in place.
    for (const Case c : {Case{"RE 2", "", 2}, Case{"RE 99", "", 3}, Case{"RE 0", "", 0}, Case{"RE -5", "", 0},
                         Case{"RE", "1\r", 1}, Case{"RE", "\r", 2}}) {
        SCOPED_TRACE(std::string(c.answer) + " / " + c.keys);
        MaintBoard b;
        b.base({message("A", "ALL", "1"), message("A", "ALL", "2"), message("A", "ALL", "3")});
        b.s.user.record.lastReadMessage[0] = 2;
        // Skips "RE " to get the word after the command: "RE -5" gives "-5". Plain "RE" is too
        // short and gives an empty word, which makes the routine prompt.
        const std::string word = std::string(c.answer).size() > 3 ? std::string(c.answer).substr(3) : "";
        const std::string out = b.run(c.answer, c.keys, [&] { resetLastRead(b.s, word); });
        if (word.empty()) {
            EXPECT_TRUE(has(out, "Reset Last Message Read Pointer: (0-3)")) << out;
        }
        EXPECT_EQ(b.s.user.record.lastReadMessage[0], c.stored);
    }
}

// --- forward and move --------------------------------------------------------------------

TEST(MessageMaintenance, ForwardAppendsACopyToTheNewNameNotYetReceived) {
    MaintBoard b;
    // The received stamp is set so the test can see it cleared in the copy. The receipt flag and
    // the refer number are set so the test can see them carried over.
    FixtureMessage m = privateMessage("ALICE", "JOHN DOE", "PRIVATE NOTE");
    m.header.receivedDate = "12/24/26";
    m.header.receivedTime = "09:30";
    m.header.returnReceipt = 1;
    m.header.referTo = 7;
    b.base({message("X", "ALL", "FIRST"), m});
    b.atMessage(2);

    std::string out = b.run("F", "\r", [&] { forwardMessage(b.s); });
    EXPECT_TRUE(has(out, "Forward Message to Who, (Enter)=abort")) << out;
    EXPECT_EQ(b.onDisk(3).lookup, MessageLookup::Missing);

    out = b.run("F", "mary major\r", [&] { forwardMessage(b.s); });
    EXPECT_TRUE(has(out, "Message Forwarded As # 3")) << out;
    EXPECT_EQ(b.logTexts().back(), "Message Forwarded As # 3");

    const OnDisk original = b.onDisk(2);
    const OnDisk copy = b.onDisk(3);
    ASSERT_EQ(copy.lookup, MessageLookup::Loaded);
    EXPECT_EQ(copy.counters.highMessageNumber, 3);
    // Starts from the original as stored and changes only what a forward may change. A field lost
    // or altered in the copy therefore fails the comparison without being named here.
    MessageHeader want = original.header;
    want.number = 3;
    want.to = "MARY MAJOR";
    want.receivedDate.clear();
    want.receivedTime.clear();
    EXPECT_EQ(copy.header, want);
    EXPECT_EQ(copy.lines, original.lines);
    // The index record has to agree with the header it points to. Its record position is taken
    // from the copy itself, since the test does not fix where the new header lands.
    EXPECT_EQ(copy.index, indexRecordFor(want, copy.index.headerRecord));
    EXPECT_EQ(original.header.to, "JOHN DOE");  // the message forwarded stays as it was
    EXPECT_EQ(original.header.receivedDate, "12/24/26");
}

TEST(MessageMaintenance, MoveCopiesIntoTheTargetConferenceWithItsAttachmentAndComesBack) {
    MaintBoard b;
    FixtureMessage m = message("ALICE", "BOB", "MOVE ME", {"moved text", "two"});
    m.header.fileAttached = 1;
    b.base({message("X", "ALL", "FIRST"), m});
    // The directory is named by message number and conference: 2.0 is message 2 in conference 0.
    // The target already holds one message, so the copy becomes number 2 there and its file is
    // expected under 2.1.
    fs::create_directories(b.path("ATTACH/2.0"));
    b.writeText("ATTACH/2.0/NOTES.TXT", "attached");
    ASSERT_TRUE(writeMessageBase(b.basePath(1), {message("Z", "ALL", "THERE")}, b.clock));
    b.s.user.record.securityLevel = 100;
    b.atMessage(2);

    // Refused targets end quietly and change nothing.
    for (const char* target : {"200\r", "7\r", "\r", "X\r"}) {
        SCOPED_TRACE(target);
        const std::string out = b.run("M", target, [&] { moveMessage(b.s); });
        EXPECT_FALSE(has(out, "Moved")) << out;
        EXPECT_EQ(b.s.conference.currentConferenceNumber, 0);
        EXPECT_EQ(b.onDisk(1, 1).counters.highMessageNumber, 1);
    }

    const std::string out = b.run("M", "1\r", [&] { moveMessage(b.s); });
    EXPECT_TRUE(has(out, "Move Message to Which Conference, (Enter)=abort")) << out;
    EXPECT_TRUE(has(out, "Message Moved to SECOND As # 2")) << out;
    EXPECT_EQ(b.logTexts().back(), "Message Moved to SECOND As # 2");
    // The move has to work in the target conference for a while, so the number, the current
    // message and the conference name are all checked for the way back.
    EXPECT_EQ(b.s.conference.currentConferenceNumber, 0);
    EXPECT_EQ(b.s.messageBase.currentMessageNumber, 2);
    EXPECT_EQ(b.s.messageBase.conferenceName, "MAIN BOARD");

    const OnDisk source = b.onDisk(2, 0);
    const OnDisk moved = b.onDisk(2, 1);
    ASSERT_EQ(moved.lookup, MessageLookup::Loaded);
    MessageHeader want = source.header;
    want.number = 2;
    EXPECT_EQ(moved.header, want);
    EXPECT_EQ(moved.lines, (std::vector<std::string>{"moved text", "two"}));
    EXPECT_EQ(moved.index, indexRecordFor(want, moved.index.headerRecord));
    EXPECT_EQ(source.header.active, 1);  // the source keeps its message and file
    EXPECT_EQ(userfix::fileText(b.path("ATTACH/2.0/NOTES.TXT")), "attached");
    EXPECT_EQ(userfix::fileText(b.path("ATTACH/2.1/NOTES.TXT")), "attached");
}

// --- the message editor ----------------------------------------------------------------

TEST(MessageMaintenance, HeaderEditorChangesOneFieldAtATimeInBothFiles) {
    struct Case {
        const char* keys;
        std::function<void(MessageHeader&)> expected;
        const char* shown;
    };
    // Each field takes a letter, then a value if it has one, and the last Enter leaves the editor.
    // Flags flip with no value, so K twice ends active again, and the unknown Z changes nothing.
    // The date is typed as digits: 122526 is stored as 12/25/26.
    const Case cases[] = {
        {"F\rbob baker\r\r", [](MessageHeader& h) { h.from = "BOB BAKER"; }, nullptr},
        {"F\r\r\r", [](MessageHeader&) {}, nullptr},  // the old value as the default
        {"T\rsomebody\r\r", [](MessageHeader& h) { h.to = "SOMEBODY"; }, nullptr},
        {"S\rnew subject\r\r", [](MessageHeader& h) { h.subject = "NEW SUBJECT"; }, nullptr},
        {"T\r\r\r", [](MessageHeader&) {}, nullptr},  // an empty answer keeps the field
        {"C\r\r", [](MessageHeader& h) { h.isPrivate = 1; }, "Message Now Private ..."},
        {"E\r\r", [](MessageHeader& h) { h.echo = 1; }, "Echo Flag On ..."},
        {"D\r122526\r\r", [](MessageHeader& h) { h.date = "12/25/26"; }, nullptr},
        {"I\r11:45\r\r", [](MessageHeader& h) { h.time = "11:45"; }, nullptr},
        {"1\r122626\r\r", [](MessageHeader& h) { h.receivedDate = "12/26/26"; }, nullptr},
        {"2\r08:15\r\r", [](MessageHeader& h) { h.receivedTime = "08:15"; }, nullptr},
        {"R\r\r", [](MessageHeader& h) { h.returnReceipt = 1; }, "Message Now is Set for a Receipt ..."},
        {"M\r\r", [](MessageHeader& h) { h.permanent = 1; }, "Message Now Permanent ..."},
        {"P\rsecret\r\r", [](MessageHeader& h) { h.password = "SECRET"; }, nullptr},
        {"K\r\r", [](MessageHeader& h) { h.active = 0; }, "Message Now Killed ..."},
        {"#\r42\r\r", [](MessageHeader& h) { h.referTo = 42; }, nullptr},
        {"H\r\r", [](MessageHeader& h) { h.hasReplies = 1; }, "Has Replies Flag On ..."},
        {"K\rK\rZ\r\r", [](MessageHeader&) {}, "Message Now Active ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        MaintBoard b;
        b.base({message("JOHN DOE", "ALICE", "OLD SUBJECT")});
        b.s.user.record.securityLevel = 100;
        b.atMessage(1);
        // Read from disk, not taken from the fixture, so number and block count are as stored and
        // only the edited field may differ.
        const MessageHeader before = b.onDisk(1).header;
        const std::string out = b.run("E", c.keys, [&] { editMessage(b.s); });
        EXPECT_TRUE(has(out, "(R)eturn Req, per(M)anent, (P)assword, (K)ill, refer (#), TE(X)T, (H)as Replies")) << out;
        if (c.shown) {
            EXPECT_TRUE(has(out, c.shown)) << out;
        }
        MessageHeader want = before;
        c.expected(want);
        const OnDisk d = b.onDisk(1);
        EXPECT_EQ(d.header, want);
        EXPECT_EQ(d.index, indexRecordFor(want, d.index.headerRecord));
        EXPECT_EQ(b.logTexts().front(), "Edited Message # 1");
    }
}

TEST(MessageMaintenance, HeaderEditorPasswordAndPrivateRules) {
    MaintBoard b;
    FixtureMessage m = message("JOHN DOE", "ALICE", "LOCKED");
    m.header.password = "OPEN";
    b.base({m});
    b.s.user.record.securityLevel = 100;
    b.atMessage(1);
    std::string out = b.run("E", "C\r\r", [&] { editMessage(b.s); });
    EXPECT_TRUE(has(out, "Message is Password Protected!")) << out;
    EXPECT_EQ(b.onDisk(1).header.isPrivate, 0);
    // A slash at the password prompt removes the password. Only then is the private flag accepted,
    // so the order of P and C matters; the run above shows C refused while the password stands.
    out = b.run("E", "P\r/\rC\r\r", [&] { editMessage(b.s); });
    const OnDisk d = b.onDisk(1);
    EXPECT_EQ(d.header.password, "");
    EXPECT_EQ(d.header.isPrivate, 1);
    EXPECT_EQ(d.index.isPrivate, 1);
}

// --- return receipts -----------------------------------------------------------------------

TEST(ReturnReceipt, GoesOnceToTheSenderWhenTheAddresseeFirstReadsIt) {
    MaintBoard b;
    FixtureMessage m = message("ALICE ARCHER", "JOHN DOE", "WANT A RECEIPT");
    m.header.returnReceipt = 1;
    b.base({m, message("ALICE ARCHER", "JOHN DOE", "NO RECEIPT")});
    // Message 1 is read twice, and only the first reading may produce a receipt. Message 2, read
    // afterwards, has no receipt flag and must add nothing, so the base grows from two messages to
    // exactly three.
    for (int reading = 0; reading < 2; ++reading) {
        const std::string out = b.run("R", "1\r\r\r", [&] { readMessages(b.s, false); });
        EXPECT_TRUE(has(out, "WANT A RECEIPT")) << out;
    }
    (void)b.run("R", "2\r\r\r", [&] { readMessages(b.s, false); });

    const OnDisk receipt = b.onDisk(3);
    ASSERT_EQ(receipt.lookup, MessageLookup::Loaded);
    EXPECT_EQ(receipt.counters.highMessageNumber, 3);  // one receipt, for message 1 only
    MessageHeader want;
    want.number = 3;
    want.referTo = 1;
    want.to = "ALICE ARCHER";
    want.from = "VARNELLE";
    want.subject = "RETURN RECEIPT";
    want.date = b.clock.dateText();
    // The time is copied from the receipt because the test does not predict it; every other field
    // is compared with a value of its own.
    want.time = receipt.header.time;
    want.isPrivate = 1;
    want.active = 1;
    want.textBlocks = 1;
    EXPECT_EQ(receipt.header, want);
    EXPECT_EQ(receipt.lines, std::vector<std::string>{"JOHN DOE Received Your Message, # 1!"});
    EXPECT_EQ(receipt.index, indexRecordFor(want, receipt.index.headerRecord));
    EXPECT_FALSE(b.onDisk(1).header.receivedDate.empty());
}

// --- the mail scan -------------------------------------------------------------------------

TEST(MailScan, TableCountsNewMailPerConferenceAndWhatIsToTheCaller) {
    MaintBoard b;
    b.base({message("ALICE", "JOHN DOE", "TO YOU"), message("JOHN DOE", "ALICE", "FROM YOU"),
            privateMessage("ALICE", "BOB", "BETWEEN OTHERS"), message("ALICE", "ALL", "PUBLIC"),
            message("ALICE", "$10-30$", "RANGE")},
           0);
    ASSERT_TRUE(writeMessageBase(b.basePath(1), {message("Z", "JOHN DOE", "OLD"), message("Z", "JOHN DOE", "NEW")},
                                 b.clock));
    b.s.user.scanSelection[0] = b.s.user.scanSelection[1] = 'X';
    b.s.user.record.lastReadMessage[1] = 1;
    struct Case {
        const char* answer;
        const char* keys;
        int security;
        std::vector<std::string> rows;
    };
    // At level 20 the private message between others is not counted, leaving four; two are for the
    // caller: the one by name and the range 10-30, which includes 20. At level 100 the private one
    // is readable, making five, but the range no longer fits, leaving one. In SECOND the pointer
    // is at 1, so only message 2 is new.
    const std::string main4 = "MAIN BOARD                               4        2";
    const std::string main5 = "MAIN BOARD                               5        1";  // level 100 is outside $10-30$
    const std::string second = "SECOND                                   1        1";
    // The second word answers whether to scan only this conference, the third whether to keep to
    // the selected ones. Words typed ahead replace the prompts, so "Y N Y" needs no keys, while a
    // lone "Y" needs two answers.
    for (const Case& c : {Case{"Y", "\r\r", 20, {main4, second}}, Case{"Y N Y", "", 100, {main5, second}},
                          Case{"Y", "N\rN\r", 20, {main4, second}}}) {
        SCOPED_TRACE(c.answer);
        b.s.user.record.securityLevel = static_cast<std::int16_t>(c.security);
        const std::string out = b.run(c.answer, c.keys, [&] { mailScanCommand(b.s); });
        // The ruled line and the rows are matched as one string, so a stray line or a row for
        // another conference between them fails the test.
        std::string want = "---------------------------------------- -------- -------\r\n";
        for (const std::string& row : c.rows) want += row + "\r\n";
        EXPECT_TRUE(has(out, want)) << out;
        EXPECT_EQ(b.s.conference.currentConferenceNumber, 0);
        EXPECT_EQ(b.logTexts().back(), "Scanning Conferences for New Messages");
    }
    // Only the selected conferences.
    b.s.user.scanSelection[1] = ' ';
    // Conference 1 is no longer selected. Enter at the remaining question keeps to the selected
    // ones and leaves SECOND out; an N as third word brings it in despite the selection.
    std::string out = b.run("Y N", "\r", [&] { mailScanCommand(b.s); });
    EXPECT_FALSE(has(out, "SECOND")) << out;
    out = b.run("Y N N", "", [&] { mailScanCommand(b.s); });
    EXPECT_TRUE(has(out, "SECOND")) << out;
}

TEST(MailScan, UnreceivedListNamesTheCallersMessagesNotYetRead) {
    MaintBoard b;
    FixtureMessage read = message("ALICE", "JOHN DOE", "READ");
    read.header.receivedDate = "12/24/26";
    FixtureMessage killed = message("ALICE", "JOHN DOE", "KILLED");
    killed.header.active = 0;
    // Of the five, number 2 has a received date, number 3 is killed and number 4 goes to every
    // user, not to the caller by name. That leaves 1 and 5.
    b.base({message("ALICE", "JOHN DOE", "ONE"), read, killed, message("ALICE", "$USERNAME$", "ALL OF YOU"),
            message("ALICE", "JOHN DOE", "FIVE")});
    const std::string out = b.run("Y Y", "", [&] { mailScanCommand(b.s); });
    EXPECT_FALSE(has(out, "Scan Only this Conference")) << out;
    EXPECT_TRUE(has(out, "Messages To You in MAIN BOARD Conference that are Unread:\r\n1 5 \r\n\r\n")) << out;
    EXPECT_EQ(b.logTexts().back(), "Scanning for Unread Mail");
}

TEST(MailScan, AtLogonNoSkipsTheScan) {
    MaintBoard b;
    b.base({message("ALICE", "JOHN DOE", "ONE")});
    b.s.user.scanSelection[0] = 'X';
    // N has to stop the scan before the table's heading. The second run shows that a plain Enter
    // means yes.
    std::string out = b.run("", "N\r", [&] { mailScanAtLogon(b.s); });
    EXPECT_TRUE(has(out, "Scan for New Mail in Selected Conferences")) << out;
    EXPECT_FALSE(has(out, "New Msgs")) << out;
    out = b.run("", "\r", [&] { mailScanAtLogon(b.s); });
    EXPECT_TRUE(has(out, "MAIN BOARD                               1        1")) << out;
}

TEST(MessageMaintenance, EditBelowTheSysopLevelIsTheTextAndTheSysopReachesItWithX) {
    for (const int level : {20, 100}) {
        SCOPED_TRACE(level);
        MaintBoard b;
        b.base({message("JOHN DOE", "ALICE", "MINE", {"old text"})});
        b.s.user.record.securityLevel = static_cast<std::int16_t>(level);
        b.atMessage(1);
        // At level 20 the command goes straight to the text, so S saves and ends it. At 100 the
        // header menu comes first: X opens the text, S saves it, and the last Enter leaves the
        // menu.
        const std::string out = b.run("E", level < 100 ? "S\r" : "X\rS\r\r", [&] { editMessage(b.s); });
        EXPECT_EQ(has(out, "Message Edit Command"), level >= 100) << out;
        EXPECT_TRUE(has(out, "Saving Message: MAIN BOARD # 1")) << out;
        const OnDisk d = b.onDisk(1);
        EXPECT_EQ(d.counters.highMessageNumber, 1);  // the same number, a new copy
        EXPECT_EQ(d.lines, std::vector<std::string>{"old text"});
        EXPECT_EQ(d.header.subject, "MINE");
        EXPECT_EQ(b.logTexts().front(), "Edited Message # 1");
    }
}

TEST(MessageMaintenance, MovedCopyOfAMessageWhoseFileIsGoneClaimsNone) {
    MaintBoard b;
    FixtureMessage m = message("ALICE", "BOB", "NO FILE");
    m.header.fileAttached = 1;
    // The flag says a file is attached, but no directory for message 1 is made under ATTACH, so
    // the move finds nothing to copy and must clear the flag in the copy.
    b.base({m});
    b.s.user.record.securityLevel = 100;
    b.atMessage(1);
    const std::string out = b.run("M", "1\r", [&] { moveMessage(b.s); });
    EXPECT_TRUE(has(out, "Message Moved to SECOND As # 1")) << out;
    EXPECT_EQ(b.onDisk(1, 1).header.fileAttached, 0);
    EXPECT_EQ(b.onDisk(1, 0).header.fileAttached, 1);  // the source is not changed
}

TEST(MailScan, CtrlXAbortsTheTableAndTheCallerStaysHome) {
    MaintBoard b;
    b.base({message("ALICE", "JOHN DOE", "ONE")});
    ASSERT_TRUE(writeMessageBase(b.basePath(1), {message("Z", "JOHN DOE", "TWO")}, b.clock));
    b.s.user.scanSelection[0] = b.s.user.scanSelection[1] = 'X';
    // Switched on beforehand so the checks at the end can tell that the abort turned it off, not
    // that it was off all along.
    b.s.display.nonStop = true;
    // The three words answer the questions, so Ctrl-X is still unread when the table starts. The
    // first conference's row appears before the key takes effect, and the second must not.
    const std::string out = b.run("Y N Y", "\x18", [&] { mailScanCommand(b.s); });
    EXPECT_TRUE(has(out, "MAIN BOARD")) << out;
    EXPECT_TRUE(has(out, "Scan Aborted!")) << out;
    EXPECT_FALSE(has(out, "SECOND")) << out;
    EXPECT_EQ(b.s.conference.currentConferenceNumber, 0);
    EXPECT_FALSE(b.s.display.nonStop);
    EXPECT_TRUE(b.s.display.breakAllowed);
}
