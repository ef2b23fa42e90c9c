// Transfers in-process: the admission checks of the download queue, the
// DSZLOG reader, the booking of a protocol's result against the file base
// and the caller's counters, upload names and hold names, the command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "common/program_exit.h"
#include "core/session.h"
#include "files/compression_method.h"
#include "files/file_base.h"
#include "files/file_index.h"
#include "files/file_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "platform/shared_file.h"
#include "tests/support/system_fixture.h"
#include "tests/support/user_fixture.h"
#include "transfers/archive_viewer.h"
#include "transfers/bidirectional.h"
#include "transfers/downloads.h"
#include "transfers/dszlog.h"
#include "transfers/protocol_run.h"
#include "transfers/transfer_queue.h"
#include "transfers/upload_names.h"
#include "transfers/uploads.h"

using namespace varn;
using namespace varn::userfix;

namespace {

// --- admission ----------------------------------------------------------------

struct AdmissionCase {
    const char* what;
    DownloadCaller caller;
    DownloadCandidate file;
    std::int64_t queuedK = 0;  // already queued, none of it free
    std::int32_t minutes = 1;
    // No value means that the file is admitted to the queue.
    std::optional<AdmissionRefusal> want = std::nullopt;
};

// A ratio of 0 switches that ratio off, but a daily limit of 0 is a real limit that lets nothing
// but free files through. Cases that are not about the daily limit therefore pass 9999999 for it.
CallerLimits limits(std::int16_t kRatio, std::int16_t fileRatio, std::int32_t daily) {
    return CallerLimits{.downloadKRatio = kRatio, .downloadFileRatio = fileRatio, .dailyDownloadK = daily};
}

// The level is fixed at 20, which is above the 10 that file() gives a directory by default and
// below the 50 of the security case.
DownloadCaller caller(double downloadK, double uploadK, std::int16_t downloads, std::int16_t uploads,
                      CallerLimits l, int minutesLeft = 60, std::int32_t today = 0) {
    return DownloadCaller{.minutesLeft = minutesLeft, .securityLevel = 20, .downloads = downloads,
                          .uploads = uploads, .downloadK = downloadK, .uploadK = uploadK,
                          .downloadKToday = today, .limits = l};
}

// The size is a whole number of kilobytes, so the K written in a case is exactly the K that the
// check works with and rounding plays no part.
DownloadCandidate file(std::int64_t k, bool free = false, int security = 10, bool exists = true) {
    return DownloadCandidate{.fileName = "F.ZIP", .storedSize = k * 1024, .directorySecurity = security,
                             .freeFile = free, .existsOnDisk = exists};
}

// With no uploads the K check compares against 30 times the ratio, so 250 + 40 + 20 queued = 310
// fails against 300. With uploads it divides: (0 + 50 + 100) / 10 = 15 fails against 10, and 90 /
// 10 = 9 passes. The security case also breaks the K ratio, so its expected answer fixes which
// check comes first.
TEST(Admission, RatiosLimitsTimeAndSecurityInTheirOrder) {
    const CallerLimits none = limits(0, 0, 9999999);
    const AdmissionCase cases[] = {
        {"K ratio without uploads: 250 + 40 <= 30 x 10", caller(250, 0, 0, 0, limits(10, 0, 9999999)), file(40)},
        {"K ratio without uploads: 250 + 60 > 30 x 10", caller(250, 0, 0, 0, limits(10, 0, 9999999)), file(60), 0, 1,
         AdmissionRefusal::KilobyteRatio},
        {"K + downloadK within R passes without more", caller(3, 0, 0, 0, limits(10, 0, 9999999)), file(7)},
        {"queued K counts", caller(250, 0, 0, 0, limits(10, 0, 9999999)), file(40), 20, 1,
         AdmissionRefusal::KilobyteRatio},
        {"K ratio with uploads: (0 + 50 + 100) / 10 > 10", caller(100, 10, 0, 0, limits(10, 0, 9999999)), file(50), 0,
         1, AdmissionRefusal::KilobyteRatio},
        {"K ratio with uploads: (0 + 50 + 40) / 10 <= 10", caller(40, 10, 0, 0, limits(10, 0, 9999999)), file(50)},
        {"a free file ignores the K ratio", caller(250, 0, 0, 0, limits(10, 0, 9999999)), file(60, true)},
        {"file ratio without uploads: 3 + 0 + 1 > 3", caller(0, 0, 3, 0, limits(0, 3, 9999999)), file(1), 0, 1,
         AdmissionRefusal::FileRatio},
        {"file ratio with uploads: (5 + 1) / 2 <= 3", caller(0, 0, 5, 2, limits(0, 3, 9999999)), file(1)},
        {"file ratio with uploads: (7 + 1) / 2 > 3", caller(0, 0, 7, 2, limits(0, 3, 9999999)), file(1), 0, 1,
         AdmissionRefusal::FileRatio},
        {"a free file ignores the file ratio", caller(0, 0, 3, 0, limits(0, 3, 9999999)), file(1, true)},
        {"daily limit: 90 + 20 > 100", caller(0, 0, 0, 0, limits(0, 0, 100), 60, 90), file(20), 0, 1,
         AdmissionRefusal::DailyLimit},
        {"daily limit 0 allows free files only", caller(0, 0, 0, 0, limits(0, 0, 0)), file(1), 0, 1,
         AdmissionRefusal::DailyLimit},
        {"daily limit 0, a free file", caller(0, 0, 0, 0, limits(0, 0, 0)), file(1, true)},
        {"time: 5 minutes left, 6 needed", caller(0, 0, 0, 0, none, 5), file(1), 0, 6, AdmissionRefusal::Time},
        {"time counts for free files", caller(0, 0, 0, 0, none, 5), file(1, true), 0, 6, AdmissionRefusal::Time},
        {"security before ratios", caller(250, 0, 0, 0, limits(10, 0, 9999999)), file(60, false, 50), 0, 1,
         AdmissionRefusal::Security},
        {"the file must be on the disk", caller(0, 0, 0, 0, none), file(1, false, 10, false), 0, 1,
         AdmissionRefusal::NotOnDisk},
    };
    for (const AdmissionCase& c : cases) {
        SCOPED_TRACE(c.what);
        DownloadQueue q;
        // The limit of 99 is far above the one entry a case may queue, so a full queue is never
        // the cause of a refusal here.
        q.maximum = 99;
        // The entry goes in through add(), which keeps the queue's running totals; pushing it onto
        // entries directly would leave queuedK at 0 and the queued case would pass.
        if (c.queuedK > 0) q.add({.fileName = "Q.ZIP", .location = "", .kilobytes = static_cast<std::int32_t>(c.queuedK)});
        EXPECT_EQ(admissionRefusal(q, c.file, c.caller, c.minutes), c.want);
    }
}

TEST(Admission, MessagesNameTheFileOrTheLimit) {
    const DownloadCandidate f = file(1);
    // The three limits differ, so a message that printed the wrong one would not match its text.
    const CallerLimits l = limits(10, 3, 5000);
    EXPECT_EQ(refusalMessage(AdmissionRefusal::KilobyteRatio, f, l),
              "   File Would Exceed Download/Upload Kilobyte Ratio! (Must be 10:1)");
    EXPECT_EQ(refusalMessage(AdmissionRefusal::FileRatio, f, l),
              "   File Would Exceed Download/Upload File Ratio! (Must be 3:1)");
    EXPECT_EQ(refusalMessage(AdmissionRefusal::DailyLimit, f, l), "   File Would Exceed Daily Download Limit!  (5000K)");
    EXPECT_EQ(refusalMessage(AdmissionRefusal::Time, f, l), "   Insufficient Time Remaining for File! (F.ZIP)");
}

// queuedK includes the free files, and queuedFreeK says how much of it is free: 10 + 5 = 15, of
// which 5. Removing B.ZIP has to lower both, along with the free file count and the minutes, or
// later admission checks would work with stale totals.
TEST(DownloadQueue, DeletingAFileTakesItsShareOffTheTotals) {
    DownloadQueue q;
    q.maximum = 7;
    q.add({.fileName = "A.ZIP", .location = "", .kilobytes = 10, .minutes = 2});
    q.add({.fileName = "B.ZIP", .location = "", .kilobytes = 5, .minutes = 1, .freeFile = true});
    EXPECT_EQ(q.queuedK, 15);
    EXPECT_EQ(q.queuedFreeK, 5);
    EXPECT_EQ(q.queuedFreeFiles, 1);
    EXPECT_TRUE(q.remove("B.ZIP"));
    // A name that is no longer queued returns false and must not be subtracted a second time, as
    // the totals checked next show.
    EXPECT_FALSE(q.remove("B.ZIP"));
    EXPECT_EQ(q.queuedK, 10);
    EXPECT_EQ(q.queuedFreeK, 0);
    EXPECT_EQ(q.queuedFreeFiles, 0);
    EXPECT_EQ(q.queuedMinutes, 2);
    ASSERT_EQ(q.entries.size(), 1u);
    EXPECT_EQ(q.entries[0].fileName, "A.ZIP");
}

// The speed is divided by 10 for characters per second and the seconds are cut to whole ones
// before the minutes are rounded up. 14640 bytes at 240 a second make 61 seconds, so 2 minutes; 29
// bytes at 30 a second make 0 seconds, so 0 minutes. A speed of 0 is raised to 300 bps: 1800 / 30
// = 60 seconds, 1 minute.
TEST(TransferMinutes, WholeSecondsRoundedUpToMinutes) {
    EXPECT_EQ(transferMinutes(0, 2400), 0);
    EXPECT_EQ(transferMinutes(240, 2400), 1);        // 1 second
    EXPECT_EQ(transferMinutes(240 * 60, 2400), 1);   // exactly a minute
    EXPECT_EQ(transferMinutes(240 * 61, 2400), 2);
    EXPECT_EQ(transferMinutes(29, 300), 0);          // 29 / 30 = 0 seconds
    EXPECT_EQ(transferMinutes(1800, 0), 1);          // at least 300 bps
}

// --- DSZLOG -----------------------------------------------------------------------

TEST(DszLog, TheStandardLineAndWhatIsNotOne) {
    // Written with small letters and a final dot, the path comes back in capitals without the dot,
    // the form in which file locations are stored in these tests.
    const auto line = parseDszLogLine(formatDszLogLine('Z', 3000, 38400, 3840, 0, 1024, "c:\\files\\two.bin."));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->status, 'Z');
    EXPECT_EQ(line->bytes, 3000);
    EXPECT_EQ(line->path, "C:\\FILES\\TWO.BIN");
    // The path is a path only when a field follows it.
    EXPECT_FALSE(parseDszLogLine("Z 3000 38400 bps 3840 cps 0 errors 0 1024 C:\\FILES\\TWO.BIN"));
    EXPECT_FALSE(parseDszLogLine("garbage"));
    EXPECT_FALSE(parseDszLogLine(""));
    // An overlong line is read in pieces: the part past 399 characters is a
    // line of its own, and neither is a file.
    const std::string longLine = "Z 1 2 bps 3 cps 0 errors 0 1024 " + std::string(500, 'A') + " -1\n";
    // The fields before the path take 32 characters, so the first piece of 399 ends after 367 of
    // the A's, with no field behind them. The second piece starts with the other 133 A's and has
    // no status letter or numbers.
    EXPECT_TRUE(parseDszLog(longLine).empty());
    const std::string two = formatDszLogLine('E', 0, 1, 1, 0, 1024, "A") + "\r\n" +
                            formatDszLogLine('r', 5, 1, 1, 0, 1024, "B") + "\r\n";
    const auto lines = parseDszLog(two);
    // The reader keeps failed and ignored lines in its result; leaving them out of the counters is
    // the job of the booking step.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].failed());
    EXPECT_TRUE(lines[1].ignored());
}

