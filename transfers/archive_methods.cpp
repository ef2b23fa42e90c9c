/*
 * Runs external archivers for the rest of the system. Method records come from the configured
 * compression file, which is read again at each lookup, and a record's command template becomes a
 * shell line in which each substituted value is quoted. That line goes through runArchiveCommand,
 * and the test, pack and unpack routines ignore its exit code: they judge the outcome by the files
 * left on disk. Leftover output or an old archive is therefore removed before the command runs.
 */
#include "transfers/archive_methods.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/config.h"
#include "doors/external_program.h"
#include "line/input.h"
#include "line/output.h"
#include "logon/logon_context.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "platform/run_program.h"
#include "transfers/upload_names.h"
#include "messages/work_directories.h"

namespace fs = std::filesystem;

namespace varn {

namespace {

std::string upperText(std::string_view text) {
    std::string out;
    for (char c : text) out += asciiUpper(c);
    return out;
}

// The longest line of test output looked at; the rest of a longer line is
// read as the next line.
constexpr std::size_t kTestLineLength = 500;

}  // namespace

void substitutePlaceholder(std::string& line, std::string_view placeholder, std::string_view value) {
    // An empty placeholder would be found at position 0 and put the value in front of the line.
    if (placeholder.empty()) return;
    const std::size_t at = line.find(placeholder);
    if (at == std::string::npos) return;
    line.replace(at, placeholder.size(), value);
}

// Each placeholder is located in the unchanged template, then the line is assembled from left to
// right. With "arc $FILE$ $LIST$" the pieces lie at 4 and 11, each 6 long: "arc " is copied, the
// file goes in, the blank at 10 is copied, and the list follows. A placeholder the template lacks
// is passed over.
std::string commandFromTemplate(std::string_view templ, const std::vector<TemplateValue>& values) {
    // Substitution goes placeholder by placeholder on the text still to be
    // scanned, so a quoted value that happens to contain a later
    // placeholder's name is never replaced again.
    struct Piece {
        std::size_t at;
        std::size_t length;
        std::string text;
    };
    std::vector<Piece> pieces;
    const std::string original(templ);
    for (const TemplateValue& v : values) {
        if (v.placeholder.empty()) continue;
        const std::size_t at = original.find(v.placeholder);
        if (at == std::string::npos) continue;
        const bool overlaps = std::any_of(pieces.begin(), pieces.end(), [&](const Piece& p) {
            // Both ranges are half open, so placeholders that touch are both kept. When two claim
            // the same characters, the earlier entry in values wins; a placeholder listed twice is
            // thus filled once.
            return at < p.at + p.length && p.at < at + v.placeholder.size();
        });
        if (overlaps) continue;
        std::string quoted;
        for (const std::string& value : v.values) {
            if (!quoted.empty()) quoted += ' ';
            quoted += shellQuote(value);
        }
        pieces.push_back({at, v.placeholder.size(), std::move(quoted)});
    }
    // Pieces were gathered in the order of values, but the copying below needs them in template
    // order, or p.at - from would wrap around.
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.at < b.at; });
    std::string line;
    std::size_t from = 0;
    for (const Piece& p : pieces) {
        line += original.substr(from, p.at - from);
        line += p.text;
        from = p.at + p.length;
    }
    line += original.substr(from);
    return line;
}

std::vector<CompressionMethodRecord> compressionMethods(const LogonContext& s) {
    const PathResult p = resolveDosPath(s.cfg.compressionFile);
    // An unset or unresolvable path gives an empty list, which callers take as having no methods.
    if (!p.ok() || s.cfg.compressionFile.empty()) return {};
    return readCompressionMethodFile(p.path);
}

std::optional<CompressionMethodRecord> findCompressionMethod(const LogonContext& s, std::string_view extension) {
    const std::string wanted = upperText(extension);
    if (wanted.empty()) return std::nullopt;
    // If two records share an extension, the first in the file wins.
    for (const CompressionMethodRecord& m : compressionMethods(s))
        if (upperText(m.extension) == wanted) return m;
    return std::nullopt;
}

std::optional<CompressionMethodRecord> methodOfPath(const LogonContext& s, const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    // The search covers the file name only, so a dot in a directory name does not count.
    // "A.TAR.GZ" gives "GZ"; a name ending in a dot gives an empty extension, which matches no
    // method.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    return findCompressionMethod(s, name.substr(dot + 1));
}

bool showCompressionMethods(LogonContext& s) {
    const std::vector<CompressionMethodRecord> methods = compressionMethods(s);
    setColourRed(s);
    if (methods.empty()) {
        printPlain(s, 1, "No Compression Methods are Available.");
        return false;
    }
    printPlain(s, 0, "Compression Methods Supported: ");
    setColourCyan(s);
    std::string names;
    for (const CompressionMethodRecord& m : methods) names += m.extension + " ";
    printPlain(s, 2, names);
    return true;
}

std::optional<CompressionMethodRecord> askCompressionMethod(LogonContext& s, std::string_view prompt) {
    const std::vector<CompressionMethodRecord> methods = compressionMethods(s);
    if (!showCompressionMethods(s)) return std::nullopt;
    for (;;) {
        setColourGreen(s);
        promptInput(s, {.text = prompt, .maxLength = 3, .fieldWidth = 3, .defaultAnswer = methods.front().extension});
        // The answer is looked up in the file again, and one that names no method brings the
        // prompt back.
        if (auto m = findCompressionMethod(s, s.input.inputAnswer)) return m;
    }
}

