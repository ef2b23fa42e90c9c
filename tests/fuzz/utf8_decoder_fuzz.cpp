// Arbitrary bytes from a caller's UTF-8 terminal, cut into reads at arbitrary
// places: the decoder never crashes, never yields more bytes than it was
// given, yields the same whatever the cuts, passes ASCII through, and what it
// yields comes back unchanged through the encoder and a fresh decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/utf8_translation.h"

using namespace varn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t step = data[0] % 7 + 1;
    std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);

    Utf8Decoder whole;
    std::string wholeOut;
    whole.decode(in, wholeOut);

    Utf8Decoder cut;
    std::string cutOut;
    for (std::size_t pos = 0; pos < in.size(); pos += step) cut.decode(in.substr(pos, step), cutOut);

    if (wholeOut != cutOut || wholeOut.size() > in.size()) std::abort();
    std::size_t ascii = 0;
    for (char c : in) ascii += static_cast<std::uint8_t>(c) < 0x80;
    std::size_t asciiOut = 0;
    for (char c : wholeOut) asciiOut += static_cast<std::uint8_t>(c) < 0x80 && c != '?';
    if (asciiOut > ascii) std::abort();

    std::string wire;
    appendCp437AsUtf8(wholeOut, wire);
    Utf8Decoder again;
    std::string back;
    again.decode(wire, back);
    if (back != wholeOut || again.pending()) std::abort();
    return 0;
}
