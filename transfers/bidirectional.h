// The bidirectional transfer: one run of a protocol of kind B that sends
// the download queue and receives the files named (or not) for upload.
#pragma once

namespace varn {

class LogonContext;
struct ProtocolRecord;
struct StackedWords;

// BI, or the D and U commands when their protocol is of kind B (given as
// chosen, with the words still to be taken).
void bidirectionalTransfer(LogonContext& s, const ProtocolRecord* chosen, StackedWords& words);
void bidirectionalCommand(LogonContext& s);

}  // namespace varn