// --- booking --------------------------------------------------------------------

struct Booking : ::testing::Test {
    // Declared first and so destroyed last: the session, with its open file base inside this
    // directory, is gone before the directory is removed.
    TempDir dir;
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};
    // Points into the port that s owns after the constructor has moved it there, so it is valid as
    // long as s.port is not replaced.
    FakePort* port = nullptr;
    // Tests change this copy to suit themselves, for example by clearing useDszLog to get the
    // ABORT marker rules or by setting a shell script as downloadCommand.
    ProtocolRecord protocol{.letter = 'Z', .kind = 'M', .uploadCommand = "", .downloadCommand = "", .name = "Zmodem",
                            .useListFile = 1, .useDszLog = 1};
    // The same path goes into the DSZLOG environment variable, so a log written by writeLog and
    // one written by a protocol script end up in the same place.
    std::string log = dir.file("DSZLOG.TXT");

    Booking() {
        s.cfg.fileBaseName = dir.file("FILES");
        s.fileBase = SharedFile::open(dir.file("FILES.DAT"), Access::ReadWrite, Sharing::DenyNone, true);
        s.call.startDirectory = dir.path();
        auto& c = s.conference.currentConference;
        c.fileAreaCount = 1;
        // The identifier must match the directoryId that add() puts into its records.
        c.fileAreas[0] = {"GEN", 0};
        auto p = std::make_unique<FakePort>();
        // The raw pointer is taken before the move, because p is null afterwards.
        port = p.get();
        s.port = std::move(p);
        s.call.callActive = true;
        s.call.callStart = clock.epochSeconds();
        s.call.allowedToday = 3600;
        ::setenv("DSZLOG", log.c_str(), 1);
    }
    // A program run leaves the node in its start directory, which goes with
    // the test.
    std::filesystem::path startedIn = std::filesystem::current_path();
    ~Booking() override {
        ::unsetenv("DSZLOG");
        // This body runs before the members are destroyed, so the process has left the directory
        // by the time dir deletes it.
        std::filesystem::current_path(startedIn);
    }

    // Puts a file into the file base and its index and returns a queue entry for it. The entry
    // does not carry the free flag or the kilobytes, so booking has to learn both from the stored
    // record.
    TransferQueueEntry add(const std::string& name, std::uint32_t size, bool free = false) {
        FileRecord r;
        r.fileName = name;
        r.fileSize = size;
        r.location = "C:\\FILES\\" + name;
        r.directoryId = "GEN";
        r.freeFile = free ? 1 : 0;
        r.lastDownloadDate = "00/00/00";
        const std::int32_t n = appendFileRecord(*s.fileBase, clock, r);
        // Record numbers count from 0 while the index entry is given a number counted from 1,
        // hence n + 1.
        EXPECT_TRUE(writeIndexEntry(s, r, n + 1));
        return {.fileName = name, .recordNumber = n, .indexPosition = -1, .location = r.location};
    }
    // The temporary stream is closed at the end of the statement, so the text is on the disk
    // before anything reads it. Binary mode keeps the \r\n as given.
    void writeLog(const std::string& text) { std::ofstream(log, std::ios::binary) << text; }
    // Reads the record from the file base each time, so a check sees what booking stored and not a
    // copy made earlier.
    FileRecord record(std::int32_t n) {
        FileRecord r;
        EXPECT_TRUE(readFileRecord(*s.fileBase, n, r));
        return r;
    }
};

