/*
 * Edits a numbered array of message lines in place, with the caller keeping the count of lines in
 * use and passing it by reference to the operations that change it. Deleting and inserting check
 * their range first, then shift lines slot by slot and adjust the count last. Replaced, appended
 * and imported text is cut to the line width before it is stored. The importer filters a file byte
 * by byte with the same rule as filterTextLine and hands each finished line to appendEditorLine.
 */
#include "editors/line_editor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "common/call_services.h"
#include "console/console_context.h"
#include "platform/control_chars.h"

namespace varn {

namespace {

// The import buffer.
constexpr std::size_t kImportBufferSize = 25000;

// The result is a view into text, so the string behind it must live until the line has been
// stored.
std::string_view cut(std::string_view text) { return text.substr(0, std::min<std::size_t>(text.size(), kMessageLineWidth)); }

// Appends one filtered byte of outside text to a line being built.
void appendFiltered(std::string& out, char c, bool escapeAllowed) {
    // Plain char may be signed; without the cast, bytes 128 to 255 could compare as negative and
    // be dropped with the control bytes.
    const auto u = static_cast<unsigned char>(c);
    if (c == kTab) {
        out += ' ';
    } else if (c == kEsc) {
        if (escapeAllowed) out += c;
    } else if (u >= 32 && c != kDel) {
        out += c;
    }
}

// Closes the descriptor on every way out.
struct FileDescriptor {
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to another file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int fd;
};

}  // namespace

std::vector<std::string> editorText(const EditorLines& lines, int count) {
    std::vector<std::string> out;
    // A negative count becomes 0 here; cast to size_t unclamped, it would ask reserve for an
    // enormous size.
    const int n = std::clamp(count, 0, kMessageMaxLines);
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) out.emplace_back(cut(lines.text(i)));
    return out;
}

bool deleteEditorLines(EditorLines& lines, int& count, int first, int last) {
    if (first < 1 || first > last || last > count || count > kMessageMaxLines) return false;
    const int removed = last - first + 1;
    // Runs upward so that each line is read before it is overwritten. Deleting 2 to 3 of 5 copies
    // 4 to 2 and 5 to 3, then clears 4 and 5.
    for (int i = first; i + removed <= count; ++i) lines.set(i, lines.text(i + removed));
    for (int i = count - removed + 1; i <= count; ++i) lines.clear(i);
    count -= removed;
    return true;
}

bool insertEditorLine(EditorLines& lines, int& count, int before) {
    // With no lines in use every position fails this test, so the first line of a text has to come
    // from appendEditorLine.
    if (before < 1 || before > count || count >= kMessageMaxLines) return false;
    // Runs downward from the last line; upward, the line at before would be copied over all those
    // after it.
    for (int i = count; i >= before; --i) lines.set(i + 1, lines.text(i));
    lines.clear(before);
    ++count;
    return true;
}

bool replaceInLine(EditorLines& lines, int line, std::string_view search, std::string_view replacement) {
    if (search.empty() || line < 1 || line > kMessageMaxLines) return false;
    std::string text(lines.text(line));
    const std::size_t at = text.find(search);
    if (at == std::string::npos) return false;
    // A longer replacement pushes the rest of the line to the right, and what passes the width is
    // lost in the cut below.
    text.replace(at, search.size(), replacement);
    lines.set(line, cut(text));
    return true;
}

bool appendEditorLine(EditorLines& lines, int& count, std::string_view text) {
    if (count >= kMessageMaxLines) return false;
    count = std::max(count, 0) + 1;
    lines.set(count, cut(text));
    return true;
}

std::string filterTextLine(std::string_view raw, bool escapeAllowed) {
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) appendFiltered(out, c, escapeAllowed);
    return out;
}

ImportResult importTextFile(ConsoleContext& s, EditorLines& lines, int& count, const std::string& linuxPath,
                            bool escapeAllowed) {
    // Opened without waiting (a pipe would block an ordinary open) and
    // checked on the open file, so what is checked is what is read.
    FileDescriptor file(::open(linuxPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.fd < 0) return ImportResult::Missing;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return ImportResult::Missing;

    std::vector<char> buffer;
    try {
        buffer.resize(kImportBufferSize);
    } catch (const std::bad_alloc&) {
        fatalError(s, "Cannot Allocate Message Import Buffer");
    }

    // Lives outside the read loop, so a line that straddles two buffers is put together whole.
    std::string line;
    bool ended = false;
    while (!ended && count < kMessageMaxLines) {
        const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && count < kMessageMaxLines; ++i) {
            const char c = buffer[static_cast<std::size_t>(i)];
            if (c == kCtrlZ) {
                ended = true;
                break;
            }
            if (c == kLf) {
                // An empty line is appended too, which keeps the blank lines between paragraphs.
                appendEditorLine(lines, count, line);
                line.clear();
                continue;
            }
            if (c == kCr) continue;
            // Holds one byte or none. Dropped bytes leave before the width test, so a control byte
            // after the 72nd character does not start a new line.
            std::string kept;
            appendFiltered(kept, c, escapeAllowed);
            if (kept.empty()) continue;
            // A long line goes on in the next one: nothing of it is lost.
            if (line.size() >= kMessageLineWidth) {
                // The wrap waits for a 73rd character: 72 characters and an LF make one line with
                // no blank line after it, while 73 make a line of 72 and a line of 1.
                appendEditorLine(lines, count, line);
                line.clear();
                if (count >= kMessageMaxLines) break;
            }
            line += kept;
        }
    }
    // Takes in a last line that ends without an LF; after a closing LF the line is empty and
    // nothing is added.
    if (!line.empty()) appendEditorLine(lines, count, line);
    return ImportResult::Imported;
}

}  // namespace varn
