// The who-is-on list: its columns, the chat colours, and records the table
// does not know.
#include <gtest/gtest.h>

#include <string>

#include "nodes/node_record.h"
#include "nodes/who_is_on.h"
#include "support/system_fixture.h"

using namespace varn;
using sysfix::Node;
using sysfix::System;

namespace {

// Builds a record with only these three fields set and the rest at their defaults. The code is a
// plain byte, so tests can pass named states, characters and numbers with no name alike.
NodeRecord status(std::uint8_t code, const std::string& name = "", const std::string& door = "") {
    NodeRecord r;
    r.nodeStatus = code;
    r.userName = name;
    r.doorName = door;
    return r;
}

}  // namespace

// The whole output is compared, so stray blanks at a line's end would fail. Node 1 is waiting, so
// its left-over name is hidden; node 5 is inactive, so the list goes from 4 to 6; node 6 has no
// name, so its line stops after the status.
TEST(WhoIsOn, ColumnsForEveryKindOfNode) {
    System sys(9);
    Node viewer(sys, 2);
    sys.writeRecord(1, status(nodeWaitingForCalls, "LEFT OVER NAME"));
    sys.writeRecord(3, status(nodeInDoor, "JANE ROE", "TRADEWARS"));
    sys.writeRecord(4, status(7, "MAX POWER"));
    sys.writeRecord(5, status(nodeInactive, "GONE AWAY"));
    sys.writeRecord(6, status(nodeLoggingOn));
    sys.writeRecord(7, status(200, "ODD ONE"));
    sys.writeRecord(9, status(nodeChatMainChannel, "NINTH CALLER"));
    // Node 8 has a name of 25 characters and a status without text.
    sys.writeRecord(8, status('z', "ABCDEFGHIJKLMNOPQRSTUVWXY"));

    showWhoIsOn(viewer.s, false);
    EXPECT_EQ(viewer.take(),
              "#  Status                         User                     \r\n"
              "-- ------------------------------ -------------------------\r\n"
              "1  Waiting for Calls\r\n"
              "2  Available for Chat             CALLER 2\r\n"
              "3  In TRADEWARS Door              JANE ROE\r\n"
              "4  Node Chat - Channel # 7        MAX POWER\r\n"
              "6  Logging Onto BBS\r\n"
              "7  Status Code 200                ODD ONE\r\n"
              "8  Status Code 122                ABCDEFGHIJKLMNOPQRSTUVWXY\r\n"
              "9  Node Chat - Main Channel       NINTH CALLER\r\n");
    EXPECT_EQ(viewer.s.node.own, sys.record(2)) << "the own record is untouched by the others";
}

TEST(WhoIsOn, ShowsTheOwnNodeAsItIsNowAndOnlyNodeCountNodes) {
    System sys(3);
    Node viewer(sys, 1);
    sys.writeRecord(4, status(nodeAvailableForChat, "BEYOND THE COUNT"));
    // Changed in memory only, so the list can show this status just by using the session's own
    // record.
    viewer.s.node.own.nodeStatus = nodeTransferring;  // not yet written
    showWhoIsOn(viewer.s, false);
    const std::string out = viewer.take();
    EXPECT_NE(out.find("1  Transferring a File            CALLER 1\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("BEYOND"), std::string::npos);
    // Showing the list also stores the viewer's own record, so the change made in memory above is
    // now found here.
    EXPECT_EQ(sys.record(1).nodeStatus, nodeTransferring);
}

TEST(WhoIsOn, ChatColoursInColorAnsi) {
    System sys(6);
    Node viewer(sys, 1, TerminalMode::ColorAnsi);
    for (int n = 2; n <= 6; ++n) sys.writeRecord(n, status(nodeAvailableForChat, sysfix::callerOf(n)));
    showWhoIsOn(viewer.s, true);
    const std::string out = viewer.take();
    // The name starts at column 34 (3 for the number, 30 for the status, 1 blank) and "CALLER 1"
    // takes 8, leaving 18 blanks before the colour at column 60. This holds for one-digit nodes
    // only.
    const std::string pad(60 - 34 - 8, ' ');
    // Bold cyan first appears where the first row starts, so the cut leaves just the two heading
    // lines.
    EXPECT_EQ(out.substr(0, out.find("\x1b[36;1m")),
              "\x1b[33;1m#  Status                         User                      Chat Color\r\n"
              "\x1b[31;1m-- ------------------------------ ------------------------- ----------\r\n");
    struct Line {
        int node;
        const char* colour;
        const char* name;
    };
    // The colour follows the node number. Node 3 expects its cyan code again although the row is
    // already cyan.
    for (const Line& l : {Line{1, "\x1b[33;1m", "Yellow"}, Line{2, "\x1b[32;1m", "Green"},
                          Line{3, "\x1b[36;1m", "Cyan"}, Line{4, "\x1b[35;1m", "Magenta"},
                          Line{5, "\x1b[31;1m", "Red"}, Line{6, "\x1b[34;1m", "Blue"}}) {
        const std::string n = std::to_string(l.node);
        const std::string line = "\x1b[36;1m" + n + "  Available for Chat             CALLER " + n + pad + l.colour +
                                 l.name + "\r\n";
        EXPECT_NE(out.find(line), std::string::npos) << "node " << l.node << "\n" << out;
    }
}

TEST(WhoIsOn, DamagedRecordsAreShownAsWellAsTheyCanBe) {
    System sys(2);
    Node viewer(sys, 1);
    // Names and door names without their NUL, control bytes and a '$' that
    // must not be taken for a macro.
    NodeRecordBytes b = encodeNodeRecord(status(nodeInDoor));
    // Fills all 26 bytes of the name field, including the one meant for the NUL.
    for (std::size_t i = 19; i < 45; ++i) b[i] = 'N';
    b[20] = 27;
    b[21] = '$';
    for (std::size_t i = 46; i < 67; ++i) b[i] = 'D';
    b[47] = 7;
    const NodeRecord damaged = decodeNodeRecord(b);
    // Without a NUL the full 26 and 21 bytes are kept. The status is 3 + 21 + 5 = 29 characters,
    // padded to 30, and the line is 3 + 30 + 1 + 26 = 60. Control bytes 27 and 7 become blanks,
    // while '$' stays.
    const std::string line = whoIsOnLine(2, damaged);
    EXPECT_EQ(line.size(), 60u);
    EXPECT_EQ(line, "2  In D DDDDDDDDDDDDDDDDDDD Door  N $NNNNNNNNNNNNNNNNNNNNNNN");
    EXPECT_EQ(whoIsOnLine(99, status(255)).substr(0, 20), "99 Status Code 255  ");
    // Codes 1 to 99 are channel numbers; these lines check both ends and 100, the first code past
    // them.
    EXPECT_EQ(nodeStatusText(status(1)), "Node Chat - Channel # 1");
    EXPECT_EQ(nodeStatusText(status(99)), "Node Chat - Channel # 99");
    EXPECT_EQ(nodeStatusText(status(100)), "Available for Chat");
}