TEST_F(Booking, EachFileTheLogSaysWentIsBookedOnceAndNothingElse) {
    DownloadQueue q;
    q.maximum = 99;
    // The calls in the braces run from left to right, which makes ONE.ZIP record 0, TWO.ZIP record
    // 1 and BAD.ZIP record 2; OTHER.ZIP below becomes record 3. The checks further down rely on
    // these numbers.
    q.entries = {add("ONE.ZIP", 10240), add("TWO.ZIP", 2048, /*free=*/true), add("BAD.ZIP", 4096)};
    const TransferQueueEntry notQueued = add("OTHER.ZIP", 1024);
    // Six well-formed lines and two useless ones. The repeat of ONE.ZIP must not count twice,
    // TWO.ZIP is matched by its name although its directory differs, and neither the E nor the r
    // line may book BAD.ZIP.
    writeLog(formatDszLogLine('Z', 10240, 38400, 3840, 0, 1024, "c:\\files\\one.zip") + "\r\n" +
             formatDszLogLine('Z', 10240, 38400, 3840, 0, 1024, "C:\\FILES\\ONE.ZIP") + "\r\n" +  // said twice
             formatDszLogLine('Z', 2048, 38400, 3840, 0, 1024, "/elsewhere/TWO.ZIP") + "\r\n" +  // by its name
             formatDszLogLine('E', 0, 38400, 3840, 0, 1024, "C:\\FILES\\BAD.ZIP") + "\r\n" +
             formatDszLogLine('Z', 1024, 38400, 3840, 0, 1024, "C:\\FILES\\OTHER.ZIP") + "\r\n" +  // never queued
             formatDszLogLine('r', 1024, 38400, 3840, 0, 1024, "C:\\FILES\\BAD.ZIP") + "\r\n" +
             "garbage\r\n" + std::string(1000, 'x') + "\r\n");
    // Starting values other than 0 show that booking adds to the counters. ONE.ZIP is 10240 bytes,
    // or 10K, so 4 becomes 5, 1.5 becomes 11.5 and 7 becomes 17.
    s.user.record.downloads = 4;
    s.user.record.downloadK = 1.5;
    s.user.record.downloadKToday = 7;

    // ProgramExit is how the node ends a call or itself; caught here, it is reported as a failure
    // together with its exit code.
    try {
        processDownloadResults(s, q, protocol);
    } catch (const ProgramExit& e) {
        FAIL() << "ended with " << e.code;
    }

    const std::string today = clock.dateText();
    EXPECT_EQ(record(0).timesDownloaded, 1);
    EXPECT_EQ(record(0).lastDownloadDate, today);
    // A free file still gets its own download count, although the caller's counters leave it out.
    EXPECT_EQ(record(1).timesDownloaded, 1);
    EXPECT_EQ(record(2).timesDownloaded, 0);
    EXPECT_EQ(record(2).lastDownloadDate, "00/00/00");
    EXPECT_EQ(record(notQueued.recordNumber).timesDownloaded, 0);
    // The free file counts for nothing.
    EXPECT_EQ(s.user.record.downloads, 5);
    EXPECT_DOUBLE_EQ(s.user.record.downloadK, 11.5);
    EXPECT_EQ(s.user.record.downloadKToday, 17);
    const std::string out = port->sent();
    EXPECT_NE(out.find("Download: ONE.ZIP Completed, Using Zmodem"), std::string::npos);
    EXPECT_NE(out.find("Free File: TWO.ZIP - Does Not Affect Your Upload/Download Ratio."), std::string::npos);
    EXPECT_NE(out.find("Download: BAD.ZIP Aborted, Using Zmodem"), std::string::npos);
    EXPECT_EQ(out.find("OTHER.ZIP"), std::string::npos);
}

TEST_F(Booking, NoLogOrAnAbortMarkerBooksNothing) {
    DownloadQueue q;
    q.maximum = 99;
    q.entries = {add("ONE.ZIP", 10240), add("TWO.ZIP", 2048)};
    // The protocol still has useDszLog set, so a missing log means that nothing is known to have
    // been sent, not that everything went.
    processDownloadResults(s, q, protocol);  // the program wrote no log
    EXPECT_EQ(record(0).timesDownloaded, 0);
    EXPECT_EQ(s.user.record.downloads, 0);

    // A protocol without DSZLOG: ABORT fails the run, only the first file is
    // named, and the marker is gone afterwards.
    protocol.useDszLog = 0;
    // Opening the stream creates the file, and its being there is the whole signal; it stays
    // empty. It lies in the session's start directory.
    std::ofstream(dir.file("ABORT")).flush();
    processDownloadResults(s, q, protocol);
    EXPECT_EQ(record(0).timesDownloaded, 0);
    // If the marker stayed behind, the next run, which succeeds, would be taken for an aborted
    // one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("ABORT")));
    const std::string out = port->sent();
    EXPECT_NE(out.find("Download: ONE.ZIP Aborted, Using Zmodem"), std::string::npos);
    EXPECT_EQ(out.find("TWO.ZIP"), std::string::npos);
    // Without the marker every queued file went.
    processDownloadResults(s, q, protocol);
    EXPECT_EQ(record(0).timesDownloaded, 1);
    EXPECT_EQ(record(1).timesDownloaded, 1);
    // The counter starts at 0 and the failed runs before added nothing, so 2 is the last run
    // alone, with one for each queued file.
    EXPECT_EQ(s.user.record.downloads, 2);
}

