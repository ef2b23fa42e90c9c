// Display files: variant choice, reading as DOS wrote them, paging with the
// More prompt and its (R)edisplay, the caller's Ctrl-X and (N)o.
#include "displays/display_file.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "displays/display_context.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"
#include "line/output.h"
#include "platform/control_chars.h"

namespace varn {

namespace {

constexpr std::size_t kStreamBufferSize = 10000;
constexpr std::size_t kPieceLimit = 255;  // a 256-byte line buffer with its NUL

// A display file read in text mode, as DOS reads it: CR LF comes as LF (a
// lone CR stays), and a Ctrl-Z ends the file. Read in blocks of the stream
// buffer's size.
class DosTextReader {
public:
    explicit DosTextReader(SharedFile& file) : file_(file), buffer_(kStreamBufferSize) {}

    // The next piece: through the next LF, or at most kPieceLimit bytes.
    // False at the end of the file.
    bool next(std::string& piece) {
        piece.clear();
        while (piece.size() < kPieceLimit) {
            const int c = get();
            if (c < 0) break;
            piece += static_cast<char>(c);
            if (c == '\n') break;
        }
        return !piece.empty();
    }

private:
    int get() {
        if (ended_) return -1;
        int c = raw();
        if (c == kCtrlZ) c = -1;
        if (c < 0) {
            ended_ = true;
            return -1;
        }
        if (c == '\r' && peek() == '\n') c = raw();
        return c;
    }

    int peek() {
        if (pos_ == length_ && !fill()) return -1;
        return buffer_[pos_];
    }

    int raw() {
        if (pos_ == length_ && !fill()) return -1;
        return buffer_[pos_++];
    }

    // A read error counts as the end of the file.
    bool fill() {
        if (exhausted_) return false;
        const long n = file_.read(offset_, buffer_);
        if (n <= 0) {
            exhausted_ = true;
            return false;
        }
        offset_ += n;
        pos_ = 0;
        length_ = static_cast<std::size_t>(n);
        return true;
    }

    SharedFile& file_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t offset_ = 0;
    std::size_t pos_ = 0;
    std::size_t length_ = 0;
    bool exhausted_ = false;  // nothing more to read
    bool ended_ = false;      // end of file or Ctrl-Z seen
};

struct Variant {
    std::string dosName;
    std::string path;
};

std::optional<Variant> chooseVariant(DisplayContext& s, std::string_view base) {
    if (base.empty()) return std::nullopt;  // no file configured
    const DisplayState& d = s.display;
    const bool graphics = d.terminalMode != TerminalMode::NonAnsi && !d.noGraphicsVariants;
    const bool security = !d.noSecurityVariants;
    const std::string b(base);
    const std::string level = std::to_string(s.user.record.securityLevel);
    std::vector<std::string> names;
    if (security && graphics) names.push_back(b + "G." + level);
    if (security) names.push_back(b + "." + level);
    if (graphics) names.push_back(b + "G");
    names.push_back(b);
    for (std::string& name : names) {
        PathResult r = resolveDosPath(name);
        if (r.ok() && fileExists(r.path)) return Variant{std::move(name), std::move(r.path)};
    }
    return std::nullopt;
}

// For a "B&W ANSI" caller: every SGR sequence (ESC '[' digits and ';' 'm')
// goes; cursor movements and the rest stay.
void stripColourSequences(std::string& text) {
    if (text.find(static_cast<char>(kEsc)) == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == static_cast<char>(kEsc) && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < text.size() && (isAsciiDigit(text[j]) || text[j] == ';')) ++j;
            if (j < text.size() && text[j] == 'm') {
                i = j + 1;
                continue;
            }
        }
        out += text[i++];
    }
    text = std::move(out);
}

// The More prompt offers (R)edisplay only while a file is being paged.
struct RedisplayOffer {
    explicit RedisplayOffer(DisplayState& d) : d(d) { d.redisplayOffered = true; }
    ~RedisplayOffer() { d.redisplayOffered = false; }
    DisplayState& d;
};

// The end of a display that got as far as showing the file.
DisplayResult finishDisplay(DisplayContext& s, DisplayResult result) {
    resetDisplayState(s);
    resetColour(s);
    return result;
}

}  // namespace

DisplayResult showDisplayFile(DisplayContext& s, std::string_view base) {
    DisplayState& d = s.display;
    for (;;) {
        d.linesSinceMore = 0;
        std::optional<Variant> variant = chooseVariant(s, base);
        if (!variant) {
            resetDisplayState(s);
            return DisplayResult::Stopped;
        }
        setColourWhite(s);
        s.displayFiles.lastDisplayFile = variant->dosName;
        std::unique_ptr<SharedFile> file = SharedFile::open(variant->path, Access::Read, Sharing::DenyNone, false);
        if (!file) {
            resetDisplayState(s);
            return DisplayResult::Complete;
        }

        DosTextReader reader(*file);
        std::string piece;
        bool redisplay = false;
        while (reader.next(piece)) {
            if (d.terminalMode == TerminalMode::BwAnsi) stripColourSequences(piece);
            if (!piece.empty() && piece.back() == '\n') {
                piece.pop_back();
                ++d.linesSinceMore;
                printLine(s, 1, piece);
            } else {
                printLine(s, 0, piece);  // a long line goes on with the next piece
            }
            if (checkAbortKeys(s) && d.breakAllowed) {
                file.reset();
                return finishDisplay(s, DisplayResult::Stopped);
            }
            if (d.nonStop) continue;
            bool stop = false;
            {
                RedisplayOffer offer(d);
                stop = morePrompt(s);
            }
            if (stop) {
                file.reset();
                return finishDisplay(s, DisplayResult::Stopped);
            }
            if (d.redisplayRequested) {
                d.redisplayRequested = false;
                redisplay = true;
                break;
            }
        }
        file.reset();
        if (!redisplay) return finishDisplay(s, DisplayResult::Complete);
        newLines(s, 1);  // and the same variant from its first line
    }
}

bool displayFileExists(DisplayContext& s, std::string_view base) { return chooseVariant(s, base).has_value(); }

void showHelpFile(DisplayContext& s, std::string_view commandName) {
    if (commandName != "OE") newLines(s, 1);
    bool nameable = !commandName.empty();
    for (char c : commandName) nameable = nameable && (isAsciiLetter(c) || isAsciiDigit(c));
    if (nameable) {
        showDisplayFile(s, s.cfg.helpFilePrefix + std::string(commandName));
    } else {
        resetDisplayState(s);  // as for a help file that does not exist
    }
    newLines(s, 1);
}

void resetDisplayState(DisplayContext& s) {
    DisplayState& d = s.display;
    d.nonStop = false;
    d.noSecurityVariants = false;
    d.noGraphicsVariants = false;
    s.guards.suspendTimeChecks = false;
    d.breakAllowed = true;
}

}  // namespace varn
