// Bulletins (numbered display files of the joined conference, each with a
// security level and a password) and the view of the welcome and news files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/codec.h"

namespace varn {

class LogonContext;

// The bulletin data file: bulletin n (from 1) is record n - 1.
constexpr std::size_t kBulletinRecordSize = 64;

namespace bulletinfield {
constexpr FieldSpec bulletinDisplayFile{0, 41};
constexpr FieldSpec bulletinPassword{41, 21};
constexpr FieldSpec bulletinSecurity{62, 2};
}  // namespace bulletinfield

static_assert(checkLayout(kBulletinRecordSize, {bulletinfield::bulletinDisplayFile, bulletinfield::bulletinPassword,
                                                bulletinfield::bulletinSecurity}));

struct BulletinRecord {
    std::string bulletinDisplayFile;
    std::string bulletinPassword;  // empty = none
    std::int16_t bulletinSecurity = 0;

    bool operator==(const BulletinRecord&) const = default;
};

using BulletinRecordBytes = std::array<std::uint8_t, kBulletinRecordSize>;
BulletinRecordBytes encodeBulletinRecord(const BulletinRecord& r);
BulletinRecord decodeBulletinRecord(std::span<const std::uint8_t, kBulletinRecordSize> in);
bool writeBulletinFile(const std::string& path, std::span<const BulletinRecord> bulletins);

// Command B: the words after B are bulletin numbers or L (the list).
void bulletins(LogonContext& s);
// Command I: W (the welcome file) or N (the joined conference's news file).
void viewWelcomeOrNews(LogonContext& s);

}  // namespace varn