// A protocol program that fails in any way books nothing: the command line is
// the protocol record's, run for real, with the queued paths after it.
TEST_F(Booking, AProtocolThatCrashesWritesNothingOrWritesNonsenseBooksNothing) {
    // Nine characters of directory, 500 A's and ONE.ZIP make 516, more than the 399 that the log
    // reader takes at a time, and the text still ends in the name of a queued file.
    const std::string longPath = "C:\\FILES\\" + std::string(500, 'A') + "ONE.ZIP";
    // Builds a shell command that writes one log line. Printing through %s leaves the backslashes
    // of the path alone. The closing colon is a command that ignores its arguments, so it swallows
    // the port, speed and paths that the node appends; without it they would become further
    // arguments of printf and land in the log.
    const auto writes = [](const std::string& line) {
        return "printf '%s\\r\\n' '" + line + "' > \"$DSZLOG\"; :";
    };
    // The two programs that write no log come first, before another case has left a log file
    // behind. The later ones overwrite it with their own line.
    const struct {
        const char* what;
        std::string command;
    } cases[] = {
        {"crashes", "kill -SEGV $$; :"},
        {"writes nothing", "exit 0; :"},
        {"writes garbage", writes("garbage ~!@#$%^&*() \x01\x02\x7f")},
        {"writes an overlong line", writes("Z 10240 38400 bps 3840 cps 0 errors 0 1024 " + longPath + " -1")},
        {"names a file never queued", writes(formatDszLogLine('Z', 1024, 38400, 3840, 0, 1024, "C:\\FILES\\OTHER.ZIP"))},
        {"names a path outside the system", writes(formatDszLogLine('Z', 1024, 38400, 3840, 0, 1024, "/etc/passwd"))},
        {"reports the carrier lost", writes(formatDszLogLine('L', 10240, 38400, 3840, 0, 1024, "C:\\FILES\\ONE.ZIP"))},
        {"reports a file received", writes(formatDszLogLine('r', 10240, 38400, 3840, 0, 1024, "C:\\FILES\\ONE.ZIP"))},
    };
    DownloadQueue q;
    q.maximum = 99;
    q.entries = {add("ONE.ZIP", 10240)};
    // In the file base as record 1 but not in q, so a log line that names it describes a file the
    // caller never asked for.
    add("OTHER.ZIP", 1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        protocol.downloadCommand = c.command;
        // The output is checked after each case, so what an earlier case sent must not be in it.
        port->clearSent();
        try {
            // The run only starts the program; the result is judged by the second call, from the
            // log. Both sit in the try block because either may end the program.
            runDownloadProtocol(s, protocol, queuedLocations(q));
            processDownloadResults(s, q, protocol);
        } catch (const ProgramExit& e) {
            FAIL() << "ended with " << e.code << ": " << port->sent();
        }
        // The cases share one session and one file base, so the zeros also show that nothing was
        // left over from the cases before.
        EXPECT_EQ(record(0).timesDownloaded, 0);
        EXPECT_EQ(record(0).lastDownloadDate, "00/00/00");
        EXPECT_EQ(record(1).timesDownloaded, 0);
        EXPECT_EQ(s.user.record.downloads, 0);
        EXPECT_DOUBLE_EQ(s.user.record.downloadK, 0);
        EXPECT_EQ(s.user.record.downloadKToday, 0);
        EXPECT_EQ(port->sent().find("Completed"), std::string::npos) << port->sent();
        EXPECT_EQ(port->sent().find("OTHER.ZIP"), std::string::npos);
    }
    // The same run with a good line books the file: the cases above failed
    // for their own reasons, not for the way the program was started.
    protocol.downloadCommand = writes(formatDszLogLine('Z', 10240, 38400, 3840, 0, 1024, "C:\\FILES\\ONE.ZIP"));
    runDownloadProtocol(s, protocol, queuedLocations(q));
    processDownloadResults(s, q, protocol);
    // Exactly 1, since the failed runs before it added nothing to the same record.
    EXPECT_EQ(record(0).timesDownloaded, 1);
    EXPECT_EQ(s.user.record.downloads, 1);
}

TEST_F(Booking, AProtocolThatHangsIsHungUpWhenTheCarrierDropsAndBooksNothing) {
    DownloadQueue q;
    q.maximum = 99;
    q.entries = {add("ONE.ZIP", 10240)};
    // The loop never ends by itself, so the test can only finish if the program is sent a hangup,
    // which the trap turns into exit code 9. The colon after the loop takes the appended words,
    // which would be a syntax error straight after done.
    protocol.downloadCommand = "trap 'exit 9' HUP; while :; do sleep 1; done; :";
    // The carrier is already gone when the program starts, so the watchdog has its reason to act
    // from the beginning and the test need not drop the line from a second thread.
    port->setWatchdog(true);
    port->carrierOn = false;
    try {
        runDownloadProtocol(s, protocol, queuedLocations(q));
        processDownloadResults(s, q, protocol);
    } catch (const ProgramExit&) {
        // The call may end for the lost carrier; what counts is what was booked.
    }
    EXPECT_EQ(record(0).timesDownloaded, 0);
    EXPECT_EQ(s.user.record.downloads, 0);
    EXPECT_DOUBLE_EQ(s.user.record.downloadK, 0);
}

// --- collecting names ------------------------------------------------------------

