// Which of a few bytes a text holds, found in one pass over it: for the
// line printer, which must know of NULs, form feeds, the last byte of a
// screen clear, CRs and telnet's IAC in every line, and reads the line's
// bytes once for all of them rather than once for each.
//
// Texts of 32 bytes or more are read 64 bytes a step with AVX-512 or 32 with
// AVX2 where the processor has them (chosen once, at run time); otherwise,
// and for shorter texts, 16 a step with the compiler's portable vectors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace varn {

namespace byte_scan_detail {

// The widest step this processor takes: 64, 32 or 16 bytes.
int widestStep();

// Bit i set when [p, p + n) holds needles[i]; n >= 32, count 1 to 8; with
// the widest step the processor has (16 bytes when it has neither).
unsigned bytesPresentWide(const char* p, std::size_t n, const char* needles, std::size_t count);
// The same with a step of 16, 32 or 64 bytes, or the widest the processor
// has when it has not that one (for the tests of every step).
unsigned bytesPresentStep(int step, const char* p, std::size_t n, const char* needles, std::size_t count);

// 16 bytes a step, with the compiler's portable vectors (the fallback).
template <std::size_t N>
unsigned bytesPresent16(std::string_view text, const char* needles) {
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

}  // namespace byte_scan_detail

// Bit i of the result is set when `text` holds needles[i].
template <std::size_t N>
unsigned bytesPresent(std::string_view text, const std::array<char, N>& needles) {
    static_assert(N >= 1 && N <= 8, "a few bytes at a time");
    if (text.size() >= 32) return byte_scan_detail::bytesPresentWide(text.data(), text.size(), needles.data(), N);
    return byte_scan_detail::bytesPresent16<N>(text, needles.data());
}

}  // namespace varn
