/*
 * Tests the file that a node writes before its caller leaves for a door and reads again at
 * start-up. The codec tests compare encoded bytes with a table of offsets, then decode them in
 * full and from the leading part alone. The writer test runs on a simulated call whose clock the
 * test moves. The start-up tests build a Resume, write its drop file and then call start(), which
 * uses the file up; they judge by the log, the bytes sent and the records left.
 */
#include "doors/drop_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "call/callers_log.h"
#include "core/session.h"
#include "core/startup.h"
#include "support/config_fixture.h"
#include "support/system_fixture.h"
#include "platform/signals.h"
#include "users/user_file.h"

using namespace varn;
namespace fs = std::filesystem;

namespace {

DropFile sampleDropFile() {
    DropFile d;
    d.portSpeed = 38400;
    d.connectSpeed = 14400;
    d.eightN1 = 1;
    d.logonTime = "11:50";
    d.logonDate = "12/23/26";
    d.downloadKRatio = 7;
    d.downloadFileRatio = 9;
    d.dailyDownloadK = 123456;
    d.terminalMode = 2;
    // Four different bytes, so a wrong byte order or a shift by one byte changes the value read
    // back.
    d.userRecordNumber = 0x01020304;
    d.localLogon = 0;
    d.currentConferenceNumber = 1;
    d.conferenceIntroShown.fill(' ');
    d.conferenceIntroShown[0] = 'X';
    d.previousDateOn = "12/20/26";
    d.previousTimeOn = "09:15";
    d.remoteKeyboardLocked = 1;
    d.nodeChatAvailable = 1;
    d.callStart = 1800000000;
    d.allowedToday = 3600;
    d.usedBeforeCall = 120;
    d.eventCut = 30;
    d.flaggedFiles = {"FIRST.ZIP", "SECOND.ARJ"};
    d.newSinceDate = "12/01/26";
    d.bbsName = "The Varnelle Test Board";
    d.sysopName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30 characters
    d.writtenAt = "12:05";
    d.pageBellSaved = 1;
    d.localSoundSaved = 0;
    d.minutesUsedToday = 17;
    d.nextEventTime = "03:30";
    d.eventScheduled = 1;
    d.comPort = 1;
    d.callerNameMixed = "Caller 1";
    d.minutesLeft = 43;
    d.nodeNumber = 3;
    d.user.name = "CALLER 1";
    d.user.password = "SECRET";
    d.user.securityLevel = 20;
    return d;
}

}  // namespace

TEST(DropFileCodec, EveryFieldLiesAtItsOffset) {
    const DropFileBytes b = encodeDropFile(sampleDropFile());
    ConstBytes c(b);
    // The offsets are written out as numbers and not taken from the codec, so a layout that moves
    // in the encoder and decoder together still fails here. The largest value, 1800000000, fits a
    // signed 32-bit field, whose limit is 2147483647.
    struct Int {
        std::size_t offset;
        int width;
        std::int64_t value;
    } ints[] = {
        {0, 4, 38400}, {4, 4, 14400}, {8, 2, 1}, {25, 2, 7}, {27, 2, 9}, {29, 4, 123456}, {33, 2, 2},
        {35, 4, 0x01020304}, {39, 2, 0}, {41, 2, 1}, {258, 2, 1}, {260, 2, 1}, {262, 4, 1800000000},
        {266, 4, 3600}, {270, 4, 120}, {274, 4, 30}, {1565, 1, 2}, {1638, 1, 1}, {1639, 1, 0}, {1640, 2, 1},
        {1642, 4, 17}, {1652, 2, 1}, {1654, 2, 1}, {1682, 2, 43}, {1684, 1, 3},
    };
    for (const Int& f : ints) {
        const std::int64_t got = f.width == 1 ? getU8(c, f.offset) : f.width == 2 ? getI16(c, f.offset) : getI32(c, f.offset);
        EXPECT_EQ(got, f.value) << "offset " << f.offset;
    }
    // Each width is the whole field. The flagged file names sit at 278 and 291, 13 bytes apart,
    // and 99 such slots end at 278 + 99 * 13 = 1565, where the count byte lies.
    struct Text {
        std::size_t offset, width;
        const char* value;
    } texts[] = {
        {10, 6, "11:50"}, {16, 9, "12/23/26"}, {243, 9, "12/20/26"}, {252, 6, "09:15"}, {278, 13, "FIRST.ZIP"},
        {291, 13, "SECOND.ARJ"}, {1566, 9, "12/01/26"}, {1575, 31, "The Varnelle Test Board"},
        {1606, 26, "ABCDEFGHIJKLMNOPQRSTUVWXY"}, {1632, 6, "12:05"}, {1646, 6, "03:30"}, {1656, 26, "Caller 1"},
        {1685, 26, "CALLER 1"},
    };
    for (const Text& t : texts) EXPECT_EQ(getText(c, t.offset, t.width), t.value) << "offset " << t.offset;
    // The SysOp's name is cut to 25 characters with its NUL in the field.
    EXPECT_EQ(b[1606 + 25], 0);
    // One byte per conference from offset 43 on; the area ends before 243, so it has room for 200.
    // Conference 0 is marked and conference 1 is not.
    EXPECT_EQ(b[43], 'X');
    EXPECT_EQ(b[44], ' ');
    // The caller's record is the user file's layout.
    const UserRecordBytes user = encodeUserRecord(sampleDropFile().user);
    EXPECT_TRUE(std::equal(user.begin(), user.end(), b.begin() + 1685));
}

