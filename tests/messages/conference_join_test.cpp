// Joining conferences: the answers of the Join command and its refusals,
// the A command, intro files once per call, the message base opened (and
// created) on a join, the first conference of a call, and the fatal errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/command_loop.h"
#include "messages/conference_join.h"
#include "support/system_fixture.h"
#include "support/user_fixture.h"

using namespace varn;
using sysfix::Board;

namespace {

using userfix::fileText;

// A board with conferences 0-7 (no record 8 or 9; the caller may join 0-9),
// joined to conference 0, caller in expert mode so only the command's own
// output follows the prompt.
struct JoinBoard : Board {
    // The records are written before openConference reads them. Conference 6 has a record but no
    // access, and 9 has access but no record, so each kind of refusal can be tested by itself.
    JoinBoard() {
        writeConference(0, "MAIN BOARD");
        writeConference(1, "SALES");
        writeConference(2, "GENERAL");
        writeConference(3, "ALE HOUSE");
        writeConference(4, "GAMES");
        writeConference(5, "TECH TALK");
        writeConference(6, "ARTS");
        writeConference(7, "1A CLUB");
        s.user.conferenceAccess[6] = ' ';
        s.user.record.expertMode = 1;
        EXPECT_TRUE(openConference(s, 0));
    }
    // Types the keys, takes the command answer from the prompt and returns
    // what running it sent.
    std::string command(const std::string& keys) {
        // The command prompt takes only the first answer from the typed keys, and any keys after
        // it wait for what the command asks. Clearing the output before the dispatch drops the
        // prompt and its echo, so the result holds only what the command sent.
        type(keys);
        showCommandPrompt(s);
        clearSent();
        dispatchCommand(s);
        return sent();
    }
    int current() const { return s.conference.currentConferenceNumber; }
};


std::string refusal(const std::string& text) { return "\r\n" + text + "\r\n\r\n"; }
std::string joined(const std::string& name, int n) {
    return "\r\nJoined Conference: " + name + " (" + std::to_string(n) + ").\r\n\r\n";
}

}  // namespace

TEST(ConferenceJoin, WordsAfterTheCommandAreTheAnswerWithoutAPrompt) {
    // A blank or a semicolon may separate the command from its answer, and the command letter may
    // be in either case.
    for (const char* keys : {"j 5\r", "J;5\r", "J 5\r"}) {
        SCOPED_TRACE(keys);
        JoinBoard b;
        EXPECT_EQ(b.command(keys), joined("TECH TALK", 5));
        EXPECT_EQ(b.current(), 5);
        EXPECT_EQ(b.s.conference.currentConference.name, "TECH TALK");
        EXPECT_EQ(b.logTexts(), std::vector<std::string>{"Joined Conference: TECH TALK (5)"});
    }
}

TEST(ConferenceJoin, AnswersAndRefusals) {
    // Numbers are checked for range first, then for access, then for a record: 250 is invalid, 12
    // is in range but not allowed, and 9 is allowed but has no record. ALE finds SALES, number 1,
    // before ALE HOUSE, number 3. 5X counts as a name because of its letter and matches none.
    struct Case {
        const char* keys;
        int from;
        int to;
        std::string shown;
    };
    const Case cases[] = {
        {"J +\r", 4, 5, joined("TECH TALK", 5)},
        {"J -\r", 5, 4, joined("GAMES", 4)},
        {"J -\r", 0, 0, refusal("Invalid Conference Number!")},
        {"J 250\r", 0, 0, refusal("Invalid Conference Number!")},
        {"J ALE\r", 0, 1, joined("SALES", 1)},        // the first name that holds the text
        {"J talk\r", 0, 5, joined("TECH TALK", 5)},   // any case, anywhere in the name
        {"J 1A\r", 0, 7, joined("1A CLUB", 7)},       // a letter second makes it a name
        {"J 5X\r", 0, 0, refusal("Invalid Conference Name!")},
        {"J NOPE\r", 0, 0, refusal("Invalid Conference Name!")},
        {"J 6\r", 0, 0, refusal("You do not have access to that Conference!")},
        {"J 12\r", 0, 0, refusal("You do not have access to that Conference!")},
        {"J 9\r", 0, 0, refusal("That Conference is not Available!")},
        {"J 5\r", 5, 5, ""},                          // already there: nothing at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " from " + std::to_string(c.from));
        JoinBoard b;
        // Opens the starting conference directly, so no join message or log entry from getting
        // there mixes with the command under test.
        ASSERT_TRUE(openConference(b.s, c.from));
        EXPECT_EQ(b.command(c.keys), c.shown);
        EXPECT_EQ(b.current(), c.to);
        // Refusals and a join to the current conference leave the log untouched.
        if (c.to == c.from) {
            EXPECT_TRUE(b.logTexts().empty());
        }
    }
}

