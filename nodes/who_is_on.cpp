/*
 * Builds the list of active nodes from the records in the node file, this node's own included.
 * showWhoIsOn writes the own fields first, then reads the records one by one and has whoIsOnLine
 * lay each out in fixed columns. With chat colours, the name and the colour are both picked from
 * the node number by the same remainder, so the two choices must keep the same order.
 */
#include "nodes/who_is_on.h"

#include <algorithm>
#include <vector>

#include "nodes/node_context.h"
#include "nodes/node_record.h"
#include "line/output.h"

namespace varn {

namespace {

constexpr std::size_t kLineWidth = 60;
// Columns count from 0, and kHeader and kRule are spaced to match. The status has columns 3 to 33,
// and the name has 34 to 59, which is 26 columns, the width of the userName field.
constexpr std::size_t kStatusColumn = 3;
constexpr std::size_t kNameColumn = 34;

constexpr std::string_view kHeader = "#  Status                         User                     ";
constexpr std::string_view kRule = "-- ------------------------------ -------------------------";

// Copies text into the line from `at`, cut at the line's end; bytes that
// would steer the caller's terminal show as blanks.
void putAt(std::string& line, std::size_t at, std::string_view text) {
    for (std::size_t i = 0; i < text.size() && at + i < line.size(); ++i) {
        // Without the unsigned cast, bytes from 128 up could be negative where char is signed and
        // would be blanked as control bytes.
        const auto c = static_cast<unsigned char>(text[i]);
        line[at + i] = (c < 32 || c == 127) ? ' ' : text[i];
    }
}

}  // namespace

std::string nodeStatusText(const NodeRecord& r) {
    const std::uint8_t code = r.nodeStatus;
    switch (code) {
        case nodeAvailableForChat: return "Available for Chat";
        case nodeUnavailableForChat: return "Unavailable for Chat";
        case nodeEnteringMessage: return "Entering a Message";
        case nodeInDoor: return "In " + r.doorName + " Door";
        case nodeInRemoteDos: return "In Remote DOS";
        case nodeTransferring: return "Transferring a File";
        case nodeChatMainChannel: return "Node Chat - Main Channel";
        case nodeWaitingForCalls: return "Waiting for Calls";
        case nodeChattingWithSysop: return "Chatting with SysOp";
        case nodeLoggingOn: return "Logging Onto BBS";
        default: break;
    }
    // The letter codes start at 'd', which is 100, so they cannot collide with channels 1 to 99.
    // Code 0 falls through to the last line, but showWhoIsOn skips such nodes.
    if (code >= 1 && code <= 99) return "Node Chat - Channel # " + std::to_string(code);
    return "Status Code " + std::to_string(code);
}

std::string whoIsOnLine(int nodeNumber, const NodeRecord& r) {
    std::string line(kLineWidth, ' ');
    putAt(line, 0, std::to_string(nodeNumber));
    putAt(line, kStatusColumn, nodeStatusText(r));
    // Going into the waiting state at start-up does not clear userName, so the record may still
    // hold an earlier name that must not be shown as a caller.
    if (r.nodeStatus != nodeWaitingForCalls) putAt(line, kNameColumn, r.userName);
    return line;
}

const char* chatColourName(int nodeNumber) {
    static constexpr const char* kNames[] = {"Blue", "Yellow", "Green", "Cyan", "Magenta", "Red"};
    // The remainder keeps the sign of the number, so 6 is added and the remainder taken again to
    // stay within the table: 8 gives 2, Green, and -1 gives 5, Red.
    return kNames[((nodeNumber % 6) + 6) % 6];
}

void setChatColour(NodeContext& s, int nodeNumber) {
    switch (((nodeNumber % 6) + 6) % 6) {
        case 1: setColourYellow(s); break;
        case 2: setColourGreen(s); break;
        case 3: setColourCyan(s); break;
        case 4: setColourMagenta(s); break;
        case 5: setColourRed(s); break;
        default: setColourBlue(s); break;
    }
}

void showWhoIsOn(NodeContext& s, bool chatColours) {
    writeOwnNodeRecord(s, /*whole=*/false);

    setColourYellow(s);
    printPlain(s, 1, chatColours ? std::string(kHeader) + " Chat Color" : std::string(kHeader));
    setColourRed(s);
    printPlain(s, 1, chatColours ? std::string(kRule) + " ----------" : std::string(kRule));
    setColourCyan(s);

    // A negative node count lists nothing, and one above 99 stops at the file's last record.
    const int count = std::clamp<int>(s.cfg.nodeCount, 0, kNodeFileRecords);
    for (int n = 1; n <= count; ++n) {
        const std::optional<NodeRecord> r = readNodeRecord(s, n - 1);
        if (!r || r->nodeStatus == nodeInactive) continue;
        std::string line = whoIsOnLine(n, *r);
        if (!chatColours) {
            // Only the plain list loses its trailing blanks. With chat colours the line keeps its
            // 60 columns, so the colour names start in one column.
            line.erase(line.find_last_not_of(' ') + 1);
            printPlain(s, 1, line);
            continue;
        }
        // Set again for each row, because the row before left its chat colour on.
        setColourCyan(s);
        printPlain(s, 0, line);
        setChatColour(s, n);
        printPlain(s, 1, chatColourName(n));
    }
}

void whoIsOnCommand(NodeContext& s) {
    newLines(s, 1);
    showWhoIsOn(s, false);
    newLines(s, 1);
}

}  // namespace varn
