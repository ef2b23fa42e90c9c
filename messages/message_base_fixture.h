// Message bases built in one go: the setup tool's welcome messages, and the
// bases of tests and benchmarks, written with the base object itself and
// no call. Every message goes through the same append as a message a caller
// enters, so what is built is what a node would write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "messages/message_header.h"

namespace varn {

class Clock;
class MessageBase;

struct FixtureMessage {
    // Stored as given, except number (the next one) and textBlocks (from the
    // text). An empty date or time becomes the clock's now.
    MessageHeader header;
    std::vector<std::string> lines;
};

// Appends the messages in order to the open base as new messages. False at
// the first message that cannot be stored; the numbers given so far are in
// *numbers when it is not null.
[[nodiscard]] bool appendMessages(MessageBase& base, const std::vector<FixtureMessage>& messages, const Clock& clock,
                                  std::vector<std::int32_t>* numbers = nullptr);

// Opens the message base messageBasePath (DOS or Linux path without
// extension; created when missing) with the plain retry on the clock,
// appends the messages and closes it again. False when the base cannot be
// opened or a message cannot be stored.
[[nodiscard]] bool writeMessageBase(std::string_view messageBasePath, const std::vector<FixtureMessage>& messages,
                                    Clock& clock, std::vector<std::int32_t>* numbers = nullptr);

// A message that carries who wrote it and its serial in every field and
// line, so a reader can tell it from any other and check it is whole: from
// `sender`, to "ALL", subject "<sender> <serial>", 1 to 12 lines of varying
// length (some messages fill several text records), dated 12/23/26 10:00.
FixtureMessage sampleMessage(std::string_view sender, int serial);

}  // namespace varn
