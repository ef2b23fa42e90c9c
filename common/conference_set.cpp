/*
 * Converts conference membership between packed bits and flags indexed by conference number.
 */
#include "common/conference_set.h"

namespace varn {

ConferenceFlags expandConferenceSet(std::span<const std::uint8_t, kConferenceSetBytes> bits) {
    ConferenceFlags f;
    for (int n = 0; n < kConferenceCount; ++n) f[n] = (bits[n / 8] >> (n % 8)) & 1 ? 'X' : ' ';
    return f;
}

void packConferenceSet(const ConferenceFlags& flags, std::span<std::uint8_t, kConferenceSetBytes> bits) {
    // The loop below only sets bits, so old members would survive without this clearing.
    for (auto& b : bits) b = 0;
    // Conference 10 sets mask 4 in byte 1.
    for (int n = 0; n < kConferenceCount; ++n)
        if (flags[n] == 'X') bits[n / 8] = static_cast<std::uint8_t>(bits[n / 8] | (1u << (n % 8)));
}

ConferenceFlags emptyConferenceFlags() {
    ConferenceFlags f;
    f.fill(' ');
    return f;
}

}  // namespace varn