TEST_F(Booking, ANameWithoutExtensionIsTriedWithEachMethodThenBareAndTheFlaggedComeFirst) {
    namespace fs = std::filesystem;
    ::setenv("VARN_DRIVE_C", dir.path().c_str(), 1);
    // With drive C mapped to dir, the stored location C:\FILES\NAME.ZIP leads to this directory,
    // where the files are created below.
    fs::create_directories(dir.file("FILES"));
    s.cfg.compressionFile = dir.file("METHODS.DAT");
    CompressionMethodRecord zip;
    zip.extension = "ZIP";
    CompressionMethodRecord arc;
    arc.extension = "ARC";
    // The order of the records decides the order of the extensions tried: NAME is looked for as
    // NAME.ZIP, then as NAME.ARC, then without an extension.
    ASSERT_TRUE(writeCompressionMethodFile(s.cfg.compressionFile, std::vector{zip, arc}));
    // The record says 2048 bytes but the file on the disk holds one. The disk copy only has to
    // exist; the kilobytes queued come from the record.
    for (const char* name : {"NAME.ZIP", "NAME", "FLAG.TXT"}) {
        add(name, 2048);
        std::ofstream(dir.file(std::string("FILES/") + name)) << "x";
    }
    add("GONE.ZIP", 2048);  // in the file base, not on the disk
    // Flagged files are queued ahead of the typed words, and the list is empty afterwards so that
    // they are not offered again.
    s.files.flagged.add("FLAG.TXT");

    DownloadQueue q;
    q.maximum = 7;
    // One word for each outcome: a name that expands to two files, one that is catalogued but not
    // on the disk, a wildcard that is too wide, and one that matches nothing.
    StackedWords words{.words = {"NAME", "GONE.ZIP", "*.ZIP", "NOSUCH"}};
    port->type("\r");  // no more names at the prompt
    collectDownloadNames(s, q, words, /*batch=*/true);
    ::unsetenv("VARN_DRIVE_C");

    std::vector<std::string> names;
    for (const TransferQueueEntry& e : q.entries) names.push_back(e.fileName);
    EXPECT_EQ(names, (std::vector<std::string>{"FLAG.TXT", "NAME.ZIP", "NAME"}));
    EXPECT_TRUE(s.files.flagged.empty());
    // Three files of 2048 bytes each: 3 x 2 = 6.
    EXPECT_EQ(q.queuedK, 6);
    const std::string out = port->sent();
    EXPECT_NE(out.find("   File Does Not Exist on the Disk! (GONE.ZIP)"), std::string::npos);
    EXPECT_NE(out.find("   Wildcard Specification too Generic!"), std::string::npos);
    EXPECT_NE(out.find("No Matching Files Found!"), std::string::npos);
    // The prompt counts from the files already queued, so after three of them it asks for number
    // 4; the words that were refused use up no number.
    EXPECT_NE(out.find("Enter Download Filename # 4, (Enter)=no more files"), std::string::npos);

    // A full queue takes no more.
    q.maximum = 3;
    StackedWords more{.words = {"FLAG.TXT"}};
    collectDownloadNames(s, q, more, true);
    EXPECT_EQ(q.entries.size(), 3u);
    // The word is still there, so a full queue stops before it takes a name from the caller's
    // input.
    EXPECT_FALSE(more.empty());
}

// --- uploads ----------------------------------------------------------------------

struct Uploads : Booking {
    Uploads() {
        namespace fs = std::filesystem;
        ::setenv("VARN_DRIVE_C", dir.path().c_str(), 1);
        for (const char* d : {"BATCH", "HOLD", "UP"}) fs::create_directories(dir.file(d));
        s.cfg.batchDir = "C:\\BATCH";
        s.cfg.holdDir = "C:\\HOLD";
        // The caller's level of 5 set below is under both this and the 100 for choosing a
        // directory.
        s.cfg.securityOverwriteUpload = 10;
        s.cfg.securityChooseUploadDir = 100;
        s.conference.currentConference.uploadDir = "C:\\UP";
        s.conference.currentConference.uploadArea = 1;
        s.call.callerName = "JOHN DOE";
        s.user.record.securityLevel = 5;
    }
    ~Uploads() override { ::unsetenv("VARN_DRIVE_C"); }
    // Runs the upload step as if a Zmodem transfer had just filled the batch directory. FAIL
    // returns only from this helper, so the checks of the calling test still run after it.
    void process() {
        try {
            processUploads(s, "Zmodem", /*goodbye=*/false);
        } catch (const ProgramExit& e) {
            FAIL() << "ended with " << e.code << ": " << port->sent();
        }
    }
};

TEST_F(Uploads, WhatArrivedIsCheckedHeldOrCataloguedAndTheBatchDirectoryEmptied) {
    namespace fs = std::filesystem;
    // Catalogued as record 0, this makes the DUP.ZIP in the batch directory a duplicate. The file
    // written to HOLD next takes the plain name there as well, which forces a suffix.
    add("DUP.ZIP", 10);
    std::ofstream(dir.file("HOLD/DUP.ZIP")) << "held before";
    std::ofstream(dir.file("BATCH/DUP.ZIP")) << "again";
    std::ofstream(dir.file("BATCH/EMPTY.ZIP")).flush();
    std::ofstream(dir.file("BATCH/GOOD.ZIP")) << std::string(100, 'g');
    std::ofstream(dir.file("BATCH/bad name;rm.zip")) << "shell";
    // Only GOOD.ZIP gets as far as a description, so one answer is typed: the text, then an empty
    // line to end it.
    port->type("Nice file\r\r");  // the description asked for afterwards

    process();

    const std::string out = port->sent();
    EXPECT_NE(out.find("DUP.ZIP is a Duplicate File - Placing in Hold Directory."), std::string::npos) << out;
    EXPECT_NE(out.find("EMPTY.ZIP was Aborted."), std::string::npos);
    EXPECT_NE(out.find("GOOD.ZIP: Testing ... Checking ... Ok."), std::string::npos);
    EXPECT_NE(out.find("Invalid Upload Filename! (BAD NAME;RM.ZIP)"), std::string::npos);
    // The duplicate and the bad name are kept for the SysOp, the first under
    // the next free suffix, the second under a name of the system's.
    EXPECT_TRUE(fs::exists(dir.file("HOLD/DUP.ZI0")));
    EXPECT_TRUE(fs::exists(dir.file("HOLD/UPL00000.BAD")));
    EXPECT_TRUE(fs::is_empty(dir.file("BATCH")));
    // Only GOOD.ZIP is catalogued.
    ASSERT_EQ(fileRecordCount(*s.fileBase), 2);
    // DUP.ZIP holds record 0, so the one new file is record 1, which is also the number that the
    // index lookup returns below.
    const FileRecord r = record(1);
    EXPECT_EQ(r.fileName, "GOOD.ZIP");
    EXPECT_EQ(r.fileSize, 100u);
    EXPECT_EQ(r.location, "C:\\UP\\GOOD.ZIP");
    EXPECT_EQ(r.uploadedBy, "JOHN DOE");
    EXPECT_EQ(r.directoryId, "GEN");
    EXPECT_EQ(descriptionLine(r, 1), "Nice file");
    EXPECT_EQ(fs::file_size(dir.file("UP/GOOD.ZIP")), 100u);
    EXPECT_EQ(s.user.record.uploads, 1);
    // The caller is credited with the exact fraction of a kilobyte, 0.09765625, not with a rounded
    // 0 or 1.
    EXPECT_DOUBLE_EQ(s.user.record.uploadK, 100.0 / 1024);
    EXPECT_EQ(findFileByName(s, 0, "GOOD.ZIP"), 1);
    EXPECT_EQ(findFileByName(s, 0, "EMPTY.ZIP"), -1);
}

