// Voting booths: topics of the joined conference with up to 18 numbered
// choices. Each caller holds one vote per booth, may change it, and sees the
// results as counts and percentages (command V).
//
// A vote is found and written under the vote file's change lock, so two
// nodes never add the same caller's vote twice. Only whole 27-byte records
// of a vote file count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/codec.h"

namespace varn {

class CommunityContext;

constexpr std::size_t kVotingBoothRecordSize = 1388;
constexpr std::size_t kVoteRecordSize = 27;
constexpr int kBoothChoices = 18;
constexpr std::size_t kChoiceTextSize = 71;

namespace boothfield {
constexpr FieldSpec topic{0, 46};
constexpr FieldSpec voteFile{46, 41};
constexpr FieldSpec security{87, 2};
constexpr FieldSpec password{89, 21};
constexpr FieldSpec choices{110, kBoothChoices * kChoiceTextSize};
}  // namespace boothfield

static_assert(checkLayout(kVotingBoothRecordSize, {boothfield::topic, boothfield::voteFile, boothfield::security,
                                                   boothfield::password, boothfield::choices}));

namespace votefield {
constexpr FieldSpec voter{0, 26};
constexpr FieldSpec choice{26, 1};
}  // namespace votefield

static_assert(checkLayout(kVoteRecordSize, {votefield::voter, votefield::choice}));

struct VotingBoothRecord {
    std::string topic;
    std::string voteFile;
    std::int16_t security = 0;
    std::string password;  // empty = none
    std::array<std::string, kBoothChoices> choices;  // the list ends at the first empty one

    bool operator==(const VotingBoothRecord&) const = default;
    // The choices up to the first empty one.
    int choiceCount() const;
};

struct VoteRecord {
    std::string voter;  // the voter's callerName
    std::uint8_t choice = 0;  // 1-18

    bool operator==(const VoteRecord&) const = default;
};

using VotingBoothRecordBytes = std::array<std::uint8_t, kVotingBoothRecordSize>;
using VoteRecordBytes = std::array<std::uint8_t, kVoteRecordSize>;
VotingBoothRecordBytes encodeVotingBoothRecord(const VotingBoothRecord& r);
VotingBoothRecord decodeVotingBoothRecord(std::span<const std::uint8_t, kVotingBoothRecordSize> in);
VoteRecordBytes encodeVoteRecord(const VoteRecord& r);
VoteRecord decodeVoteRecord(std::span<const std::uint8_t, kVoteRecordSize> in);
bool writeVotingBoothFile(const std::string& path, std::span<const VotingBoothRecord> list);

// Command V: the booth by the word after V, or asked; then the booth menu.
void votingCommand(CommunityContext& s);

// The caller's vote on the booth (the Vote function) and the results.
void vote(CommunityContext& s, const VotingBoothRecord& booth);
void showVoteResults(CommunityContext& s, const VotingBoothRecord& booth);

}  // namespace varn