TEST(DropFileCodec, ReadBackTakesOnlyTheFirstPartAndRoundTrips) {
    const DropFile d = sampleDropFile();
    DropFileBytes b = encodeDropFile(d);
    const DropFile all = decodeDropFile(b);
    EXPECT_EQ(encodeDropFile(all), b);

    // Bytes after the read-back part do not reach what is taken back.
    for (std::size_t i = kDropFileReadBack; i < kDropFileSize; ++i) b[i] = 0xEE;
    const DropFile back = decodeDropFileReadBack(std::span<const std::uint8_t, kDropFileReadBack>(b.data(), kDropFileReadBack));
    EXPECT_EQ(back.callStart, d.callStart);
    EXPECT_EQ(back.flaggedFiles, d.flaggedFiles);
    EXPECT_EQ(back.newSinceDate, d.newSinceDate);
    EXPECT_EQ(back.conferenceIntroShown, d.conferenceIntroShown);
    EXPECT_TRUE(back.bbsName.empty());
    EXPECT_TRUE(back.user.name.empty());

    // A flagged-file count past the 99 slots reads as the 99 slots.
    b[1565] = 250;
    EXPECT_EQ(decodeDropFile(b).flaggedFiles.size(), 99u);
}

// The drop file of a logged-on call on node 1.
TEST(WriteDropFile, WritesTheCallOwnerOnlyAndOverAnOlderLongerFile) {
    sysfix::System sys(2, 3);
    sysfix::Node node(sys, 1);
    Session& s = node.s;
    s.cfg.sysopName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    s.call.callerNameMixed = "Caller 1";
    // 125 seconds are 2 whole minutes used. Of the 180 minutes allowed, 10800 - 125 = 10675
    // seconds remain, which is 177 whole minutes. Both are rounded down, so used and left add up
    // to 179.
    node.clock.advanceMs(125 * 1000);
    // An older file, longer and readable by everyone.
    sys.writeText("VARN.SYS", std::string(4000, 'Z'));
    // On POSIX a creation mode applies only to a new file, so a writer that merely opens this one
    // would leave it at 0644.
    fs::permissions(sys.path("VARN.SYS"), fs::perms(0644));

    ASSERT_TRUE(writeDropFile(s));
    EXPECT_EQ(fs::file_size(sys.path("VARN.SYS")), kDropFileSize);
    EXPECT_EQ(fs::status(sys.path("VARN.SYS")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::vector<std::uint8_t> bytes = userfix::readBytes(sys.path("VARN.SYS"));
    const DropFile d = decodeDropFile(std::span<const std::uint8_t, kDropFileSize>(bytes.data(), kDropFileSize));
    EXPECT_EQ(d.userRecordNumber, 0);
    EXPECT_EQ(d.user.name, "CALLER 1");
    EXPECT_EQ(d.callerNameMixed, "Caller 1");
    EXPECT_EQ(d.sysopName, "ABCDEFGHIJKLMNOPQRSTUVWXY");
    EXPECT_EQ(d.callStart, s.call.callStart);
    EXPECT_EQ(d.allowedToday, 3 * 3600);
    EXPECT_EQ(d.minutesUsedToday, 2);
    EXPECT_EQ(d.minutesLeft, 177);
    EXPECT_EQ(d.nodeNumber, 1);
    EXPECT_EQ(d.writtenAt, "12:02");
}

// ---- resuming at start-up ------------------------------------------------

namespace {

// Node 1 of a system starting with a VARN.SYS in its directory: the caller
// CALLER 1 (record 0) left for a door fifteen minutes into the call, five
// minutes ago, and the door raised the caller's level in the user file.
struct Resume {
    Resume() {
        sys.writeConference(0, "Main Board");
        sys.writeConference(1, "Second");
        sys.display("MENU1", {"SECOND MENU"});
        writeConfigFile(sys.dir.path(), cfg);
        NodeRecord r;
        r.nodeStatus = nodeInDoor;
        r.userName = "CALLER 1";
        r.doorName = "EXAMPLE";
        std::vector<std::uint8_t> nodes;
        // Nodes count from 1, while node 1's record is the first in the file. The other records
        // are defaults, so just this node is in a door.
        for (int n = 1; n <= kNodeFileRecords; ++n) {
            const NodeRecordBytes b = encodeNodeRecord(n == 1 ? r : NodeRecord{});
            nodes.insert(nodes.end(), b.begin(), b.end());
        }
        userfix::writeBytes(cfg.nodeInfoFile, nodes);
        UserRecord u = sys.userRecord(0);
        // The user file gets level 77 and expert mode while the copy in the drop file keeps level
        // 20, so a test can tell which of the two the resumed call uses.
        u.securityLevel = 77;
        u.expertMode = 1;
        writeUser(0, u);

        drop.portSpeed = 38400;
        drop.connectSpeed = 14400;
        drop.logonTime = "11:40";
        drop.logonDate = "12/23/26";
        drop.userRecordNumber = 0;
        drop.currentConferenceNumber = 1;
        drop.conferenceIntroShown.fill(' ');
        // The call began 1200 seconds before now; with the default file time of 300 seconds ago,
        // the caller left 900 seconds, or 15 minutes, into it.
        drop.callStart = static_cast<std::int32_t>(clock.epochSeconds() - 1200);
        drop.allowedToday = 3600;
        drop.user = sys.userRecord(0);
        drop.user.securityLevel = 20;
        auto fake = std::make_unique<FakePort>();
        port = fake.get();
        s.port = std::move(fake);
    }
    // Signal handlers belong to the whole process, so any that start-up hooked must be put back
    // before the next test runs.
    ~Resume() {
        if (s.call.ctrlBreakHooked) restoreSignalHandlers();
    }

    // Replaces one record by rewriting the whole file. The number is zero-based and must name a
    // record already there, because the copy does not lengthen the buffer.
    void writeUser(std::int32_t n, const UserRecord& u) {
        std::vector<std::uint8_t> bytes = userfix::readBytes(userDataFileName(cfg.userFileBase));
        const UserRecordBytes rec = encodeUserRecord(u);
        std::copy(rec.begin(), rec.end(), bytes.begin() + n * static_cast<std::ptrdiff_t>(kUserRecordSize));
        userfix::writeBytes(userDataFileName(cfg.userFileBase), bytes);
    }
    // Sets the modification time by the virtual clock, since the real time of writing means
    // nothing to the session. Start-up takes it as the moment the caller left, which the
    // lost-carrier test relies on.
    void writeDropBytes(const std::vector<std::uint8_t>& bytes, std::int64_t secondsAgo = 300) {
        userfix::writeBytes(sys.path("VARN.SYS"), bytes);
        const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(clock.epochSeconds() - secondsAgo));
        fs::last_write_time(sys.path("VARN.SYS"), std::chrono::file_clock::from_sys(at));
    }
    void writeDrop() {
        const DropFileBytes b = encodeDropFile(drop);
        writeDropBytes(std::vector<std::uint8_t>(b.begin(), b.end()));
    }
    // Typed keys and the carrier state must be set before this call, because it returns only when
    // the node has run to its exit, whose code it gives back.
    int start(StartMode mode = StartMode::WaitForCall) {
        return sysfix::exitCodeOf([&] { startNode(s, ModeChoice{mode, 14400}); });
    }
    std::string callersLog() const { return userfix::fileText(cfg.callersLogName); }
    std::string errors() const { return userfix::fileText(sys.path("VARN.ERR")); }

    // The declaration order matters: cfg is made from sys, and s is built on clock and console, so
    // each must come before what uses it. The constructor body runs once they all exist.
    sysfix::System sys{2, 3};
    Config cfg = sys.config(1);
    DropFile drop;
    VirtualClock clock{sysfix::kCallDay};
    sysfix::ScriptedConsole console;
    Session s{clock, console};
    FakePort* port = nullptr;
};

}  // namespace

TEST(ResumeFromDropFile, TheCallGoesOnAtTheCommandPromptWithTheRecordTheDoorLeft) {
    Resume t;
    t.writeDrop();
    t.port->type("G\r");
    EXPECT_EQ(t.start(), 0);
    EXPECT_FALSE(fs::exists(t.sys.path("VARN.SYS")));
    EXPECT_NE(t.callersLog().find("Returned from Door"), std::string::npos);
    const std::string sent = t.port->sent();
    EXPECT_EQ(sent.find("Connection:"), std::string::npos);  // no banner, no logon
    // 20 minutes of the hour are gone; the conference is the one of the call;
    // the door's level and expert mode (no menu) are in effect.
    EXPECT_NE(sent.find("(40 mins left) Second (1)"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("SECOND MENU"), std::string::npos);
    EXPECT_EQ(t.s.user.record.securityLevel, 77);
    EXPECT_EQ(t.s.call.speedText, "14400");
    EXPECT_EQ(t.s.call.callerFirstName, "Caller");
    EXPECT_EQ(t.sys.user(1).minutesUsedToday, 20);
}

TEST(ResumeFromDropFile, ACallerGoneBeforeTheReturnEndsAsLostCarrierWithoutTheTimeAway) {
    Resume t;
    t.writeDrop();
    t.port->carrierOn = false;
    EXPECT_EQ(t.start(), 0) << t.errors();
    EXPECT_NE(t.callersLog().find("Returned from Door"), std::string::npos);
    // Written five minutes ago, fifteen minutes into the call.
    EXPECT_EQ(t.sys.user(1).minutesUsedToday, 15);
    EXPECT_EQ(t.sys.record(1).nodeStatus, nodeInactive);
}

TEST(ResumeFromDropFile, AFileThatIsNotThisNodesCallersIsLoggedDeletedAndTheNodeStartsAsUsual) {
    struct Case {
        const char* name;
        std::function<void(Resume&)> arrange;
        const char* logged;
    } cases[] = {
        {"truncated", [](Resume& t) {
             const DropFileBytes b = encodeDropFile(t.drop);
             // Cuts the file at offset 1575, where the board name begins, so the fields before it
             // are still complete.
             t.writeDropBytes(std::vector<std::uint8_t>(b.begin(), b.begin() + 1575));
         }, "VARN.SYS too short"},
        {"oversized", [](Resume& t) {
             const DropFileBytes b = encodeDropFile(t.drop);
             std::vector<std::uint8_t> v(b.begin(), b.end());
             v.push_back(0);
             t.writeDropBytes(v);
         }, "VARN.SYS too long"},
        {"garbage", [](Resume& t) {
             // The size is right, so the refusal has to come from the contents. The fixed seed
             // gives the same bytes on each run.
             std::mt19937 gen(7);
             std::vector<std::uint8_t> v(kDropFileSize);
             for (auto& c : v) c = static_cast<std::uint8_t>(gen());
             t.writeDropBytes(v);
         }, "VARN.SYS unreadable"},
        {"node not in a door", [](Resume& t) {
             NodeRecord r = t.sys.record(1);
             r.nodeStatus = nodeAvailableForChat;
             t.sys.writeRecord(1, r);
             t.writeDrop();
         }, "VARN.SYS not of this node's caller"},
        {"another caller's name", [](Resume& t) {
             NodeRecord r = t.sys.record(1);
             r.userName = "CALLER 2";
             t.sys.writeRecord(1, r);
             t.writeDrop();
         }, "VARN.SYS not of this node's caller"},
        {"record past the user file", [](Resume& t) {
             t.drop.userRecordNumber = 3;
             t.writeDrop();
         }, "VARN.SYS names no user record"},
        {"negative record", [](Resume& t) {
             t.drop.userRecordNumber = -1;
             t.writeDrop();
         }, "VARN.SYS names no user record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new system, because a start deletes the drop file and changes the node
        // record.
        Resume t;
        c.arrange(t);
        t.port->carrierOn = false;  // the normal start then ends at its first output
        EXPECT_EQ(t.start(StartMode::GivenSpeed), 0);
        EXPECT_FALSE(fs::exists(t.sys.path("VARN.SYS")));
        const std::string log = t.callersLog();
        EXPECT_NE(log.find(std::string(c.logged) + ", Deleted"), std::string::npos) << log;
        EXPECT_EQ(log.find("Returned from Door"), std::string::npos);
        // The banner, absent from a resumed call, shows that the node went on to an ordinary
        // start.
        EXPECT_NE(t.port->sent().find("Connection: 14400 bps"), std::string::npos);
        EXPECT_EQ(t.sys.record(1).userName, "");
    }
}
