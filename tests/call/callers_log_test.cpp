/*
 * Tests the callers log, the caller number file and the colour chosen for a log line, working on
 * real files in a temporary directory. Log tests share a fixture holding a virtual clock, a
 * session and its file names; a test opens the log, writes through the session, then compares the
 * raw bytes on disk with 79-byte records. Fatal file errors surface as a ProgramExit with code 3
 * plus a message in VARN.ERR, which lands in the current directory. The locking and concurrent
 * counting tests start helper programs as separate processes and talk to them over pipes. The
 * colour tests need no file: they pass finished lines in and check the colour or the escape
 * sequence sent.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/program_exit.h"
#include "core/session.h"
#include "call/callers_log.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "platform/shared_file.h"
#include "line/output_state.h"
#include "support/user_fixture.h"

using namespace varn;

namespace {

using userfix::fileText;
using userfix::TempDir;

// The old directory is stored by the member initialiser, which runs before the constructor body
// changes it. The current directory belongs to the whole process, so it must be put back even when
// a test leaves early. Declare this after the fixture: it is then destroyed first, and the process
// has left the directory before the TempDir goes.
struct InDirectory {
    std::filesystem::path saved = std::filesystem::current_path();
    explicit InDirectory(const std::string& dir) { std::filesystem::current_path(dir); }
    ~InDirectory() { std::filesystem::current_path(saved); }
};

// Replaces the file's whole content. The temporary stream is closed at the end of the statement,
// so the bytes are in the file before the caller opens it again.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The environment variable wins; without it the helpers are looked for beside the running test
// binary, found through Linux's /proc.
std::string helperDir() {
    if (const char* env = std::getenv("VARN_TEST_HELPERS")) return env;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// A node's session with its callers log open in a fresh directory, at 14:05 on 12/23/26.
struct LogFixture {
    TempDir dir;
    VirtualClock clock{TimeOfDay{2026, 12, 23, 14, 5, 30, 3}};
    HeadlessConsole console;
    // Has to follow clock and console: members are built in declaration order, and the session is
    // constructed from both.
    Session s{clock, console};
    LogFixture() {
        s.cfg.callersLogBase = dir.file("CALLERS");
        s.cfg.callersLogName = s.cfg.callersLogBase + "1";
        s.cfg.callerNumberFile = dir.file("CALLNUM.DAT");
    }
    std::string logPath() const { return s.cfg.callersLogName; }
    // Counts records from 0: record 2 is bytes 158 to 236. It reads the file afresh on each call,
    // and substr throws when the file ends before the record's start.
    std::string record(int n) const { return fileText(logPath()).substr(n * 79, 79); }
};

// Five characters of time and four blanks put the text at byte 9. A main line has one blank, so
// its text starts at byte 6.
std::string detailRecord(std::string_view text) { return "14:05    " + std::string(text); }

}  // namespace

TEST(CallersLog, RecordsAreSeventyNineBytesWithTheirTextInPlace) {
    LogFixture f;
    openCallersLog(f.s);
    logCaller(f.s, LogFlag::Main, "Hi");
    logCaller(f.s, LogFlag::Detail, "D");
    logCaller(f.s, LogFlag::Detail, std::string(100, 'd'));
    logCaller(f.s, LogFlag::Main, std::string(100, 'm'));
    logCaller(f.s, LogFlag::Detail, "two\r\nlines");
    // The length is given explicitly because a string built from the bare literal would stop at
    // the NUL, and logCaller would never see it.
    logCaller(f.s, LogFlag::Detail, std::string("cut\0here", 8));

    std::string all = fileText(f.logPath());
    ASSERT_EQ(all.size(), 6u * 79);
    EXPECT_EQ(f.s.callersLogLineNumber, 6);
    // The part before this pair is 77 characters in each expected record. "14:05 Hi" has 8, so 69
    // blanks follow; "14:05    D" has 10, so 67 follow.
    const std::string end = "\r\n";
    // Short texts leave no byte unset: blanks up to byte 76.
    EXPECT_EQ(f.record(0), "14:05 Hi" + std::string(69, ' ') + end);
    EXPECT_EQ(f.record(1), "14:05    D" + std::string(67, ' ') + end);
    // Long texts are cut to the room: 68 characters for a detail line, 71 for a main line.
    EXPECT_EQ(f.record(2), "14:05    " + std::string(68, 'd') + end);
    EXPECT_EQ(f.record(3), "14:05 " + std::string(71, 'm') + end);
    // A line end inside a text does not break the log's lines; a NUL ends the text.
    EXPECT_EQ(f.record(4), "14:05    two  lines" + std::string(58, ' ') + end);
    EXPECT_EQ(f.record(5), "14:05    cut" + std::string(65, ' ') + end);
}

TEST(CallersLog, BriefModeKeepsMainLinesAndEventDetails) {
    LogFixture f;
    f.s.cfg.callersLogBrief = 1;
    openCallersLog(f.s);
    logCaller(f.s, LogFlag::Detail, "Viewed Text File (NEWS.TXT)");
    logCaller(f.s, LogFlag::Detail, "Event # 2 Running");
    logCaller(f.s, LogFlag::Main, "12/23/26 JOHN DOE (Sec 10)");
    // Three calls, two records: the dropped detail line neither advances the line number nor
    // leaves a gap, so the event is record 0.
    EXPECT_EQ(f.s.callersLogLineNumber, 2);
    EXPECT_EQ(f.record(0).substr(9, 17), "Event # 2 Running");
    EXPECT_EQ(f.record(1).substr(6, 26), "12/23/26 JOHN DOE (Sec 10)");
}

TEST(CallersLog, EndOfCallWritesTheReasonAndASeparator) {
    struct Case {
        int reason;
        const char* text;
    };
    // Reason 9 stands for a value without a text of its own: the main line then ends after the
    // caller's name, and the separator is still written.
    const Case cases[] = {{0, " Forced Off"},   {1, " Logged Off"},   {2, " Dropped Carrier"},
                          {3, " Time Expired"}, {4, " Idle Time Up"}, {5, " Logged Off & Exited"},
                          {9, ""}};
    LogFixture f;
    f.s.call.callerName = "JOHN DOE";
    openCallersLog(f.s);
    int line = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reason);
        logCallEnd(f.s, static_cast<EndReason>(k.reason));
        std::string main = "12/23/26 JOHN DOE" + std::string(k.text);
        // The padding depends on the reason: "12/23/26 JOHN DOE Logged Off" is 28 characters, so
        // 43 blanks fill the 71 of a main line.
        EXPECT_EQ(f.record(line), "14:05 " + main + std::string(71 - main.size(), ' ') + "\r\n");
        EXPECT_EQ(f.record(line + 1), "14:05 " + std::string(71, '*') + "\r\n");
        line += 2;
    }
    // Time cut short for an upcoming event.
    f.s.guards.eventCut = 120;
    // The same reason gave " Time Expired" in the loop; a nonzero eventCut changes its text. Seven
    // cases of two records each have brought line to 14.
    logCallEnd(f.s, EndReason::TimeExpired);
    EXPECT_EQ(f.record(line).substr(6, 28), "12/23/26 JOHN DOE Event Time");
}

TEST(CallersLog, NextLineFollowsTheWholeRecordsOfTheFile) {
    LogFixture f;
    // 158 bytes of whole records and a 14-byte tail make 172, and 172 / 79 gives 2. The next
    // record therefore starts at byte 158 and covers the tail, leaving 237 bytes rather than 251.
    writeBytes(f.logPath(), std::string(2 * 79, 'o') + "partial record");
    openCallersLog(f.s);
    EXPECT_EQ(f.s.callersLogLineNumber, 2);
    logCaller(f.s, LogFlag::Main, "new");
    std::string all = fileText(f.logPath());
    EXPECT_EQ(all.size(), 3u * 79);
    EXPECT_EQ(all.substr(0, 158), std::string(158, 'o'));
    EXPECT_EQ(f.record(2).substr(0, 9), "14:05 new");

    // Other nodes may read the log but not write it.
    EXPECT_NE(SharedFile::open(f.logPath(), Access::Read, Sharing::DenyNone, false), nullptr);
    EXPECT_EQ(SharedFile::open(f.logPath(), Access::ReadWrite, Sharing::DenyNone, false), nullptr);
}

TEST(CallersLog, DiskFullEndsTheProgram) {
    LogFixture f;
    InDirectory in(f.dir.path());  // VARN.ERR goes here
    // On Linux /dev/full can be opened normally, but writes to it fail with "no space left". It is
    // put in place of the log directly, so the failure comes from the write and not from opening.
    f.s.callersLog = SharedFile::open("/dev/full", Access::ReadWrite, Sharing::DenyNone, false);
    ASSERT_NE(f.s.callersLog, nullptr);
    try {
        logCaller(f.s, LogFlag::Detail, "Download: FOO.ZIP");
        ADD_FAILURE() << "logCaller returned on a full disk";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 3);
    }
    // The line number moves on only after a successful write, so the failed record is not counted.
    EXPECT_EQ(f.s.callersLogLineNumber, 0);
    EXPECT_NE(fileText(f.dir.file("VARN.ERR")).find("Caller Log Disk Full"), std::string::npos);
}

TEST(CallerNumber, CountsInTheFileAsFourBytesLittleEndian) {
    LogFixture f;
    // The second argument is added to the stored number and the sum is returned, so 0 reads the
    // count without changing it.
    EXPECT_EQ(countCall(f.s, 0), 0u);  // a missing file is created and counts from 0
    EXPECT_TRUE(std::filesystem::exists(f.s.cfg.callerNumberFile));
    EXPECT_EQ(countCall(f.s, 1), 1u);
    EXPECT_EQ(fileText(f.s.cfg.callerNumberFile), std::string("\x01\0\0\0", 4));

    // Lowest byte first, these are 0x8001FFFF. The set top bit shows that the number is unsigned,
    // and adding 2 carries out of the low half: 0x80020001, stored as 01 00 02 80.
    writeBytes(f.s.cfg.callerNumberFile, std::string("\xFF\xFF\x01\x80", 4));
    EXPECT_EQ(countCall(f.s, 0), 0x8001FFFFu);
    EXPECT_EQ(countCall(f.s, 2), 0x80020001u);
    EXPECT_EQ(fileText(f.s.cfg.callerNumberFile), std::string("\x01\0\x02\x80", 4));
}

TEST(CallerNumber, UnusableFileEndsTheProgram) {
    LogFixture f;
    InDirectory in(f.dir.path());
    // A missing file would simply be created; the missing parent directory is what makes creation
    // fail.
    f.s.cfg.callerNumberFile = f.dir.file("NO/SUCH/DIR/CALLNUM.DAT");
    try {
        countCall(f.s, 1);
        ADD_FAILURE() << "countCall returned";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 3);
    }
    EXPECT_NE(fileText(f.dir.file("VARN.ERR")).find("Cannot Open Caller Number File"), std::string::npos);
}

namespace {

// Runs a program with its stdin and stdout on pipes and hands the parent's ends to the caller, who
// passes them to finish. Returns -1 when a pipe or the fork fails; a program that can't be
// executed shows up later as exit status 127.
pid_t start(const std::string& program, const std::vector<std::string>& args, int* stdoutFd, int* stdinFd) {
    int out[2], in[2];
    // Close-on-exec keeps a second helper from inheriting the first one's pipe ends. Otherwise
    // closing the parent's write end would not give the first helper an end of input. The dup2
    // copies on 0 and 1 don't carry the flag, so they survive execv.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(in[0], 0);
        ::close(out[0]);
        ::close(out[1]);
        ::close(in[0]);
        ::close(in[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    *stdoutFd = out[0];
    *stdinFd = in[1];
    return pid;
}

// Reads one byte at a time so that nothing after the line end is taken from the pipe. End of input
// or an error returns what has arrived so far.
std::string readLine(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// Closing the helper's stdin first lets one that waits for end of input finish; waiting before
// that could block forever. Its stdout stays open until it has ended, so a late write does not hit
// a closed pipe. A helper killed by a signal gives -1.
int finish(pid_t pid, int outFd, int inFd) {
    ::close(inFd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(outFd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(CallerNumber, TwoNodesCountingAtOnceLoseNoCall) {
    LogFixture f;
    const std::string helper = helperDir() + "/count_calls";
    constexpr int kEach = 2000;
    int outA, inA, outB, inB;
    pid_t a = start(helper, {f.s.cfg.callerNumberFile, std::to_string(kEach)}, &outA, &inA);
    // Started before the first is waited for, so that the two runs can overlap. An update lost
    // between reading and writing would leave the final count below 4000.
    pid_t b = start(helper, {f.s.cfg.callerNumberFile, std::to_string(kEach)}, &outB, &inB);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(finish(a, outA, inA), 0);
    EXPECT_EQ(finish(b, outB, inB), 0);
    EXPECT_EQ(countCall(f.s, 0), 2u * kEach);
}

TEST(CallerNumber, WaitsForAnotherNodesLockOnTheCount) {
    LogFixture f;
    int out, in;
    pid_t holder = start(helperDir() + "/share_holder", {f.s.cfg.callerNumberFile, "readwrite", "denynone", "0", "4"},
                         &out, &in);
    ASSERT_GT(holder, 0);
    // Puts the two processes in order: without waiting for this line, countCall could reach the
    // file before the holder has its lock.
    ASSERT_EQ(readLine(out), "ready");
    const std::int64_t before = f.clock.monotonicMs();
    // The other node never lets go: the count goes on without the lock after
    // a while, and is still counted.
    EXPECT_EQ(countCall(f.s, 1), 1u);
    // Measured on the session's virtual clock, so the wait must advance that clock by at least
    // 5000 ms.
    EXPECT_GE(f.clock.monotonicMs() - before, 5000);
    EXPECT_EQ(finish(holder, out, in), 0);
}

TEST(CallersLogColour, FirstMatchingPrefixFromByteNineDecides) {
    struct Case {
        std::string line;
        LogColour colour;
    };
    // Several entries share a beginning, so the order of the prefixes matters: "File Does Not
    // Exist" is red or yellow depending on what follows. In a main line byte 9 falls inside the
    // date, leaving "23/26 JOHN DOE...", which matches nothing and is white. The last two lines
    // end before byte 9 and must be handled without reading past their end.
    const std::vector<Case> cases = {
        {detailRecord("Wrong Password!"), LogColour::Red},
        {detailRecord("(Alt-J) SysOp Shell"), LogColour::Red},  // before the yellow "("
        {detailRecord("(some note)"), LogColour::Yellow},
        {detailRecord("Event # 2 Running"), LogColour::Red},
        {detailRecord("File Does Not Exist on the System"), LogColour::Red},
        {detailRecord("File Does Not Exist! (FOO.ZIP)"), LogColour::Yellow},
        {detailRecord("Conference # 0 Not Available"), LogColour::Red},
        {detailRecord("Viewed Callers Log of Node 2"), LogColour::Yellow},
        {detailRecord("Searched Callers Log of Node 2 for (X)"), LogColour::Yellow},
        {detailRecord("SysOp Chat"), LogColour::Green},
        {detailRecord("Insufficient Security for Download"), LogColour::Green},
        {detailRecord("Insufficient Time Remaining"), LogColour::Magenta},
        {detailRecord("Download: FOO.ZIP"), LogColour::Magenta},
        {detailRecord("download: FOO.ZIP"), LogColour::White},  // case counts
        {detailRecord("Compressed File Not Found"), LogColour::Magenta},
        {detailRecord("Invalid"), LogColour::White},             // the prefix is "Invalid " with its blank
        {"14:05 " + std::string(71, '*'), LogColour::Cyan},     // a separator
        {"14:05 12/23/26 JOHN DOE Logged Off", LogColour::White},
        {"14:05 ", LogColour::White},
        {"", LogColour::White},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(logLineColour(k.line), k.colour) << k.line;
    }
}

TEST(CallersLogColour, ColourLogLineSendsTheColourOfTheLine) {
    VirtualClock clock;
    HeadlessConsole console;
    Session s(clock, console);
    auto port = std::make_unique<FakePort>();
    // The session owns the port after the move; this plain pointer stays valid as long as the
    // session keeps that port.
    FakePort* p = port.get();
    s.port = std::move(port);
    s.display.terminalMode = TerminalMode::ColorAnsi;
    const std::pair<std::string, std::string> cases[] = {
        {detailRecord("Lock Out"), "\x1b[31;1m"},        {detailRecord("SysOp Paged"), "\x1b[33;1m"},
        {detailRecord("Back from Door"), "\x1b[32;1m"},  {detailRecord("Upload: A.ZIP"), "\x1b[35;1m"},
        {"14:05 " + std::string(71, '*'), "\x1b[36;1m"}, {"14:05 12/23/26 JOHN DOE", "\x1b[37;1m"},
    };
    for (const auto& [line, sequence] : cases) {
        // Without this the next comparison would also see the previous sequences. The exact match
        // also shows that the colour alone is sent, not the line's text.
        p->clearSent();
        colourLogLine(s, line);
        EXPECT_EQ(p->sent(), sequence) << line;
    }
}
