#include "common/even_block_search.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VARN_EVEN_VECTORS 1
#endif

namespace varn {

namespace {

#if defined(VARN_EVEN_VECTORS)
constexpr std::size_t kStep64 = 64;  // 32 even places
constexpr std::size_t kStep32 = 30;  // 15 even places: the last lane's partner is in the next step

// The four bytes as one 32-bit lane, looked for in a load at the step and in
// one two bytes on: an even place is in one of them at a lane.
__attribute__((target("avx512f,avx512bw,bmi2"))) std::size_t steps64(const std::uint8_t* block, std::size_t bytes,
                                                                    std::size_t at, std::uint32_t four32,
                                                                    std::uint64_t& places) {
    const __m512i four = _mm512_set1_epi32(static_cast<int>(four32));
    for (; at + kStep64 + 2 <= bytes; at += kStep64) {
        const __mmask16 even = _mm512_cmpeq_epi32_mask(_mm512_loadu_si512(block + at), four);
        const __mmask16 odd = _mm512_cmpeq_epi32_mask(_mm512_loadu_si512(block + at + 2), four);
        if ((even | odd) != 0) {
            // Lane n: places 4n (even) and 4n + 2 (odd); bit m is the place 2m bytes on.
            places = _pdep_u32(even, 0x55555555u) | _pdep_u32(odd, 0xAAAAAAAAu);
            return at;
        }
    }
    places = 0;
    return at;
}

// Two 16-bit lanes side by side: the low and the high half of the four bytes.
__attribute__((target("avx2"))) std::size_t steps32(const std::uint8_t* block, std::size_t bytes, std::size_t at,
                                                   std::uint32_t four32, std::uint64_t& places) {
    const __m256i low = _mm256_set1_epi16(static_cast<short>(four32 & 0xFFFF));
    const __m256i high = _mm256_set1_epi16(static_cast<short>(four32 >> 16));
    for (; at + 32 <= bytes; at += kStep32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
        // Two mask bits a lane; one kept, at the lane's first byte.
        const auto lows = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, low)));
        const auto highs = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, high)));
        const std::uint32_t found = lows & (highs >> 2) & 0x3FFFFFFFu & 0x55555555u;
        if (found != 0) {
            places = found;
            return at;
        }
    }
    places = 0;
    return at;
}

bool haveAvx512() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("bmi2");
    return have;
}
bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

}  // namespace

EvenBlockSearch::EvenBlockSearch(const std::uint8_t* four) {
    std::memcpy(&four_, four, 4);
#if defined(VARN_EVEN_VECTORS)
    wide_ = haveAvx512();
#endif
}

bool EvenBlockSearch::available() {
#if defined(VARN_EVEN_VECTORS)
    return haveAvx512() || haveAvx2();
#else
    return false;
#endif
}

std::size_t EvenBlockSearch::next(const std::uint8_t* block, std::size_t bytes, std::size_t at,
                                  std::uint64_t& places) const {
#if defined(VARN_EVEN_VECTORS)
    if (wide_) return steps64(block, bytes, at, four_, places);
    if (haveAvx2()) return steps32(block, bytes, at, four_, places);
#endif
    places = 0;
    return at;
}

std::size_t EvenBlockSearch::stepBytes() const {
#if defined(VARN_EVEN_VECTORS)
    return wide_ ? kStep64 : kStep32;
#else
    return 0;
#endif
}

std::size_t EvenBlockSearch::placeScale() const { return wide_ ? 2 : 1; }

}  // namespace varn
