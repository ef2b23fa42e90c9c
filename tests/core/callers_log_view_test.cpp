// Commands 1 and 10: another node's callers log shown newest first in its
// colours, and the search that splits the log into calls at the separators.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "call/callers_log.h"
#include "core/callers_log_view.h"
#include "support/system_fixture.h"

using namespace varn;
using sysfix::Board;

namespace {

const std::string kSeparatorText(85, '*');

struct LogLine {
    std::string time;
    std::string text;
    bool detail = true;
};

LogLine mainLine(const std::string& time, const std::string& text) { return {time, text, false}; }
LogLine detailLine(const std::string& time, const std::string& text) { return {time, text, true}; }
LogLine separator(const std::string& time) { return {time, kSeparatorText, false}; }

// The record as the node writes it: 79 bytes, text from byte 6 or 9, CR LF.
std::string record(const LogLine& l) {
    std::string r(79, ' ');
    r.replace(0, 5, l.time);
    const std::size_t at = l.detail ? 9 : 6;
    r.replace(at, std::min(l.text.size(), 77 - at), l.text.substr(0, 77 - at));
    r[77] = '\r';
    r[78] = '\n';
    return r;
}

// How a line comes out on a non-ANSI screen.
std::string shown(const LogLine& l) {
    std::string r = record(l).substr(0, 77);
    r.erase(r.find_last_not_of(' ') + 1);
    return r + "\r\n";
}

struct LogBoard : Board {
    void writeLog(int node, const std::vector<LogLine>& lines, const std::string& tail = "") {
        std::ofstream out(path("LOGS/CALLERS" + std::to_string(node)), std::ios::binary | std::ios::trunc);
        for (const LogLine& l : lines) out << ::record(l);  // not System::record
        out << tail;
    }
    void commandWords(const std::vector<std::string>& words) {
        InputState& in = s.input;
        in.answerWordCount = static_cast<int>(words.size());
        in.inputAnswer.clear();
        for (std::size_t i = 0; i < words.size(); ++i) {
            in.answerWords[i] = words[i];
            in.inputAnswer += (i ? " " : "") + words[i];
        }
    }
    std::string view(const std::vector<std::string>& words, const std::string& keys = "") {
        commandWords(words);
        type(keys);
        clearSent();
        viewCallersLog(s);
        return sent();
    }
    std::string search(const std::vector<std::string>& words, const std::string& keys) {
        commandWords(words);
        type(keys);
        clearSent();
        searchCallersLog(s);
        return sent();
    }
};

const std::string kSearchPrompt = "Text to Search for in an Entry, (&, (), | Allowed), (Enter)=abort? ";
const std::string kNoMatches = "No Matches Found ...\r\n\r\n";

}  // namespace

TEST(CallersLogView, ShowsTheNodeOfTheSecondWordNewestFirst) {
    LogBoard b;
    b.s.cfg.nodeCount = 3;
    const std::vector<LogLine> log = {
        mainLine("09:00", "03/02/26 JOHN DOE (2400) (ANSI) (Sec 20)"),
        detailLine("09:01", "Download: FILE.ZIP"),
        separator("09:02"),
    };
    // A record still being written is not a line yet.
    b.writeLog(3, log, "09:03 half a rec");
    EXPECT_EQ(b.view({"1", "3"}), shown(log[2]) + shown(log[1]) + shown(log[0])) << "no prompt";
    EXPECT_EQ(b.logTexts().back(), "Viewed Callers Log of Node 3");

    // Without a word the node is asked for; Enter ends the command.
    EXPECT_EQ(b.view({"1"}, "3\r"),
              "View Which Node's Callers Log, (Enter)=abort? 3\r\n" + shown(log[2]) + shown(log[1]) + shown(log[0]));
    EXPECT_EQ(b.view({"1"}, "\r"), "View Which Node's Callers Log, (Enter)=abort? \r\n");

    // Outside 1..nodeCount: one newline and nothing else, nothing logged.
    const std::size_t logged = b.logTexts().size();
    for (const char* node : {"0", "4", "-1", "X"}) {
        SCOPED_TRACE(node);
        EXPECT_EQ(b.view({"1", node}), "\r\n");
    }
    EXPECT_EQ(b.logTexts().size(), logged);
}

