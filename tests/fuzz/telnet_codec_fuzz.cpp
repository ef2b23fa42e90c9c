// Arbitrary bytes from a telnet peer, cut into reads at arbitrary places:
// the decoder never crashes, never yields more than it was given, answers no
// more than it was asked (and asks its two questions of the connect at most
// once), gives the same whatever the cuts, and what it yields
// comes back unchanged through the encoder and a fresh decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/telnet_codec.h"

using namespace varn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);

    TelnetCodec whole;
    TelnetCodec cut;
    if (mode & 1) {
        whole.offer();
        cut.offer();
    }
    std::string wholeData, wholeReply;
    whole.decode(in, wholeData, wholeReply);

    std::string cutData, cutReply;
    std::size_t step = (mode >> 1) % 17 + 1;
    for (std::size_t pos = 0; pos < in.size(); pos += step) cut.decode(in.substr(pos, step), cutData, cutReply);

    // Besides the answers, the two questions of the connect, each asked once.
    constexpr std::size_t kQuestions = 128;
    if (wholeData.size() > in.size() || wholeReply.size() > in.size() + kQuestions) std::abort();
    if (wholeData != cutData || wholeReply != cutReply) std::abort();

    // The encoder's output, read by a decoder that has seen no negotiation,
    // is the data again.
    std::string expected;
    bool afterCr = false;
    for (char c : wholeData) {
        bool skip = afterCr && c == '\n';
        afterCr = !skip && c == '\r';
        if (!skip) expected.push_back(c);
    }
    TelnetCodec sender;
    std::string wire;
    sender.encode(wholeData, wire);
    TelnetCodec receiver;
    std::string back, reply;
    receiver.decode(wire, back, reply);
    if (back != expected || !reply.empty()) std::abort();
    return 0;
}