TEST_F(Uploads, NamesWithShellCharactersAreHeldUnderTheSystemsNamesAndNeverRun) {
    namespace fs = std::filesystem;
    // Each name is one that a shell would act on if it met it unquoted: a substitution, a
    // separator, a pipe, a redirection, a quote or a line break. Three of them would create PWNED,
    // whose absence is checked below.
    const std::vector<std::string> names = {"$(touch PWNED)", "`touch PWNED`.ZIP", "A;touch PWNED", "A|B.ZIP",
                                            "\"Q\".ZIP", "A>B.ZIP", "A<B", "X\nY.ZIP"};
    for (const std::string& n : names) std::ofstream(dir.file("BATCH/" + n)) << "shell";
    process();
    const std::string out = port->sent();
    int held = 0;
    for (const auto& e : fs::directory_iterator(dir.file("HOLD"))) {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(n.starts_with("UPL") && n.ends_with(".BAD")) << n;
        ++held;
    }
    // The held files must be as many as were sent; two names mapped to the same UPL number would
    // overwrite one another and lower the count.
    EXPECT_EQ(held, static_cast<int>(names.size())) << out;
    // A command run by accident would leave its file in its working directory, so both the start
    // directory and the batch directory are searched.
    EXPECT_FALSE(fs::exists(dir.file("PWNED")));
    EXPECT_FALSE(fs::exists(dir.file("BATCH/PWNED")));
    EXPECT_TRUE(fs::is_empty(dir.file("BATCH")));
    EXPECT_TRUE(fs::is_empty(dir.file("UP")));
    EXPECT_EQ(fileRecordCount(*s.fileBase), 0);
    EXPECT_EQ(s.user.record.uploads, 0);
    EXPECT_DOUBLE_EQ(s.user.record.uploadK, 0);
    // What is shown is printable.
    EXPECT_NE(out.find("Invalid Upload Filename! (X?Y.ZIP)"), std::string::npos) << out;
}

// A batch directory set to the upload path (or any directory of the
// system's data) is never emptied, and nothing may be received there.
TEST_F(Uploads, ABatchDirectoryOfTheSystemsDataIsRefused) {
    std::ofstream(dir.file("UP/GAME.ZIP")) << "catalogued";
    std::ofstream(dir.file("BATCH/OLD.ZIP")) << "left";
    // This is also the conference's uploadDir, where catalogued files are kept, so emptying it
    // would destroy them.
    s.cfg.batchDir = "C:\\UP";
    EXPECT_FALSE(emptyBatchDirectory(s));
    EXPECT_TRUE(std::filesystem::exists(dir.file("UP/GAME.ZIP")));
    s.cfg.batchDir = "C:\\BATCH";
    // The same call works on the batch directory proper, so the refusal above came from the
    // setting and not from a call that fails on everything.
    EXPECT_TRUE(emptyBatchDirectory(s));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("BATCH")));
}

// No keys are typed: a file without content is dropped before a description would be asked for.
TEST_F(Uploads, AZeroByteFileAloneBooksNothing) {
    std::ofstream(dir.file("BATCH/EMPTY.ZIP")).flush();
    process();
    EXPECT_NE(port->sent().find("EMPTY.ZIP was Aborted."), std::string::npos) << port->sent();
    EXPECT_EQ(fileRecordCount(*s.fileBase), 0);
    EXPECT_EQ(s.user.record.uploads, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("UP/EMPTY.ZIP")));
}

TEST_F(Uploads, NothingPastTheMaximumIsCatalogued) {
    // Numbers from 1000 to 1149 keep the names distinct and of equal length, F1000.ZIP to
    // F1149.ZIP, well within eight characters and three.
    for (int i = 0; i < 150; ++i) std::ofstream(dir.file("BATCH/F" + std::to_string(1000 + i) + ".ZIP")) << "data";
    std::string answers;
    // There are answers for all 150 files, so the stop at 99 has to come from the limit and not
    // from running out of input.
    for (int i = 0; i < 150; ++i) answers += "D\r\r";
    port->type(answers);
    process();
    const std::string out = port->sent();
    EXPECT_NE(out.find("Upload Maximum of 99 Files Reached!"), std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(fileRecordCount(*s.fileBase), 99);
    EXPECT_EQ(s.user.record.uploads, 99);
    int inUploadDir = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.file("UP"))) ++inUploadDir;
    // Records, the caller's counter and files in the upload directory must agree at 99; the other
    // 51 are neither catalogued nor moved there.
    EXPECT_EQ(inUploadDir, 99);
    // The files past the maximum are not kept in the batch directory either.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("BATCH")));
}

// --- the bidirectional transfer --------------------------------------------------

struct Bidirectional : Booking {
    // Writes a protocol file with one record of each sort the tests need: Z is a batch protocol, X
    // takes single files and B goes both ways. B's kind is a small letter on purpose, so that
    // accepting it shows that case does not matter.
    Bidirectional() {
        s.cfg.protocolFile = dir.file("PROTOCOL.DAT");
        const ProtocolRecord protocols[] = {
            {.letter = 'Z', .kind = 'M', .uploadCommand = "rz", .downloadCommand = "sz", .name = "Zmodem",
             .useListFile = 1, .useDszLog = 1},
            {.letter = 'X', .kind = 'S', .uploadCommand = "rx", .downloadCommand = "sx", .name = "Xmodem",
             .useListFile = 0, .useDszLog = 1},
            {.letter = 'B', .kind = 'b', .uploadCommand = "bi", .downloadCommand = "bi", .name = "Both Ways",
             .useListFile = 0, .useDszLog = 1},
        };
        EXPECT_TRUE(writeProtocolFile(s.cfg.protocolFile, protocols));
    }
};

