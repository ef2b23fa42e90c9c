// Files of fixed-size records that are read and written whole (the limits,
// protocol and compression-method files): each record goes through its own
// codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/shared_file.h"

namespace varn {

// Calls visit with each whole record of the file in file order, `perRead`
// records read at a time, until visit returns true. Bytes after the last
// whole record are never decoded.
template <std::size_t Size, typename Decode, typename Visit>
void scanRecordFile(SharedFile& file, std::size_t perRead, Decode decode, Visit visit) {
    std::vector<std::uint8_t> buf(Size * perRead);
    std::int64_t at = 0;
    for (;;) {
        const long got = file.read(at, buf);
        if (got <= 0) return;
        const std::size_t whole = static_cast<std::size_t>(got) / Size;
        for (std::size_t i = 0; i < whole; ++i) {
            if (visit(decode(std::span<const std::uint8_t, Size>(buf.data() + i * Size, Size)))) return;
        }
        if (static_cast<std::size_t>(got) < buf.size()) return;
        at += got;
    }
}

// Replaces the file at path (opened deny write, created when missing) by the
// encoded records and flushes it to the disk. False when any step failed.
template <typename Record, typename Encode>
[[nodiscard]] bool writeRecordFile(const std::string& path, std::span<const Record> records, Encode encode) {
    auto file = SharedFile::open(path, Access::ReadWrite, Sharing::DenyWrite, true);
    if (!file) return false;
    std::vector<std::uint8_t> bytes;
    for (const Record& r : records) {
        const auto b = encode(r);
        if (bytes.empty()) bytes.reserve(records.size() * b.size());
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    return file->truncate(0) && file->write(0, bytes) && file->sync();
}

}  // namespace varn
