// The Read and Scan commands: starting points and directions, the modes and
// the index search, the killed, private and password rules by security, the
// header and scan line as stored (never with macros expanded), the received
// mark and the last-read pointers on disk, the end-of-message commands and
// their hooks, the all-conference read and capture mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "messages/conference_join.h"
#include "messages/message_base.h"
#include "messages/message_base_fixture.h"
#include "messages/message_reader.h"
#include "support/system_fixture.h"
#include "support/user_fixture.h"
#include "users/user_file.h"
#include "users/user_record.h"

using namespace varn;
using sysfix::Board;
namespace fs = std::filesystem;

namespace {

// Every message gets the same date and the five-character time 10:00, so tests can spell out the
// expected header text. Flags, password, refer number and received stamp keep their defaults, and
// a test that needs them sets them on the returned copy.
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

// The numbers of the messages whose header was shown, in order.
std::vector<int> shownNumbers(const std::string& out) {
    std::vector<int> numbers;
    // Only the full header carries "Number: 2 of 5". Scan lines and the "(1-5)" of the prompts do
    // not match, so a command that only scans yields an empty list. A message shown twice is
    // listed twice, which the reply test relies on.
    static const std::regex number("Number: ([0-9]+) of");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), number); it != std::sregex_iterator(); ++it)
        numbers.push_back(std::stoi((*it)[1]));
    return numbers;
}

// The search restarts one character after each hit, not after the whole match, so overlapping hits
// count too: "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A board with conference 0 ready and the caller in expert mode. A test writes its messages with
// base(), runs a whole command with read() and then checks the text sent, the stored headers or
// the last-read pointers. The constructor has to write conference 0, because base() adds a
// conference record only for other numbers.
struct ReadBoard : Board {
    ReadBoard() {
        writeConference(0, "MAIN BOARD");
        s.user.record.expertMode = 1;  // one-line prompts, unless a test wants the long ones
    }
    // Writes conference n's base with the messages and joins conference 0.
    void base(const std::vector<FixtureMessage>& messages, int n = 0, const std::string& name = "MAIN BOARD") {
        if (n != 0) writeConference(n, name);
        // The open base is closed and both of its files are removed before the new ones are
        // written, so nothing of an earlier base in the same test is left in the data or the
        // index.
        closeMessageBase(s);
        const std::string files = path("MSGS/CONF" + std::to_string(n));
        fs::remove(files + ".DAT");
        fs::remove(files + ".NDX");
        // A failed ASSERT returns from this helper only. The calling test carries on after it,
        // with the failure recorded.
        ASSERT_TRUE(writeMessageBase(files, messages, clock));
        // Conference 0 is joined whatever n was. A test that writes conferences 1, 2 and 3
        // therefore still starts at home, and it has to write conference 0 first so that there is
        // a base to open.
        ASSERT_TRUE(openConference(s, 0));
    }
    // Runs the command with its words as the dispatcher leaves them, the keys
    // typed; returns what was sent.
    std::string read(const std::string& command, const std::string& keys, bool scan = false) {
        // The whole command goes into inputAnswer and its pieces into answerWords, with the
        // command letter as word 0. "R 2 +" leaves three words: R, 2 and +.
        InputState& in = s.input;
        in.inputAnswer = command;
        in.answerWordCount = 0;
        std::size_t at = 0;
        while (at < command.size()) {
            // When no blank is left, find gives npos and min turns that into the end of the
            // string. For "R 2" the first word ends at 1, the second starts at 2 and ends at 3,
            // and the next start, 4, ends the loop. Two blanks in a row would make an empty word.
            const std::size_t end = std::min(command.find(' ', at), command.size());
            in.answerWords[static_cast<std::size_t>(in.answerWordCount++)] = command.substr(at, end - at);
            at = end + 1;
        }
        // The keys are queued before the command runs, because readMessages returns only when the
        // command has ended. Clearing the output afterwards keeps whatever base() or an earlier
        // command sent out of the returned text.
        type(keys);
        clearSent();
        readMessages(s, scan);
        // A key left unread fails the test, so the key strings in the tables are exact: one Enter
        // for each prompt that no waiting word answers, and a last one to leave the read prompt.
        EXPECT_EQ(port->input.size(), 0u) << "keys left over";
        return sent();
    }
    // Loading replaces the current header in the message base state. The header is returned by
    // value, so a copy kept by the test survives the next load.
    MessageHeader stored(std::int32_t number) {
        EXPECT_EQ(loadMessage(s, number), MessageLookup::Loaded);
        return s.messageBase.header;
    }
    // Returns a reference, so tests use it both to set the pointer before a command and to check
    // it afterwards. This is the record in memory; the copy on disk is checked separately.
    std::int32_t& lastRead(int conference = 0) {
        return s.user.record.lastReadMessage[static_cast<std::size_t>(conference)];
    }
};

// Every feature the reader reaches, built: each hook set to one that does
// nothing.
void fillEveryReaderHook(ReaderHooks& h) {
    // An empty hook stands for a feature that is not built, so even a function that does nothing
    // makes its word count as available.
    const auto none = [](MessageContext&) {};
    h.enterReply = h.killMessage = h.resetLastRead = h.moveMessage = h.forwardMessage = h.editMessage = none;
    h.sendReturnReceipt = h.openCaptureFile = h.closeCaptureFile = h.downloadCaptureFile = h.offerAttachment = none;
    // These two hooks also receive a string, so the shared one-argument lambda does not fit them.
    h.quickUserEditor = [](MessageContext&, std::string_view) {};
    h.writeCaptureLine = [](MessageContext&, std::string_view) {};
}

// The range in front is the lowest and highest message number of the joined base, so this text
// fits only a base of three messages.
const std::string kExpertPrompt3 = "(1-3), (?)Help, (Enter)=quit, Message Read Command? ";
const std::string kEndPrompt = "(?)Help, End of Message Command? ";

}  // namespace