TEST(CallersLogView, EmptyOrMissingLogShowsNothing) {
    LogBoard b;
    EXPECT_EQ(b.view({"1", "2"}), "") << "the missing log is created empty";
    EXPECT_EQ(b.search({"10", "2"}, "JONES\r"), kSearchPrompt + "JONES\r\n" + kNoMatches);
}

TEST(CallersLogView, LinesInTheirColoursAndTheListingStopsAtNo) {
    LogBoard b;
    b.s.display.terminalMode = TerminalMode::ColorAnsi;
    b.writeLog(2, {mainLine("09:00", "03/02/26 JOHN DOE (2400)"), detailLine("09:01", "Wrong Password!"),
                   detailLine("09:02", "Download: A.ZIP"), separator("09:03")});
    const std::string out = b.view({"1", "2"});
    const std::string cyan = "\x1b[36;1m", magenta = "\x1b[35;1m", red = "\x1b[31;1m", white = "\x1b[37;1m";
    EXPECT_NE(out.find(cyan + "09:03 ******"), std::string::npos);
    EXPECT_NE(out.find(magenta + "09:02    Download: A.ZIP"), std::string::npos);
    EXPECT_NE(out.find(red + "09:01    Wrong Password!"), std::string::npos);
    EXPECT_NE(out.find(white + "09:00 03/02/26 JOHN DOE"), std::string::npos);

    // A page of 15 lines: the More prompt after 13; N stops the listing.
    b.s.display.terminalMode = TerminalMode::NonAnsi;
    b.s.display.pageLength = 15;
    std::vector<LogLine> many;
    for (int i = 0; i < 40; ++i) many.push_back(detailLine("10:00", "Line " + std::to_string(i)));
    b.writeLog(2, many);
    const std::string paged = b.view({"1", "2"}, "N");
    EXPECT_NE(paged.find(shown(many[27]) + "More: (Y)es, (N)o, (C)ontinuous? "), std::string::npos);
    EXPECT_EQ(paged.find("Line 26"), std::string::npos);
}

TEST(CallersLogSearch, ShowsTheCallsWhoseLinesHoldEveryTerm) {
    LogBoard b;
    const std::vector<LogLine> log = {
        // The oldest call has no separator before it: the start of the file
        // closes it.
        mainLine("08:00", "03/02/26 ADAM JONES (2400) (ANSI) (Sec 20)"),
        detailLine("08:01", "Download: OLD.ZIP"),
        separator("08:02"),
        // Both words, on different lines: shown.
        mainLine("09:00", "03/02/26 BOB JONES (2400) (ANSI) (Sec 20)"),
        detailLine("09:05", "Download: GAMES.ZIP"),
        mainLine("09:10", "03/02/26 BOB JONES Logged Off"),
        separator("09:10"),
        // Only one of them: not shown.
        mainLine("10:00", "03/02/26 CAROL JONES (2400) (ANSI) (Sec 20)"),
        separator("10:20"),
        // The newest call, not closed yet: still found.
        mainLine("11:00", "03/02/26 DAVE SMITH (9600) (ANSI) (Sec 20)"),
        detailLine("11:02", "Upload: JONES.TXT"),
        detailLine("11:03", "Download: README"),
    };
    b.writeLog(2, log);
    const std::string out = b.search({"10", "2"}, "jones&download\r");
    EXPECT_EQ(out, kSearchPrompt + "jones&download\r\n" + shown(log[11]) + shown(log[10]) + shown(log[9]) +
                       shown(log[8]) + shown(log[5]) + shown(log[4]) + shown(log[3]) + shown(log[2]) +
                       shown(log[1]) + shown(log[0]));
    EXPECT_EQ(b.logTexts().back(), "Searched Callers Log of Node 2 for (JONES&DOWNLOAD)");

    EXPECT_EQ(b.search({"10", "2"}, "NOBODY\r"), kSearchPrompt + "NOBODY\r\n" + kNoMatches);
    EXPECT_EQ(b.search({"10", "2"}, "\r"), kSearchPrompt + "\r\n") << "no expression: the command ends";
    EXPECT_EQ(b.search({"10", "3"}, ""), "\r\n") << "a node above nodeCount";
}

