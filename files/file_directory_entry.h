// One file directory of a conference: 7 bytes, a directory id of up to four
// characters (5 bytes, NUL-terminated) and the least security level that may
// see the directory (signed 16-bit). A conference record holds 300 of them
// for directories 1 to 300.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/codec.h"

namespace varn {

constexpr std::size_t kFileDirectoryEntrySize = 7;

namespace filedirfield {
constexpr FieldSpec directoryId{0, 5};
constexpr FieldSpec security{5, 2};
}  // namespace filedirfield

static_assert(checkLayout(kFileDirectoryEntrySize, {filedirfield::directoryId, filedirfield::security}));

struct FileDirectoryEntry {
    std::string directoryId;
    std::int16_t security = 0;

    bool operator==(const FileDirectoryEntry&) const = default;
};

inline void encodeFileDirectoryEntry(const FileDirectoryEntry& e, std::span<std::uint8_t, kFileDirectoryEntrySize> out) {
    putText(out, filedirfield::directoryId, e.directoryId);
    putI16(out, filedirfield::security.offset, e.security);
}

inline FileDirectoryEntry decodeFileDirectoryEntry(std::span<const std::uint8_t, kFileDirectoryEntrySize> in) {
    FileDirectoryEntry e;
    e.directoryId = getText(in, filedirfield::directoryId);
    e.security = getI16(in, filedirfield::security.offset);
    return e;
}

}  // namespace varn