std::string scratchOutputPath(const LogonContext& s) {
    return (fs::path(s.call.startDirectory.empty() ? "." : s.call.startDirectory) / "SCRATCH.FIL").string();
}

std::string scratchDirectory(LogonContext& s) {
    if (s.cfg.scratchDir.empty()) return {};
    const PathResult p = resolveDosPath(s.cfg.scratchDir);
    if (!p.ok()) return {};
    std::error_code ec;
    fs::create_directories(p.path, ec);
    // The error of create_directories is not looked at, since this check decides: the path must be
    // a directory and mayEmpty must agree to it.
    return fs::is_directory(p.path, ec) && mayEmpty(s, p.path) ? p.path : std::string();
}

int runArchiveCommand(LogonContext& s, const std::string& line) {
    return runExternalProgram(s, line, /*usesPort=*/false, /*needsDropFile=*/false);
}

bool testArchive(LogonContext& s, const std::string& path) {
    const std::optional<CompressionMethodRecord> m = methodOfPath(s, path);
    if (!m || m->testCommand.empty()) return false;
    const std::string out = scratchOutputPath(s);
    std::error_code ec;
    // Output left by an earlier test could otherwise be read as the result of this one.
    fs::remove(out, ec);
    runArchiveCommand(s, commandFromTemplate(m->testCommand, {{kPlaceholderFile, path}, {kPlaceholderOut, out}}));
    if (m->errorText.empty()) return false;
    std::ifstream in(out, std::ios::binary);
    std::string line;
    bool damaged = false;
    // Lines are read in pieces of at most 500 characters, so a huge output
    // never needs more memory than that; a piece boundary may cut the text,
    // so the tail of the previous piece is kept before the next.
    std::string carry;
    char c = 0;
    while (!damaged && in.get(c)) {
        if (c == '\n' || line.size() >= kTestLineLength) {
            if ((carry + line).find(m->errorText) != std::string::npos) damaged = true;
            // Keeps as many characters as errorText has. If a 500-character piece ends in "CRC e"
            // and errorText is "CRC error", the last 9 characters are kept and "rror" in the next
            // piece completes the match. After a real line end nothing is kept, so a match never
            // spans two lines.
            carry = c == '\n' ? std::string() : line.substr(line.size() - std::min(line.size(), m->errorText.size()));
            line.clear();
            // The character that found the piece full has not been stored yet, so it begins the
            // next one.
            if (c != '\n') line += c;
            continue;
        }
        line += c;
    }
    // The last line may end without a newline, and the loop has not searched it.
    if (!damaged && (carry + line).find(m->errorText) != std::string::npos) damaged = true;
    in.close();
    fs::remove(out, ec);
    return damaged;
}

bool compressFiles(LogonContext& s, const CompressionMethodRecord& m, const std::string& archive,
                   const std::vector<std::string>& files) {
    if (m.compressCommand.empty() || files.empty()) return false;
    std::error_code ec;
    // With the old file gone, an archive found afterwards comes from this run, and the archiver
    // cannot add to earlier contents.
    fs::remove(archive, ec);
    runArchiveCommand(s, commandFromTemplate(m.compressCommand, {{kPlaceholderFile, archive}, {kPlaceholderList, files}}));
    // symlink_status does not follow links, so a link under the archive's name does not count as
    // success.
    return fs::is_regular_file(fs::symlink_status(archive, ec));
}

std::vector<std::string> filesInDirectory(const std::string& linuxDir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(linuxDir, ec))
        if (e.is_regular_file(ec) && !e.is_symlink(ec)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The sweep after the command covers the whole directory, including whatever was there before:
// unsuitable entries are deleted and the other names returned. Callers must pass a directory whose
// contents may be lost.
std::vector<std::string> extractArchive(LogonContext& s, const CompressionMethodRecord& m, const std::string& archive,
                                        const std::string& directory, std::string_view member) {
    std::vector<std::string> names;
    if (m.extractCommand.empty() || directory.empty()) return names;
    std::string dir = directory;
    // Archivers that take the target as a base path want the separator.
    if (dir.back() != '/') dir += '/';
    runArchiveCommand(s, commandFromTemplate(m.extractCommand, {{kPlaceholderFile, archive},
                                                                {kPlaceholderList, std::string(member)},
                                                                {kPlaceholderDir, dir}}));
    std::error_code ec;
    std::vector<fs::path> entries;
    // The entries are collected first because deleting during the iteration could disturb it.
    for (const auto& e : fs::directory_iterator(directory, ec)) entries.push_back(e.path());
    for (const fs::path& p : entries) {
        const std::string name = p.filename().string();
        // The name is checked in upper case but returned as it is on disk. A link is judged as a
        // link, and remove_all deletes the link, not its target.
        const bool plain = fs::is_regular_file(fs::symlink_status(p, ec)) && isValidMemberName(upperText(name));
        if (!plain) {
            fs::remove_all(p, ec);
            continue;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool isValidMemberName(std::string_view name) { return isValidUploadName(name); }

}  // namespace varn
