/*
 * Builds a message base by opening it and appending the given messages in order, stopping at the
 * first that cannot be stored; those already appended stay. Sample messages depend only on sender
 * and serial, so a reader can rebuild the expected one and compare.
 */
#include "messages/message_base_fixture.h"

#include <memory>

#include "messages/message_base.h"
#include "messages/message_text.h"
#include "platform/clock.h"

namespace varn {

bool appendMessages(MessageBase& base, const std::vector<FixtureMessage>& messages, const Clock& clock,
                    std::vector<std::int32_t>* numbers) {
    for (const FixtureMessage& m : messages) {
        // Work on a copy: the defaults filled in below must not reach the caller's message.
        MessageHeader header = m.header;
        if (header.date.empty()) header.date = clock.dateText();
        if (header.time.empty()) header.time = clock.timeText().substr(0, 5);
        const JoinedText text = joinTextLines(m.lines);
        const AppendOutcome out = base.append(header, text.bytes, AppendMode::NewNumber);
        if (!out.stored()) return false;
        // Added only after a successful append, behind whatever the vector already holds.
        if (numbers) numbers->push_back(out.number);
    }
    return true;
}

bool writeMessageBase(std::string_view messageBasePath, const std::vector<FixtureMessage>& messages, Clock& clock,
                      std::vector<std::int32_t>* numbers) {
    OpenedMessageBase opened = MessageBase::open(messageBasePath, std::make_unique<PlainRetry>(clock));
    // The null test comes first, so a failed open returns false without dereferencing the base.
    return opened.base && appendMessages(*opened.base, messages, clock, numbers);
}

FixtureMessage sampleMessage(std::string_view sender, int serial) {
    FixtureMessage m;
    const std::string tag = std::string(sender) + " " + std::to_string(serial);
    m.header.from = std::string(sender);
    m.header.to = std::string(kRecipientAll);
    m.header.subject = tag;
    m.header.date = "12/23/26";
    m.header.time = "10:00";
    m.header.active = 1;
    // Serial 11 gives 12 lines, serial 12 gives 1 again.
    const int lineCount = 1 + serial % 12;
    for (int i = 0; i < lineCount; ++i) {
        std::string line = tag + " line " + std::to_string(i);
        line.append(static_cast<std::size_t>((serial * 7 + i * 13) % 50), static_cast<char>('a' + i % 26));
        m.lines.push_back(line);
    }
    return m;
}

}  // namespace varn
