// Message bases built in one go: the setup tool's welcome messages, and the
// bases of tests and benchmarks. Every message goes through the same append
// as a message a caller enters, so what is built is what a node would write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "messages/message_header.h"

namespace varn {

class MessageContext;

struct FixtureMessage {
    // Stored as given, except number (the next one) and textBlocks (from the
    // text). An empty date or time becomes the session clock's now.
    MessageHeader header;
    std::vector<std::string> lines;
};

// Opens the message base messageBasePath (DOS or Linux path without
// extension; created when missing) in the session as conference
// conferenceNumber, and appends the messages in order as new messages. The
// base stays open. False at the first message that cannot be stored; the
// numbers given so far are in *numbers when it is not null.
[[nodiscard]]
bool writeMessageBase(MessageContext& s, std::string_view messageBasePath, const std::vector<FixtureMessage>& messages,
                      int conferenceNumber = 0, std::string_view conferenceName = "MAIN",
                      std::vector<std::int32_t>* numbers = nullptr);

// A message that carries who wrote it and its serial in every field and
// line, so a reader can tell it from any other and check it is whole: from
// `sender`, to "ALL", subject "<sender> <serial>", 1 to 12 lines of varying
// length (some messages fill several text records), dated 12/23/26 10:00.
FixtureMessage sampleMessage(std::string_view sender, int serial);

}  // namespace varn