TEST(ConferenceJoin, PlusPastTheLastConferenceIsRefused) {
    JoinBoard b;
    b.writeConference(199, "LAST");
    // Record and access both exist for 199, so the refusal can only come from 199 + 1 = 200 being
    // out of range.
    b.s.user.conferenceAccess[199] = 'X';
    ASSERT_TRUE(openConference(b.s, 199));
    EXPECT_EQ(b.command("J +\r"), refusal("Invalid Conference Number!"));
    EXPECT_EQ(b.current(), 199);
}

TEST(ConferenceJoin, PromptAfterTheConferenceListAndEnterStays) {
    JoinBoard b;
    b.display("CONFLIST", {"0 Main  5 Tech"});
    const std::string prompt = "Enter Conference #/Name to Join, (+/-), (Enter)=stay here? ";

    // The first Enter ends the command and the second is the empty answer to the prompt. Staying
    // sends only the echoed newline, with no joined message.
    EXPECT_EQ(b.command("J\r\r"), "0 Main  5 Tech\r\n" + prompt + "\r\n");
    EXPECT_EQ(b.current(), 0);

    EXPECT_EQ(b.command("J\rtech talk\r"), "0 Main  5 Tech\r\n" + prompt + "tech talk\r\n" + joined("TECH TALK", 5));
    EXPECT_EQ(b.current(), 5);
}

TEST(ConferenceJoin, AReturnsToTheMainConference) {
    JoinBoard b;
    b.command("J 5\r");
    EXPECT_EQ(b.command("A\r"), joined("MAIN BOARD", 0));
    EXPECT_EQ(b.current(), 0);
    EXPECT_EQ(b.command("A\r"), "") << "already in the main conference";

    // The A command checks access like any other join, so without access to conference 0 the
    // caller stays in 5.
    b.s.user.conferenceAccess[0] = ' ';
    b.command("J 5\r");
    EXPECT_EQ(b.command("A\r"), refusal("You do not have access to that Conference!"));
    EXPECT_EQ(b.current(), 5);
}

TEST(ConferenceJoin, IntroFileOnlyTheFirstTimeAndNeverForTheMainConference) {
    JoinBoard b;
    b.display("INTRO5", {"Welcome to Tech Talk"});
    // An intro for conference 0 does exist, so the plain joined message expected from A below
    // shows that it is passed over.
    b.display("INTRO0", {"Main intro"});

    EXPECT_EQ(b.command("J 5\r"), joined("TECH TALK", 5) + "Welcome to Tech Talk\r\n");
    // The mark is what holds back the intro on the second join to conference 5.
    EXPECT_EQ(b.s.call.conferenceIntroShown[5], 'X');
    EXPECT_EQ(b.command("A\r"), joined("MAIN BOARD", 0));
    EXPECT_EQ(b.command("J 5\r"), joined("TECH TALK", 5));

    // A conference without an intro file keeps its slot free for one added later.
    b.command("J 4\r");
    EXPECT_EQ(b.s.call.conferenceIntroShown[4], ' ');
}

