// Entering messages: keystrokes in, the stored header and text read back
// through the message base; the editing commands, quoting, file import and
// attachments; the refusals (aliases, the SysOp as forced addressee, return
// receipts, the recipient check) and the password-failure message; a lost
// carrier or a refused store leaves the base as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/command_loop.h"
#include "core/feature_hooks.h"
#include "messages/conference_join.h"
#include "messages/conference_record.h"
#include "editors/line_editor.h"
#include "messages/message_base.h"
#include "messages/message_entry.h"
#include "messages/message_reader.h"
#include "nodes/node_record.h"
#include "support/system_fixture.h"
#include "support/user_fixture.h"
#include "users/user_file.h"

using namespace varn;
using sysfix::Board;
using sysfix::exitCodeOf;

namespace {

namespace fs = std::filesystem;

using userfix::fileText;

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// A remote caller JOHN DOE (security 20, line editor, not expert) in
// conference 0; users JOHN DOE and MARY JONES; the SysOp is JANE SYSOP; the
// recipient check is on.
struct EntryBoard : Board {
    EntryBoard() {
        s.cfg.sysopName = "JANE SYSOP";
        s.cfg.verifyMessageRecipient = 1;
        conf = writeConference(0, "MAIN BOARD");
        userfix::writeUserFiles(s.cfg.userFileBase, {"JOHN DOE", "MARY JONES"});
        EXPECT_TRUE(openUserFile(s));
        s.call.userRecordNumber = 0;
        join();
        installFeatureHooks(s);
    }
    // Writes the conference record as changed and joins it again.
    void join() {
        ASSERT_TRUE(writeConferenceRecord(s.cfg.conferenceFile, 0, conf));
        ASSERT_TRUE(openConference(s, 0));
    }
    // Runs one entry over the keys and returns what the caller saw. The keys
    // must be used up exactly and the entry must return.
    std::string enter(const std::string& keys, bool edit = false) {
        clearSent();
        type(keys);
        EXPECT_EQ(exitCodeOf([&] { enterMessage(s, edit); }), -1) << "the entry ended the call";
        EXPECT_TRUE(port->input.empty()) << std::string(port->input.begin(), port->input.end());
        EXPECT_TRUE(s.display.typeAhead.empty());
        return sent();
    }
    std::int32_t high() {
        waitForMessageBase(s);
        return s.messageBase.fileHeader().highMessageNumber;
    }
    MessageHeader header(std::int32_t n) {
        EXPECT_EQ(loadMessage(s, n), MessageLookup::Loaded) << n;
        return s.messageBase.header;
    }
    std::vector<std::string> text(std::int32_t n) {
        EXPECT_EQ(loadMessage(s, n), MessageLookup::Loaded) << n;
        return readMessageLines(s);
    }
    std::string baseBytes() const {
        return fileText(conf.messageBasePath + ".DAT") + "|" + fileText(conf.messageBasePath + ".NDX");
    }
    std::string attachmentDir(std::int32_t n) const { return s.cfg.attachDir + "/" + std::to_string(n) + ".0"; }

    ConferenceRecord conf;
};

std::string lines(const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& k : keys) out += k + "\r";
    return out;
}

std::string repeat(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

}  // namespace

// --- keystrokes to stored messages -------------------------------------------------