TEST_F(Bidirectional, RefusedInLocalModeForAnUnknownOrOneWayProtocolAndTheMenuOfferedOnce) {
    struct Case {
        const char* what;
        bool local;
        char defaultProtocol;
        std::vector<std::string> words;  // typed after BI
        const char* keys;                // answers to the menu
        const char* refusal;
        // A refused default or word brings up the menu, and a second refusal ends the command. The
        // batch default followed by Z is therefore refused twice, while the pick of Z followed by
        // B is refused once and goes on.
        int refusals;                    // how often it is said
        bool runs;                       // goes on to the transfer
    };
    const Case cases[] = {
        {"local mode", true, 'B', {}, "", "You Cannot do a Bidirectional Transfer in Local Mode!", 1, false},
        {"a default not in the file", false, 'Q', {}, "", "Protocol Not Available!", 1, false},
        {"a word not in the file", false, kNoProtocol, {"Q"}, "", "Protocol Not Available!", 1, false},
        {"a batch default, then batch again", false, 'Z', {}, "Z\r", "That is not a Bidirectional Protocol!", 2,
         false},
        {"a single-file word, then none", false, kNoProtocol, {"X"}, "N\r", "That is not a Bidirectional Protocol!", 1,
         false},
        {"a one-way pick, then a letter not in the file", false, kNoProtocol, {}, "X\rQ\r",
         "That is not a Bidirectional Protocol!", 1, false},
        {"a batch pick, then the bidirectional one (either case of kind)", false, kNoProtocol, {}, "Z\rB\r",
         "That is not a Bidirectional Protocol!", 1, true},
    };
    for (const Case& c : cases) {
        port->clearSent();
        // The cases share one port, so keys that an earlier case left unread would otherwise
        // answer this one's menu.
        port->input.clear();
        // A fresh screen, because the local mode check reads its text and would count messages
        // left from before.
        s.screen = LocalScreen{};
        s.call.localLogon = c.local;
        s.user.record.defaultProtocol = c.defaultProtocol;
        port->type(c.keys);
        StackedWords words{c.words};
        try {
            bidirectionalTransfer(s, nullptr, words);
        } catch (const ProgramExit&) {
            // The run past the refusals waits for upload names no one types.
        }
        // Local mode says it on the local screen only.
        std::string out = port->sent();
        if (c.local)
            for (int row = 1; row <= 25; ++row) out += sysfix::Node::rowText(s.screen, row) + "\n";
        int said = 0;
        for (std::size_t at = out.find(c.refusal); at != std::string::npos; at = out.find(c.refusal, at + 1)) ++said;
        EXPECT_EQ(said, c.refusals) << c.what << ": " << out;
        // The colon and blank are part of the search text: the local mode refusal also contains
        // "Bidirectional Transfer", but goes on with "in Local Mode!" and must not be taken for a
        // started run.
        EXPECT_EQ(out.find("Bidirectional Transfer: ") != std::string::npos, c.runs) << c.what << ": " << out;
    }
}

TEST_F(Bidirectional, AnAttachmentBySingleFileProtocolIsNamedAsAnUploadAndConfirmedFirst) {
    s.user.record.defaultProtocol = 'X';
    // One answer per prompt: the device name NUL is refused and the name asked for again, SHOW.TXT
    // is accepted, and N declines the start.
    port->type("NUL.TXT\rSHOW.TXT\rN\r");
    // An empty name tells the calling code that there is no attachment.
    EXPECT_EQ(uploadAttachment(s), "");
    const std::string out = port->sent();
    EXPECT_NE(out.find("Invalid Upload Filename! (NUL.TXT)"), std::string::npos) << out;
    EXPECT_NE(out.find("  Ok."), std::string::npos) << out;
    EXPECT_NE(out.find("Last Chance!  Start Transfer"), std::string::npos) << out;
    // No: nothing runs.
    EXPECT_EQ(out.find("Begin Transfer Now"), std::string::npos) << out;
    // Nothing is left unread, so the three answers met exactly the prompts they were meant for.
    EXPECT_EQ(port->input.size(), 0u);
}

// --- upload names, hold names, command lines ------------------------------------------

TEST(UploadNames, OnlyPlainDosNamesThatAreNoDevice) {
    // Some bad names differ little from good ones below: COM1 is a device but COM5 is not, and
    // GATE1 is refused while GATE passes. TOOLONGNAME has 11 characters where 8 fit, and ZIPX has
    // 4 where 3 fit.
    for (const char* bad : {"NUL.TXT", "COM1.ZIP", "GATE1.EXE", "MY FILE.ZIP", "A;B.ZIP", "A|B", "../X.ZIP", "A.B.C",
                            "TOOLONGNAME.ZIP", "A.ZIPX", ".ZIP", "", "A\\B", "CLOCK$", "A*.ZIP", "A`B.ZIP", "A\"B"})
        EXPECT_FALSE(isValidUploadName(bad)) << bad;
    // 12345678.123 fills both parts to the last character, and the other names try the punctuation
    // that DOS allows.
    for (const char* good : {"GATE.ZIP", "COM5.ZIP", "README", "A-B_C!.$$$", "{X}~(1).@#%", "12345678.123"})
        EXPECT_TRUE(isValidUploadName(good)) << good;
}

TEST(HoldNames, SuffixesGoOnAfterNineAndThenRefuse) {
    std::set<std::string> taken;
    // Captures the set by reference, so names inserted later are seen by the next call.
    auto isTaken = [&](const std::string& n) { return taken.contains(n); };
    EXPECT_EQ(holdDirectoryName("README.TXT", isTaken), "README.TXT");
    taken.insert("README.TXT");
    EXPECT_EQ(holdDirectoryName("README.TXT", isTaken), "README.TX0");
    taken.insert("README.TX0");
    EXPECT_EQ(holdDirectoryName("README.TXT", isTaken), "README.TX1");
    for (char c : std::string("123456789")) taken.insert(std::string("README.TX") + c);
    EXPECT_EQ(holdDirectoryName("README.TXT", isTaken), "README.TXA");
    for (char c = 'A'; c <= 'Z'; ++c) taken.insert(std::string("README.TX") + c);
    // By now the digits and the letters are taken, 36 names in all, because the suffix T gives
    // README.TXT itself. With none left the caller gets no name, so an older held file is never
    // overwritten.
    EXPECT_EQ(holdDirectoryName("README.TXT", isTaken), std::nullopt);
}

