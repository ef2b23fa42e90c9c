// Commands 1 and 10: viewing and searching the callers log of any node.
//
// Both take the node number from the second word of the command, or ask for
// it. The log is shown newest line first, each line in the colour its text
// gives (colourLogLine), with the abort keys and the More prompt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varn {

class Session;

// Command 1: the whole log of a node, from its last line to its first.
void viewCallersLog(Session& s);

// Command 10: the calls of a node's log that satisfy a search expression.
// The log is read backwards in blocks of 500 lines and split into calls at
// the separator lines (byte 6 is '*'); the terms found in the lines after a
// separator are judged when the separator is reached, so the newest call
// (not closed yet) is found, and the start of the file closes the oldest call
// as a separator would. A matching call is shown from its last line back to
// the separator before it (or to the first line of the file). A search that
// reaches the start of the file without a match says "No Matches Found ...";
// one the caller stopped says nothing more.
void searchCallersLog(Session& s);

// The text of one 79-byte log record as it is shown: ended at byte 77 (or
// at a NUL before it), trailing blanks removed.
std::string callersLogLineText(std::string_view record);

}  // namespace varn
