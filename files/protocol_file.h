// The transfer protocol file: ProtocolRecords of 109 bytes in menu order, no
// header. A record names the protocol's selection letter, its kind, the
// commands that receive and send files, and how the program is given the
// file names and reports its result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/codec.h"

namespace varn {

class ConsoleContext;

constexpr std::size_t kProtocolRecordSize = 109;

namespace protofield {
constexpr FieldSpec letter{0, 1};
constexpr FieldSpec kind{1, 1};
constexpr FieldSpec uploadCommand{2, 41};
constexpr FieldSpec downloadCommand{43, 41};
constexpr FieldSpec name{84, 21};
constexpr FieldSpec useListFile{105, 2};
constexpr FieldSpec useDszLog{107, 2};
}  // namespace protofield

static_assert(checkLayout(kProtocolRecordSize,
                          {protofield::letter, protofield::kind, protofield::uploadCommand,
                           protofield::downloadCommand, protofield::name, protofield::useListFile,
                           protofield::useDszLog}));

// The letter that means "no protocol" in menus and as a caller's default.
constexpr char kNoProtocol = 'N';

struct ProtocolRecord {
    char letter = 0;  // upper case
    char kind = 0;    // 'B'/'b' bidirectional, 'M'/'m' batch, else one file per run
    std::string uploadCommand;
    std::string downloadCommand;
    std::string name;
    std::int16_t useListFile = 0;  // file names go in FILENAME.LST
    std::int16_t useDszLog = 0;    // the program writes a DSZLOG result file

    bool bidirectional() const { return kind == 'B' || kind == 'b'; }
    bool batch() const { return kind == 'M' || kind == 'm'; }
    // Files one download run may take: 99 or 7 for a batch protocol (with or
    // without FILENAME.LST), else 1.
    int maximumFiles() const { return batch() ? (useListFile ? 99 : 7) : 1; }

    bool operator==(const ProtocolRecord&) const = default;
};

using ProtocolRecordBytes = std::array<std::uint8_t, kProtocolRecordSize>;

ProtocolRecordBytes encodeProtocolRecord(const ProtocolRecord& r);
ProtocolRecord decodeProtocolRecord(std::span<const std::uint8_t, kProtocolRecordSize> in);

// Every whole record of `protocolFile` in file order; empty when the file is
// missing or cannot be opened (an empty menu, every letter unavailable).
std::vector<ProtocolRecord> readProtocolFile(ConsoleContext& s);
// The first record whose letter is the given one (exact); none when there is
// none or the file is missing.
[[nodiscard]] std::optional<ProtocolRecord> findProtocol(ConsoleContext& s, char letter);

// Writes the records as the whole file at the Linux path (for the SysOp's tools).
[[nodiscard]] bool writeProtocolFile(const std::string& path, std::span<const ProtocolRecord> records);

enum class ProtocolMenu {
    Transfer,    // closing line "(N) None (Abort)"
    SetDefault,  // closing line "(N) No Default"
};

// The lines of the protocol menu, shown in cyan: one per record, "-> (" for
// the caller's default and "   (" otherwise, the letter, ") " and the name;
// then the closing line (with the arrow when the default is N) and an empty
// line.
std::vector<std::string> protocolMenuLines(const std::vector<ProtocolRecord>& protocols, char defaultProtocol,
                                           ProtocolMenu menu);

}  // namespace varn