// Port and speed follow the command, then the quoted paths, each with a blank after it. A quote
// inside a path closes the quoting, is escaped and opens it again. With a list file the paths stay
// off the command line, and the last argument supplies the drive letter in front of FILENAME.LST.
TEST(ProtocolCommandLine, PortSpeedAndEveryPathQuotedOrTheListFile) {
    EXPECT_EQ(protocolCommandLine("varnelle-xfer send zmodem", 1, 38400, {"C:\\FILES\\A.ZIP", "C:\\FILES\\IT'S.ZIP"},
                                  false, 'C'),
              "varnelle-xfer send zmodem 1 38400 'C:\\FILES\\A.ZIP' 'C:\\FILES\\IT'\\''S.ZIP' ");
    EXPECT_EQ(protocolCommandLine("varnelle-xfer send zmodem", 2, 2400, {"C:\\FILES\\A.ZIP"}, true, 'D'),
              "varnelle-xfer send zmodem 2 2400 D:FILENAME.LST");
}

TEST(UploadInfoRecord, FieldsAtTheirOffsets) {
    UploadInfoRecord r{.name = "NEW.ZIP", .directoryId = "GEN"};
    // Overwrites the first five characters in place and so keeps the description at its full
    // length; the blank expected after Hello shows the padding.
    r.description.replace(0, 5, "Hello");
    const UploadInfoRecordBytes b = encodeUploadInfoRecord(r);
    // The length is given to both strings because the comparison includes the zero byte that ends
    // the name, where a plain C string would stop.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 8), std::string("NEW.ZIP\0", 8));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 13), 6), "Hello ");
    // The description begins at byte 13, after the name, and the directory identifier at byte 238,
    // so 225 bytes lie between the two.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 238), 4), std::string("GEN\0", 4));
    EXPECT_EQ(decodeUploadInfoRecord(b), r);
}

}  // namespace

// --- the compressed-file viewer ----------------------------------------------------

struct Viewer : Booking {
    // Initialised before the constructor body changes the directory, so it still holds the one the
    // test was started in.
    std::filesystem::path before = std::filesystem::current_path();
    Viewer() {
        // Archivers played by scripts: extract writes the member named,
        // compress concatenates its files.
        std::ofstream(dir.file("X.SH")) << "printf 'member %s\\r\\n' \"$2\" > \"$3$2\"\n";
        // The first argument is the archive to write and the rest are its members, so the
        // resulting archive is as long as its members together.
        std::ofstream(dir.file("C.SH")) << "f=$1; shift; cat \"$@\" > \"$f\"\n";
        // The output does not contain "bad", the error text in the ZIP record, so an archive
        // tested by this script counts as sound.
        std::ofstream(dir.file("T.SH")) << "echo sound\n";
        // ZIP stands before ARC, and the order matters to the search for a name without extension.
        // X.SH joins its third and second arguments with nothing between them, so the value put in
        // for $DIR$ has to end with its own separator.
        const std::vector<CompressionMethodRecord> methods = {
            {"ZIP", "echo LISTING >$OUT$", "sh C.SH $FILE$ $LIST$", "sh X.SH $FILE$ $LIST$ $DIR$", "sh T.SH >$OUT$",
             "bad"},
            {"ARC", "", "", "", "", ""},
        };
        EXPECT_TRUE(writeCompressionMethodFile(dir.file("COMPRESS.DAT"), methods));
        s.cfg.compressionFile = dir.file("COMPRESS.DAT");
        s.cfg.scratchDir = dir.file("SCRATCH");
        std::filesystem::create_directories(dir.file("SCRATCH"));
        // The commands name their scripts without a path, so they are found only from this
        // directory.
        std::filesystem::current_path(dir.path());
    }
    ~Viewer() override { std::filesystem::current_path(before); }
    // Creates a real file as well as the record and index entry, because the viewer works on the
    // file on the disk. The location is a native path here, so no drive mapping is needed.
    void catalogue(const std::string& name) {
        std::ofstream(dir.file(name)) << "archive";
        FileRecord r;
        r.fileName = name;
        r.location = dir.file(name);
        r.directoryId = "GEN";
        r.lastDownloadDate = "00/00/00";
        const std::int32_t n = appendFileRecord(*s.fileBase, clock, r);
        EXPECT_TRUE(writeIndexEntry(s, r, n + 1));
    }
};

TEST_F(Viewer, ANameWithoutExtensionFindsTheMethodsInTheirOrder) {
    // ARC is catalogued first on purpose: the ZIP file is expected all the same, which shows that
    // the method file decides and not the order of the records.
    catalogue("README.ARC");
    catalogue("README.ZIP");
    s.user.record.securityLevel = 100;
    // The name, L for the listing, then two empty answers to get out again.
    port->type("README\rL\r\r");
    viewCompressedFile(s, false);
    const std::string out = port->sent();
    EXPECT_NE(out.find("Using Compressed File: README.ZIP"), std::string::npos) << out;
    EXPECT_NE(out.find("LISTING"), std::string::npos);
    port->clearSent();
    port->type("NOSUCH\r");
    viewCompressedFile(s, false);
    EXPECT_NE(port->sent().find("Compressed File Not Found! (NOSUCH)"), std::string::npos);
}

TEST_F(Viewer, ExtractRefusesPathsAndWildcardsAndNoToTheDownloadChangesNothing) {
    catalogue("A.ZIP");
    // The extraction needs an archive that the index can find; if the setup had failed, the counts
    // below would mislead.
    ASSERT_GE(findFileByName(s, 0, "A.ZIP"), 0);
    s.user.record.downloads = 3;
    s.user.record.downloadK = 2.5;
    // The keys in turn: a good name, four refused for a path, a wildcard or a plus sign, ONE.TXT
    // again, TWO.TXT, an empty line to end the list, ZIP as the type to build, and N to the
    // download.
    port->type("ONE.TXT\r..\\ONE.TXT\r*.TXT\rSUB\\FILE.TXT\rA+B.TXT\rONE.TXT\rTWO.TXT\r\rZIP\rN\r");
    extractAndSend(s);
    const std::string out = port->sent();
    const auto count = [](const std::string& text, std::string_view what) {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(out, "Invalid Filename, Wildcards not Allowed!"), 4) << out;
    EXPECT_EQ(count(out, "File Already Extracted!"), 1);
    // X.SH writes "member ONE.TXT" and a line end, 16 bytes, and the same for TWO.TXT. C.SH joins
    // them into 32 bytes, which is shown as 0k.
    EXPECT_NE(out.find("   EXTRACT.ZIP.  0k, "), std::string::npos);
    EXPECT_NE(out.find("This will add 1 file and 0 kilobytes to your download totals."), std::string::npos);
    EXPECT_EQ(s.user.record.downloads, 3);
    EXPECT_EQ(s.user.record.downloadK, 2.5);
    // Refusing the download still clears away the extracted members and the archive built from
    // them.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("SCRATCH")));
    // This is where ..\ONE.TXT would have ended up, one level above the scratch directory.
    EXPECT_FALSE(std::filesystem::exists(dir.file("ONE.TXT")));
}
