/*
 * Runs the bulletin and welcome/news commands through the real command prompt and compares what
 * the caller sees and what is logged. The fixture builds a system with one caller on node 1 and
 * writes the display files; the bulletin data file is left to each test, because its absence is a
 * case of its own. A separate test pins the byte layout of a bulletin record.
 */
#include "doors/bulletins.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/command_loop.h"
#include "core/session.h"
#include "support/system_fixture.h"

using namespace varn;

namespace {

struct Bulletins : ::testing::Test {
    Bulletins() {
        // Every command needs level 10 and the caller has 20, so a refusal in these tests comes
        // from the bulletin itself.
        s.cfg.securityLevels.fill(10);
        s.user.record.securityLevel = 20;
        s.user.record.expertMode = 1;
        s.conference.currentConference.bulletinFile = sys.path("DATA/BLT.DAT");
        s.conference.currentConference.bulletinListFile = sys.path("DISPLAY/BLTLIST");
        s.conference.currentConference.introFile = sys.path("DISPLAY/NEWS");
        s.cfg.welcomeFile = sys.path("DISPLAY/WELCOME");
        s.cfg.bbsName = "Test Board";
        s.cfg.nodeNumberText = "1";
        sys.display("BLTLIST", {"THE LIST"});
        sys.display("NEWS", {"THE NEWS"});
        sys.display("WELCOME", {"THE WELCOME"});
        for (int n = 1; n <= 3; ++n) sys.display("BLT" + std::to_string(n), {"BULLETIN " + std::to_string(n)});
    }
    void write(std::vector<BulletinRecord> list) { ASSERT_TRUE(writeBulletinFile(sys.path("DATA/BLT.DAT"), list)); }
    BulletinRecord bulletin(int n, int security = 0, std::string password = "") {
        return {sys.path("DISPLAY/BLT" + std::to_string(n)), password, static_cast<std::int16_t>(security)};
    }
    // The keys are queued first because the prompt reads them. It takes the text up to the first
    // carriage return; the rest answers questions the command asks. Clearing after the prompt
    // leaves only the command's own output.
    std::string command(const std::string& keys) {
        node.type(keys);
        showCommandPrompt(s);
        node.clearSent();
        dispatchCommand(s);
        return node.seen();
    }
    bool logged(const std::string& text) const {
        const auto texts = node.logTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    sysfix::System sys{2, 3};
    sysfix::Node node{sys, 1};
    Session& s = node.s;
};

}  // namespace

TEST(BulletinRecordCodec, FieldsLieAtTheirOffsets) {
    // The two bytes of 0x0203 differ, so a swapped order would read as 0x0302.
    const BulletinRecord b{"C:\\BLT\\ONE", "SESAME", 0x0203};
    const BulletinRecordBytes bytes = encodeBulletinRecord(b);
    EXPECT_EQ(getText(bytes, 0, 41), "C:\\BLT\\ONE");
    EXPECT_EQ(getText(bytes, 41, 21), "SESAME");
    EXPECT_EQ(getI16(bytes, 62), 0x0203);
    EXPECT_EQ(decodeBulletinRecord(bytes), b);
}

TEST_F(Bulletins, NumbersAndTheListInOrderThenThePromptAgain) {
    write({bulletin(1), bulletin(2), bulletin(3)});
    const std::string seen = command("B 1 3 9 L\r\r");
    const auto one = seen.find("BULLETIN 1"), three = seen.find("BULLETIN 3"), bad = seen.find("Invalid Bulletin Number!"),
               list = seen.find("THE LIST"), prompt = seen.find("View Bulletins: (1-3), (L)ist, (Enter)=quit");
    ASSERT_NE(prompt, std::string::npos) << seen;
    // find gives npos, the largest value, for a missing text. As prompt is known to be found, the
    // chain also proves that the other four are there.
    EXPECT_TRUE(one < three && three < bad && bad < list && list < prompt) << seen;
    EXPECT_EQ(seen.find("BULLETIN 2"), std::string::npos);
    EXPECT_TRUE(logged("Viewed Bulletin # 1"));
    EXPECT_TRUE(logged("Viewed Bulletin # 3"));
}

TEST_F(Bulletins, LevelAndPasswordRefuseTheSameWayAndAreLogged) {
    write({bulletin(1, 50), bulletin(2, 0, "OPEN")});
    // Level 50 is above the caller's 20. WRONG answers the password question of bulletin 2, and
    // the last carriage return leaves the prompt.
    const std::string seen = command("B 1 2\rWRONG\r\r");
    EXPECT_NE(seen.find("Insufficient Security to View Bulletin # 1!"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Insufficient Security to View Bulletin # 2!"), std::string::npos) << seen;
    EXPECT_TRUE(logged("Insufficient Security to View Bulletin # 2!"));
    // The search respects case: the messages say Bulletin, and only the bulletin texts have
    // capitals.
    EXPECT_EQ(seen.find("BULLETIN"), std::string::npos);
}

TEST_F(Bulletins, NoBulletinFileOrAnEmptyOne) {
    EXPECT_NE(command("B\r").find("THE LIST\r\nSorry, no Bulletins are Available!\r\n\r\n"), std::string::npos);
    write({});
    // A number on the command line skips the list, so the message stands alone.
    EXPECT_EQ(command("B 1\r"), "Sorry, no Bulletins are Available!\r\n\r\n");
}

TEST_F(Bulletins, WelcomeAndNews) {
    const std::string news = command("I N\r");
    EXPECT_NE(news.find("THE NEWS"), std::string::npos);
    EXPECT_EQ(news.find("View: (W)elcome"), std::string::npos);
    // Q is no valid choice, so the question is asked; the lower-case w then answers it.
    const std::string asked = command("I Q\rw\r");
    EXPECT_NE(asked.find("View: (W)elcome, (N)ews, (Enter)=abort"), std::string::npos) << asked;
    EXPECT_NE(asked.find("Test Board (Node 1)\r\nVarnelle v2.09\r\n\r\nTHE WELCOME"), std::string::npos) << asked;
}
