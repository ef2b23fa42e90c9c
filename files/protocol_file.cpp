/*
 * Turns the protocol file into records, looks one up by letter, writes the file back and builds
 * the menu text. Both readers go through one scan that opens the configured file afresh on each
 * call and hands over decoded records until the visitor returns true, so nothing is cached between
 * calls. Encoding and decoding share the field offsets in protofield, and the two must change
 * together or written files will no longer read back the same.
 */
#include "files/protocol_file.h"

#include <functional>
#include <memory>

#include "console/console_context.h"
#include "common/record_file.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"

namespace varn {

namespace {

constexpr std::size_t kRecordsPerRead = 64;

// Calls visit with each whole record in file order until it returns true.
void scanProtocols(ConsoleContext& s, const std::function<bool(const ProtocolRecord&)>& visit) {
    PathResult p = resolveDosPath(s.cfg.protocolFile);
    // A path that does not resolve, or is empty, ends the scan without a visit, so the callers get
    // the same empty result as for a missing file.
    if (!p.ok() || p.path.empty()) return;
    auto file = SharedFile::open(p.path, Access::Read, Sharing::DenyNone, false);
    if (!file) return;
    scanRecordFile<kProtocolRecordSize>(*file, kRecordsPerRead, decodeProtocolRecord, visit);
}

// Both forms are four characters wide, so the letters line up, and both already end in the opening
// parenthesis.
std::string arrowFor(bool isDefault) { return isDefault ? "-> (" : "   ("; }

}  // namespace

ProtocolRecordBytes encodeProtocolRecord(const ProtocolRecord& r) {
    namespace f = protofield;
    ProtocolRecordBytes b{};
    putU8(b, f::letter.offset, static_cast<std::uint8_t>(r.letter));
    putU8(b, f::kind.offset, static_cast<std::uint8_t>(r.kind));
    putText(b, f::uploadCommand, r.uploadCommand);
    putText(b, f::downloadCommand, r.downloadCommand);
    putText(b, f::name, r.name);
    putI16(b, f::useListFile.offset, r.useListFile);
    putI16(b, f::useDszLog.offset, r.useDszLog);
    return b;
}

ProtocolRecord decodeProtocolRecord(std::span<const std::uint8_t, kProtocolRecordSize> in) {
    namespace f = protofield;
    ProtocolRecord r;
    r.letter = static_cast<char>(getU8(in, f::letter.offset));
    r.kind = static_cast<char>(getU8(in, f::kind.offset));
    r.uploadCommand = getText(in, f::uploadCommand);
    r.downloadCommand = getText(in, f::downloadCommand);
    r.name = getText(in, f::name);
    r.useListFile = getI16(in, f::useListFile.offset);
    r.useDszLog = getI16(in, f::useDszLog.offset);
    return r;
}

std::vector<ProtocolRecord> readProtocolFile(ConsoleContext& s) {
    std::vector<ProtocolRecord> out;
    scanProtocols(s, [&](const ProtocolRecord& r) {
        out.push_back(r);
        // False keeps the scan going to the last record.
        return false;
    });
    return out;
}

std::optional<ProtocolRecord> findProtocol(ConsoleContext& s, char letter) {
    std::optional<ProtocolRecord> found;
    scanProtocols(s, [&](const ProtocolRecord& r) {
        // No case folding: 'z' does not find a record stored as 'Z'.
        if (r.letter != letter) return false;
        found = r;
        return true;
    });
    return found;
}

bool writeProtocolFile(const std::string& path, std::span<const ProtocolRecord> records) {
    return writeRecordFile(path, records, encodeProtocolRecord);
}

std::vector<std::string> protocolMenuLines(const std::vector<ProtocolRecord>& protocols, char defaultProtocol,
                                           ProtocolMenu menu) {
    std::vector<std::string> lines;
    lines.reserve(protocols.size() + 2);
    for (const ProtocolRecord& p : protocols) {
        std::string line = arrowFor(p.letter == defaultProtocol);
        line += p.letter;
        line += ") ";
        line += p.name;
        lines.push_back(std::move(line));
    }
    // With default 'Z' and one record Z named Zmodem, the lines are "-> (Z) Zmodem" and "   (N) No
    // Default". A default that is neither N nor a listed letter leaves every line without an
    // arrow.
    lines.push_back(arrowFor(defaultProtocol == kNoProtocol) +
                    (menu == ProtocolMenu::Transfer ? "N) None (Abort)" : "N) No Default"));
    lines.emplace_back();
    return lines;
}

}  // namespace varn
