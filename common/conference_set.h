// Conference sets: on disk 25 bytes, one bit per conference 0-199 (bit n%8 of
// byte n/8); in memory 200 flags, 'X' for a member and a blank otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace varn {

constexpr int kConferenceCount = 200;
constexpr std::size_t kConferenceSetBytes = 25;

using ConferenceFlags = std::array<char, kConferenceCount>;

ConferenceFlags expandConferenceSet(std::span<const std::uint8_t, kConferenceSetBytes> bits);
void packConferenceSet(const ConferenceFlags& flags, std::span<std::uint8_t, kConferenceSetBytes> bits);
ConferenceFlags emptyConferenceFlags();

}  // namespace varn
