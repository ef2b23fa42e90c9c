/*
 * Opens doors, the remote DOS shell, a DOS command and a text file through the command prompt, and
 * checks the traces each leaves. A door run writes a drop file and a batch file, marks the node
 * record and logs the opening; afterwards the caller either comes back in the same process or the
 * program ends with code 2. Tests therefore look at the caller's output, the log, the files on
 * disk and the node record together. Refusals and files that cannot be written must leave the node
 * available for chat.
 */
#include "doors/doors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/command_loop.h"
#include "core/feature_hooks.h"
#include "core/session.h"
#include "support/system_fixture.h"

using namespace varn;
namespace fs = std::filesystem;

namespace {

// The caller of node 1 (level 10 of the test configuration... raised to 20)
// in a conference with the door list DISPLAY/DOORS and the doors of
// DATA/DOORS.DAT.
struct Doors : ::testing::Test {
    Doors() {
        s.cfg.securityLevels.fill(10);
        s.user.record.securityLevel = 20;
        s.user.record.expertMode = 1;  // no menu before the prompt
        s.call.startDirectory = sys.dir.path();
        s.conference.currentConference.doorFile = sys.path("DATA/DOORS.DAT");
        s.conference.currentConference.doorListFile = sys.path("DISPLAY/DOORS");
        sys.display("DOORS", {"THE DOOR LIST"});
        installFeatureHooks(s);
    }
    void doors(std::vector<DoorRecord> list) { ASSERT_TRUE(writeDoorFile(sys.path("DATA/DOORS.DAT"), list)); }
    // Types a command at the prompt and runs it; what the caller saw of it.
    std::string command(const std::string& keys) {
        node.clearSent();
        node.type(keys);
        // The prompt takes the first line of the queued keys, and later lines answer questions of
        // the command. Its own output is dropped by the clearing that follows.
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

// By default the door is open to level 0 and has no password. The drop file type ends up in the
// CONVERT line of the batch file.
DoorRecord door(const std::string& name, const std::string& command, int security = 0, const std::string& password = "") {
    DoorRecord d;
    d.doorName = name;
    d.doorCommand = command;
    d.doorSecurity = static_cast<std::int16_t>(security);
    d.doorPassword = password;
    d.dropFileType = "DOORSYS";
    return d;
}

}  // namespace

TEST(DoorRecordCodec, FieldsLieAtTheirOffsets) {
    DoorRecord d{"TREK", "trek.sh", 0x0102, "PW", "DORINFO", 1};
    // The fields follow each other without gaps: 21 + 41 = 62, two bytes of security to 64, then
    // 64 + 21 = 85 and 85 + 11 = 96.
    const DoorRecordBytes b = encodeDoorRecord(d);
    EXPECT_EQ(getText(b, 0, 21), "TREK");
    EXPECT_EQ(getText(b, 21, 41), "trek.sh");
    EXPECT_EQ(getI16(b, 62), 0x0102);
    EXPECT_EQ(getText(b, 64, 21), "PW");
    EXPECT_EQ(getText(b, 85, 11), "DORINFO");
    EXPECT_EQ(getI16(b, 96), 1);
    EXPECT_EQ(decodeDoorRecord(b), d);
}

TEST_F(Doors, RefusalsAndTheirMessages) {
    EXPECT_EQ(command("DOOR\r"), "\r\nTHE DOOR LIST\r\n\r\nSorry, no Doors are Available\r\n\r\n");
    // Naming a door on the command line skips the list that the bare command shows first.
    EXPECT_EQ(command("DOOR 1\r"), "Sorry, no Doors are Available\r\n\r\n");
    doors({});
    EXPECT_EQ(command("OPEN 1\r"), "Sorry, no Doors are Available!\r\n\r\n");
    doors({door("TREK WARS", "exit 0"), door("CHESS", "exit 0", 50), door("POKER", "exit 0", 0, "ACES")});
    EXPECT_EQ(command("DOOR 9\r"), "Invalid Door Number!\r\n\r\n");
    // A word that is not a number is looked up as a door name, hence the other message.
    EXPECT_EQ(command("DOOR ZORK\r"), "Invalid Door Name!\r\n\r\n");
    // The caller's level 20 is below the door's 50. No password is asked for, as the exact output
    // shows.
    EXPECT_EQ(command("DO 2\r"), "\r\nInsufficient Security to Open Door # 2!\r\n\r\n");
    EXPECT_TRUE(logged("Insufficient Security to Open Door # 2!"));
    // One wrong try at the password refuses the door the same way.
    EXPECT_NE(command("DOOR 3\rKINGS\r").find("Insufficient Security to Open Door # 3!"), std::string::npos);
    EXPECT_FALSE(logged("Door Opened: POKER"));
    // An empty answer at the door prompt ends the command.
    const std::string asked = command("DOOR\r\r");
    EXPECT_NE(asked.find("THE DOOR LIST"), std::string::npos);
    EXPECT_NE(asked.find("Open Door: (1-3), (Door Name), (Enter)=abort"), std::string::npos);
    // None of the refusals or the abandoned prompt counts as a door entered.
    EXPECT_EQ(s.user.record.doorsEntered, 0);
}

TEST_F(Doors, ADoorRunsInTheNodeWithTheDropFileAndTheCallerComesBack) {
    // The D is echoed only if VARN.SYS exists while the door runs, which the test could not see
    // from outside, since the file is gone once the caller is back.
    doors({door("CHESS", "exit 0"), door("TREK WARS", "echo Hi there;test -f VARN.SYS&&echo D")});
    s.user.record.doorsEntered = 4;
    const std::string seen = command("DOOR 2\r");
    EXPECT_NE(seen.find("Loading TREK WARS ..."), std::string::npos) << seen;
    EXPECT_NE(seen.find("Hi there"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\nD\r\n"), std::string::npos) << seen;
    EXPECT_EQ(userfix::fileText(sys.path("RUNDOOR.BAT")),
              "CONVERT DOORSYS\necho Hi there;test -f VARN.SYS&&echo D\n");
    EXPECT_FALSE(fs::exists(sys.path("VARN.SYS")));
    EXPECT_TRUE(logged("Door Opened: TREK WARS"));
    EXPECT_TRUE(logged("Returned from Door"));
    // Read back through sys and not from the session: the count of 4 went up by one and was
    // stored.
    EXPECT_EQ(sys.user(1).doorsEntered, 5);
    EXPECT_EQ(node.ownRecordOnDisk().nodeStatus, nodeAvailableForChat);
    // The name of the last door stays in the record although the status is back to available.
    EXPECT_EQ(node.ownRecordOnDisk().doorName, "TREK WARS");

    // By name, from the door prompt or the command prompt: the first door
    // whose name holds the text.
    s.user.record.doorsEntered = 32767;
    EXPECT_NE(command("DOOR\rtrek\r").find("Loading TREK WARS ..."), std::string::npos);
    EXPECT_NE(command("WARS\r").find("Loading TREK WARS ..."), std::string::npos);
    EXPECT_NE(command("DOOR ches\r").find("Loading CHESS ..."), std::string::npos);
    // Three doors were opened since the count was set, yet it stays at the largest 16-bit value;
    // one more would wrap it to a negative number.
    EXPECT_EQ(s.user.record.doorsEntered, 32767);
    // Door names are tried for a word that is no command; with no match there either, the usual
    // message appears.
    EXPECT_EQ(command("ZORK\r"), "Invalid Command Selection!\r\n\r\n");
}

TEST_F(Doors, ADoorCommandThatDoesNotExistBringsTheCallerBack) {
    // The shell cannot find this program. The failure is treated like the end of a door: it is
    // logged as opened and returned from, and the drop file is removed.
    doors({door("GONE", "./NO-SUCH-DOOR.EXE")});
    const std::string seen = command("DOOR 1\r");
    EXPECT_NE(seen.find("Loading GONE ..."), std::string::npos) << seen;
    EXPECT_TRUE(logged("Door Opened: GONE"));
    EXPECT_TRUE(logged("Returned from Door"));
    EXPECT_FALSE(fs::exists(sys.path("VARN.SYS")));
    EXPECT_EQ(node.ownRecordOnDisk().nodeStatus, nodeAvailableForChat);
    // The command prompt answers again.
    EXPECT_EQ(command("ZORK\r"), "Invalid Command Selection!\r\n\r\n");
}

TEST_F(Doors, OutsideTheNodeTheProgramEndsWithTwoAndTheRecordKeepsTheDoor) {
    s.cfg.doorInProcess = 0;
    doors({door("TREK WARS", "trek.sh")});
    // With doorInProcess at 0 the door is not run here; the program ends with code 2 instead.
    EXPECT_EQ(sysfix::exitCodeOf([&] { command("DOOR 1\r"); }), 2);
    const NodeRecord r = sys.record(1);
    // Nobody has come back from the door yet, so the status, the drop file and the batch file all
    // have to outlive the program.
    EXPECT_EQ(r.nodeStatus, nodeInDoor);
    EXPECT_EQ(r.doorName, "TREK WARS");
    EXPECT_EQ(r.userName, "CALLER 1");
    EXPECT_EQ(fs::file_size(sys.path("VARN.SYS")), 2855u);
    EXPECT_EQ(userfix::fileText(sys.path("RUNDOOR.BAT")), "CONVERT DOORSYS\ntrek.sh\n");
}

TEST_F(Doors, TheLogonDoorSkipsListSecurityAndPassword) {
    doors({door("NEWS", "echo logon door", 99, "SECRET")});
    node.clearSent();
    // The hook is called directly with door number 1 and no keys are queued. Level 99 and the
    // password would both refuse this caller at the command prompt.
    s.logon.hooks.openLogonDoor(s, 1);
    EXPECT_NE(node.seen().find("logon door"), std::string::npos);
    EXPECT_EQ(node.seen().find("THE DOOR LIST"), std::string::npos);
    EXPECT_TRUE(logged("Door Opened: NEWS"));
}

TEST_F(Doors, OddDoorFilesAndAnUnwritableBatchFile) {
    // A name that fills its field without a NUL, and half a record at the end.
    std::vector<std::uint8_t> bytes;
    DoorRecordBytes b = encodeDoorRecord(door("", "echo long name"));
    // Fills all 21 bytes of the name, so reading must stop at the end of the field and not run on
    // into the command behind it.
    std::fill(b.begin(), b.begin() + 21, 'L');
    bytes.insert(bytes.end(), b.begin(), b.end());
    bytes.insert(bytes.end(), 40, 'X');
    userfix::writeBytes(sys.path("DATA/DOORS.DAT"), bytes);
    EXPECT_EQ(findDoorByName(s, std::string(21, 'l')), 1);
    // Numbers start at 1, and 0 means no match. The 40 trailing bytes are less than a record and
    // must not count as a second door.
    EXPECT_EQ(findDoorByName(s, "X"), 0);
    EXPECT_EQ(command("DOOR 2\r"), "Invalid Door Number!\r\n\r\n");

    // A directory of that name makes opening the file for writing fail, whatever rights the test
    // runs with.
    fs::create_directory(sys.path("RUNDOOR.BAT"));  // cannot be written
    const std::string seen = command("DOOR 1\r");
    EXPECT_EQ(seen.find("long name"), std::string::npos);
    EXPECT_TRUE(logged("Cannot Write RUNDOOR.BAT"));
    // The drop file must not stay behind when the batch file fails and the door is not run.
    EXPECT_FALSE(fs::exists(sys.path("VARN.SYS")));
    EXPECT_EQ(node.ownRecordOnDisk().nodeStatus, nodeAvailableForChat);
}

TEST_F(Doors, RemoteDosDosCommandAndTextView) {
    s.cfg.remoteDosCommand = "echo remote shell here";
    EXPECT_NE(command("7\r").find("Loading Remote DOS ...remote shell here"), std::string::npos);
    EXPECT_TRUE(logged("Remote DOS Entered"));
    s.cfg.remoteDosInProcess = 0;
    EXPECT_EQ(sysfix::exitCodeOf([&] { command("7\r"); }), 2);
    EXPECT_EQ(sys.record(1).nodeStatus, nodeInRemoteDos);
    // Unlike a door, the remote shell gets no CONVERT line in its batch file.
    EXPECT_EQ(userfix::fileText(sys.path("RUNDOOR.BAT")), "echo remote shell here\n");
}

TEST_F(Doors, RemoteDosIsForRemoteCallersAndNothingRunsWithoutTheDropFile) {
    s.cfg.remoteDosCommand = "echo remote shell here";
    s.call.localLogon = true;
    // The answer words are put in place directly, so the command is dispatched without a prompt
    // reading keys.
    s.input.answerWords[0] = "7";
    s.input.answerWordCount = 1;
    dispatchCommand(s);
    bool told = false;
    // A local caller's output does not go to the port, so the message is searched for on the
    // screen, whose rows rowText counts from 1.
    for (int row = 1; row <= 25; ++row)
        told = told || sysfix::Node::rowText(s.screen, row) == "Remote DOS is for Remote Users Only!";
    EXPECT_TRUE(told);
    EXPECT_FALSE(logged("Remote DOS Entered"));
    s.call.localLogon = false;
    fs::create_directory(sys.path("VARN.SYS"));  // cannot be written
    doors({door("TREK WARS", "echo in the door")});
    const std::string seen = command("DOOR 1\r");
    EXPECT_EQ(seen.find("in the door"), std::string::npos);
    EXPECT_TRUE(logged("Cannot Write VARN.SYS"));
    // When the drop file fails, no batch file is left either, and the door's echo was not seen.
    EXPECT_FALSE(fs::exists(sys.path("RUNDOOR.BAT")));
    EXPECT_EQ(node.ownRecordOnDisk().nodeStatus, nodeAvailableForChat);
}

TEST_F(Doors, DosCommandAndTextView) {
    // The rest of the line keeps its case, both when it is run and in the message.
    const std::string ran = command("2 echo Mixed Case\r");
    EXPECT_NE(ran.find("Mixed Case"), std::string::npos) << ran;
    EXPECT_NE(ran.find("(echo Mixed Case) Executed ..."), std::string::npos) << ran;
    EXPECT_TRUE(logged("(echo Mixed Case) Executed ..."));

    sys.writeText("notes.txt", "Line one\r\nLine two\r\n");
    const std::string path = sys.path("notes.txt");
    // The log shows the path in capitals, and the directory differs between runs, so the expected
    // text is built here. The unsigned char parameter matters because toupper is undefined for
    // negative values.
    const std::string upper = [&] {
        std::string u = path;
        std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return u;
    }();
    // The file is opened under the path as typed; only the logged form is in capitals.
    const std::string shown = command("4 " + path + "\r");
    EXPECT_NE(shown.find("Line one\r\nLine two"), std::string::npos) << shown;
    EXPECT_TRUE(logged("Viewed Text File (" + upper + ")"));
    EXPECT_NE(command("4 /no/such/file\r").find("File Does Not Exist! (/NO/SUCH/FILE)"), std::string::npos);
    EXPECT_TRUE(logged("File Does Not Exist! (/NO/SUCH/FILE)"));
}