TEST(ConferenceJoin, MessageBaseIsOpenedAndCreatedEmptyOnTheFirstJoin) {
    JoinBoard b;
    // Conference 2 already has a message base; 5 has none yet.
    std::vector<std::uint8_t> existing(150, 0);
    // Nonzero bytes make this header differ from a newly created one, so a join that recreated the
    // file would be noticed.
    existing[0] = 7;
    existing[4] = 6;
    userfix::writeBytes(b.path("MSGS/CONF2.DAT"), existing);
    userfix::writeBytes(b.path("MSGS/CONF2.NDX"), std::vector<std::uint8_t>(84, 1));

    b.command("J 5\r");
    std::vector<std::uint8_t> header(150, 0);
    header[0] = 1;  // next free record 1, no messages
    EXPECT_EQ(userfix::readBytes(b.path("MSGS/CONF5.DAT")), header);
    // Checks that the index file exists, since the empty text expected next could not by itself
    // tell an empty file from a missing one.
    EXPECT_TRUE(std::ifstream(b.path("MSGS/CONF5.NDX")).good());
    EXPECT_EQ(fileText(b.path("MSGS/CONF5.NDX")), "");
    // An ASSERT, because the pointer is followed in the next line.
    ASSERT_TRUE(b.s.messageBase.base);
    EXPECT_EQ(b.s.messageBase.base->messageFileSize(), 150);

    b.command("J 2\r");
    // Joining opens an existing message base as it is: header and index keep their contents and
    // sizes.
    EXPECT_EQ(userfix::readBytes(b.path("MSGS/CONF2.DAT")), existing);
    EXPECT_EQ(userfix::readBytes(b.path("MSGS/CONF2.NDX")).size(), 84u);
    EXPECT_EQ(b.s.messageBase.base->indexFileSize(), 84);
}

TEST(ConferenceJoin, OpenConferencePastTheFileChangesNothing) {
    JoinBoard b;
    // A marker value: the refused opens must leave it alone, while the successful one further down
    // sets it back to 0. Of the three refused numbers, 8 has no record, 200 is past the highest
    // conference and -1 is below the first.
    b.s.messageBase.currentMessageNumber = 12;
    EXPECT_FALSE(openConference(b.s, 8));
    EXPECT_FALSE(openConference(b.s, 200));
    EXPECT_FALSE(openConference(b.s, -1));
    EXPECT_EQ(b.current(), 0);
    EXPECT_EQ(b.s.messageBase.currentMessageNumber, 12);
    EXPECT_TRUE(openConference(b.s, 3));
    EXPECT_EQ(b.s.messageBase.currentMessageNumber, 0);
    EXPECT_EQ(b.s.conference.currentConference.name, "ALE HOUSE");
}

TEST(ConferenceJoin, LowestConferenceTheCallerMayJoin) {
    JoinBoard b;
    b.s.user.conferenceAccess.fill(' ');
    EXPECT_EQ(joinLowestConference(b.s), FirstConference::NoneAllowed);

    // Conference 9 is allowed but has no record, which gives a result different from having no
    // access at all.
    b.s.user.conferenceAccess[9] = 'X';
    EXPECT_EQ(joinLowestConference(b.s), FirstConference::NotAvailable);

    // Both 3 and 9 are allowed now, and the lower one is joined.
    b.s.user.conferenceAccess[3] = 'X';
    EXPECT_EQ(joinLowestConference(b.s), FirstConference::Joined);
    EXPECT_EQ(b.current(), 3);
    EXPECT_EQ(b.sent(), "") << "the logon says what it has to";
    EXPECT_TRUE(b.logTexts().empty());
}

TEST(ConferenceJoin, MissingFilesAreFatal) {
    {
        JoinBoard b;
        ConferenceRecord r = b.writeConference(2, "GENERAL");
        // The directory does not exist, so the message file can be neither opened nor created. The
        // record is written back under its own number so that openConference reads the changed
        // path.
        r.messageBasePath = b.path("NO/SUCH/DIR/CONF2");
        ASSERT_TRUE(writeConferenceRecord(b.s.cfg.conferenceFile, 2, r));
        EXPECT_EQ(sysfix::exitCodeOf([&] { (void)openConference(b.s, 2); }), 3);
        EXPECT_NE(fileText(b.path("VARN.ERR")).find("Cannot Open Message File (Conf # 2)"), std::string::npos);
    }
    {
        JoinBoard b;
        // The constructor has already opened conference 0, so the path changes only afterwards.
        // The open still fails, with exit code 3 and an entry in the error file, because the
        // conference file is needed again each time.
        b.s.cfg.conferenceFile = b.path("DATA/NONE.DAT");
        EXPECT_EQ(sysfix::exitCodeOf([&] { (void)openConference(b.s, 0); }), 3);
        EXPECT_NE(fileText(b.path("VARN.ERR")).find("Cannot Open Conference Data File"), std::string::npos);
    }
}
