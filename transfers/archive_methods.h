// Running the compression methods: the template substitution (every value
// quoted for the shell), the list of methods, the archive test, and the
// routines that pack files into an archive and unpack an archive into a
// directory. Offline mail packs its packets and unpacks replies with these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/compression_method.h"

namespace varn {

class LogonContext;

// Replaces the first occurrence of placeholder in line by value; nothing
// happens when it is absent. The value goes in as it is: callers that build
// a command line use commandFromTemplate, which quotes.
void substitutePlaceholder(std::string& line, std::string_view placeholder, std::string_view value);

// One placeholder and the values it stands for: each value is quoted for
// the shell on its own and the quoted words are joined by blanks.
struct TemplateValue {
    std::string_view placeholder;
    std::vector<std::string> values;
    TemplateValue(std::string_view p, std::string v) : placeholder(p), values{std::move(v)} {}
    TemplateValue(std::string_view p, std::vector<std::string> v) : placeholder(p), values(std::move(v)) {}
};
// The command line of a template: the first occurrence of each placeholder,
// in the order given, replaced by its quoted values. No typed or stored
// value can add a word, a redirection or a second command.
std::string commandFromTemplate(std::string_view templ, const std::vector<TemplateValue>& values);

// The methods of the compression file (read each time), in file order.
std::vector<CompressionMethodRecord> compressionMethods(const LogonContext& s);
// The method whose extension equals the one given, ignoring case.
std::optional<CompressionMethodRecord> findCompressionMethod(const LogonContext& s, std::string_view extension);
// The method of a path's extension (none when it has none or it is unknown).
std::optional<CompressionMethodRecord> methodOfPath(const LogonContext& s, const std::string& path);

// "No Compression Methods are Available." or "Compression Methods
// Supported: " and the extensions; false when there are none.
bool showCompressionMethods(LogonContext& s);
// Asks prompt (3 characters, default the first method) until a method is
// named; none when there are no methods.
std::optional<CompressionMethodRecord> askCompressionMethod(LogonContext& s, std::string_view prompt);

// The file in the start directory that receives list and test output.
std::string scratchOutputPath(const LogonContext& s);
// The Linux path of the scratch directory (created); empty when unusable,
// or when it is or holds a directory of the system's data (a line in the
// callers log says so): nothing is written to nor emptied there.
std::string scratchDirectory(LogonContext& s);

// Runs a command line of a method through the external-program frame
// (the caller's line is not lent).
int runArchiveCommand(LogonContext& s, const std::string& line);

// Tests the archive at the Linux path with the method of its extension:
// true when it is damaged (a line of the test output holds errorText). An
// unknown extension or a method without a test counts as sound.
bool testArchive(LogonContext& s, const std::string& path);

// Packs the files (Linux paths) into archive with the method's compress
// command ($FILE$ = archive, $LIST$ = the files, each quoted). True when
// the archive exists afterwards.
bool compressFiles(LogonContext& s, const CompressionMethodRecord& m, const std::string& archive,
                   const std::vector<std::string>& files);
// Every regular file directly in the directory, sorted.
std::vector<std::string> filesInDirectory(const std::string& linuxDir);

// Unpacks the members matching member ("*.*" for all) of archive into
// directory with the method's extract command ($FILE$, $LIST$, $DIR$, each
// quoted). The templates use the archiver's no-path option; afterwards
// anything in the directory that is not a regular file with a plain 8.3
// name (a link, a subdirectory, a name a path left behind) is removed, so
// nothing of the archive reaches outside it. Returns the names extracted.
std::vector<std::string> extractArchive(LogonContext& s, const CompressionMethodRecord& m, const std::string& archive,
                                        const std::string& directory, std::string_view member = "*.*");

// True when a name typed for viewing or extracting a member may be used: a
// plain DOS 8.3 name (the rule of uploaded names).
[[nodiscard]] bool isValidMemberName(std::string_view name);

}  // namespace varn
