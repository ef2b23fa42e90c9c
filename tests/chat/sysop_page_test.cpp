// Paging the SysOp: the paging hours, the tune played from the tune file,
// who may answer or abort it, the texts of each page type and the page flag
// other nodes see in the node file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/feature_hooks.h"
#include "common/program_exit.h"
#include "support/system_fixture.h"
#include "support/user_fixture.h"
#include "chat/sysop_chat.h"
#include "console/sysop_keys.h"
#include "chat/sysop_page.h"

using namespace varn;
using sysfix::SysopCall;

namespace {

// Tempo 240, eighth notes of octave 4 (124 ms each): C and D on one line,
// E on the next.
constexpr const char* kTwoLineTune = "T240L8CD\r\nT240L8E\r\n";
// Whole-hertz values the console double records for the three notes; 1047 is the C at 1046.5 Hz
// rounded up.
constexpr int kC = 1047, kD = 1175, kE = 1319;

// s is a reference into call, so call has to stay declared first. Tests that loop over cases build
// their own call and s, which hide these, so that no notes, log lines or screen rows carry over
// from one case to the next.
struct PageTest : ::testing::Test {
    SysopCall call;
    Session& s = call.s;

    // The first line of a tune file is the repeat count and the music follows: tuneFile(2,
    // kTwoLineTune) writes "2", then the two music lines. Call it before paging, because it also
    // points the configuration at the file.
    void tuneFile(int repeats, const std::string& music) {
        s.cfg.pageTuneFile = call.dir.file("PAGE.TUN");
        const std::string text = std::to_string(repeats) + "\r\n" + music;
        userfix::writeBytes(s.cfg.pageTuneFile, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // The call began just now.
    void timeOfDay(int hour, int minute) {
        call.clock.set({2026, 12, 23, hour, minute, 0, 3});
        // Read after the clock is set. In the other order callStart would keep the old time and
        // the call would seem to have begun at some other hour.
        s.call.callStart = call.clock.epochSeconds();
    }
    std::string sent() const { return call.port->sent(); }
};

}  // namespace

// Both ends belong to the paging hours. When the start is later than the end the range wraps:
// 22:00 to 02:00 takes in minutes from 1320 up and minutes up to 120, so 23:30 (1410) is inside
// and 12:00 (720) is not.
TEST(PagingHours, StartToEndInclusiveAndPastMidnight) {
    struct Case {
        const char* start;
        const char* end;
        int hour, minute;
        bool available;
    };
    const Case cases[] = {
        {"08:00", "22:00", 3, 0, false},  {"08:00", "22:00", 8, 0, true},   {"08:00", "22:00", 22, 0, true},
        {"08:00", "22:00", 22, 1, false}, {"08:00", "22:00", 7, 59, false},
        // Hours that run past midnight.
        {"22:00", "02:00", 23, 30, true}, {"22:00", "02:00", 0, 0, true},   {"22:00", "02:00", 2, 0, true},
        {"22:00", "02:00", 2, 1, false},  {"22:00", "02:00", 21, 59, false}, {"22:00", "02:00", 12, 0, false},
        // One minute only.
        {"12:00", "12:00", 12, 0, true},  {"12:00", "12:00", 12, 1, false},
    };
    for (const Case& c : cases) {
        // The time is passed as minutes since midnight, so 2:01 becomes 121, one past the end at
        // 02:00.
        EXPECT_EQ(withinPagingHours(c.start, c.end, c.hour * 60 + c.minute), c.available)
            << c.start << "-" << c.end << " at " << c.hour << ":" << c.minute;
    }
}

TEST_F(PageTest, OutsideTheHoursWithThePageBellOffTheSysopIsNotAvailable) {
    tuneFile(1, kTwoLineTune);
    // The bell has to be off here, since with it on the hours are not enforced, as the last part
    // of this test shows.
    s.node.pageBell = false;
    timeOfDay(3, 0);
    EXPECT_EQ(pageSysop(s, PageType::ByCaller), PageOutcome::Unanswered);
    EXPECT_NE(sent().find("\x1b[31;1mSysOp Not Available, Try Leaving a Message.\r\n\r\n"), std::string::npos);
    EXPECT_TRUE(call.console.notes().empty());
    // The page is logged even though no note sounds.
    EXPECT_EQ(call.logTexts(), std::vector<std::string>{"SysOp Paged"});
    EXPECT_EQ(call.ownRecordOnDisk().sysopPaged, 0);

    // Hours that run past midnight take in 23:30; the page bell on takes in
    // every hour.
    s.cfg.sysopStartTime = "22:00";
    s.cfg.sysopEndTime = "02:00";
    timeOfDay(23, 30);
    pageSysop(s, PageType::ByCaller);
    // The refused page added no notes, so these three come from the 23:30 page alone.
    EXPECT_EQ(call.console.notes(), (std::vector<int>{kC, kD, kE}));

    s.cfg.sysopStartTime = "08:00";
    s.cfg.sysopEndTime = "22:00";
    timeOfDay(3, 0);
    s.node.pageBell = true;
    pageSysop(s, PageType::ByCaller);
    // Notes add up over the whole test: three from the page at 23:30 and three from this one.
    EXPECT_EQ(call.console.notes().size(), 6u);
}

TEST_F(PageTest, TheTunePlaysItsRepeatCountAndNobodyAnswers) {
    tuneFile(2, kTwoLineTune);
    // The page flag is in the node file while the tune sounds.
    std::vector<int> flags;
    // The callback runs while pageSysop is still busy and reads the record back from disk, which
    // is what other nodes see. A frequency of 0 means silence and is skipped, leaving one entry
    // per note.
    call.console.onSound = [&](int hz) {
        if (hz != 0) flags.push_back(call.ownRecordOnDisk().sysopPaged);
    };
    // The caller's spaces do not answer the page.
    call.port->type("   ");

    EXPECT_EQ(pageSysop(s, PageType::ByCaller), PageOutcome::Unanswered);
    EXPECT_EQ(call.console.notes(), (std::vector<int>{kC, kD, kE, kC, kD, kE}));
    // The parentheses make six entries of value 1; braces would make the two entries 6 and 1.
    EXPECT_EQ(flags, std::vector<int>(6, 1));
    EXPECT_EQ(call.ownRecordOnDisk().sysopPaged, 0);
    EXPECT_TRUE(call.port->input.empty());  // dropped while the tune sounded
    // Two dots follow "Please Wait", one for each repetition begun, not one for each of the four
    // lines played.
    EXPECT_NE(sent().find("\x1b[36;1mPaging SysOp, (Ctrl-X) Aborts, Please Wait ..\r\n"
                          "\x1b[31;1mSysOp Not Responding, Try Leaving a Message.\r\n\r\n"),
              std::string::npos);
    // The prompt for the SysOp is on the console only.
    EXPECT_EQ(sent().find("(Space)=answer page"), std::string::npos);
    EXPECT_EQ(SysopCall::rowText(s.screen, 2), "(Space)=answer page");
    EXPECT_EQ(call.logTexts(), std::vector<std::string>{"SysOp Paged"});
    // Two repetitions of three eighth notes at tempo 240.
    EXPECT_EQ(call.clock.monotonicMs(), 6 * 124);
}

TEST_F(PageTest, TheSysopAnswersWithTheSpaceBarOrAltC) {
    struct Case {
        bool altC;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.altC ? "Alt-C" : "space");
        SysopCall call;
        Session& s = call.s;
        s.cfg.pageTuneFile = call.dir.file("PAGE.TUN");
        const std::string text = std::string("1\r\n") + kTwoLineTune;
        userfix::writeBytes(s.cfg.pageTuneFile, std::vector<std::uint8_t>(text.begin(), text.end()));
        s.display.terminalMode = TerminalMode::NonAnsi;
        // The page reaches the chat through this hook. The test sets it by hand because it does
        // not call installFeatureHooks.
        s.sysop.hooks.sysopChat = [&](auto&) { sysopChat(s); };
        // The SysOp comes to the keyboard after the second note and leaves
        // the chat with Esc at once.
        call.console.ready = [&] { return call.console.notes().size() >= 2; };
        if (c.altC) {
            call.console.pressExtended(scan::AltC);
        } else {
            call.console.press(" ");
        }
        // pageSysop returns after the chat has ended, so the key that leaves the chat must be
        // waiting beforehand.
        call.console.press("\x1b");

        EXPECT_EQ(pageSysop(s, PageType::ByCaller), PageOutcome::Answered);
        // The E on the second line is never reached: an answer stops the tune at once.
        EXPECT_EQ(call.console.notes(), (std::vector<int>{kC, kD}));
        // The last tone is 0, so the speaker is silent once the page is answered.
        EXPECT_EQ(call.console.tones.back(), 0);
        EXPECT_EQ(call.logTexts(),
                  (std::vector<std::string>{"SysOp Paged", "SysOp Chat Entered", "SysOp Chat Exited"}));
        EXPECT_EQ(call.ownRecordOnDisk().sysopPaged, 0);
        const std::string sent = call.port->sent();
        EXPECT_NE(sent.find("Chat Mode Entered ..."), std::string::npos);
        EXPECT_EQ(sent.find("Not Responding"), std::string::npos);
    }
}

TEST_F(PageTest, CtrlXFromTheCallerAbortsOnlyTheCallersPage) {
    tuneFile(3, kTwoLineTune);
    // The two letters ahead of Ctrl-X are read and dropped; they neither abort the page nor hide
    // the key behind them.
    call.port->type("ab\x18");
    EXPECT_EQ(pageSysop(s, PageType::ByCaller), PageOutcome::Aborted);
    // The abort takes effect after the first of nine possible notes, which is also why a single
    // dot is expected below.
    EXPECT_EQ(call.console.notes(), std::vector<int>{kC});
    EXPECT_NE(sent().find("Please Wait .\r\n\x1b[31;1mSysOp Page Aborted!\r\n\r\n"), std::string::npos);
    EXPECT_EQ(call.ownRecordOnDisk().sysopPaged, 0);

    // The questionnaire's page plays on: the caller's keys wait at the port.
    call.console.tones.clear();
    call.port->type("\x18");
    EXPECT_EQ(pageSysop(s, PageType::ByQuestionnaire), PageOutcome::Unanswered);
    // Three repetitions of three notes: the tune runs to its end in spite of the waiting Ctrl-X.
    EXPECT_EQ(call.console.notes().size(), 9u);
    EXPECT_EQ(call.port->input.size(), 1u);
}

TEST_F(PageTest, EachPageTypeHasItsTextsAndLogLine) {
    struct Case {
        PageType type;
        const char* remote;  // what the caller is shown after the newline and colours
        const char* local;   // what only the console shows
        const char* logged;
    };
    const Case cases[] = {
        {PageType::InvisibleAuto, "", "SysOp: Invisible Auto Page!", "Auto Page"},
        {PageType::VisibleAuto, "Auto Paging SysOp!  Please Wait ..\r\n", nullptr, "Auto Page"},
        {PageType::ByQuestionnaire, "Paging SysOp, Please Wait ..", nullptr, "Questionnaire Page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        SysopCall call;
        Session& s = call.s;
        // Without ANSI no colour sequences are sent, so the caller's output can be compared as a
        // whole.
        s.display.terminalMode = TerminalMode::NonAnsi;
        s.cfg.pageTuneFile = call.dir.file("PAGE.TUN");
        const std::string text = std::string("1\r\n") + kTwoLineTune;
        userfix::writeBytes(s.cfg.pageTuneFile, std::vector<std::uint8_t>(text.begin(), text.end()));

        EXPECT_EQ(pageSysop(s, c.type), PageOutcome::Unanswered);
        EXPECT_EQ(call.console.notes().size(), 3u);
        // Equality, not a search, also proves that these page types send no "Not Responding" text.
        // For the invisible page the caller gets a bare newline.
        EXPECT_EQ(call.port->sent(), std::string("\r\n") + c.remote);
        if (c.local) {
            EXPECT_EQ(SysopCall::rowText(s.screen, 3), c.local);
        }
        EXPECT_EQ(call.logTexts(), std::vector<std::string>{c.logged});
    }
}

TEST_F(PageTest, AMissingOrEmptyTuneFileEndsThePageAtOnce) {
    // The null pointer stands for no file and "" for an empty one. The cast gives both list
    // elements the same type, without which the loop's list would not compile.
    for (const char* contents : {static_cast<const char*>(nullptr), ""}) {
        SysopCall call;
        Session& s = call.s;
        s.cfg.pageTuneFile = call.dir.file("PAGE.TUN");
        if (contents) userfix::writeBytes(s.cfg.pageTuneFile, {});
        EXPECT_EQ(pageSysop(s, PageType::ByCaller), PageOutcome::Unanswered);
        EXPECT_TRUE(call.console.notes().empty());
        // No dot follows "Please Wait" because no repetition ever begins.
        EXPECT_NE(call.port->sent().find("Please Wait \r\n\x1b[31;1mSysOp Not Responding, Try Leaving a Message.\r\n\r\n"),
                  std::string::npos);
        EXPECT_EQ(call.clock.monotonicMs(), 0);
    }
}

// The first note drops the carrier, and the page must leave by throwing ProgramExit instead of
// returning an outcome. The code starts at -1, so a normal return fails the check for 0.
TEST_F(PageTest, CarrierLostDuringTheTuneEndsTheCall) {
    tuneFile(5, kTwoLineTune);
    call.console.onSound = [&](int hz) {
        if (hz != 0) call.port->carrierOn = false;
    };
    int code = -1;
    try {
        pageSysop(s, PageType::VisibleAuto);
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(call.console.notes().size(), 1u);
    // The tone is switched off before the exception leaves the page; otherwise the last note would
    // go on sounding.
    EXPECT_EQ(call.console.tones.back(), 0);
}

// A playable tune file is in place, so the silence comes from the refusal. The message goes to the
// local screen, with nothing logged and nothing sent to the port.
TEST_F(PageTest, ThePageCommandIsForRemoteCallersOnly) {
    tuneFile(1, kTwoLineTune);
    s.call.localLogon = true;
    pageCommand(s);
    EXPECT_TRUE(call.console.notes().empty());
    EXPECT_TRUE(call.logLines().empty());
    EXPECT_EQ(SysopCall::rowText(s.screen, 2), "Page is for Remote Users Only!");
    EXPECT_EQ(sent(), "");
}

TEST_F(PageTest, InstalledTheLogonPagesTheSysop) {
    tuneFile(1, kTwoLineTune);
    installFeatureHooks(s);
    // The logon code knows the page only as a hook, which installFeatureHooks must have filled
    // first. The visible flag selects the text that the caller also sees.
    s.logon.hooks.pageSysop(s, /*visible=*/true);
    EXPECT_NE(sent().find("Auto Paging SysOp!"), std::string::npos);
    EXPECT_EQ(call.console.notes().size(), 3u);
}
