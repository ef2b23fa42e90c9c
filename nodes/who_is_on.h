// The who-is-on list: one line per active node with its number, what it is
// doing and who is on, read from the node information file.
#pragma once

#include <cstdint>
#include <string>

namespace varn {

class NodeContext;
struct NodeRecord;

// The text for a node's status: the table's texts, "In <door> Door" for a
// door, the channel for node chat. A code the table does not know is shown
// by its number ("Status Code 200").
std::string nodeStatusText(const NodeRecord& r);

// The 60-column line of a node: its number from column 1, the status text
// from column 4, the user name from column 35 (not for a node waiting for
// calls). Texts too long for the line are cut at its end; control bytes in
// the file show as blanks.
std::string whoIsOnLine(int nodeNumber, const NodeRecord& r);

// The chat colour of node n (n mod 6): its name and its colour routine.
const char* chatColourName(int nodeNumber);
void setChatColour(NodeContext& s, int nodeNumber);

// Lists nodes 1 to nodeCount that are active, after writing the own record
// so it shows this node as it is now. With chatColours each line is followed
// by the node's chat colour name in that colour.
void showWhoIsOn(NodeContext& s, bool chatColours);

// The WHO command: a newline, the list, a newline.
void whoIsOnCommand(NodeContext& s);

}  // namespace varn
