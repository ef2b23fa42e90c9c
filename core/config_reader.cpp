/*
 * Turns the 147 unnamed lines of VARN.DAT into a Config and writes a Config back out as such
 * lines. One table ties each line position to a value type, a setting name and a function that
 * yields a pointer to the member; both directions walk that table, so they share one order.
 * Reading loads the bytes, splits them into lines and fills a local Config, which replaces the
 * session's settings only when no line was lacking. A file that cannot be opened, read or filled
 * ends in fatalError. After a good read the same bytes are checked for doubtful values, which are
 * shown locally and logged in VARN.ERR without stopping the node.
 */
#include "core/config_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <variant>

#include "core/session.h"
#include "core/settings.h"
#include "line/output.h"
#include "platform/shared_file.h"
#include "common/call_services.h"
#include "common/leading_number.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "platform/control_chars.h"

namespace varn {

namespace {

// Sizes the slot table, ends the reading loop and appears in the message about a short file, so
// the three stay in step.
constexpr int kLineCount = 147;

// Where the value of one line goes.
using FieldRef = std::variant<std::int16_t*, std::int32_t*, float*, std::string*, std::array<char, 200>*>;

// The type must fit the pointer that field returns: storeLine and formatConfiguration pick the
// variant member by type, and std::get throws on a mismatch.
struct LineSlot {
    int number;
    ConfigLineType type;
    const char* name;
    // Yields a pointer into the Config it is given, so the result is good only while that object
    // lives.
    FieldRef (*field)(Config&);
};

// Each macro names the member once: its spelling becomes the setting's name,
// and the typed pointer refuses a member of the wrong width at compile time.
#define VARN_INT(n, m) {n, ConfigLineType::Int, #m, [](Config& c) -> FieldRef { std::int16_t* p = &c.m; return p; }}
#define VARN_LONG(n, m) {n, ConfigLineType::Long, #m, [](Config& c) -> FieldRef { std::int32_t* p = &c.m; return p; }}
#define VARN_REAL(n, m) {n, ConfigLineType::Real, #m, [](Config& c) -> FieldRef { float* p = &c.m; return p; }}
#define VARN_TEXT(n, m) {n, ConfigLineType::Text, #m, [](Config& c) -> FieldRef { std::string* p = &c.m; return p; }}
// The index becomes part of the name, as in "securityLevels[6]". It is checked by at() when the
// slot is used, so a wrong index throws and does not write past the end.
#define VARN_SEC(n, k) \
    {n, ConfigLineType::Int, "securityLevels[" #k "]", \
     [](Config& c) -> FieldRef { std::int16_t* p = &c.securityLevels.at(k); return p; }}
#define VARN_EVENT(n, k) \
    {n, ConfigLineType::Int, "eventUploadBlockMinutes[" #k "]", \
     [](Config& c) -> FieldRef { std::int16_t* p = &c.eventUploadBlockMinutes.at(k); return p; }}

const std::array<LineSlot, kLineCount> kSlots = {{
    VARN_INT(1, maxMessagesPerPacket),
    VARN_EVENT(2, 0),
    VARN_EVENT(3, 1),
    VARN_EVENT(4, 2),
    VARN_INT(5, securityEditOwnMessage),
    VARN_INT(6, biosVideo),
    VARN_INT(7, securityQuickFileEditor),
    VARN_TEXT(8, bbsListFile),
    VARN_INT(9, securityBbsList),
    VARN_INT(10, callersLogBrief),
    VARN_TEXT(11, callerNumberFile),
    VARN_INT(12, ringsToAnswer),
    VARN_TEXT(13, quickLogonPassword),
    VARN_INT(14, event2Enabled),
    VARN_INT(15, event3Enabled),
    VARN_TEXT(16, event2Time),
    VARN_TEXT(17, event3Time),
    VARN_INT(18, securityDropNode),
    VARN_INT(19, securityTimeBank),
    VARN_INT(20, timeBankMaxMinutes),
    VARN_INT(21, verifyMessageRecipient),
    VARN_INT(22, deleteUserLogonFile),
    VARN_TEXT(23, birthdayFile),
    VARN_SEC(24, 0),
    VARN_TEXT(25, sysopStartTime),
    VARN_TEXT(26, sysopEndTime),
    VARN_TEXT(27, holdDir),
    VARN_TEXT(28, scratchDir),
    VARN_TEXT(29, noNewUsersFile),
    VARN_TEXT(30, fileBaseName),
    VARN_TEXT(31, helpFilePrefix),
    VARN_TEXT(32, conferenceFile),
    VARN_TEXT(33, conferenceListFile),
    VARN_TEXT(34, callersLogBase),
    VARN_TEXT(35, nodeChatFile),
    VARN_TEXT(36, welcomeFile),
    VARN_TEXT(37, goodbyeFile),
    VARN_TEXT(38, limitsFile),
    VARN_TEXT(39, nodeInfoFile),
    VARN_TEXT(40, protocolFile),
    VARN_TEXT(41, userFileBase),
    VARN_TEXT(42, newUserRefusedFile),
    VARN_TEXT(43, uploadSecurityFile),
    VARN_TEXT(44, limitedNodeFile),
    VARN_TEXT(45, newUserInfoFile),
    VARN_TEXT(46, remoteDosCommand),
    VARN_TEXT(47, aliasesFile),
    VARN_TEXT(48, securityScreenDir),
    VARN_TEXT(49, event1Time),
    VARN_TEXT(50, bbsName),
    VARN_TEXT(51, sysopName),
    VARN_TEXT(52, modemInitString),
    VARN_TEXT(53, modemAnswerString),
    VARN_TEXT(54, modemExitString),
    VARN_TEXT(55, batchDir),
    {56, ConfigLineType::Raw, "newUserConferences",
     [](Config& c) -> FieldRef { std::array<char, 200>* p = &c.newUserConferences; return p; }},
    VARN_TEXT(57, newUserQuestionnaire),
    VARN_TEXT(58, newUserAnswers),
    VARN_TEXT(59, expiredFile),
    VARN_TEXT(60, compressionFile),
    VARN_TEXT(61, uploadBatchFile),
    {62, ConfigLineType::IntText, "nodeNumber", [](Config& c) -> FieldRef { std::int16_t* p = &c.nodeNumber; return p; }},
    {63, ConfigLineType::Port, "comPort", [](Config& c) -> FieldRef { std::int16_t* p = &c.comPort; return p; }},
    VARN_INT(64, newUsersAllowed),
    VARN_INT(65, securityOverwriteUpload),
    VARN_INT(66, hardwareFlowControl),
    VARN_INT(67, testUploads),
    VARN_INT(68, securityMultiSave),
    VARN_INT(69, securityReadKilled),
    VARN_INT(70, securityMessageSysop),
    VARN_INT(71, securityKillAny),
    VARN_INT(72, securityReadProtected),
    VARN_INT(73, securityEnterMessage),
    VARN_LONG(74, lockedBaudRate),
    VARN_TEXT(75, pageTuneFile),
    VARN_TEXT(76, privateUploadDirId),
    VARN_INT(77, logoffExitSecurity),
    VARN_INT(78, nodeCount),
    VARN_INT(79, limitedNodeSecurity),
    VARN_INT(80, securityChooseUploadDir),
    VARN_INT(81, runUploadBatch),
    VARN_INT(82, newUserSecurity),
    VARN_INT(83, welcomeSkippable),
    VARN_LONG(84, minimumBaudRate),
    VARN_INT(85, newUserSeconds),
    VARN_INT(86, securityReadPrivate),
    VARN_INT(87, nodeCheckInterval),
    VARN_INT(88, securitySysopMenu),
    VARN_REAL(89, uploadTimeCredit),
    VARN_INT(90, keyboardIdleLimit),
    VARN_INT(91, securityEditAnyDescription),
    VARN_INT(92, securityFileImport),
    VARN_INT(93, lockBaudRate),
    VARN_INT(94, allow7E1),
    VARN_INT(95, event1Enabled),
    VARN_INT(96, doorInProcess),
    VARN_INT(97, remoteDosWatchdog),
    VARN_INT(98, remoteDosInProcess),
    VARN_SEC(99, 1),
    VARN_SEC(100, 2),
    VARN_SEC(101, 3),
    VARN_SEC(102, 4),
    VARN_SEC(103, 6),
    VARN_SEC(104, 7),
    VARN_SEC(105, 8),
    VARN_SEC(106, 9),
    VARN_SEC(107, 10),
    VARN_SEC(108, 11),
    VARN_SEC(109, 12),
    VARN_SEC(110, 13),
    VARN_SEC(111, 14),
    VARN_SEC(112, 15),
    VARN_SEC(113, 16),
    VARN_SEC(114, 17),
    VARN_SEC(115, 18),
    VARN_SEC(116, 19),
    VARN_SEC(117, 20),
    VARN_SEC(118, 21),
    VARN_SEC(119, 22),
    VARN_SEC(120, 23),
    VARN_SEC(121, 25),
    VARN_SEC(122, 26),
    VARN_SEC(123, 27),
    VARN_SEC(124, 28),
    VARN_SEC(125, 29),
    VARN_SEC(126, 30),
    VARN_SEC(127, 31),
    VARN_SEC(128, 32),
    VARN_SEC(129, 33),
    VARN_SEC(130, 34),
    VARN_SEC(131, 35),
    VARN_SEC(132, 36),
    VARN_SEC(133, 37),
    VARN_SEC(134, 38),
    VARN_SEC(135, 39),
    VARN_INT(136, securityReturnReceipt),
    VARN_INT(137, securityForwardMessage),
    VARN_TEXT(138, uploadInfoFile),
    VARN_TEXT(139, qwkPacketName),
    VARN_TEXT(140, bbsLocation),
    VARN_TEXT(141, bbsPhone),
    VARN_TEXT(142, qwkMenuFile),
    VARN_SEC(143, 40),
    VARN_TEXT(144, attachDir),
    VARN_INT(145, allowOneWordNames),
    VARN_INT(146, ignoreModemInitFailure),
    VARN_SEC(147, 41),
}};

#undef VARN_INT
#undef VARN_LONG
#undef VARN_REAL
#undef VARN_TEXT
#undef VARN_SEC
#undef VARN_EVENT

std::int16_t leadingInt16(std::string_view text) {
    return static_cast<std::int16_t>(
        leadingInteger(text, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

// A decimal real number with optional sign, fraction and exponent; reading
// stops at the first other character; none gives 0. Values beyond the range
// of a float become the largest float of their sign.
float leadingReal(std::string_view text) {
    // Scanning starts after the sign because from_chars accepts no plus; the sign is put back at
    // the end.
    const auto [start, negative] = numberStart(text);
    std::size_t i = start;
    std::size_t digits = 0;
    // Needed only when from_chars reports a value out of range, since that one error covers both
    // too large and too small. The sign of this number tells them apart.
    int magnitude = 0;  // decimal position of the first significant digit (1 = units)
    bool significant = false;
    int intDigits = 0;
    for (; i < text.size() && isAsciiDigit(text[i]); ++i, ++digits) {
        // Leading zeros do not count towards the size: "0012" has two significant integer digits
        // and so magnitude 2.
        if (text[i] != '0' || significant) {
            significant = true;
            ++intDigits;
        }
    }
    magnitude = intDigits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        int leadingZeros = 0;
        for (; i < text.size() && isAsciiDigit(text[i]); ++i, ++digits) {
            if (!significant) {
                if (text[i] == '0') {
                    ++leadingZeros;
                } else {
                    significant = true;
                    // For "0.0025" two zeros precede the 2, which gives magnitude -2.
                    magnitude = -leadingZeros;
                }
            }
        }
    }
    // A lone sign or point has no digits and gives 0; a digit on either side of the point is
    // enough, so ".5" and "5." both pass.
    if (digits == 0) return 0.0f;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        // Without a digit after it the e is not an exponent: i stays in front of it, and "5e+" is
        // read as 5.
        if (j < text.size() && isAsciiDigit(text[j])) {
            const bool expNegative = text[j - 1] == '-';
            std::int64_t exponent = 0;
            for (; j < text.size() && isAsciiDigit(text[j]); ++j) {
                // The cap stops a long row of digits from overflowing: the exponent can reach
                // 999999 at most, far beyond what a float holds. Further digits are still skipped,
                // so that the whole number is handed to from_chars.
                if (exponent < 100000) exponent = exponent * 10 + (text[j] - '0');
            }
            magnitude = static_cast<int>(std::clamp<std::int64_t>(magnitude + (expNegative ? -exponent : exponent),
                                                                  -1000000, 1000000));
            i = j;
        }
    }
    float value = 0.0f;
    const char* first = text.data() + start;
    const char* last = text.data() + i;
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // For "1e99" the magnitude is 1 + 99 = 100, so the value becomes the largest float; for
        // "1e-99" it is 1 - 99 = -98, so the value becomes 0.
        value = magnitude > 0 ? FLT_MAX : 0.0f;
    } else if (ec != std::errc()) {
        value = 0.0f;
    }
    return negative ? -value : value;
}

std::string_view cut(std::string_view line, std::size_t width) { return line.substr(0, std::min(line.size(), width)); }

// A text setting ends at the first NUL, as a C string would.
std::string textOf(std::string_view line) {
    // The width is applied before the search for a NUL, so a NUL beyond the width plays no part.
    std::string_view t = cut(line, kConfigTextWidth);
    std::size_t nul = t.find('\0');
    if (nul != std::string_view::npos) t = t.substr(0, nul);
    return std::string(t);
}

// Splits the file into lines as a DOS text-mode read does: LF ends a line,
// a CR before it is dropped, the last line needs no line end, and Ctrl-Z at
// the very end of the file is not part of it.
class LineReader {
public:
    // Only a view is kept, so the bytes must outlive the reader and the lines it gives out.
    explicit LineReader(std::string_view data) : data_(data) {
        while (!data_.empty() && data_.back() == kCtrlZ) data_.remove_suffix(1);
    }
    // An empty line counts as a line and returns true; false means the data is used up.
    // "A\r\n\r\nB" gives "A", an empty line and "B", while a line end at the very end of the data
    // adds no further line.
    bool next(std::string_view& line) {
        if (pos_ >= data_.size()) return false;
        std::size_t end = data_.find('\n', pos_);
        std::size_t stop = end == std::string_view::npos ? data_.size() : end;
        line = data_.substr(pos_, stop - pos_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos_ = end == std::string_view::npos ? data_.size() : end + 1;
        return true;
    }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// Converts one line by the slot's type and writes it through the slot's pointer. Number lines
// without a number are no error here; IntText and Port also set a second member of the Config
// besides the one the slot points to.
void storeLine(Config& c, const LineSlot& slot, std::string_view line) {
    FieldRef field = slot.field(c);
    switch (slot.type) {
        case ConfigLineType::Int:
            *std::get<std::int16_t*>(field) = leadingInt16(cut(line, kConfigNumberWidth));
            break;
        case ConfigLineType::Long:
            *std::get<std::int32_t*>(field) =
                leadingInteger(cut(line, kConfigNumberWidth), std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max());
            break;
        case ConfigLineType::Real:
            *std::get<float*>(field) = leadingReal(cut(line, kConfigNumberWidth));
            break;
        case ConfigLineType::Text:
            *std::get<std::string*>(field) = textOf(line);
            break;
        case ConfigLineType::Raw: {
            // Positions after the end of the line are not set.
            auto& raw = *std::get<std::array<char, 200>*>(field);
            raw.fill('\0');
            // Two limits apply in turn: the width of a raw line, then the 200 bytes of the array,
            // so the copy cannot run past its end.
            std::string_view bytes = cut(cut(line, kConfigRawWidth), raw.size());
            std::copy(bytes.begin(), bytes.end(), raw.begin());
            break;
        }
        case ConfigLineType::IntText:
            // The text is kept beside the number because the name of the callers log is built from
            // it: "02" gives node number 2 but keeps its zero in the name.
            c.nodeNumberText = textOf(line);
            *std::get<std::int16_t*>(field) = leadingInt16(c.nodeNumberText);
            break;
        case ConfigLineType::Port: {
            std::string_view port = cut(line, kConfigPortWidth);
            // Only a capital X in the first column means no modem; comPort then keeps the value it
            // had. Otherwise "2" is stored as port 1.
            if (!port.empty() && port.front() == 'X') {
                c.noModem = true;
            } else {
                c.noModem = false;
                // COM1 is FOSSIL port 0; a lower-case x or no number gives -1.
                std::int32_t number = leadingInteger(port, -1000, 1000);
                *std::get<std::int16_t*>(field) = static_cast<std::int16_t>(number - 1);
            }
            break;
        }
    }
}

// For VARN.ERR: where the file is, whatever directory the node was started in.
std::string absolutePath(const std::string& path) {
    // The error_code form does not throw when the current directory cannot be found; the path as
    // given is then used. The normalising works on the text alone and does not look at the disk.
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

std::string formatInteger(std::int64_t v) { return std::to_string(v); }

std::string formatReal(float v) {
    char buf[64];
    // Without a precision to_chars writes the shortest text that reads back as the same float. It
    // may choose exponent form, which leadingReal understands. No NUL is written, hence the string
    // is built from the two pointers.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return "0";
    return std::string(buf, ptr);
}

// A text setting as one line: it cannot hold a line end or a NUL.
std::string lineText(std::string_view text) {
    // The length 2 is needed: without it the literal would end at its NUL and the search set would
    // be empty. When neither character is found, stop is npos and the min below brings it back to
    // the text's size.
    std::size_t stop = text.find_first_of(std::string_view("\0\n", 2));
    return std::string(cut(text.substr(0, std::min(stop, text.size())), kConfigTextWidth));
}

}  // namespace

// Line n is row n - 1. For 0 the subtraction wraps to a huge index, so 0 and 148 alike make at()
// throw std::out_of_range.
ConfigLine configLineSlot(int lineNumber) {
    const LineSlot& slot = kSlots.at(static_cast<std::size_t>(lineNumber - 1));
    return {slot.number, slot.type, slot.name};
}

ConfigReadResult parseConfiguration(std::string_view fileBytes, Config& out) {
    // Filling a local Config keeps out untouched when the lines run out halfway, and gives members
    // without a line their defaults instead of values left over in out.
    Config c;
    LineReader reader(fileBytes);
    for (const LineSlot& slot : kSlots) {
        std::string_view line;
        if (!reader.next(line)) return ConfigReadResult::MissingLines;
        storeLine(c, slot, line);
    }
    c.callersLogName = c.callersLogBase + c.nodeNumberText;
    out = std::move(c);
    return ConfigReadResult::Ok;
}

std::string formatConfiguration(const Config& cfg) {
    Config c = cfg;  // the slots hand out pointers into a Config they may write
    std::string out;
    for (const LineSlot& slot : kSlots) {
        FieldRef field = slot.field(c);
        switch (slot.type) {
            case ConfigLineType::Int:
                out += formatInteger(*std::get<std::int16_t*>(field));
                break;
            case ConfigLineType::Long:
                out += formatInteger(*std::get<std::int32_t*>(field));
                break;
            case ConfigLineType::Real:
                out += formatReal(*std::get<float*>(field));
                break;
            case ConfigLineType::Text:
                out += lineText(*std::get<std::string*>(field));
                break;
            case ConfigLineType::Raw: {
                const auto& raw = *std::get<std::array<char, 200>*>(field);
                std::size_t used = raw.size();
                while (used > 0 && raw[used - 1] == '\0') --used;
                // A line feed inside the value would split it into two lines and shift every later
                // setting by one, so a space takes its place. Trailing NULs were dropped above
                // because reading fills them in again.
                for (std::size_t i = 0; i < used; ++i) out += raw[i] == '\n' ? ' ' : raw[i];
                break;
            }
            case ConfigLineType::IntText:
                // The typed text goes first so that "02" is not rewritten as "2". The number
                // serves a Config that was filled without the text, and 0 with no text leaves the
                // line empty.
                if (!c.nodeNumberText.empty()) {
                    out += lineText(c.nodeNumberText);
                } else if (c.nodeNumber != 0) {
                    out += formatInteger(c.nodeNumber);
                }
                break;
            case ConfigLineType::Port:
                // Undoes the shift made on reading: port 0 is written as 1, and -1 as 0, which
                // reads back as -1.
                out += c.noModem ? std::string("X") : formatInteger(c.comPort + 1);
                break;
        }
        out += "\r\n";
    }
    return out;
}

void readConfiguration(Session& s) {
    PathResult path = resolveDosPath("VARN.DAT");
    std::FILE* f = path.ok() ? std::fopen(path.path.c_str(), "rb") : nullptr;
    if (f == nullptr) {
        // Saved at once, since later library calls may change errno. It is used only when the path
        // was resolved; otherwise the resolver's own error is reported.
        const int why = errno;
        s.ending.errorLogDetail = path.ok() ? absolutePath(path.path) + ": " + std::strerror(why) : path.error;
        // The code below reads through f, so it relies on fatalError not returning.
        fatalError(s, "VARN.DAT Missing");
    }

    // Reading stops after the 147th line end: what follows is ignored.
    std::string bytes;
    int lineEnds = 0;
    bool failed = false;
    char buf[4096];
    // Reads whole blocks, so bytes may run past the last line needed; the parser leaves that rest
    // alone.
    while (lineEnds < kLineCount) {
        std::size_t n = std::fread(buf, 1, sizeof buf, f);
        if (n == 0) {
            // A read of 0 bytes means either end of file or an error, and only ferror tells which.
            // It has to be asked before the file is closed.
            failed = std::ferror(f) != 0;
            break;
        }
        bytes.append(buf, n);
        lineEnds += static_cast<int>(std::count(buf, buf + n, '\n'));
    }
    std::fclose(f);
    if (failed) {  // a directory, an unreadable file
        s.ending.errorLogDetail = absolutePath(path.path) + ": cannot be read";
        fatalError(s, "VARN.DAT Missing");
    }
    if (parseConfiguration(bytes, s.cfg) != ConfigReadResult::Ok) {
        std::string_view data(bytes);
        while (!data.empty() && data.back() == kCtrlZ) data.remove_suffix(1);
        // Counts as LineReader does: trailing Ctrl-Z is gone, and a last line without a line feed
        // adds one. "a\r\nb" is 2 lines, an empty file 0.
        const auto lines = std::count(data.begin(), data.end(), '\n') + (!data.empty() && data.back() != '\n' ? 1 : 0);
        s.ending.errorLogDetail =
            absolutePath(path.path) + " has " + std::to_string(lines) + " lines; " + std::to_string(kLineCount) + " are needed";
        fatalError(s, "Wrong Version of VARN.DAT");
    }
    warnAboutSettings(s, bytes, absolutePath(path.path));
}

std::vector<std::string> settingWarnings(std::string_view bytes) {
    std::vector<std::string> out;
    for (const SettingProblem& p : checkConfigFile(bytes))
        out.push_back("VARN.DAT line " + std::to_string(p.line) + " (" + p.name + "): " + p.problem);
    return out;
}

void warnAboutSettings(Session& s, std::string_view bytes, const std::string& configPath) {
    const std::vector<std::string> warnings = settingWarnings(bytes);
    if (warnings.empty()) return;
    PathResult p = resolveDosPath("VARN.ERR");
    const std::string logPath = p.ok() ? p.path : std::string("VARN.ERR");
    // A warning already in VARN.ERR since VARN.DAT last changed is not
    // written again: the node starts once per call.
    std::string logged;
    std::error_code ec;
    namespace fs = std::filesystem;
    const auto configTime = fs::last_write_time(configPath, ec);
    // Kept before ec is used again for the log. When the time of VARN.DAT cannot be read it counts
    // as changed, so warnings are rather repeated than dropped.
    const bool configChanged = static_cast<bool>(ec);
    const auto logTime = fs::last_write_time(logPath, ec);
    // With no log, or one older than VARN.DAT, logged stays empty and each warning is written
    // anew.
    if (!ec && !configChanged && logTime >= configTime) {
        if (std::FILE* f = std::fopen(logPath.c_str(), "rb")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) logged.append(buf, n);
            std::fclose(f);
        }
    }
    std::string lines;
    for (const std::string& w : warnings) {
        showLocalText(s, "Warning: " + w + "\r\n");
        // The search text is the tail of the entry built below, from the bracket closing the time
        // to the line end, so a warning that is merely part of a longer one does not match. The
        // two formats must change together. The warning has already been shown by then, logged or
        // not.
        if (logged.find("): " + w + "\r\n") != std::string::npos) continue;
        lines += "Warning (" + s.clock.dateText() + ", " + s.clock.timeText() + "): " + w + "\r\n";
    }
    // Leaving here avoids creating or touching VARN.ERR when there is nothing new to add.
    if (lines.empty()) return;
    auto log = SharedFile::open(logPath, Access::ReadWrite, Sharing::DenyNone, /*create=*/true);
    // A warning that cannot be written is lost; the node starts all the same.
    if (log) (void)log->append(ConstBytes(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()));
}

}  // namespace varn
