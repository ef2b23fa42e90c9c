/*
 * Converts compression method records to fixed-size byte images and back, and reads or writes a
 * whole file of them. Encoding and decoding use the same field table, so each field must appear in
 * both functions. Records have no separators: record i starts at byte i times the record size.
 */
#include "files/compression_method.h"

#include "common/record_file.h"
#include "platform/shared_file.h"

namespace varn {

CompressionMethodRecordBytes encodeCompressionMethodRecord(const CompressionMethodRecord& r) {
    namespace f = compressfield;
    // Starts zeroed, so a byte that no field writes goes to the file as 0.
    CompressionMethodRecordBytes b{};
    putText(b, f::extension, r.extension);
    putText(b, f::listCommand, r.listCommand);
    putText(b, f::compressCommand, r.compressCommand);
    putText(b, f::extractCommand, r.extractCommand);
    putText(b, f::testCommand, r.testCommand);
    putText(b, f::errorText, r.errorText);
    return b;
}

CompressionMethodRecord decodeCompressionMethodRecord(std::span<const std::uint8_t, kCompressionMethodRecordSize> in) {
    namespace f = compressfield;
    CompressionMethodRecord r;
    r.extension = getText(in, f::extension);
    r.listCommand = getText(in, f::listCommand);
    r.compressCommand = getText(in, f::compressCommand);
    r.extractCommand = getText(in, f::extractCommand);
    r.testCommand = getText(in, f::testCommand);
    r.errorText = getText(in, f::errorText);
    return r;
}

std::vector<CompressionMethodRecord> readCompressionMethodFile(const std::string& path) {
    std::vector<CompressionMethodRecord> out;
    auto file = SharedFile::open(path, Access::Read, Sharing::DenyNone, false);
    if (!file) return out;
    const std::int64_t size = file->size();
    // Also catches a negative size, which the cast below would turn into a huge count.
    if (size < static_cast<std::int64_t>(kCompressionMethodRecordSize)) return out;
    // The division drops a partial record at the end: 500 bytes give 2 records, 448 bytes, and the
    // last 52 are not read.
    const std::size_t whole = static_cast<std::size_t>(size) / kCompressionMethodRecordSize;
    std::vector<std::uint8_t> bytes(whole * kCompressionMethodRecordSize);
    const long got = file->read(0, bytes);
    if (got < 0) return out;
    // Counted again from what was really read, since the file may have shrunk after its size was
    // taken.
    const std::size_t records = static_cast<std::size_t>(got) / kCompressionMethodRecordSize;
    out.reserve(records);
    for (std::size_t i = 0; i < records; ++i)
        out.push_back(decodeCompressionMethodRecord(std::span<const std::uint8_t, kCompressionMethodRecordSize>(
            bytes.data() + i * kCompressionMethodRecordSize, kCompressionMethodRecordSize)));
    return out;
}

bool writeCompressionMethodFile(const std::string& path, std::span<const CompressionMethodRecord> records) {
    return writeRecordFile(path, records, encodeCompressionMethodRecord);
}

}  // namespace varn
