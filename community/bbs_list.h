// The BBS list: a shared file of other systems (name, phone number,
// software, speed) that callers list, add to, change and delete from
// (command BB). The phone number is the key, compared ignoring case.
//
// A change finds its record and writes under the file's change lock, so two
// nodes never add the same phone number twice or write over each other's
// change; the caller's prompts run outside the lock, and what the caller
// chose is checked again under it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/codec.h"

namespace varn {

class CommunityContext;
class SharedFile;

constexpr std::size_t kBbsListRecordSize = 77;
constexpr std::int64_t kMaxBbsListRecords = 1000000;
// The search reads this many records at a time.
constexpr std::size_t kBbsListBlockRecords = 519;

namespace bbsfield {
constexpr FieldSpec name{0, 41};
constexpr FieldSpec phone{41, 14};
constexpr FieldSpec software{55, 11};
constexpr FieldSpec speed{66, 11};
}  // namespace bbsfield

static_assert(checkLayout(kBbsListRecordSize, {bbsfield::name, bbsfield::phone, bbsfield::software, bbsfield::speed}));

struct BbsListRecord {
    std::string name;      // at most 40 characters
    std::string phone;     // at most 13; the key
    std::string software;  // at most 10
    std::string speed;     // at most 10, as typed

    bool operator==(const BbsListRecord&) const = default;
};

using BbsListRecordBytes = std::array<std::uint8_t, kBbsListRecordSize>;
BbsListRecordBytes encodeBbsListRecord(const BbsListRecord& r);
BbsListRecord decodeBbsListRecord(std::span<const std::uint8_t, kBbsListRecordSize> in);

// The number of the first whole record with this phone number (ignoring
// case), or nothing.
std::optional<std::int64_t> findBbsByPhone(SharedFile& file, std::string_view phone);

// Command BB.
void bbsListCommand(CommunityContext& s);

}  // namespace varn