// A bare number shows one message, while a plus or minus behind it sets the direction to go on in.
// In "R 2+" the first Enter follows message 2, the second follows message 3 and the third leaves
// the read prompt. In "R 1 3" the waiting word 3 answers the prompt after message 1, which makes
// it a jump to message 3.
TEST(MessageReader, ANumberReadsOneMessageAndOnFromThereWithPlusOrMinus) {
    ReadBoard b;
    b.base({message("A", "ALL", "ONE"), message("B", "ALL", "TWO"), message("C", "ALL", "THREE")});
    struct Case {
        const char* command;
        const char* keys;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {"R 2", "\r\r", {2}},              // one message, then the read prompt again
        {"R 2+", "\r\r\r", {2, 3}},         // on to the newest
        {"R 3-", "\r\r\r\r", {3, 2, 1}},    // back to the oldest
        {"R 0+", "\r\r\r\r", {1, 2, 3}},    // raised to the lowest
        {"R 99-", "N\r\r", {3}},            // lowered to the highest
        {"R", "2\r\r\r", {2}},              // the same typed at the prompt
        {"R 1 3", "\r\r", {1, 3}},          // words left answer the prompts that follow
        {"R 2 +", "\r\r", {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string out = b.read(c.command, c.keys);
        EXPECT_EQ(shownNumbers(out), c.shown);
        EXPECT_EQ(out.find("No Messages Found"), std::string::npos);
    }
    // Without a direction, a number above the highest is not lowered as "99-" is. Nothing is found
    // and the read prompt comes back, so a single Enter is enough.
    const std::string none = b.read("R 9", "\r");
    EXPECT_TRUE(shownNumbers(none).empty());
    EXPECT_NE(none.find("No Messages Found ...\r\n\r\n" + kExpertPrompt3), std::string::npos);
}

TEST(MessageReader, HeaderAndTextAreShownAsStoredWithoutMacros) {
    ReadBoard b;
    FixtureMessage m = message("JANE ROE", "$USERNAME$", "$SYSOPNAME$ SAYS HI", {"Hello $USERNAME$", "", "Bye"});
    m.header.time = "9:05";  // four characters: one blank more
    // Each of these flags adds its own piece to the header: the refer number and "(Has Replies)",
    // then "(RR)", "(Perm)" and "Private".
    m.header.referTo = 7;
    m.header.hasReplies = 1;
    m.header.returnReceipt = 1;
    m.header.permanent = 1;
    m.header.isPrivate = 1;
    b.base({m, message("X", "ALL", "TWO")});
    // Whatever passes through macro expansion would come out as "<expanded>". The To line still
    // has to show the caller's name for $USERNAME$, so that one replacement must be made without
    // this hook, while the same word in the text stays as stored.
    b.s.display.hooks.expandMacros = [](auto& , std::string_view) { return std::string("<expanded>"); };
    const std::string out = b.read("R 1", "\r\r");
    // Each left half is padded so that the value on the right begins in the same column. The Date
    // line has 21 characters, 17 blanks and the 8 of "Number: ", 46 in all; the Subj line has 25,
    // 11 and the 10 of "Security: ", again 46. The empty text line is expected as a single blank.
    const std::string expected = "\r\n"
                                 "Date: 12/23/26 (9:05)" + std::string(17, ' ') + "Number: 1 of 2 (RR) (Perm)\r\n"
                                 "From: JANE ROE" + std::string(24, ' ') + "Refer#: 7 (Has Replies)\r\n"
                                 "  To: JOHN DOE" + std::string(26, ' ') + "Rcvd: No\r\n"
                                 "Subj: $SYSOPNAME$ SAYS HI" + std::string(11, ' ') + "Security: Private\r\n"
                                 "\r\n"
                                 "Hello $USERNAME$\r\n"
                                 " \r\n"
                                 "Bye\r\n"
                                 "\r\n" +
                                 kEndPrompt;
    // Only the start of the output is compared, since the Enter keys and the second read prompt
    // add more text behind it.
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    EXPECT_EQ(out.find("<expanded>"), std::string::npos);
    // The values of the right-hand labels start in the 47th column.
    for (const char* label : {"Number: ", "Refer#: ", "Rcvd: ", "Security: "}) {
        // Measures the zero-based column where the value starts: the position of the label plus
        // its length, counted from the line feed before it. The expected 46 is the 47th column.
        const std::size_t at = out.find(label);
        EXPECT_EQ(at + std::string_view(label).size() - out.rfind('\n', at) - 1, 46u) << label;
    }

    // Flags of a killed echo message, a password, no refer.
    FixtureMessage k = message("A", "ALL", "S");
    k.header.active = 0;
    k.header.echo = 1;
    k.header.password = "PW";
    b.base({k});
    // At level 100 the caller may see the killed message and is not asked for its password, so two
    // Enters get through the command.
    b.s.user.record.securityLevel = 100;
    const std::string killed = b.read("R 1", "\r\r");
    EXPECT_NE(killed.find("Number: 1 of 1 (Echo) (Kill)\r\n"), std::string::npos);
    EXPECT_NE(killed.find("Refer#: None\r\n"), std::string::npos);
    EXPECT_NE(killed.find("Security: Password\r\n"), std::string::npos);
}

TEST(MessageReader, LongPromptsOfReadAndEndOfMessage) {
    ReadBoard b;
    b.s.user.record.expertMode = 0;
    // The long prompts offer a word only when its hook is set, so the complete wording appears
    // only with the hooks filled in.
    fillEveryReaderHook(b.s.reader.hooks);
    FixtureMessage priv = message("MARY", "JOHN DOE", "S");
    priv.header.isPrivate = 1;
    b.base({priv});
    // The O word gives the line about not updating the pointers, and the remaining word 1 then
    // answers the read prompt, which is shown again with its range (1-1).
    const std::string out = b.read("R O 1", "\r\r");
    EXPECT_NE(out.find("Not Updating Last Message Read Pointers\r\n"
                       "(1-1), (S)ince, (F)rom, (Y)our, (U)ser, (T)ext, (N)ormal, (+), (-)\r\n"
                       "(A)ll Confs, (?)Help, Read (O)nly, (YA)You/All, (J)oin, (RE)set Ptr, sw(I)tch, \r\n"
                       "(C)apture to File Mode, Compress/(D)ownload Captured Messages\r\n"
                       "Message Read Command, (Enter)=quit? "),
              std::string::npos);
    EXPECT_NE(out.find("(Y)es, (N)o, (C)ontinuous, (+), (-), (#), (?), (R)eply, (K)ill, (T)hread(+/-)\r\n"
                       "(RR)Read Refer To #, (E)dit, (F)orward Msg\r\n"
                       "End of Message Command? "),
              std::string::npos);

    // The same hooks are still set, so the join, pointer reset, switch and capture words disappear
    // from the prompt because of the level alone.
    b.s.user.record.securityLevel = 5;  // below every command level
    const std::string low = b.read("S", "\r", true);
    EXPECT_NE(low.find("(A)ll Confs, (?)Help, Read (O)nly, (YA)You/All, \r\nMessage Scan Command, (Enter)=quit? "),
              std::string::npos);
}

TEST(MessageReader, SinceAndTheLastReadPointer) {
    ReadBoard b;
    // The pointer can be checked on disk only when there is a user file holding the caller and the
    // call knows the record number, here the first record, 0.
    userfix::writeUserFiles(b.s.cfg.userFileBase, {"JOHN DOE"});
    ASSERT_TRUE(openUserFile(b.s));
    b.s.call.userRecordNumber = 0;
    b.base({message("A", "ALL", "T1"), message("B", "ALL", "T2"), message("C", "ALL", "T1")});

    // The pointer already stands at the highest message, so S finds nothing new and the command
    // returns to its prompt.
    b.lastRead() = 3;
    EXPECT_NE(b.read("R S", "\r").find("No Messages Found ..."), std::string::npos);

    // Since begins one past the pointer: with 1 stored it starts at 2 and runs on to the newest,
    // and the pointer ends at 3.
    b.lastRead() = 1;
    EXPECT_EQ(shownNumbers(b.read("R S", "\r\r\r")), (std::vector<int>{2, 3}));
    EXPECT_EQ(b.lastRead(), 3);
    // The bytes are read straight from the data file, so a pointer changed only in memory would
    // not pass. The size is asserted first because the span below takes a whole record from the
    // start of the buffer.
    const std::vector<std::uint8_t> bytes = userfix::readBytes(userDataFileName(b.s.cfg.userFileBase));
    ASSERT_GE(bytes.size(), kUserRecordSize);
    EXPECT_EQ(decodeUserRecord(std::span<const std::uint8_t, kUserRecordSize>(bytes.data(), kUserRecordSize))
                  .lastReadMessage[0],
              3)
        << "saved when the command ends";

    // Read-only, thread mode and scanning leave it alone.
    b.lastRead() = 0;
    // C answers the prompt after message 1 and lets the rest run without stopping, so one further
    // Enter ends the command.
    EXPECT_EQ(shownNumbers(b.read("R O 1+", "C\r\r")), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(shownNumbers(b.read("S 1+", "\r", true)).size(), 0u) << "scan lines have no header";
    EXPECT_EQ(b.lastRead(), 0);
    // Message 1 is read normally and raises the pointer to 1. T then shows message 3, the other
    // one with subject T1, and that must not raise the pointer to 3.
    EXPECT_EQ(shownNumbers(b.read("R 1", "T\r\r\r")), (std::vector<int>{1, 3})) << "the thread of T1";
    EXPECT_EQ(b.lastRead(), 1) << "only the message read before the thread";
}

TEST(MessageReader, KilledAndPrivateMessagesBySecurity) {
    ReadBoard b;
    auto privateTo = [](const std::string& from, const std::string& to) {
        FixtureMessage m = message(from, to, "P");
        m.header.isPrivate = 1;
        return m;
    };
    FixtureMessage killed = message("A", "ALL", "K");
    killed.header.active = 0;
    // In order: 1 is public, 2 killed, 3 private to security levels 20 to 30, 4 private between
    // two other people, 5 private from the caller, 6 private to the caller and 7 private to
    // whoever is reading.
    b.base({message("A", "ALL", "PUBLIC"), killed, privateTo("A", "$20-30$"), privateTo("A", "MARY"),
            privateTo("JOHN DOE", "MARY"), privateTo("A", "JOHN DOE"), privateTo("A", "$USERNAME$")});
    struct Case {
        int security;
        std::vector<int> shown;
    };
    // Level 19 lies outside 20-30, so message 3 stays hidden; 25 lies inside and adds it. Level
    // 100 is outside the range again but sees all seven, so there it is the high level that opens
    // messages 2, 3 and 4.
    for (const Case& c : {Case{19, {1, 5, 6, 7}}, Case{25, {1, 3, 5, 6, 7}}, Case{100, {1, 2, 3, 4, 5, 6, 7}}}) {
        SCOPED_TRACE(c.security);
        b.s.user.record.securityLevel = static_cast<std::int16_t>(c.security);
        const std::string out = b.read("R 1+", "C\r\r");
        EXPECT_EQ(shownNumbers(out), c.shown);
        // Message 2 is the only killed one, so the mark may appear only at the level that is shown
        // killed messages.
        EXPECT_EQ(out.find("(Kill)") != std::string::npos, c.security == 100);
    }
}

TEST(MessageReader, TheAddresseeMarksAMessageReceivedInTheFile) {
    ReadBoard b;
    FixtureMessage receipt = message("MARY", "JOHN DOE", "RR");
    receipt.header.returnReceipt = 1;
    FixtureMessage old = message("MARY", "JOHN DOE", "OLD");
    old.header.receivedDate = "12/01/26";
    old.header.receivedTime = "08:00";
    b.base({receipt, message("MARY", "ALL", "PUBLIC"), old, message("MARY", "$USERNAME$", "EVERYONE")});
    int receipts = 0;
    // The hook wipes the current header on purpose. The reader must not depend on it afterwards:
    // message 1 still has to be stamped on disk and the reading has to go on to 2, 3 and 4.
    b.s.reader.hooks.sendReturnReceipt = [&](auto& s) {
        ++receipts;
        EXPECT_EQ(s.messageBase.header.number, 1);
        s.messageBase.header = MessageHeader{};  // as a stored receipt leaves it
    };

    const std::string first = b.read("R 1+", "C\r\r");
    EXPECT_EQ(shownNumbers(first), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_NE(first.find("Subj: RR"), std::string::npos);
    // The three are messages 1, 2 and 4. Message 3 already has a received date, and message 1 is
    // counted because its header goes out before the stamp is written.
    EXPECT_EQ(count(first, "Rcvd: No\r\n"), 3u) << "shown before it is marked";
    EXPECT_EQ(receipts, 1);

    const MessageHeader marked = b.stored(1);
    // The stamp is the time of the fixture's fixed clock, not of the machine, so it can be
    // compared as plain text.
    EXPECT_EQ(marked.receivedDate, "03/02/26");
    EXPECT_EQ(marked.receivedTime, "12:00");
    EXPECT_TRUE(b.stored(2).receivedDate.empty()) << "not addressed to the caller";
    EXPECT_EQ(b.stored(3).receivedDate, "12/01/26") << "the first reading stays";
    EXPECT_TRUE(b.stored(4).receivedDate.empty()) << "only the caller's own name marks";

    EXPECT_NE(b.read("R 1", "\r\r").find("Rcvd: 03/02/26 (12:00)\r\n"), std::string::npos);
    EXPECT_EQ(receipts, 1) << "a receipt only for the first reading";

    // In an echo conference the mark is set, but no receipt is sent.
    b.base({receipt});
    // Set directly on the open base, and so after base(), which closes and opens it again.
    b.s.messageBase.echoConference = true;
    b.read("R 1", "\r\r");
    EXPECT_EQ(b.stored(1).receivedDate, "03/02/26");
    EXPECT_EQ(receipts, 1);
}

// The three Enters of the refused read end the password, the end-of-message prompt and the read
// prompt. After a wrong password the end-of-message prompt follows at once, with the text held
// back.
TEST(MessageReader, APasswordIsAskedBelowTheProtectedLevel) {
    ReadBoard b;
    FixtureMessage m = message("MARY", "ALL", "LOCKED", {"hidden text"});
    m.header.password = "SECRET";
    b.base({m});
    const std::string refused = b.read("R 1", "guess\r\r\r");
    // One star is sent for each typed letter, five for "guess", so the typed word itself never
    // appears in the output.
    EXPECT_NE(refused.find("Enter Password (No Echo)? *****\r\n\aWrong Password!\r\n\r\n" + kEndPrompt), std::string::npos);
    EXPECT_EQ(refused.find("hidden text"), std::string::npos);
    EXPECT_TRUE(b.s.reader.reading.passwordRefused);

    // The stored password is in capitals and the typed one is not: letter case does not matter.
    EXPECT_NE(b.read("R 1", "secret\r\r\r").find("hidden text"), std::string::npos);
    // At this level the password is not asked, so the key string has no answer for it; a question
    // would take one of the two Enters meant for the prompts.
    b.s.user.record.securityLevel = 100;
    const std::string privileged = b.read("R 1", "\r\r");
    EXPECT_EQ(privileged.find("Password (No Echo)"), std::string::npos);
    EXPECT_NE(privileged.find("hidden text"), std::string::npos);
}

TEST(MessageReader, ScanShowsOneLinePerMessage) {
    ReadBoard b;
    FixtureMessage killed = message("A VERY LONG SENDER NAME XX", "SOMEONE WITH LONG NAME", "SUBJECT THAT IS LONG ENOUGH");
    killed.header.active = 0;
    b.base({message("JANE ROE", "ALL", "HELLO $WORLD$"), killed});
    b.s.user.record.securityLevel = 100;
    b.s.display.hooks.expandMacros = [](auto& , std::string_view) { return std::string("<expanded>"); };
    // Number and flag fill 9 columns and the date 8. From and To then take 16 each, a blank and a
    // 15-character field, so the subject starts after column 49 with its own blank. "JANE ROE" is
    // padded with 7 blanks, and the eighth belongs to the next field.
    const std::string line1 = "1" + std::string(8, ' ') + "12/23/26 JANE ROE" + std::string(8, ' ') + "ALL" +
                              std::string(13, ' ') + "HELLO $WORLD$";
    // The K for killed stands right behind the number and takes one of its blanks. The names and
    // the subject are cut to 15 characters, as in "A VERY LONG SEN".
    const std::string line2 = "2K" + std::string(7, ' ') + "12/23/26 A VERY LONG SEN SOMEONE WITH LO SUBJECT THAT IS";
    const std::string out = b.read("S 1+", "\r", true);
    // The whole output is compared, which also shows that no end-of-message prompt comes between
    // the scan lines.
    EXPECT_EQ(out, "Msg #    Date     From            To              Subject\r\n" + line1 + "\r\n" + line2 +
                       "\r\n(1-2), (?)Help, (Enter)=quit, Message Scan Command? \r\n\r\n");
    EXPECT_EQ(b.lastRead(), 0);

    // Colour pieces by columns in Color ANSI mode.
    b.s.display.terminalMode = TerminalMode::ColorAnsi;
    // The line is cut at 9, 17, 33 and 49, with a colour code in front of each piece. The blank
    // before a name therefore belongs to the name's piece. The text itself is the same as without
    // colour.
    const std::string coloured = b.read("S 1", "\r", true);
    EXPECT_NE(coloured.find("\x1b[33;1m" + line1.substr(0, 9) + "\x1b[32;1m" + line1.substr(9, 8) + "\x1b[35;1m" +
                            line1.substr(17, 16) + "\x1b[37;1m" + line1.substr(33, 16) + "\x1b[36;1m" +
                            line1.substr(49) + "\r\n"),
              std::string::npos);

    // I switches Scan to Read within the command.
    b.s.display.terminalMode = TerminalMode::NonAnsi;
    EXPECT_EQ(shownNumbers(b.read("S I 1", "\r\r", true)), (std::vector<int>{1}));
}

TEST(MessageReader, ModesSelectThroughTheIndex) {
    ReadBoard b;
    // The caller is JOHN DOE at a level within 15-25, so message 5 counts as addressed to him.
    // Message 4 goes to MARY and is the one that the (YA) mode leaves out.
    b.base({message("JOHN DOE", "ALL", "FIRST", {"nothing here"}), message("MARY", "JOHN DOE", "SECOND", {"the modem works"}),
            message("MARY", "ALL", "MODEM FOR SALE", {"cheap"}), message("BOB", "MARY", "FOURTH", {"x", "Modem and phone"}),
            message("BOB", "$15-25$", "FIFTH", {"modem"})});
    struct Case {
        const char* command;
        const char* keys;
        std::vector<int> shown;
    };
    // The keys answer the question a mode word asks, such as the name or the text, and the words
    // left over, here 1+, are then used at the read prompt. For "R T F 1+" with "phone", message 4
    // is chosen by its text and message 1 because the caller wrote it.
    const Case cases[] = {
        {"R F 1+", "", {1}},
        {"R Y 1+", "", {2, 5}},
        {"R YA 1+", "", {1, 2, 3, 5}},
        {"R U 1+", "bob\r", {4, 5}},
        {"R U F 1+", "bob\r", {1}},               // F ends user mode
        {"R T 1+", "modem\r", {2, 3, 4, 5}},      // subject exactly, text in any case
        {"R T 1+", "MODEM&SALE\r", {3}},
        {"R T 1+", "(modem|cheap)&phone\r", {4}},
        {"R T 5-", "modem\r", {5, 4, 3, 2}},       // backward
        {"R T F 1+", "phone\r", {1, 4}},          // two modes: either one selects
        {"R T N 1+", "phone\r", {1, 2, 3, 4, 5}},  // N cancels the modes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + c.keys);
        // C after the first message found shows the others without a prompt, so the same ending
        // fits a case with one match and a case with five.
        const std::string out = b.read(c.command, std::string(c.keys) + "C\r\r");
        EXPECT_EQ(shownNumbers(out), c.shown);
    }
    // An empty user name turns text mode off and drops the words left.
    const std::string dropped = b.read("R T U 1+", "phone\r\r\r");
    EXPECT_TRUE(shownNumbers(dropped).empty());
    EXPECT_FALSE(b.s.reader.reading.textMode);
    EXPECT_NE(b.read("R T", "phone\r\r").find("Now In \"Messages Containing Selected Text\" Mode!\r\n\r\n"
                                             "Reading Only Msgs With Text: PHONE\r\n"),
              std::string::npos);
}

TEST(MessageReader, TheIndexSearchCrossesChunksBothWays) {
    ReadBoard b;
    std::vector<FixtureMessage> many;
    // Six hundred messages make the search read the index in more than one piece. The matches are
    // far apart, so a piece skipped or joined wrongly in either direction would give a wrong
    // number.
    for (int i = 1; i <= 600; ++i) many.push_back(sampleMessage("BULK", i));
    for (int n : {5, 300, 599}) many[static_cast<std::size_t>(n - 1)].lines.push_back("a needle here");
    // A long text: the term only in its second piece of 133 records.
    many[449].lines.assign(200, std::string(120, 'x'));
    many[449].lines.push_back("NEEDLE at the end");
    b.base(many);

    // findNextMatch is called directly here, without the command around it, so the test waits for
    // the base itself.
    waitForMessageBase(b.s);
    ReadingState& r = b.s.reader.reading;
    r = ReadingState{};
    r.textMode = true;
    r.textExpression = "NEEDLE";
    std::int32_t& n = b.s.messageBase.currentMessageNumber;
    // Gives the number found, or its negative when nothing matched, so a failed search also shows
    // where it left the current number: -601 means it stopped at 601. The starting number is
    // itself examined, which is why a search after a match at 5 starts from 6.
    auto next = [&](ReadDirection d, std::int32_t from) {
        r.direction = d;
        n = from;
        return findNextMatch(b.s) ? n : -n;
    };
    EXPECT_EQ(next(ReadDirection::Forward, 1), 5);
    EXPECT_EQ(next(ReadDirection::Forward, 6), 300);
    EXPECT_EQ(next(ReadDirection::Forward, 301), 450);
    EXPECT_EQ(next(ReadDirection::Forward, 451), 599);
    EXPECT_EQ(next(ReadDirection::Forward, 600), -601) << "one past the end";
    EXPECT_EQ(next(ReadDirection::Backward, 600), 599);
    EXPECT_EQ(next(ReadDirection::Backward, 449), 300);
    EXPECT_EQ(next(ReadDirection::Backward, 299), 5);
    // Backward the search stops at 0, one below the lowest message. As -0 is 0, the result reads
    // 0, which is no message number and so cannot be mistaken for a match.
    EXPECT_EQ(next(ReadDirection::Backward, 4), 0) << "low - 1";
    // With no direction only the given message is examined. A failure still leaves the number one
    // past the end, as a failed forward search does.
    EXPECT_EQ(next(ReadDirection::None, 300), 300);
    EXPECT_EQ(next(ReadDirection::None, 301), -601);

    // Thread mode ignores letter case of the subject.
    r.textMode = false;
    r.threadMode = true;
    r.threadSubject = "bulk 400";
    // The search subject is in small letters and the stored one in capitals, yet message 400 is
    // found.
    EXPECT_EQ(next(ReadDirection::Forward, 1), 400);
}

// What a search keeps between matches (the expression, the index records
// and bytes it read) never outlives the base: a base written anew and opened
// at once, with no time gone by, is searched as it now is.
TEST(MessageReader, ASearchAfterTheBaseIsOpenedAnewSeesItsMessages) {
    ReadBoard b;
    std::vector<FixtureMessage> many;
    for (int i = 1; i <= 30; ++i) many.push_back(sampleMessage("BULK", i));
    many[4].lines.push_back("a needle here");
    b.base(many);
    ReadingState& r = b.s.reader.reading;
    std::int32_t& n = b.s.messageBase.currentMessageNumber;
    auto next = [&](std::int32_t from) {
        r.direction = ReadDirection::Forward;
        n = from;
        return findNextMatch(b.s) ? n : -n;
    };
    // The state is set up once and kept across the second base(), so the mode and the expression
    // are the same for both searches and only the files differ.
    r = ReadingState{};
    r.textMode = true;
    r.textExpression = "NEEDLE";
    waitForMessageBase(b.s);
    EXPECT_EQ(next(1), 5);
    // The term moves from message 5 to message 20 while the number of messages stays 30, so the
    // count alone does not tell the new base from the old one.
    many[4].lines.pop_back();
    many[19].lines.push_back("the NEEDLE moved");
    b.base(many);
    waitForMessageBase(b.s);
    EXPECT_EQ(next(1), 20);
    // Nothing follows message 20, so the number ends one past the thirtieth message.
    EXPECT_EQ(next(21), -31);
}

// Messages without the expression's required term anywhere in their bytes
// are passed over without being searched; the others are searched as
// always: the term in a header field only (exact), in another case in the
// text, or split over the end of one message and the start of the next
// (no match).
TEST(MessageReader, TheRequiredTermIsLookedForOnceAndDecidesNothingAlone) {
    ReadBoard b;
    std::vector<FixtureMessage> many;
    for (int i = 1; i <= 40; ++i) many.push_back(sampleMessage("BULK", i));
    many[9].header.subject = "CABLE TV";                  // 10: in the subject
    many[19].header.subject = "cable tv";                 // 20: the subject is exact: no match
    many[24].lines.push_back("a Cable here");             // 25: text, either case
    many[29].lines.push_back("CAB");                      // 30 and 31: split across the two
    many[30].header.to = "LE";
    b.base(many);

    waitForMessageBase(b.s);
    ReadingState& r = b.s.reader.reading;
    std::int32_t& n = b.s.messageBase.currentMessageNumber;
    auto next = [&](ReadDirection d, std::int32_t from) {
        r.direction = d;
        n = from;
        return findNextMatch(b.s) ? n : -n;
    };
    // The same matches are expected from three shapes of expression. In the second, both sides of
    // the | need CABLE; in the third, the two sides have no term in common, so no single term is
    // required for a match.
    for (const char* expression : {"CABLE", "CABLE&(TV|HERE)|CABLE", "NOTHING|CABLE"}) {
        SCOPED_TRACE(expression);
        r = ReadingState{};
        r.textMode = true;
        r.textExpression = expression;
        EXPECT_EQ(next(ReadDirection::Forward, 1), 10);
        EXPECT_EQ(next(ReadDirection::Forward, 11), 25);
        EXPECT_EQ(next(ReadDirection::Forward, 26), -41);
        // Going back from 40 passes 31 and 30, where "CAB" ends one message and "LE" stands in the
        // next one's header, and has to reach 25 without stopping at either.
        EXPECT_EQ(next(ReadDirection::Backward, 40), 25);
        EXPECT_EQ(next(ReadDirection::Backward, 24), 10);
        // Message 20 has the term only in its subject and in small letters. Subjects are compared
        // exactly, so examining it alone finds nothing.
        EXPECT_EQ(next(ReadDirection::None, 20), -41);
    }
}

TEST(MessageReader, EndOfMessageCommands) {
    ReadBoard b;
    FixtureMessage three = message("MARY", "ALL", "A");
    three.header.referTo = 1;
    // Messages 1, 3 and 5 share subject A, and 2 and 4 share B, so a thread can be told from plain
    // stepping. Message 3 refers to 1 for the RR cases.
    b.base({message("MARY", "ALL", "A"), message("MARY", "ALL", "B"), three, message("JOHN DOE", "ALL", "B"),
            message("MARY", "ALL", "A")});
    struct Case {
        const char* command;
        const char* keys;
        std::vector<int> shown;
    };
    // A command typed after a message can replace the direction the read began with: "4" within "R
    // 1+" shows message 4 and ends there, while "4+" goes on to 5. T keeps the direction in force,
    // so "R 5-" follows the thread downward, and "T-" sets it for a read that had none.
    const Case cases[] = {
        {"R 1+", "N\r\r", {1}},
        {"R 1+", "4\r\r\r", {1, 4}},         // a jump shows one message
        {"R 1+", "4+\r\r\r\r", {1, 4, 5}},     // with + it goes on from there
        {"R 3", "RR\r\r\r", {3, 1}},
        {"R 1", "RR\r\r", {1}},              // no refer: just the next step
        {"R 1+", "T\r\r\r\r", {1, 3, 5}},
        {"R 5-", "T\r\r\r\r", {5, 3, 1}},
        {"R 5", "T-\r\r\r\r", {5, 3, 1}},
        {"R 2", "+\r\r\r\r\r", {2, 3, 4, 5}},
        {"R 3", "-\r\r\r\r", {3, 2, 1}},
        {"R 1+", "Y Y N\r\r", {1, 2, 3}},    // words answer the prompts that follow
        {"R 1+", "X\r\r\r\r\r\r", {1, 2, 3, 4, 5}},  // anything else: next
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + c.keys);
        EXPECT_EQ(shownNumbers(b.read(c.command, c.keys)), c.shown);
    }
    // The first prompt takes all three words. Y and N then answer the next two prompts, which are
    // not sent at all, so the text appears once for three messages.
    EXPECT_EQ(count(b.read("R 1+", "Y Y N\r\r"), kEndPrompt), 1u);
}

TEST(MessageReader, EndOfMessageHooks) {
    ReadBoard b;
    b.base({message("MARY", "JOHN DOE", "QUESTION", {"the text"}), message("JOHN DOE", "ALL", "MINE")});
    ReaderHooks& hooks = b.s.reader.hooks;
    std::vector<std::string> calls;
    hooks.killMessage = [&](auto& s) { calls.push_back("kill " + std::to_string(s.messageBase.header.number)); };
    // The hook finds a header already prepared as a reply: the sender and addressee of message 1
    // have changed places, the refer number is 1 and the subject is kept.
    hooks.enterReply = [&](auto& s) {
        const MessageHeader& h = s.messageBase.header;
        calls.push_back("reply to " + h.to + " from " + h.from + " refer " + std::to_string(h.referTo) + " subject " +
                        h.subject + (s.reader.reading.replyMark ? " marked" : ""));
        // The reader has to return to message 1 even though the hook has moved the current number,
        // and the second showing of number 1 below confirms it.
        s.messageBase.currentMessageNumber = 99;  // as a stored reply leaves it
    };
    hooks.editMessage = [&](auto& s) { calls.push_back("edit " + std::to_string(s.messageBase.header.number)); };
    hooks.quickUserEditor = [&](auto& , std::string_view name) { calls.push_back("user " + std::string(name)); };

    const std::string replied = b.read("R 1", "R\r\r\r");
    EXPECT_EQ(calls, (std::vector<std::string>{"reply to MARY from JOHN DOE refer 1 subject QUESTION marked"}));
    EXPECT_FALSE(b.s.reader.reading.replyMark);
    EXPECT_EQ(shownNumbers(replied), (std::vector<int>{1, 1})) << "offered again";
    EXPECT_EQ(count(replied, "the text"), 1u) << "without its text the second time";

    calls.clear();
    // The first E is refused, because MARY wrote message 1, and the prompt is shown again. K then
    // acts on message 1 and goes on to message 2, which the caller wrote, so the second E reaches
    // the hook.
    const std::string edits = b.read("R 1+", "E\rK\rE\r\r\r");
    EXPECT_NE(edits.find("You May Only Edit Messages From You!\r\n" + kEndPrompt), std::string::npos);
    EXPECT_EQ(calls, (std::vector<std::string>{"kill 1", "edit 2"}));

    // G needs the user editor security: below it the key just goes on.
    calls.clear();
    // Below the level G acts like an unknown word, so the read goes on to message 2. At level 100
    // the hook receives the sender's name, MARY, and the command stays on message 1.
    EXPECT_EQ(shownNumbers(b.read("R 1+", "G\r\r\r")), (std::vector<int>{1, 2}));
    b.s.user.record.securityLevel = 100;
    EXPECT_EQ(shownNumbers(b.read("R 1", "G\r\r\r")), (std::vector<int>{1}));
    EXPECT_EQ(calls, (std::vector<std::string>{"user MARY"}));

    {
        // The extra braces close the stream, so the help text is on disk before the command looks
        // for it.
        std::ofstream help(b.path("HELP/HLPOR"), std::ios::binary);
        help << "End of message help\r\n";
    }
    EXPECT_NE(b.read("R 1", "?\r\r\r").find("End of message help\r\n"), std::string::npos);
}

// A word whose feature is not built is neither offered nor obeyed at the
// end-of-message prompt: it goes on as an unknown word does, and nothing is
// said for it.
TEST(MessageReader, EndOfMessageWordsOfUnbuiltFeaturesAreTakenAsUnknownOnes) {
    ReadBoard b;
    b.s.user.record.expertMode = 0;
    b.s.user.record.securityLevel = 100;  // at every command's level
    // Written by the caller and private, so that once a hook is set neither the sender rule for
    // editing nor the message itself keeps a word from being offered.
    FixtureMessage own = message("JOHN DOE", "MARY", "MINE");
    own.header.isPrivate = 1;
    b.base({own, own});
    struct Case {
        const char* word;
        const char* offer;
        // A lambda that captures nothing converts to a plain function pointer, so each row of the
        // table can carry its own way of setting a hook.
        void (*build)(ReaderHooks&);
    };
    const Case cases[] = {
        {"R", ", (R)eply", [](ReaderHooks& h) { h.enterReply = [](MessageContext&) {}; }},
        {"K", ", (K)ill", [](ReaderHooks& h) { h.killMessage = [](MessageContext&) {}; }},
        {"E", ", (E)dit", [](ReaderHooks& h) { h.editMessage = [](MessageContext&) {}; }},
        {"M", ", (M)ove", [](ReaderHooks& h) { h.moveMessage = [](MessageContext&) {}; }},
        {"F", ", (F)orward Msg", [](ReaderHooks& h) { h.forwardMessage = [](MessageContext&) {}; }},
        {"G", ", (G)oto User", [](ReaderHooks& h) { h.quickUserEditor = [](MessageContext&, std::string_view) {}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // The hooks are emptied for each row, or the feature set at the end of the row before
        // would still count as built.
        b.s.reader.hooks = ReaderHooks{};
        // The word answers the prompt after message 1; message 2 then asks
        // with the long prompt.
        const std::string unknown = b.read("R 1+ X", "\r\r");
        const std::string refused = b.read(std::string("R 1+ ") + c.word, "\r\r");
        // The complete output is compared with that of X, a word with no meaning here, so any
        // extra line or changed prompt for an unbuilt feature would show.
        EXPECT_EQ(refused, unknown);
        EXPECT_EQ(shownNumbers(refused), (std::vector<int>{1, 2}));
        EXPECT_EQ(refused.find(c.offer), std::string::npos);
        EXPECT_EQ(refused.find("You May Only Edit"), std::string::npos);

        c.build(b.s.reader.hooks);
        EXPECT_NE(b.read("R 1", "\r\r").find(c.offer), std::string::npos) << "offered once built";
    }
}

// The same at the read prompt: R C 1+ reads as R X 1+ does while capture is
// not built, and does not say it captures.
TEST(MessageReader, ReadPromptWordsOfUnbuiltFeaturesAreTakenAsUnknownOnes) {
    ReadBoard b;
    b.s.user.record.expertMode = 0;
    b.s.user.record.securityLevel = 100;
    b.base({message("A", "ALL", "ONE"), message("B", "ALL", "TWO")});
    struct Case {
        const char* word;
        const char* offer;
        const char* claim;  // what only the built feature may say
        void (*build)(ReaderHooks&);
    };
    const Case cases[] = {
        {"RE", "(RE)set Ptr", "(RE)set Ptr", [](ReaderHooks& h) { h.resetLastRead = [](MessageContext&) {}; }},
        {"C", "(C)apture to File Mode", "Capturing Messages to Disk",
         [](ReaderHooks& h) {
             h.openCaptureFile = h.closeCaptureFile = [](MessageContext&) {};
             h.writeCaptureLine = [](MessageContext&, std::string_view) {};
         }},
        {"D", "Compress/(D)ownload Captured Messages", "Capture File Deleted, No Longer Capturing",
         [](ReaderHooks& h) { h.downloadCaptureFile = [](MessageContext&) {}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        b.s.reader.hooks = ReaderHooks{};
        const std::string unknown = b.read("R X 1+", "\r\r\r");
        const std::string refused = b.read(std::string("R ") + c.word + " 1+", "\r\r\r");
        // The word is passed over and the 1+ behind it is still used, so both commands read
        // messages 1 and 2 with the same output.
        EXPECT_EQ(refused, unknown);
        EXPECT_EQ(shownNumbers(refused), (std::vector<int>{1, 2}));
        EXPECT_EQ(refused.find(c.offer), std::string::npos);
        EXPECT_EQ(refused.find(c.claim), std::string::npos);

        c.build(b.s.reader.hooks);
        EXPECT_NE(b.read("R", "\r").find(c.offer), std::string::npos) << "offered once built";
    }
    // Capture only half built (no file to write to) is not offered either.
    b.s.reader.hooks = ReaderHooks{};
    b.s.reader.hooks.openCaptureFile = b.s.reader.hooks.closeCaptureFile = [](MessageContext&) {};
    EXPECT_EQ(b.read("R C 1+", "\r\r\r"), b.read("R X 1+", "\r\r\r"));
}

TEST(MessageReader, AllConferencesReadsTheNewMessagesOfEachSelectedOne) {
    ReadBoard b;
    b.base({message("A", "ALL", "H1"), message("A", "ALL", "H2")});
    b.base({message("A", "ALL", "O1"), message("A", "ALL", "O2"), message("A", "ALL", "O3")}, 1, "ONE");
    b.base({message("A", "ALL", "T1")}, 2, "TWO");
    b.base({message("A", "ALL", "R1"), message("A", "ALL", "R2")}, 3, "THREE");
    // Conference 2 has a new message but is left unselected, so its name must not appear anywhere
    // in the output.
    for (int n : {0, 1, 3}) b.s.user.scanSelection[static_cast<std::size_t>(n)] = 'X';
    // Home has nothing new, as its pointer stands at its highest message, 2. In conference 1 the
    // pointer 1 leaves messages 2 and 3, and in conference 3 the untouched pointer 0 leaves 1 and
    // 2, which gives the list 2, 3, 1, 2.
    b.lastRead(0) = 2;
    b.lastRead(1) = 1;

    const std::string out = b.read("R A", "C\r\r");
    EXPECT_EQ(shownNumbers(out), (std::vector<int>{2, 3, 1, 2}));
    const std::size_t main = out.find("Auto Joining MAIN BOARD Conference ...");
    const std::size_t one = out.find("Auto Joining ONE Conference ...");
    const std::size_t three = out.find("Auto Joining THREE Conference ...");
    // npos is the largest value, so the rising order together with the last check proves that all
    // three lines were found. Home is announced too, although it has nothing new.
    EXPECT_TRUE(main < one && one < three && three != std::string::npos);
    EXPECT_EQ(out.find("TWO"), std::string::npos);
    EXPECT_EQ(b.s.conference.currentConferenceNumber, 0) << "home again";
    EXPECT_EQ(b.lastRead(1), 3);
    EXPECT_EQ(b.lastRead(3), 2);

    // (S)kip Conf moves on to the next conference.
    b.lastRead(1) = 1;
    b.lastRead(3) = 0;
    // The skip word is spelled out in the long prompt only, so expert mode is off for this one
    // command.
    b.s.user.record.expertMode = 0;
    const std::string skipped = b.read("R A", "S\r\r\r\r");
    b.s.user.record.expertMode = 1;
    EXPECT_NE(skipped.find(", (S)kip Conf"), std::string::npos);
    // S after message 2 leaves message 3 of conference 1 unread, and the reading resumes with 1
    // and 2 of conference 3.
    EXPECT_EQ(shownNumbers(skipped), (std::vector<int>{2, 1, 2}));

    b.s.user.record.securityLevel = 5;
    EXPECT_NE(b.read("R A", "\r").find("Insufficient Security to Auto Join Conferences!"), std::string::npos);
}

TEST(MessageReader, JoinFromTheReadPromptTakesTheWordAfterIt) {
    ReadBoard b;
    b.base({message("A", "ALL", "H1")});
    b.base({message("A", "ALL", "O1"), message("A", "ALL", "O2")}, 1, "ONE");
    // The 1 is taken as the conference to join and not as a message number: no message is read,
    // and the prompt that follows has the range of the new conference, (1-2).
    const std::string out = b.read("R J 1", "\r");
    EXPECT_EQ(b.s.conference.currentConferenceNumber, 1);
    EXPECT_NE(out.find("Joined Conference: ONE (1).\r\n\r\n(1-2), (?)Help"), std::string::npos);
}

TEST(MessageReader, CaptureModeWritesMessagesToTheCaptureFile) {
    ReadBoard b;
    // Three messages against a limit of two, so the limit ends the capture before message 3.
    b.s.cfg.maxMessagesPerPacket = 2;
    b.base({message("A", "ALL", "ONE", {"first text"}), message("A", "ALL", "TWO"), message("A", "ALL", "THREE")});
    std::vector<std::string> captured;
    int opened = 0, closed = 0;
    ReaderHooks& hooks = b.s.reader.hooks;
    hooks.openCaptureFile = [&](auto& ) { ++opened; };
    hooks.closeCaptureFile = [&](auto& ) { ++closed; };
    hooks.writeCaptureLine = [&](auto& , std::string_view line) { captured.emplace_back(line); };

    // One Enter is enough, because captured messages are not followed by a prompt and the key is
    // left for the read prompt.
    const std::string out = b.read("R C 1+", "\r");
    EXPECT_EQ(opened, 1);
    EXPECT_NE(out.find("Now In \"Capturing Messages to Disk\" Mode!\r\n\r\nCapturing Messages to Disk ...\r\n"
                       "SysOp-Defined Maximum Number of Messages per Capture File Exceeded ...\r\n"),
              std::string::npos);
    EXPECT_EQ(out.find(kEndPrompt), std::string::npos) << "no prompt while capturing";
    EXPECT_TRUE(shownNumbers(out).empty()) << "nothing on the screen";
    // Eight lines for each of two messages: a blank one, four header lines, a blank one, one line
    // of text and a blank one. Message 2 therefore starts at index 8 and its Date line is at 9.
    // The size is asserted so that the indexes below stay in range.
    ASSERT_EQ(captured.size(), 16u);
    EXPECT_EQ(captured[0], "");
    EXPECT_EQ(captured[1], "Date: 12/23/26 (10:00)                Number: 1 of 3");
    EXPECT_EQ(captured[4], "Subj: ONE" + std::string(27, ' ') + "Security: Public");
    EXPECT_EQ(captured[5], "");
    EXPECT_EQ(captured[6], "first text");
    EXPECT_EQ(captured[7], "");
    EXPECT_EQ(captured[9], "Date: 12/23/26 (10:00)                Number: 2 of 3");
    EXPECT_NE(out.find("Capture File Deleted!\r\n"), std::string::npos);
    EXPECT_EQ(closed, 1);

    // A capture file left in the scratch directory is reported and, with
    // every other file there, deleted when the command ends.
    const fs::path scratch = b.s.cfg.scratchDir;
    fs::create_directories(scratch / "KEEP");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the command runs.
    std::ofstream(scratch / "MESSAGES.TXT") << "old";
    std::ofstream(scratch / "PACKET.QWK") << "old";
    EXPECT_NE(b.read("R", "\r").find("Capture File Deleted!\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(scratch / "MESSAGES.TXT"));
    EXPECT_FALSE(fs::exists(scratch / "PACKET.QWK"));
    EXPECT_TRUE(fs::exists(scratch / "KEEP")) << "only files";
    // The file was only lying in the directory and had not been opened by this command, so it is
    // deleted without calling the close hook, and the count stays at 1.
    EXPECT_EQ(closed, 1) << "no capture file was open";
}

TEST(MessageReader, LeavingEmptiesOnlyAScratchDirectoryThatHoldsNothingElse) {
    ReadBoard b;
    b.base({message("A", "ALL", "ONE")});
    // A scratch setting that names a data directory or the start directory,
    // or is blank, is refused: nothing there is touched.
    const fs::path userDir = fs::path(b.s.cfg.userFileBase).parent_path();
    const fs::path start = b.path("START");
    fs::create_directories(start);
    b.s.call.startDirectory = start.string();
    for (const std::string& setting : {userDir.string(), start.string(), std::string("  ")}) {
        SCOPED_TRACE(setting);
        b.s.cfg.scratchDir = setting;
        // A blank setting names no directory of its own, so the file to watch is put in the start
        // directory.
        const fs::path keep = setting == "  " ? start / "KEEP.TXT" : fs::path(setting) / "KEEP.TXT";
        std::ofstream(keep) << "kept";
        b.read("R", "\r");
        EXPECT_TRUE(fs::exists(keep));
    }
    // A directory of its own is emptied.
    const fs::path scratch = b.path("OWNSCRATCH");
    // The counterpart to the refused settings: it shows that the files above survived because of
    // where they were, and not because the clearing never ran.
    fs::create_directories(scratch);
    std::ofstream(scratch / "OLD.TXT") << "old";
    b.s.cfg.scratchDir = scratch.string();
    b.read("R", "\r");
    EXPECT_FALSE(fs::exists(scratch / "OLD.TXT"));
}