// Which calls a search shows, by the shape of the log: every call is judged,
// the oldest one (closed by the start of the file) included, and a search
// without a match says so.
TEST(CallersLogSearch, EveryCallOfTheLogIsJudged) {
    const LogLine adam = mainLine("08:00", "03/02/26 ADAM JONES (2400) (ANSI) (Sec 20)");
    const LogLine adamOff = mainLine("08:09", "03/02/26 ADAM JONES Logged Off");
    const LogLine bob = mainLine("09:00", "03/02/26 BOB SMITH (2400) (ANSI) (Sec 20)");
    const LogLine bobOff = mainLine("09:09", "03/02/26 BOB SMITH Logged Off");
    const LogLine carol = mainLine("10:00", "03/02/26 CAROL JONES (2400) (ANSI) (Sec 20)");
    const LogLine sep8 = separator("08:10"), sep9 = separator("09:10"), sep0 = separator("07:59");
    struct Case {
        const char* what;
        std::vector<LogLine> log;
        const char* search;
        std::vector<LogLine> shown;  // in the order they appear
    } cases[] = {
        {"one call, not closed", {adam, adamOff}, "ADAM", {adamOff, adam}},
        {"one call, closed", {adam, adamOff, sep8}, "ADAM", {adamOff, adam}},
        {"one call, no match", {adam, adamOff, sep8}, "CAROL", {}},
        {"several, the match in the oldest", {adam, adamOff, sep8, bob, bobOff, sep9, carol}, "ADAM", {adamOff, adam}},
        {"several, the match in the middle", {adam, adamOff, sep8, bob, bobOff, sep9, carol}, "BOB",
         {bobOff, bob, sep8}},
        {"several, the newest and the oldest", {adam, adamOff, sep8, bob, bobOff, sep9, carol}, "JONES",
         {carol, sep9, adamOff, adam}},
        {"several, none", {adam, adamOff, sep8, bob, bobOff, sep9, carol}, "DAVE", {}},
        {"a separator first: judged once", {sep0, adam, adamOff}, "ADAM", {adamOff, adam, sep0}},
        {"only separators", {sep0, sep8}, "ADAM", {}},
        {"empty", {}, "ADAM", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogBoard b;
        b.s.display.pageLength = 0;
        b.writeLog(2, c.log);
        std::string expected = kSearchPrompt + c.search + "\r\n";
        for (const LogLine& l : c.shown) expected += shown(l);
        if (c.shown.empty()) expected += kNoMatches;
        EXPECT_EQ(b.search({"10", "2"}, std::string(c.search) + "\r"), expected);
    }
}

TEST(CallersLogSearch, ItsOwnLogLineIsNotSearched) {
    // The search's own line names the terms; on this node's own log it must
    // not make the searcher's call match.
    LogBoard b;
    logCaller(b.s, LogFlag::Main, "03/02/26 JOHN DOE (2400) (ANSI) (Sec 20)");
    logCaller(b.s, LogFlag::Main, kSeparatorText);
    logCaller(b.s, LogFlag::Main, "03/02/26 JOHN DOE (2400) (ANSI) (Sec 20)");
    EXPECT_EQ(b.search({"10", "1"}, "XYZZY\r"), kSearchPrompt + "XYZZY\r\n" + kNoMatches);
    EXPECT_NE(b.search({"10", "1"}, "JOHN\r"), kSearchPrompt + "JOHN\r\n");
}

TEST(CallersLogSearch, LongLogsAreReadInBlocksAndAbortable) {
    // 30 calls of 42 lines: the matching call 18 crosses the boundary of the
    // last two 500-line blocks.
    LogBoard b;
    std::vector<LogLine> log;
    for (int call = 0; call < 30; ++call) {
        log.push_back(mainLine("12:00", "03/02/26 CALLER " + std::to_string(call)));
        for (int i = 0; i < 40; ++i) log.push_back(detailLine("12:01", "Detail " + std::to_string(i)));
        if (call == 18) log.push_back(detailLine("12:02", "Download: RARE.ZIP"));
        log.push_back(separator("12:03"));
    }
    b.writeLog(2, log);
    b.s.display.pageLength = 0;
    const std::size_t first = 18 * 42 - 1;  // the separator before call 18
    std::string expected = kSearchPrompt + "RARE\r\n";
    for (std::size_t i = first + 43; i-- > first;) expected += shown(log[i]);
    EXPECT_EQ(b.search({"10", "2"}, "RARE\r"), expected);

    // Ctrl-X typed ahead stops the search at its first abort check, before
    // it reaches the match.
    EXPECT_EQ(b.search({"10", "2"}, "RARE\r\x18"), kSearchPrompt + "RARE\r\n");
}
