// The compression methods file: CompressionMethodRecords of 224 bytes in the
// order the SysOp wrote them, no header. A record names the extension of one
// archive type and the command templates that list, build, unpack and test
// such archives; `errorText` found in a line of the test output marks the
// archive as damaged. The first record is the default method.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/codec.h"

namespace varn {

constexpr std::size_t kCompressionMethodRecordSize = 224;

namespace compressfield {
constexpr FieldSpec extension{0, 4};
constexpr FieldSpec listCommand{4, 51};
constexpr FieldSpec compressCommand{55, 51};
constexpr FieldSpec extractCommand{106, 51};
constexpr FieldSpec testCommand{157, 51};
constexpr FieldSpec errorText{208, 16};
}  // namespace compressfield

static_assert(checkLayout(kCompressionMethodRecordSize,
                          {compressfield::extension, compressfield::listCommand, compressfield::compressCommand,
                           compressfield::extractCommand, compressfield::testCommand, compressfield::errorText}));

// The placeholders of the templates.
constexpr const char* kPlaceholderFile = "$FILE$";  // the archive
constexpr const char* kPlaceholderOut = "$OUT$";    // the file that receives the output (list, test)
constexpr const char* kPlaceholderList = "$LIST$";  // the files to put in or take out
constexpr const char* kPlaceholderDir = "$DIR$";    // the directory files are extracted into

struct CompressionMethodRecord {
    std::string extension;        // without the dot, at most 3 characters, upper case
    std::string listCommand;      // $FILE$, $OUT$
    std::string compressCommand;  // $FILE$, $LIST$
    std::string extractCommand;   // $FILE$, $LIST$, $DIR$
    std::string testCommand;      // $FILE$, $OUT$
    std::string errorText;

    bool operator==(const CompressionMethodRecord&) const = default;
};

using CompressionMethodRecordBytes = std::array<std::uint8_t, kCompressionMethodRecordSize>;

CompressionMethodRecordBytes encodeCompressionMethodRecord(const CompressionMethodRecord& r);
CompressionMethodRecord decodeCompressionMethodRecord(std::span<const std::uint8_t, kCompressionMethodRecordSize> in);

// Every whole record of the file at the Linux path, in file order; bytes
// after the last whole record are not a record. Empty when the file is
// missing or cannot be read (no methods).
std::vector<CompressionMethodRecord> readCompressionMethodFile(const std::string& path);
// Writes the records as the whole file (replacing it). False on any failure.
[[nodiscard]]
bool writeCompressionMethodFile(const std::string& path, std::span<const CompressionMethodRecord> records);

}  // namespace varn