TEST(MessageEntry, KeystrokesToStoredHeaderAndText) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;  // each answer, CR added
        std::string to, subject, password;
        int isPrivate, permanent, receipt;
        std::vector<std::string> text;
    };
    const Case cases[] = {
        {"publicToAUser", {"mary jones", "hello there", "", "", "first line", "second line", "", "S"},
         "MARY JONES", "HELLO THERE", "", 0, 0, 0, {"first line", "second line"}},
        {"SIsTheSysopPrivateWithReceipt", {"s", "help", "r", "y", "please", "", "S"},
         "JANE SYSOP", "HELP", "", 1, 0, 1, {"please"}},
        {"defaultAllNoKillNoReceiptQuestion", {"", "news", "k", "read me", "", "S"},
         "ALL", "NEWS", "", 0, 1, 0, {"read me"}},
        {"emptyPasswordAsksAgain", {"ALL", "secret", "p", "", "x", "?", "p", "open sesame", "shh", "", "S"},
         "ALL", "SECRET", "OPEN SESAME", 0, 0, 0, {"shh"}},
        {"securityRangeNeedsNoUser", {"$20-30$", "for twenties", "", "", "hi", "", "S"},
         "$20-30$", "FOR TWENTIES", "", 0, 0, 0, {"hi"}},
        {"everyReaderByName", {"$USERNAME$", "to you", "", "", "x", "", "S"},
         "$USERNAME$", "TO YOU", "", 0, 0, 0, {"x"}},
        {"notAUserGoAhead", {"nobody here", "g", "subj", "", "", "t", "", "S"},
         "NOBODY HERE", "SUBJ", "", 0, 0, 0, {"t"}},
        {"notAUserReenter", {"nobody", "r", "mary jones", "subj", "", "", "t", "", "S"},
         "MARY JONES", "SUBJ", "", 0, 0, 0, {"t"}},
        {"sysopInFullIsLookedUp", {"SYSOP", "", "subj", "", "", "t", "", "S"},
         "SYSOP", "SUBJ", "", 0, 0, 0, {"t"}},
        {"emptyLineInsideTheTextIsEndedOnlyByEnterAlone", {"ALL", "s", "", "a", "   ", "b", "", "S"},
         "ALL", "S", "", 0, 0, 0, {"a", "   ", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryBoard b;
        const std::string out = b.enter(lines(c.keys));
        ASSERT_EQ(b.high(), 1);
        const MessageHeader h = b.header(1);
        EXPECT_EQ(h.from, "JOHN DOE");
        EXPECT_EQ(h.to, c.to);
        EXPECT_EQ(h.subject, c.subject);
        EXPECT_EQ(h.password, c.password);
        EXPECT_EQ(h.isPrivate, c.isPrivate);
        EXPECT_EQ(h.permanent, c.permanent);
        EXPECT_EQ(h.returnReceipt, c.receipt);
        EXPECT_EQ(h.referTo, 0);
        EXPECT_EQ(h.echo, 0);
        EXPECT_EQ(h.fileAttached, 0);
        EXPECT_EQ(b.text(1), c.text);
        EXPECT_TRUE(has(out, "Saving Message: MAIN BOARD # 1\r\n\r\n"));
        EXPECT_EQ(b.s.user.record.messagesEntered, 1);
        EXPECT_EQ(has(out, " Not a User: (R)eenter, (G)o ahead, (A)bort"), c.subject == "SUBJ");
    }
}

TEST(MessageEntry, ThePromptsAsTheCallerSeesThem) {
    EntryBoard b;
    const std::string out = b.enter(lines({"mary jones", "hi", "", "", "text", "", "S"}));
    // Non-ANSI guide lines, the prompts, the start of the text and the menu.
    const std::string expected[] = {
        "To, (S)ysOp? ALL",
        "    Subject? ",
        "   Security: No (K)ill, (R)eceiver, (P)assword, (?)Help, (U)nprotected? U",
        "    Receipt: Do you want a Return Receipt when Message is Read? N",
        "     Enter Text.  (Enter) alone to end.  (150 lines/72 chars per line).\r\n"
        "    (------------------------------------------------------------------------)\r\n",
        "  1: text\r\n  2: \r\n",
        // A remote caller's file comes by an upload through the transfer
        // protocols: a(T)tach is offered.
        "(A)bort, (C)ontinue, (D)elete, (E)dit, (I)nsert, a(T)tach file,\r\n"
        "(L)ist, (S)ave, (?)Help     Message Editing Command? ",
    };
    std::size_t at = 0;
    for (const std::string& e : expected) {
        const std::size_t found = out.find(e, at);
        ASSERT_NE(found, std::string::npos) << e << "\n--- in ---\n" << out.substr(at);
        at = found + e.size();
    }
    EXPECT_FALSE(has(out, "(F)ile Import")) << "securityFileImport is above the caller";
    EXPECT_FALSE(has(out, "(M)ult Save"));
    EXPECT_FALSE(has(out, "(Q)uote"));
    EXPECT_FALSE(has(out, "Msg Alias")) << "the conference has no aliases";

    b.s.user.record.expertMode = 1;
    b.s.cfg.securityMultiSave = 10;
    b.s.cfg.securityFileImport = 10;
    const std::string expert = b.enter(lines({"", "x", "", "t", "", "S"}));
    EXPECT_TRUE(has(expert, "(?)Help, Message Editing Command? "));
    EXPECT_FALSE(has(expert, "(A)bort"));

    b.s.user.record.expertMode = 0;
    // With the transfers there, a remote caller is offered a(T)tach too.
    b.s.entry.hooks.uploadAttachment = [](auto&) { return std::string(); };
    const std::string full = b.enter(lines({"", "x", "", "t", "", "S"}));
    EXPECT_TRUE(has(full, "(I)nsert, a(T)tach file, (F)ile Import,\r\n(L)ist, (S)ave, (?)Help, (M)ult Save     Message"));
}

TEST(MessageEntry, EmptySubjectOrAbortedRecipientStoresNothing) {
    EntryBoard b;
    b.enter(lines({"all", ""}));
    b.enter(lines({"nobody", "a"}));
    EXPECT_EQ(b.high(), 0);
    EXPECT_EQ(b.s.user.record.messagesEntered, 0);
}

TEST(MessageEntry, SaveWithoutTextAndAbortStoreNothing) {
    EntryBoard b;
    const std::string keys = lines({"all", "s", ""});
    EXPECT_TRUE(has(b.enter(keys + lines({"", "S"})), "Message Entry Aborted ...\r\n\r\n"));
    const std::string no = b.enter(keys + lines({"text", "", "A", "", "A", "y"}));
    EXPECT_EQ(count(no, "Abort Message Entry? N"), 2u);
    EXPECT_TRUE(has(no, "Message Entry Aborted ...\r\n\r\n"));
    EXPECT_EQ(b.high(), 0);
    EXPECT_EQ(b.s.user.record.messagesEntered, 0);
}

TEST(MessageEntry, FullMessageBaseIsRefusedBeforeAnyPrompt) {
    EntryBoard b;
    MessageBase& base = *b.s.messageBase.base;
    ASSERT_TRUE(base.lock());
    MessageFileHeader full = base.fileHeader();
    full.highMessageNumber = kMessageBaseFullNumber;
    full.lowMessageNumber = 1;
    ASSERT_TRUE(base.writeFileHeader(full));
    base.unlock();
    const std::string before = b.baseBytes();
    EXPECT_EQ(b.enter(""), "Sorry, the Message Base is Currently Full!\r\n\r\n");
    EXPECT_EQ(b.baseBytes(), before);
}

// --- refusals ---------------------------------------------------------------------

TEST(MessageEntry, AliasRefusesOtherUsersTheSysopAllAndSpecialNames) {
    EntryBoard b;
    b.conf.aliasesAllowed = 1;
    b.join();
    const std::string out = b.enter(lines({"mary jones", "sysop", "jane sysop", "all", "$20$", "my$name", "the shadow",
                                           "all", "s", "", "t", "", "S"}));
    EXPECT_EQ(count(out, "That Name Cannot be Used as an Alias!"), 6u);
    EXPECT_EQ(b.header(1).from, "THE SHADOW");
    EXPECT_EQ(b.s.call.userRecordNumber, 0) << "the lookups leave the caller's record number alone";

    // The own name is accepted, also as the default.
    b.enter(lines({"", "all", "s", "", "t", "", "S"}));
    b.enter(lines({"john doe", "all", "s", "", "t", "", "S"}));
    EXPECT_EQ(b.header(2).from, "JOHN DOE");
    EXPECT_EQ(b.header(3).from, "JOHN DOE");
}

TEST(MessageEntry, LowSecurityWritesOnlyToTheSysop) {
    EntryBoard b;
    b.s.user.record.securityLevel = 9;  // the security to write to anyone is 10
    b.s.cfg.securityMultiSave = 0;
    b.s.cfg.securityReturnReceipt = 0;
    const std::string out = b.enter(lines({"question", "", "", "hello", "", "M", "S"}));
    EXPECT_TRUE(has(out, "Entering Message to SysOp (Security is too Low for a Public Message) ...\r\n"));
    EXPECT_FALSE(has(out, "To, (S)ysOp"));
    EXPECT_FALSE(has(out, "(M)ult Save"));
    EXPECT_FALSE(has(out, "Send Copy To"));
    EXPECT_EQ(b.high(), 1);
    EXPECT_EQ(b.header(1).to, "JANE SYSOP");
    EXPECT_EQ(b.header(1).from, "JOHN DOE");
}

TEST(MessageEntry, ReturnReceiptRules) {
    struct Case {
        const char* name;
        std::string to;
        bool echo;
        int securityReturnReceipt;
        bool asked;
    };
    const Case cases[] = {
        {"toAUser", "MARY JONES", false, 10, true},
        {"toAll", "ALL", false, 10, false},
        {"echoConference", "MARY JONES", true, 10, false},
        {"securityTooLow", "MARY JONES", false, 21, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryBoard b;
        b.conf.echoConference = c.echo ? 1 : 0;
        b.join();
        b.s.cfg.securityReturnReceipt = static_cast<std::int16_t>(c.securityReturnReceipt);
        std::vector<std::string> keys{c.to, "subj", ""};
        if (c.echo) keys.push_back("");  // echo: yes
        if (c.asked) keys.push_back("y");
        for (const char* k : {"t", "", "S"}) keys.emplace_back(k);
        const std::string out = b.enter(lines(keys));
        EXPECT_EQ(has(out, "Receipt: Do you want a Return Receipt"), c.asked);
        EXPECT_EQ(b.header(1).returnReceipt, c.asked ? 1 : 0);
        EXPECT_EQ(b.header(1).echo, c.echo ? 1 : 0);
    }
}

TEST(MessageEntry, RecipientCheckOffOrInEchoAcceptsAnyName) {
    for (bool echo : {false, true}) {
        SCOPED_TRACE(echo);
        EntryBoard b;
        b.s.cfg.verifyMessageRecipient = echo ? 1 : 0;
        b.conf.echoConference = echo ? 1 : 0;
        b.join();
        std::vector<std::string> keys{"far away friend", "s", ""};
        keys.push_back(echo ? "n" : "");  // echo: no; else the receipt: no
        for (const char* k : {"t", "", "S"}) keys.emplace_back(k);
        const std::string out = b.enter(lines(keys));
        EXPECT_FALSE(has(out, "Not a User"));
        EXPECT_EQ(b.header(1).to, "FAR AWAY FRIEND");
        EXPECT_EQ(b.header(1).echo, 0) << "(N)o keeps it local";
    }
}

// --- the editing commands -----------------------------------------------------------

TEST(MessageEntry, EditingCommandsOnTheText) {
    struct Case {
        const char* name;
        std::string commands;
        std::vector<std::string> text;
        const char* shown;  // nullptr: nothing to look for
    };
    const std::vector<std::string> four{"one", "two", "three", "four"};
    const Case cases[] = {
        {"deleteRange", lines({"D", "2", "3"}), {"one", "four"}, "Lines Deleted!"},
        {"deleteSingle", lines({"D", "3", ""}), {"one", "two", "four"}, "Lines Deleted!"},
        {"deleteBadRangeIgnored", lines({"D", "3", "9", "D", "0", "", "D", "3", "2", "D", ""}), four, nullptr},
        {"editReplacesFirstOccurrence", lines({"E", "3", "e", "E", "hr", " ", "", ""}), {"one", "two", "t Ee", "four"},
         "  3: thrEe\r\n"},
        {"editDeletesText", lines({"E", "1", "ne", "", ""}), {"o", "two", "three", "four"}, nullptr},
        {"editNotFound", lines({"E", "2", "TWO", "x", ""}), four, "Search String not found!"},
        {"editBadLineIgnored", lines({"E", "5", "E", ""}), four, nullptr},
        {"insert", lines({"I", "2", "new"}), {"one", "new", "two", "three", "four"}, nullptr},
        {"insertBadLineIgnored", lines({"I", "5", "I", ""}), four, nullptr},
        {"continueReopensTheLastLine", "C\r and five\rsix\r\r", {"one", "two", "three", "four and five", "six"},
         "  4: four"},
        {"listShowsAll", lines({"L"}), four, "    To: ALL - Subject: S\r\n    (---"},
        {"helpAndUnknownKeysDoNothing", lines({"?", "Z", "Q"}), four, "You Can Only Quote in a Reply!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryBoard b;
        const std::string out = b.enter(lines({"all", "s", ""}) + lines(four) + "\r" + c.commands + "S\r");
        EXPECT_EQ(b.text(1), c.text);
        if (c.shown != nullptr) {
            EXPECT_TRUE(has(out, c.shown)) << out;
        }
    }
}

TEST(MessageEntry, ListNumbersEveryLine) {
    EntryBoard b;
    const std::string out = b.enter(lines({"all", "s", "", "alpha", "beta", "", "L", "S"}));
    EXPECT_TRUE(has(out, "    To: ALL - Subject: S\r\n"
                         "    (------------------------------------------------------------------------)\r\n"
                         "  1: alpha\r\n  2: beta\r\n"));
}

TEST(MessageEntry, OneHundredFiftyLinesFillTheMessage) {
    EntryBoard b;
    std::string text;
    for (int i = 1; i <= 150; ++i) text += "line " + std::to_string(i) + "\r";
    const std::string out = b.enter(lines({"all", "s", ""}) + text + lines({"I", "C", "", "S"}));
    EXPECT_EQ(count(out, "Warning: You Only Have Two Lines Remaining!"), 1u);
    EXPECT_TRUE(has(out, "148: line 148\r\nWarning: You Only Have Two Lines Remaining!\r\n149: "));
    EXPECT_TRUE(has(out, "150: line 150\r\nMessage is Full!\r\n"));
    const std::vector<std::string> stored = b.text(1);
    ASSERT_EQ(stored.size(), 150u);
    EXPECT_EQ(stored.front(), "line 1");
    EXPECT_EQ(stored.back(), "line 150");
    EXPECT_EQ(count(out, "Message is Full!"), 3u) << "at 150, at the insert, after line 150 reopened";
    EXPECT_TRUE(has(out, "150: line 150\r\n")) << "C reopened the last line";
}

TEST(MessageEntry, LinesAtAndPastTheWidthKeepEveryCharacter) {
    struct Case {
        const char* name;
        std::string typed;
        std::vector<std::string> text;
    };
    const std::string a72(72, 'a');
    const std::string words = repeat("word ", 30);  // 150 characters
    const Case cases[] = {
        {"exactly72", a72 + "\r", {a72}},
        {"noBlank80", std::string(80, 'b') + "\r", {std::string(72, 'b'), std::string(8, 'b')}},
        {"noBlank200", std::string(200, 'c') + "\r",
         {std::string(72, 'c'), std::string(72, 'c'), std::string(56, 'c')}},
        {"leadingBlankThenNoBlank", " " + std::string(80, 'd') + "\r", {"", std::string(72, 'd'), std::string(8, 'd')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryBoard b;
        b.enter(lines({"all", "s", ""}) + c.typed + "\rS\r");
        const std::vector<std::string> stored = b.text(1);
        std::vector<std::string> expected = c.text;
        for (std::string& l : expected)
            if (l.empty()) l = " ";  // an empty line is stored as one blank
        EXPECT_EQ(stored, expected);
    }

    EntryBoard b;
    b.enter(lines({"all", "s", ""}) + words + "\r\rS\r");
    std::string joined;
    for (const std::string& l : b.text(1)) {
        EXPECT_LE(l.size(), 72u) << l;
        joined += l + " ";
    }
    // The words wrapped at blanks, none cut.
    std::istringstream in(joined);
    std::string w;
    int n = 0;
    while (in >> w) {
        EXPECT_EQ(w, "word");
        ++n;
    }
    EXPECT_EQ(n, 30);
}

TEST(MessageEntry, LastLineAndInsertedLineDoNotWrap) {
    EntryBoard b;
    std::string text;
    for (int i = 1; i <= 149; ++i) text += "x\r";
    b.enter(lines({"all", "s", ""}) + text + std::string(80, 'z') + "\r" + lines({"D", "1", "", "I", "1"}) +
            std::string(80, 'y') + "\r" + lines({"S"}));
    const std::vector<std::string> stored = b.text(1);
    ASSERT_EQ(stored.size(), 150u);
    EXPECT_EQ(stored.front(), std::string(72, 'y'));
    EXPECT_EQ(stored[1], "x");
    EXPECT_EQ(stored.back(), std::string(72, 'z'));
}

TEST(MessageEntry, ControlBytesAndEscapeSequencesInTheText) {
    for (bool escapeAllowed : {false, true}) {
        SCOPED_TRACE(escapeAllowed);
        EntryBoard b;
        b.conf.escapeAllowed = escapeAllowed ? 1 : 0;
        b.join();
        b.enter(lines({"all", "s", ""}) + "a\x01" "b\x1b[2Jc\x07\x02" "d\xfe\xfd\x7f" "e\r\rS\r");
        // DEL erases as backspace does.
        EXPECT_EQ(b.text(1), std::vector<std::string>{escapeAllowed ? "ab\x1b[2Jcd\xfe" "e" : "ab[2Jcd\xfe" "e"});
    }
}

TEST(MessageEntry, EditorChoiceOfAnsiCallers) {
    struct Case {
        const char* name;
        TerminalMode terminalMode;
        EditorChoice setting;  // the record's fullScreenEditor
        std::string answer;    // to the editor question, when asked
        bool asked, fullScreen;
    };
    const Case cases[] = {
        {"askedYes", TerminalMode::ColorAnsi, EditorChoice::Ask, "\r", true, true},
        {"askedNo", TerminalMode::ColorAnsi, EditorChoice::Ask, "n\r", true, false},
        {"recordSaysFullScreen", TerminalMode::BwAnsi, EditorChoice::FullScreen, "", false, true},
        {"recordSaysLineEditor", TerminalMode::ColorAnsi, EditorChoice::LineEditor, "", false, false},
        {"noAnsiAlwaysLineEditor", TerminalMode::NonAnsi, EditorChoice::FullScreen, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryBoard b;
        b.s.display.terminalMode = c.terminalMode;
        b.s.user.record.fullScreenEditor = c.setting;
        // Ctrl-U ends the full-screen editor.
        const std::string text = c.fullScreen ? "hello\x15" : "hello\r\r";
        const std::string out = b.enter(lines({"all", "s", ""}) + c.answer + text + "S\r");
        EXPECT_EQ(has(out, "Editor: Use Full Screen Message Editor"), c.asked);
        EXPECT_EQ(has(out, "Enter Text.  (Enter) alone to end."), !c.fullScreen);
        EXPECT_EQ(b.text(1), std::vector<std::string>{"hello"});
    }
}

// --- quoting ---------------------------------------------------------------------

struct ReplyBoard : EntryBoard {
    ReplyBoard() {
        enter(lines({"john doe", "original", "r", "", "q one", "q two", "q three", "q four", "", "S"}));
        EXPECT_EQ(high(), 1);
    }
    // The draft as the reader leaves it for a reply to message 1.
    void startReply() {
        ASSERT_EQ(loadMessage(s, 1), MessageLookup::Loaded);
        MessageHeader& h = s.messageBase.header;
        h.to = h.from;
        h.from = s.call.callerName;
        h.referTo = 1;
        s.reader.reading.replyMark = true;
    }
};

TEST(MessageEntry, QuotingTheRepliedMessage) {
    ReplyBoard b;
    b.startReply();
    const std::string out = b.enter(lines({"", "", "", "my answer", "", "Q", "2", "3", "", "", "S"}));
    EXPECT_TRUE(has(out, "    Subject? ")) << out;
    EXPECT_TRUE(has(out, "(U)nprotected? R")) << "a reply to a private message defaults to (R)eceiver";
    EXPECT_TRUE(has(out, ", (Q)uote     Message Editing Command"));
    EXPECT_TRUE(has(out, "  1: q one\r\n  2: q two\r\n  3: q three\r\n  4: q four\r\n"));
    EXPECT_TRUE(has(out, "Quote Imported ...\r\n    (---"));
    EXPECT_TRUE(has(out, "Saving Message: MAIN BOARD # 2\r\n"));
    EXPECT_FALSE(b.s.reader.reading.replyMark);

    const MessageHeader h = b.header(2);
    EXPECT_EQ(h.to, "JOHN DOE");
    EXPECT_EQ(h.subject, "ORIGINAL");
    EXPECT_EQ(h.referTo, 1);
    EXPECT_EQ(h.isPrivate, 1);
    EXPECT_EQ(b.text(2), (std::vector<std::string>{"my answer", ">q two", ">q three"}));
    EXPECT_EQ(b.header(1).hasReplies, 1);
}

TEST(MessageEntry, ReplyFromTheReaderStoresAReferringMessage) {
    ReplyBoard b;
    b.clearSent();
    b.type(lines({"1", "R", "", "", "", "thanks", "", "Q", "1", "", "", "", "S", "N", ""}));
    EXPECT_EQ(exitCodeOf([&] { readMessages(b.s, false); }), -1);
    ASSERT_EQ(b.high(), 2) << b.sent();
    const MessageHeader h = b.header(2);
    EXPECT_EQ(h.referTo, 1);
    EXPECT_EQ(h.subject, "ORIGINAL");
    EXPECT_EQ(h.isPrivate, 1);
    EXPECT_EQ(b.text(2), (std::vector<std::string>{"thanks", ">q one"}));
    EXPECT_EQ(b.header(1).hasReplies, 1);
    EXPECT_FALSE(b.s.reader.reading.replyMark);
}

TEST(MessageEntry, QuotingRefusals) {
    ReplyBoard b;
    b.startReply();
    b.s.reader.reading.passwordRefused = true;
    const std::string refused = b.enter(lines({"", "", "", "x", "", "Q", "S"}));
    EXPECT_TRUE(has(refused, "You Cannot Read the Original Message!"));
    EXPECT_EQ(b.text(2), std::vector<std::string>{"x"});

    b.s.reader.reading.passwordRefused = false;
    b.startReply();
    b.enter(lines({"", "", "", "y", "", "Q", "0", "Q", "3", "2", "Q", "4", "9", "S"}));
    EXPECT_EQ(b.text(3), std::vector<std::string>{"y"}) << "out-of-range answers quote nothing";
}

// --- file import -----------------------------------------------------------------

TEST(MessageEntry, FileImportAllowedAndRefused) {
    EntryBoard b;
    const std::string path = "IMPORT.TXT";  // relative to the board's directory
    writeFile(path, "first\r\nsecond\tcol\r\n\x1b[1mbold\x01\x7f\r\n" + std::string(100, 'L') + "\r\n\x1a" "after eof\r\n");
    const std::string start = lines({"all", "s", "", "typed", ""});

    // Below securityFileImport: not offered, and F does nothing.
    const std::string refused = b.enter(start + lines({"F", "S"}));
    EXPECT_FALSE(has(refused, "Full Path/Name of File to Import"));
    EXPECT_EQ(b.text(1), std::vector<std::string>{"typed"});

    b.s.cfg.securityFileImport = 20;
    const std::string out = b.enter(start + lines({"F", path, "F", "NOPE.TXT", "F", "DATA", "F", "", "S"}));
    EXPECT_TRUE(has(out, "File Imported ..."));
    EXPECT_EQ(count(out, "File Does Not Exist!"), 2u) << "a missing file and a directory";
    EXPECT_EQ(b.text(2), (std::vector<std::string>{"typed", "first", "second col", "[1mbold", std::string(72, 'L'),
                                                   std::string(28, 'L')}));
}

TEST(MessageEntry, ImportOfAHugeBinaryFileFillsAtMostTheMessage) {
    EntryBoard b;
    b.s.cfg.securityFileImport = 20;
    std::string binary(10 * 1024 * 1024, '\0');
    std::uint32_t x = 12345;
    for (char& c : binary) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
        if (c == 0x1a) c = 'z';  // no DOS end of file
    }
    const std::string path = "BINARY.BIN";
    writeFile(path, binary);
    b.enter(lines({"all", "s", "", "", "F", path, "S"}));
    const std::vector<std::string> stored = b.text(1);
    ASSERT_EQ(stored.size(), 150u);
    for (const std::string& l : stored) {
        EXPECT_LE(l.size(), 72u);
        for (unsigned char c : l) EXPECT_TRUE(c >= 32 && c != 127) << int(c);
    }
}

TEST(MessageEntry, ImportReadsOnlyRegularFiles) {
    EntryBoard b;
    const std::string fifo = b.path("PIPE");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int count = 0;
    EXPECT_EQ(importTextFile(b.s, b.s.input.editorLines, count, fifo, false), ImportResult::Missing) << "no wait on a pipe";
    EXPECT_EQ(importTextFile(b.s, b.s.input.editorLines, count, "/dev/zero", false), ImportResult::Missing);
    EXPECT_EQ(count, 0);

    // Appending into a nearly full text stops at line 150.
    count = 149;
    const std::string path = b.path("TWO.TXT");
    writeFile(path, "a\nb\nc\n");
    EXPECT_EQ(importTextFile(b.s, b.s.input.editorLines, count, path, false), ImportResult::Imported);
    EXPECT_EQ(count, 150);
    EXPECT_EQ(b.s.input.editorLines.text(150), "a");
}

// --- attachments -----------------------------------------------------------------

TEST(MessageEntry, LocalAttachmentIsCopiedIntoTheMessagesDirectory) {
    EntryBoard b;
    b.s.call.localLogon = true;
    fs::create_directories(b.path("SRC"));
    const std::string source = "SRC/readme.txt";
    writeFile(source, "attached bytes");
    for (char c : lines({"all", "s", "", "see file", "", "T", "", "T", "/no/such/FILE.TXT", "T", source, "T", "S"}))
        b.console.pressKey(static_cast<std::uint8_t>(c));
    EXPECT_EQ(exitCodeOf([&] { enterMessage(b.s, false); }), -1);
    EXPECT_TRUE(b.console.keys.empty());
    ASSERT_EQ(b.high(), 1);
    EXPECT_EQ(b.header(1).fileAttached, 1);
    EXPECT_EQ(fileText(b.attachmentDir(1) + "/readme.txt"), "attached bytes");
    EXPECT_EQ(fileText(source), "attached bytes") << "a local source stays";
}

TEST(MessageEntry, RemoteAttachmentComesFromTheUploadHook) {
    EntryBoard b;
    fs::create_directories(b.path("BATCH"));
    const std::string upload = b.path("BATCH/GAME.ZIP");
    std::uint8_t statusDuringEntry = 0;
    b.s.entry.hooks.uploadAttachment = [&](auto& ) {
        statusDuringEntry = static_cast<std::uint8_t>(fileText(b.s.cfg.nodeInfoFile)[0]);
        writeFile(upload, "zip");
        return upload;
    };
    b.type(lines({"E"}));
    showCommandPrompt(b.s);
    b.type(lines({"all", "s", "", "x", "", "T", "T", "S", "x"}));  // the last key ends the pause
    dispatchCommand(b.s);
    const std::string out = b.sent();
    EXPECT_TRUE(has(out, "File Attached to Message: GAME.ZIP"));
    EXPECT_TRUE(has(out, "A File is Already Attached to this Message!"));
    EXPECT_EQ(statusDuringEntry, nodeEnteringMessage);
    EXPECT_EQ(fileText(b.s.cfg.nodeInfoFile)[0], 'd') << "available for chat again";
    EXPECT_EQ(fileText(b.attachmentDir(1) + "/GAME.ZIP"), "zip");
    EXPECT_FALSE(fs::exists(upload)) << "the upload is moved into the message";
}

TEST(MessageEntry, MultSaveStoresACopyPerAddresseeWithTheAttachment) {
    EntryBoard b;
    b.s.cfg.securityMultiSave = 20;
    const std::string upload = b.path("UP.TXT");
    b.s.entry.hooks.uploadAttachment = [&](auto& ) {
        writeFile(upload, "shared");
        return upload;
    };
    const std::string out = b.enter(lines({"mary jones", "memo", "", "y", "body", "", "T", "M", "all", "john doe", ""}));
    EXPECT_TRUE(has(out, "Send Copy To, (Enter)=end"));
    ASSERT_EQ(b.high(), 3);
    const char* to[] = {"MARY JONES", "ALL", "JOHN DOE"};
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const MessageHeader h = b.header(n);
        EXPECT_EQ(h.to, to[n - 1]);
        EXPECT_EQ(h.subject, "MEMO");
        EXPECT_EQ(h.returnReceipt, n == 2 ? 0 : 1) << "no receipt from ALL";
        EXPECT_EQ(b.text(n), std::vector<std::string>{"body"});
        EXPECT_EQ(h.fileAttached, 1);
        EXPECT_EQ(fileText(b.attachmentDir(n) + "/UP.TXT"), "shared");
    }
    EXPECT_EQ(b.s.user.record.messagesEntered, 1);
}

// --- the password-failure message ---------------------------------------------------------

TEST(MessageEntry, PasswordFailureMessageGoesToTheSysopWithoutFilesOrCopies) {
    EntryBoard b;
    b.s.call.userRecordNumber = -1;
    b.s.user.record.securityLevel = 0;
    b.s.cfg.securityMultiSave = 0;
    b.s.cfg.securityFileImport = 0;
    b.s.cfg.securityReturnReceipt = 0;
    b.conf.aliasesAllowed = 1;
    b.join();
    const std::string path = b.path("X.TXT");
    writeFile(path, "secret file\n");
    bool uploadAsked = false;
    b.s.entry.hooks.uploadAttachment = [&](auto& ) {
        uploadAsked = true;
        return std::string();
    };
    b.type(lines({"it is me", "", "T", "F", "M", "S"}));
    b.s.logon.hooks.passwordFailureMessage(b.s);
    const std::string out = b.sent();
    EXPECT_TRUE(b.port->input.empty());
    for (const char* absent : {"a(T)tach", "(F)ile Import", "(M)ult Save", "Msg Alias", "To, (S)ysOp", "Subject",
                               "Security", "Receipt", "Send Copy To", "Full Path"})
        EXPECT_FALSE(has(out, absent)) << absent;
    EXPECT_FALSE(uploadAsked);
    ASSERT_EQ(b.high(), 1);
    const MessageHeader h = b.header(1);
    EXPECT_EQ(h.to, "JANE SYSOP");
    EXPECT_EQ(h.from, "JOHN DOE");
    EXPECT_EQ(h.subject, "PASSWORD FAILURE!");
    EXPECT_EQ(h.isPrivate, 1);
    EXPECT_EQ(h.returnReceipt, 0);
    EXPECT_EQ(h.fileAttached, 0);
    EXPECT_EQ(b.text(1), std::vector<std::string>{"it is me"});
    EXPECT_FALSE(b.s.entry.passwordFailureMessage);
}

// --- nothing half-stored -----------------------------------------------------------

TEST(MessageEntry, CarrierLostMidMessageLeavesTheBaseUnchanged) {
    struct Case {
        const char* name;
        std::string keys;  // the keys that arrive before the line drops
        bool noticedAtOutput;  // the line printer notices the drop at once
    };
    const Case cases[] = {
        {"inTheHeader", lines({"mary jones", "subj"}), false},
        {"inTheText", lines({"all", "s", "", "line one", "line two"}) + "half a li", false},
        {"atTheCommandPrompt", lines({"all", "s", "", "line one", ""}), false},
        {"atTheAbortQuestion", lines({"all", "s", "", "line one", "", "A"}), false},
        {"typedAheadOfTheSave", lines({"all", "s", "", "line one", "", "S"}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryBoard b;
        b.enter(lines({"all", "kept", "", "earlier", "", "S"}));
        const std::string before = b.baseBytes();
        b.port->carrierOn = false;
        // The keys already sent are read; the drop is found when the next key is awaited.
        b.s.display.carrierCheckSuppressed = !c.noticedAtOutput;
        b.type(c.keys);
        EXPECT_NE(exitCodeOf([&] { enterMessage(b.s, false); }), -1);
        EXPECT_EQ(b.baseBytes(), before);
        EXPECT_EQ(b.high(), 1);
    }
}

TEST(MessageEntry, RefusedStoreIsReportedAndNothingIsStored) {
    EntryBoard b;
    b.s.call.localLogon = true;
    const std::string source = b.path("A.TXT");
    writeFile(source, "a");
    writeFile(b.path("BLOCKED"), "a file where the attachment directory should go");
    b.s.cfg.attachDir = b.path("BLOCKED");
    const std::string before = b.baseBytes();
    for (char c : lines({"all", "s", "", "text", "", "T", source, "S", "A", "Y"}))
        b.console.pressKey(static_cast<std::uint8_t>(c));
    EXPECT_EQ(exitCodeOf([&] { enterMessage(b.s, false); }), -1);
    EXPECT_TRUE(b.console.keys.empty()) << "back at the command prompt after the refusal";
    EXPECT_EQ(b.baseBytes(), before);
    EXPECT_EQ(b.s.user.record.messagesEntered, 0);
    const std::vector<std::string> log = b.logTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "Message NOT Saved: MAIN BOARD (Cannot Attach File)"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "Message Left: MAIN BOARD # 1"), log.end());
}

// --- editing a stored message -------------------------------------------------------------

TEST(MessageEntry, EditKeepsNumberAndHeaderAndPointsTheIndexAtTheNewCopy) {
    EntryBoard b;
    b.enter(lines({"mary jones", "draft", "k", "", "frist line", "second", "", "S"}));
    ASSERT_EQ(loadMessage(b.s, 1), MessageLookup::Loaded);
    const MessageHeader old = b.s.messageBase.header;
    const std::int32_t oldRecord = b.s.messageBase.index.headerRecord;
    const std::string out = b.enter(lines({"E", "1", "ri", "ir", "", "A", "", "S"}), true);
    EXPECT_TRUE(has(out, "Abort Message Edit? N"));
    EXPECT_TRUE(has(out, "Saving Message: MAIN BOARD # 1\r\n"));
    EXPECT_EQ(b.high(), 1);
    const MessageHeader now = b.header(1);
    EXPECT_NE(b.s.messageBase.index.headerRecord, oldRecord);
    EXPECT_EQ(now.to, old.to);
    EXPECT_EQ(now.subject, old.subject);
    EXPECT_EQ(now.date, old.date);
    EXPECT_EQ(now.permanent, 1);
    EXPECT_EQ(b.text(1), (std::vector<std::string>{"first line", "second"}));
    EXPECT_EQ(b.s.user.record.messagesEntered, 1) << "an edit is no new message";

    const std::string aborted = b.enter(lines({"A", "y"}), true);
    EXPECT_TRUE(has(aborted, "Message Edit Aborted ...\r\n"));
}

// --- the command ------------------------------------------------------------------

TEST(MessageEntry, CommandEIsInTheTableWithItsSecurity) {
    const CommandEntry* e = findCommand(commandTable(), "E");
    ASSERT_NE(e, nullptr);
    Config c;
    c.securityEnterMessage = 33;
    ASSERT_NE(e->security, nullptr);
    EXPECT_EQ(e->security(c), 33);
}
