/*
 * Reports which of one to eight wanted bytes occur in a text, as a bit mask: bit i is set when
 * needles[i] was found, so a text holding only the second needle gives 2. The widest step the
 * processor supports is found once at start-up, and bytesPresentStep picks the scan for that step
 * and the number of needles. The wide scans are compiled for their own instruction sets by
 * attribute, so they may run only after that detection.
 */
#include "platform/byte_scan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace varn::byte_scan_detail {

namespace {

#if defined(__x86_64__)

// 64 bytes a step; the tail in one masked load (nothing past the text is
// read, so a text of any length takes one pass and no overlap).
template <std::size_t N>
__attribute__((target("avx512f,avx512bw,bmi2"))) unsigned scan64(const char* p, std::size_t n,
                                                                 const char* needles) {
    __m512i want[N];
    std::uint64_t hit[N];
#pragma GCC unroll 8
    for (std::size_t i = 0; i < N; ++i) {
        want[i] = _mm512_set1_epi8(needles[i]);
        hit[i] = 0;
    }
    const char* const end = p + n;
    for (; end - p >= 64; p += 64) {
        const __m512i block = _mm512_loadu_si512(p);
#pragma GCC unroll 8
        // Matches from all blocks are merged, so in the end only zero or not zero has meaning, not
        // the bit's position.
        for (std::size_t i = 0; i < N; ++i) hit[i] |= _mm512_cmpeq_epi8_mask(block, want[i]);
    }
    if (p < end) {
        // Keeps the low bits for the 1 to 63 bytes left: 5 bytes give the mask 0x1F.
        const __mmask64 rest = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(end - p));
        const __m512i block = _mm512_maskz_loadu_epi8(rest, p);
#pragma GCC unroll 8
        // The compare is masked as well, because the load fills the unused bytes with zeros and
        // these would otherwise match a NUL needle.
        for (std::size_t i = 0; i < N; ++i) hit[i] |= _mm512_mask_cmpeq_epi8_mask(rest, block, want[i]);
    }
    unsigned found = 0;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < N; ++i)
        if (hit[i] != 0) found |= 1u << i;
    return found;
}

// 32 bytes a step, the last step overlapping the one before (n >= 32).
template <std::size_t N>
__attribute__((target("avx2"))) unsigned scan32(const char* p, std::size_t n, const char* needles) {
    __m256i want[N];
    __m256i hit[N];
#pragma GCC unroll 8
    for (std::size_t i = 0; i < N; ++i) {
        want[i] = _mm256_set1_epi8(needles[i]);
        hit[i] = _mm256_setzero_si256();
    }
    const char* const end = p + n;
    for (;; p += 32) {
        // For n = 70 the steps start at 0, 32 and 38. Bytes seen twice do no harm, as the hits are
        // only ORed together; a text under 32 bytes would make this point before its start.
        if (end - p < 32) p = end - 32;
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
#pragma GCC unroll 8
        for (std::size_t i = 0; i < N; ++i) hit[i] = _mm256_or_si256(hit[i], _mm256_cmpeq_epi8(block, want[i]));
        if (p + 32 == end) break;
    }
    unsigned found = 0;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < N; ++i)
        if (!_mm256_testz_si256(hit[i], hit[i])) found |= 1u << i;
    return found;
}

int detectWidestStep() {
    __builtin_cpu_init();
    // These three features must match the target attribute of scan64, or it could run an
    // instruction the processor lacks.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi2"))
        return 64;
    if (__builtin_cpu_supports("avx2")) return 32;
    return 16;
}

#else

int detectWidestStep() { return 16; }

#endif

// Set before main; a scan made before that (zero here) takes the portable step.
const int kWidestStep = detectWidestStep();

template <std::size_t N>
unsigned scan(int step, const char* p, std::size_t n, const char* needles) {
#if defined(__x86_64__)
    if (step == 64) return scan64<N>(p, n, needles);
    if (step == 32) return scan32<N>(p, n, needles);
#endif
    (void)step;
    return bytesPresent16<N>(std::string_view(p, n), needles);
}

}  // namespace

int widestStep() { return kWidestStep == 0 ? 16 : kWidestStep; }

unsigned bytesPresentStep(int step, const char* p, std::size_t n, const char* needles, std::size_t count) {
    // A step wider than the processor supports is lowered: asking for 64 where 32 is the widest
    // runs the 32-byte scan. A step of 0 passes through and ends in the 16-byte scan.
    if (step > widestStep()) step = widestStep();
    switch (count) {
    case 1: return scan<1>(step, p, n, needles);
    case 2: return scan<2>(step, p, n, needles);
    case 3: return scan<3>(step, p, n, needles);
    case 4: return scan<4>(step, p, n, needles);
    case 5: return scan<5>(step, p, n, needles);
    case 6: return scan<6>(step, p, n, needles);
    case 7: return scan<7>(step, p, n, needles);
    // The count must be 1 to 8, since any other value lands here and reads eight needles.
    default: return scan<8>(step, p, n, needles);
    }
}

unsigned bytesPresentWide(const char* p, std::size_t n, const char* needles, std::size_t count) {
    return bytesPresentStep(kWidestStep, p, n, needles, count);
}

}  // namespace varn::byte_scan_detail
