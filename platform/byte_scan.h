// Which of a few bytes a text holds, found in one pass over it: for the
// line printer, which must know of NULs, form feeds, the last byte of a
// screen clear and telnet's IAC in every line, and reads the line's bytes
// once for all of them rather than once for each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace varn {

// Bit i of the result is set when `text` holds needles[i].
template <std::size_t N>
unsigned bytesPresent(std::string_view text, const std::array<char, N>& needles) {
    static_assert(N >= 1 && N <= 8, "a few bytes at a time");
    using Bytes = unsigned char __attribute__((vector_size(16)));
    const char* p = text.data();
    const char* const end = p + text.size();
    unsigned found = 0;
    if (end - p >= 16) {
        // Unrolled, so that every needle and every tally stays in a register.
        Bytes hit[N] = {};
        Bytes want[N];
#pragma GCC unroll 8
        for (std::size_t i = 0; i < N; ++i) want[i] = Bytes{} + static_cast<unsigned char>(needles[i]);
        // The last block may overlap the one before it.
        for (;; p += 16) {
            if (end - p < 16) p = end - 16;
            Bytes block;
            std::memcpy(&block, p, sizeof block);
#pragma GCC unroll 8
            for (std::size_t i = 0; i < N; ++i) hit[i] |= reinterpret_cast<Bytes>(block == want[i]);
            if (p + 16 == end) break;
        }
#pragma GCC unroll 8
        for (std::size_t i = 0; i < N; ++i) {
            std::uint64_t halves[2];
            std::memcpy(halves, &hit[i], sizeof halves);
            if ((halves[0] | halves[1]) != 0) found |= 1u << i;
        }
        return found;
    }
    for (; p < end; ++p) {
        for (std::size_t i = 0; i < N; ++i)
            if (*p == needles[i]) found |= 1u << i;
    }
    return found;
}

}  // namespace varn
