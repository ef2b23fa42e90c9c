#include "messages/message_base_fixture.h"

#include "messages/message_context.h"
#include "messages/message_base.h"
#include "messages/message_text.h"

namespace varn {

bool writeMessageBase(MessageContext& s, std::string_view messageBasePath, const std::vector<FixtureMessage>& messages,
                      int conferenceNumber, std::string_view conferenceName, std::vector<std::int32_t>* numbers) {
    if (openMessageBaseFiles(s, conferenceNumber, conferenceName, messageBasePath, false) != MessageBaseOpen::Ok)
        return false;
    for (const FixtureMessage& m : messages) {
        MessageHeader header = m.header;
        if (header.date.empty()) header.date = s.clock.dateText();
        if (header.time.empty()) header.time = s.clock.timeText().substr(0, 5);
        const JoinedText text = joinTextLines(m.lines);
        const StoreOutcome out = appendMessage(s, header, text.bytes, AppendMode::NewNumber);
        if (!out.stored()) return false;
        if (numbers) numbers->push_back(out.number);
    }
    return true;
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
    const int lineCount = 1 + serial % 12;
    for (int i = 0; i < lineCount; ++i) {
        std::string line = tag + " line " + std::to_string(i);
        line.append(static_cast<std::size_t>((serial * 7 + i * 13) % 50), static_cast<char>('a' + i % 26));
        m.lines.push_back(line);
    }
    return m;
}

}  // namespace varn
