/*
 * Describes, checks and edits the node's configuration file, in which a setting is known only by
 * its line number. The table gives each line's kind, unit and help text, while its name and type
 * come from the reader's slots through configLineSlot. checkConfigFile splits the bytes into
 * lines, runs valueProblem on each and, where that finds nothing, pathProblem; an empty string
 * means no problem. replaceConfigLine uses the same split and joins the pieces again, so the other
 * lines keep their bytes. The disk is only looked at, not written, and the constant table is the
 * only shared state.
 */
#include "core/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "common/conference_set.h"
#include "common/names.h"
#include "core/config_reader.h"
#include "platform/dos_path.h"

namespace varn {

namespace {

namespace fs = std::filesystem;

// The DOS end-of-file mark. splitConfigFile takes a run of them off the end of the file, so that
// they do not count as a line or as part of the last value.
constexpr char kCtrlZ = 0x1A;
// Largest signed 16-bit value, the upper bound for Number and Security. settingRule spells the
// same bound out in its texts, so change both together.
constexpr int kMaxNumber = 32767;

// Entry i must describe line i + 1: findSetting indexes with line - 1, and checkConfigFile stops
// at the first missing line, which is right only while the lines rise in order. The count 147 is
// also written in settings(), findSetting and checkConfigFile, so an added line must be changed
// there too.
const std::array<Setting, 147> kSettings = {{
    {1, SettingKind::Number, "messages",
     "Most messages that one offline packet may hold (\"SysOp-Defined Maximum Number of Messages per Packet Exceeded\")."},
    {2, SettingKind::Number, "minutes",
     "Minutes before event 1 during which uploads are refused (\"Sorry, Uploads are Currently Restricted due to Upcoming Event.\")."},
    {3, SettingKind::Number, "minutes",
     "Minutes before event 2 during which uploads are refused."},
    {4, SettingKind::Number, "minutes",
     "Minutes before event 3 during which uploads are refused."},
    {5, SettingKind::Security, "",
     "Security to edit a message written by oneself while reading."},
    {6, SettingKind::Switch, "",
     "1 = the local screen is written through the video BIOS instead of directly into screen memory."},
    {7, SettingKind::Security, "",
     "Security for command 6 (quick file editor)."},
    {8, SettingKind::File, "",
     "BBS listing data file."},
    {9, SettingKind::Security, "",
     "Security for command BB (BBS listing)."},
    {10, SettingKind::Switch, "",
     "1 = detail lines are left out of the callers log, except those beginning with \"Event\"."},
    {11, SettingKind::File, "",
     "Caller number file (total number of calls)."},
    {12, SettingKind::Number, "rings",
     "Number of RING messages from the modem before it is told to answer."},
    {13, SettingKind::Text, "",
     "Password of the quick logon ('=' after the terminal type at logon); empty = no quick logon."},
    {14, SettingKind::Switch, "",
     "1 = event 2 is active."},
    {15, SettingKind::Switch, "",
     "1 = event 3 is active."},
    {16, SettingKind::Time, "",
     "Time of event 2, HH:MM."},
    {17, SettingKind::Time, "",
     "Time of event 3, HH:MM."},
    {18, SettingKind::Security, "",
     "Security for command 11 (drop or lock out another node)."},
    {19, SettingKind::Security, "",
     "Security for command TI (time bank)."},
    {20, SettingKind::Number, "minutes",
     "Most minutes a caller may keep in the time bank."},
    {21, SettingKind::Switch, "",
     "1 = in a conference without echo, the addressee of a new message must be a known user (\" Not a User: (R)eenter, (G)o ahead, (A)bort\")."},
    {22, SettingKind::Switch, "",
     "1 = a user-specific logon file is deleted after it was shown, and the user record's field is cleared."},
    {23, SettingKind::DisplayFile, "",
     "Display file shown at logon on the caller's birthday."},
    {24, SettingKind::Security, "",
     "Security for command 10 (search a callers log)."},
    {25, SettingKind::Time, "",
     "Start of the SysOp's paging hours, HH:MM ($SYSOPSTART$)."},
    {26, SettingKind::Time, "",
     "End of the SysOp's paging hours, HH:MM ($SYSOPEND$)."},
    {27, SettingKind::Directory, "",
     "Hold directory for uploads that duplicate an existing file."},
    {28, SettingKind::Directory, "",
     "Scratch directory: offline packets are built and unpacked here, capture files and compressed-file views are made here; it is emptied by the features that use it."},
    {29, SettingKind::DisplayFile, "",
     "Display file shown to an unknown caller when newUsersAllowed is 0."},
    {30, SettingKind::BaseName, "",
     "Path and base name of the file base (data file and index files)."},
    {31, SettingKind::BaseName, "",
     "Prefix of the command help display files: the file shown is this value followed directly by the command word."},
    {32, SettingKind::RequiredFile, "",
     "Conference data file."},
    {33, SettingKind::DisplayFile, "",
     "Display file shown before the join prompt."},
    {34, SettingKind::BaseName, "",
     "Path and base name of the callers logs; node n's log is this value followed by n."},
    {35, SettingKind::File, "",
     "Node chat file."},
    {36, SettingKind::DisplayFile, "",
     "Welcome display file: shown at logon, by the I command, and put into offline packets."},
    {37, SettingKind::DisplayFile, "",
     "Display file shown when a call ends, and put into offline packets."},
    {38, SettingKind::RequiredFile, "",
     "Limits file (time and ratios per security level)."},
    {39, SettingKind::File, "",
     "Node information file."},
    {40, SettingKind::RequiredFile, "",
     "Transfer protocol data file."},
    {41, SettingKind::BaseName, "",
     "Path and base name of the user file: this value followed by \".DAT\" holds the records; this value, a dot and a first letter name the name index files."},
    {42, SettingKind::DisplayFile, "",
     "Display file shown when an unknown caller declines to register."},
    {43, SettingKind::File, "",
     "Upload security file (security needed per file name pattern)."},
    {44, SettingKind::DisplayFile, "",
     "Display file shown before a caller is refused by limitedNodeSecurity."},
    {45, SettingKind::DisplayFile, "",
     "Display file shown to an unknown caller before \"Would you like to register\"."},
    {46, SettingKind::Command, "",
     "The line written into RUNDOOR.BAT for remote DOS."},
    {47, SettingKind::File, "",
     "Aliases file: names an unknown caller may not register."},
    {48, SettingKind::Directory, "",
     "Directory of the per-security-level logon screens (file name = the level in decimal)."},
    {49, SettingKind::Time, "",
     "Time of event 1, HH:MM."},
    {50, SettingKind::Text, "",
     "Name of the system ($BBSNAME$; banner; offline packets)."},
    {51, SettingKind::Text, "",
     "Name of the SysOp ($SYSOPNAME$; messages to the SysOp)."},
    {52, SettingKind::Text, "",
     "Modem initialisation string."},
    {53, SettingKind::Text, "",
     "String sent to the modem (followed by CR) to answer a call."},
    {54, SettingKind::Text, "",
     "String sent to the modem (followed by CR) when the program stops waiting or a call ends."},
    {55, SettingKind::Directory, "",
     "Batch directory: uploads arrive here, and local transfers copy files here."},
    {56, SettingKind::ConferenceMap, "",
     "Conference map of a new user: character n (0-199) of the line is X for each conference the new user is registered in; also used as the new user's scan set and expired set."},
    {57, SettingKind::File, "",
     "Questionnaire script run for new users when the file exists."},
    {58, SettingKind::File, "",
     "Answer file of the new-user questionnaire."},
    {59, SettingKind::DisplayFile, "",
     "Display file shown when the caller's expiration date has been reached."},
    {60, SettingKind::RequiredFile, "",
     "Compression methods data file."},
    {61, SettingKind::Command, "",
     "Command run through the command interpreter after uploads when runUploadBatch is 1."},
    {62, SettingKind::NodeNumber, "",
     "Number of this node, 1-99."},
    {63, SettingKind::Port, "",
     "COM port number (1 = COM1), or X for a node without a serial port (noModem)."},
    {64, SettingKind::Switch, "",
     "0 = unknown callers may not register (\"No New Users are Allowed!\")."},
    {65, SettingKind::Security, "",
     "Security to replace an existing file by an upload of the same name."},
    {66, SettingKind::Switch, "",
     "1 = CTS/RTS flow control."},
    {67, SettingKind::Switch, "",
     "1 = uploaded archives are tested and deleted when they contain errors."},
    {68, SettingKind::Security, "",
     "Security to save a message with copies to further addressees (\"(M)ult Save\")."},
    {69, SettingKind::Security, "",
     "Security to read killed messages."},
    {70, SettingKind::Security, "",
     "Security for the SysOp functions while reading: edit any message, move a message, and the full header editor."},
    {71, SettingKind::Security, "",
     "Security to kill any message."},
    {72, SettingKind::Security, "",
     "Below it, password-protected messages are skipped by scans and offline packets."},
    {73, SettingKind::Security, "",
     "Security for command E (enter a message) and for replies."},
    {74, SettingKind::Speed, "",
     "Port speed in bps when the speed is locked; also the speed while waiting and for local logons."},
    {75, SettingKind::File, "",
     "Tune file played when the SysOp is paged."},
    {76, SettingKind::Text, "",
     "Directory id given to an upload whose description starts with \"/\" (private to the SysOp)."},
    {77, SettingKind::Security, "",
     "Security for G followed by X: log off and stop the node (exit code 4)."},
    {78, SettingKind::NodeCount, "",
     "Number of nodes of the system."},
    {79, SettingKind::Security, "",
     "Lowest security allowed to log on at this node (\"Sorry, this is a Limited Access Node!\")."},
    {80, SettingKind::Security, "",
     "Security to choose the directory of an upload (\"Place This File in Which Directory\"); below it the conference's default directory is used."},
    {81, SettingKind::Switch, "",
     "1 = run uploadBatchFile after uploads (\"Running Upload Batch File, Please Wait ...\")."},
    {82, SettingKind::Security, "",
     "Security level given to a new user."},
    {83, SettingKind::Switch, "",
     "1 = the welcome file at logon may be skipped (Q added to the terminal type answer) and its display may be aborted."},
    {84, SettingKind::MinimumSpeed, "",
     "Lowest connect speed accepted (\"Sorry, at least %ld bps is required!\")."},
    {85, SettingKind::Number, "seconds",
     "Seconds allowed to an unknown caller for registration, counted on top of the time already used."},
    {86, SettingKind::Security, "",
     "Security to read private messages of others."},
    {87, SettingKind::Number, "seconds",
     "Seconds between re-reads of this node's record (0 = never)."},
    {88, SettingKind::Security, "",
     "Security from which the conference's SysOp menu file is shown before its menu file."},
    {89, SettingKind::Factor, "",
     "Factor by which the estimated transfer time of each uploaded file is credited back to the caller's time."},
    {90, SettingKind::Number, "seconds",
     "Keyboard idle limit in seconds."},
    {91, SettingKind::Security, "",
     "Security to edit descriptions of files uploaded by others."},
    {92, SettingKind::Security, "",
     "Security for \"(F)ile Import\" in message entry."},
    {93, SettingKind::Switch, "",
     "1 = the port stays at lockedBaudRate after a connect."},
    {94, SettingKind::Switch, "",
     "1 = callers with 7E1 framing are accepted."},
    {95, SettingKind::Switch, "",
     "1 = event 1 is active."},
    {96, SettingKind::Switch, "",
     "1 = a door is run from within the program through the command interpreter; 0 = the program ends with exit code 2 to run it."},
    {97, SettingKind::Switch, "",
     "1 = the FOSSIL watchdog is switched on while a remote caller is in remote DOS."},
    {98, SettingKind::Switch, "",
     "As doorInProcess, for remote DOS."},
    {99, SettingKind::Security, "",
     "Node chat (commands NODE, CH, NO, CHAT); also decides whether the node shows as available for node chat."},
    {100, SettingKind::Security, "",
     "Command B (bulletins)."},
    {101, SettingKind::Security, "",
     "Commands M (scan selection) and W (user settings)."},
    {102, SettingKind::Security, "",
     "Commands DO, OP, DOOR and OPEN (doors)."},
    {103, SettingKind::Security, "",
     "Command G (log off); also the log-off-after-transfer choice."},
    {104, SettingKind::Security, "",
     "Command I (welcome and news view)."},
    {105, SettingKind::Security, "",
     "Commands A and J (conferences)."},
    {106, SettingKind::Security, "",
     "Command K (kill a message)."},
    {107, SettingKind::Security, "",
     "Command O (offline mail)."},
    {108, SettingKind::Security, "",
     "Command P (page the SysOp)."},
    {109, SettingKind::Security, "",
     "Command Q (questionnaires)."},
    {110, SettingKind::Security, "",
     "Command R (read messages)."},
    {111, SettingKind::Security, "",
     "Command S (read messages, scan form)."},
    {112, SettingKind::Security, "",
     "Command US (user list)."},
    {113, SettingKind::Security, "",
     "Command V (voting)."},
    {114, SettingKind::Security, "",
     "Command X (expert mode)."},
    {115, SettingKind::Security, "",
     "Command Y (mail scan); also the mail scan at logon."},
    {116, SettingKind::Security, "",
     "Command 1 (view a callers log)."},
    {117, SettingKind::Security, "",
     "Command 2 (DOS command)."},
    {118, SettingKind::Security, "",
     "Command 3 (recover a message)."},
    {119, SettingKind::Security, "",
     "Command 4 (view a text file)."},
    {120, SettingKind::Security, "",
     "Command 5 (page bell)."},
    {121, SettingKind::Security, "",
     "Command 7 (remote DOS)."},
    {122, SettingKind::Security, "",
     "Command 8 (log off or lock out a node)."},
    {123, SettingKind::Security, "",
     "Command BI (bidirectional transfer)."},
    {124, SettingKind::Security, "",
     "Command D (download)."},
    {125, SettingKind::Security, "",
     "Command ED (edit a file description)."},
    {126, SettingKind::Security, "",
     "Command U (upload)."},
    {127, SettingKind::Security, "",
     "Command Z (text search of the file base)."},
    {128, SettingKind::Security, "",
     "Command VI (view a compressed file)."},
    {129, SettingKind::Security, "",
     "Command RE (reset message pointers)."},
    {130, SettingKind::Security, "",
     "Command F (file list)."},
    {131, SettingKind::Security, "",
     "Command N (new files)."},
    {132, SettingKind::Security, "",
     "Below it, every new message is addressed to the SysOp."},
    {133, SettingKind::Security, "",
     "Node chat with a node marked unavailable."},
    {134, SettingKind::Security, "",
     "Command WHO."},
    {135, SettingKind::Security, "",
     "Command L (locate a file)."},
    {136, SettingKind::Security, "",
     "Security to ask for a return receipt (not for messages to \"ALL\", not in echo conferences)."},
    {137, SettingKind::Security, "",
     "Security to forward a message while reading."},
    {138, SettingKind::DisplayFile, "",
     "Display file shown before uploads."},
    {139, SettingKind::Text, "",
     "Base name of offline packets: the packet is this name followed by \".QWK\", the reply packet this name followed by \".REP\"."},
    {140, SettingKind::Text, "",
     "City and state of the system (written into offline packets)."},
    {141, SettingKind::Text, "",
     "Telephone number of the system (written into offline packets)."},
    {142, SettingKind::DisplayFile, "",
     "Menu display file put into offline packets as QMENU (with its variants)."},
    {143, SettingKind::Security, "",
     "Command FL (flag files)."},
    {144, SettingKind::Directory, "",
     "Base directory of message attachments."},
    {145, SettingKind::Switch, "",
     "1 = the name given at logon need not have two words."},
    {146, SettingKind::Switch, "",
     "1 = a modem that does not confirm the initialisation is accepted."},
    {147, SettingKind::Security, "",
     "Command 9 (quick user editor); also (G)oto User while reading. This line must be present."},
}};

// Space and tab only, whatever the locale. Line ends do not count as blanks.
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Makes a value fit to show inside a message: control bytes come out as \x and two hex digits, so
// a tab reads \x09 and the message stays on one line. Quotes and backslashes in the text are left
// as they are, so the result is for reading, not for parsing back.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    // The bytes are taken as unsigned so that those from 0x80 up pass through unchanged. As
    // negative chars they would test below 0x20 and give a negative index into the hex digits.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            static const char* hex = "0123456789ABCDEF";
            out += "\\x";
            // High half first: 0x1A gives 1, then A.
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A whole number as the node reads it: blanks, a sign, digits. The value of
// the digits (capped far above any setting), whether there were any, and
// the text after them.
struct LeadingNumber {
    // Tells a typed 0 from text without a number, since value is 0 in both cases.
    bool digits = false;
    std::int64_t value = 0;
    // A view into the text that was passed in, so it must not outlive that text.
    std::string_view rest;
};

// Never fails: it stops at the first character that does not fit and leaves the verdict to the
// caller. " -12 x" gives digits true, value -12 and rest " x"; "-x" gives digits false, value 0
// and rest "x", with the sign already consumed.
LeadingNumber leadingNumber(std::string_view text) {
    LeadingNumber n;
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    // The increment steps over the sign whichever it is, and only '-' sets the flag. A second sign
    // is not taken, so "--5" has no digits.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    for (; i < text.size() && isDigit(text[i]); ++i) {
        n.digits = true;
        // From 2^40 on, further digits are passed over but no longer added. The value therefore
        // stays below about 1.1 * 10^13, which cannot overflow 64 bits and is still far above
        // every upper limit tested here, so an endless row of digits is reported as out of range.
        if (n.value < (std::int64_t{1} << 40)) n.value = n.value * 10 + (text[i] - '0');
    }
    if (negative) n.value = -n.value;
    n.rest = text.substr(i);
    return n;
}

// True for empty text too, which is what lets a number with nothing after it pass in
// integerProblem.
bool onlyBlanks(std::string_view text) { return std::all_of(text.begin(), text.end(), isBlank); }

// The whole text must be one number (blanks around it allowed) in lo..hi.
std::string integerProblem(std::string_view text, std::int64_t lo, std::int64_t hi) {
    // The order of the tests decides the message: no digits, then text after the number, then the
    // range. For a range of 0-1, an empty value is not a number, "1x" is reported for its "x", "2"
    // for the range, and " 1 " passes. An empty result means the value is good.
    LeadingNumber n = leadingNumber(text);
    if (!n.digits) return quoted(text) + " is not a number (the node reads 0)";
    if (!onlyBlanks(n.rest))
        return quoted(text) + " has " + quoted(n.rest) + " after the number (the node reads " +
               std::to_string(n.value) + ")";
    if (n.value < lo || n.value > hi)
        return std::to_string(n.value) + " is outside " + std::to_string(lo) + "-" + std::to_string(hi);
    return {};
}

// The one list of speeds for the Speed kind: valueProblem searches it, and speedList prints it for
// both the rule and the error message, so a speed added here shows up in all three.
constexpr std::int64_t kPortSpeeds[] = {300,    600,    1200,   1800,   2400,   4800,   9600,
                                        19200,  38400,  57600,  115200, 230400, 460800, 921600};

// The separator goes in front of each entry but the first, so the text starts "300, 600" and has
// no comma at the end.
std::string speedList() {
    std::string out;
    for (std::int64_t v : kPortSpeeds) out += (out.empty() ? "" : ", ") + std::to_string(v);
    return out;
}

// Wants exactly HH:MM with both zeros written: "09:30" passes, "9:30" does not. Empty text fails
// here as well; valueProblem accepts it before asking.
bool validTime(std::string_view t) {
    // The length is tested first, which keeps the fixed indexes here and below inside the text.
    if (t.size() != 5 || t[2] != ':') return false;
    // Index 2 is left out because it is the colon, tested above.
    for (std::size_t i : {0u, 1u, 3u, 4u})
        if (!isDigit(t[i])) return false;
    const int h = (t[0] - '0') * 10 + (t[1] - '0');
    const int m = (t[3] - '0') * 10 + (t[4] - '0');
    // Two digits cannot be negative, so upper bounds are enough: 23:59 passes, 24:00 and 12:60
    // fail.
    return h < 24 && m < 60;
}

// The kinds that pathProblem looks up on disk. Command is not among them, so a program named in a
// command line is not looked for. A new path kind must be added here, or pathProblem returns
// before it reaches its switch.
bool isPathKind(SettingKind k) {
    return k == SettingKind::File || k == SettingKind::RequiredFile || k == SettingKind::BaseName ||
           k == SettingKind::DisplayFile || k == SettingKind::Directory;
}

// The longest value valueProblem accepts for a line, in bytes. It follows the reader's type and
// not the kind, because the type decides how much of the line is read.
std::size_t widthOf(const Setting& s) {
    switch (s.type()) {
        case ConfigLineType::Raw: return static_cast<std::size_t>(kConferenceCount);  // only the first 200 are stored
        case ConfigLineType::Port: return kConfigPortWidth;
        case ConfigLineType::Text:
        case ConfigLineType::IntText: return kConfigTextWidth;
        default: return kConfigNumberWidth;
    }
}

}  // namespace

// Name and type are fetched from the reader's slot for the line and not repeated in the table, so
// the two cannot disagree.
std::string_view Setting::name() const { return configLineSlot(line).name; }
ConfigLineType Setting::type() const { return configLineSlot(line).type; }

// Hands out the table itself, not a copy. Pointers from findSetting point into it and stay good
// for the whole run.
const std::array<Setting, 147>& settings() { return kSettings; }

// Tries the exact name, then the name without regard to case, then a line number, so a name wins
// over a number. "62" leads to the entry at index 61; "0", "148" and "62x" give null. The pointer
// belongs to the table and must not be freed.
const Setting* findSetting(std::string_view nameOrLine) {
    for (const Setting& s : kSettings)
        if (s.name() == nameOrLine) return &s;
    for (const Setting& s : kSettings)
        if (toUpper(std::string(s.name())) == toUpper(std::string(nameOrLine))) return &s;
    int line = 0;
    auto [end, ec] = std::from_chars(nameOrLine.data(), nameOrLine.data() + nameOrLine.size(), line);
    if (ec == std::errc() && end == nameOrLine.data() + nameOrLine.size() && line >= 1 && line <= 147)
        return &kSettings[static_cast<std::size_t>(line - 1)];
    return nullptr;
}

std::string settingUnit(const Setting& s) {
    // A unit given in the table wins over the one derived from the kind. The Number rows each
    // carry their own, such as "minutes" or "rings", which is why the switch has no case for
    // Number. The pointer is read without a null test, so a row without a unit needs an empty
    // string.
    if (*s.unit) return s.unit;
    switch (s.kind) {
        case SettingKind::NodeCount: return "nodes";
        case SettingKind::Security: return "security level";
        case SettingKind::Switch: return "0 or 1";
        case SettingKind::Speed:
        case SettingKind::MinimumSpeed: return "bps";
        case SettingKind::Factor: return "factor";
        case SettingKind::Time: return "HH:MM";
        case SettingKind::File:
        case SettingKind::RequiredFile: return "file";
        case SettingKind::BaseName: return "path and base name";
        case SettingKind::DisplayFile: return "display file";
        case SettingKind::Directory: return "directory";
        case SettingKind::ConferenceMap: return "X per conference";
        case SettingKind::NodeNumber: return "node";
        case SettingKind::Port: return "COM port";
        case SettingKind::Command: return "command line";
        default: return "text";
    }
}

// Puts into words what valueProblem and pathProblem test. Apart from the speed list, the limits
// are typed out again here, so a bound changed in one place has to be changed in the other.
std::string settingRule(const Setting& s) {
    switch (s.kind) {
        case SettingKind::Number: return "whole number 0-32767";
        case SettingKind::NodeCount: return "whole number 1-99";
        // Levels from 256 to 32767 are accepted by valueProblem too; they serve to close a
        // function to every caller.
        case SettingKind::Security: return "0-32767; 0 lets every caller, above 255 none";
        case SettingKind::Switch: return "0 or 1";
        case SettingKind::Speed: return "one of " + speedList();
        case SettingKind::MinimumSpeed: return "0 (any) or a speed up to 4000000";
        case SettingKind::Factor: return "real number, 0 or more";
        case SettingKind::Time: return "HH:MM (00:00-23:59), or empty";
        case SettingKind::File: return "path; its directory must exist";
        case SettingKind::RequiredFile: return "path of an existing file";
        case SettingKind::BaseName: return "path and base name; the directory must exist";
        case SettingKind::DisplayFile: return "path of a display file (or a variant); empty = none";
        case SettingKind::Directory: return "path of an existing directory";
        case SettingKind::ConferenceMap: return "up to 200 characters, X or blank";
        case SettingKind::NodeNumber: return "whole number 1-99";
        case SettingKind::Port: return "1-99, or X for no serial port";
        case SettingKind::Command:
        case SettingKind::Text: return "text, up to 198 characters";
    }
    // The switch has no default, so a compiler that warns about unhandled enum values can point to
    // a kind added without a rule.
    return {};
}

// Splits without losing a byte: each line's text, the line end it had, and the closing run of
// Ctrl-Z. "A\r\nB\n" followed by one Ctrl-Z gives the texts A and B, the ends CR LF and LF, and a
// tail of one byte. text and ends have the same length, which joinConfigFile relies on.
ConfigFileLines splitConfigFile(std::string_view bytes) {
    ConfigFileLines out;
    std::size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == kCtrlZ) --end;
    // Only the marks at the very end go into the tail. A Ctrl-Z further up stays in its line,
    // where valueProblem reports it as a control character.
    out.tail = std::string(bytes.substr(end));
    std::string_view data = bytes.substr(0, end);
    std::size_t pos = 0;
    // A line end closes a line and does not open another, so "A\n" is one line and an empty file
    // has none.
    while (pos < data.size()) {
        std::size_t lf = data.find('\n', pos);
        if (lf == std::string_view::npos) {
            out.text.emplace_back(data.substr(pos));
            // The last line had no line end. An empty one is stored to keep ends in step with
            // text, and joining then adds nothing to the file.
            out.ends.emplace_back();
            break;
        }
        std::size_t stop = lf;
        // The test against pos matters for an empty first line, where stop - 1 would lie before
        // the data. Only one CR belongs to the line end; a second one stays in the text and
        // valueProblem refuses it.
        if (stop > pos && data[stop - 1] == '\r') --stop;
        out.text.emplace_back(data.substr(pos, stop - pos));
        // The length is 2 for CR LF and 1 for a bare LF, so a file with mixed line ends keeps them
        // line by line.
        out.ends.emplace_back(data.substr(stop, lf + 1 - stop));
        pos = lf + 1;
    }
    return out;
}

// The inverse of splitConfigFile. It indexes ends by the count of text, so whoever adds or removes
// a line must do so in both.
std::string joinConfigFile(const ConfigFileLines& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.text.size(); ++i) out += lines.text[i] + lines.ends[i];
    return out + lines.tail;
}

// Returns the first problem as a message, or empty text. The tests that hold for every kind come
// first, characters and then length, and the kind's own rule follows. The disk is not touched
// here; that is left to pathProblem.
std::string valueProblem(const Setting& s, std::string_view value) {
    for (unsigned char c : value) {
        // A line end inside a value would make two lines of it in the file and move every later
        // setting down by one.
        if (c == '\r' || c == '\n') return "a value cannot hold a line end";
        // A tab counts as a control character here, so although leadingNumber would skip it, a
        // value with a tab is refused before the number is looked at.
        if (c < 0x20 || c == 0x7F) return quoted(value) + " holds a control character";
    }
    // Length comes before the kind's rule, so an overlong number is reported for its length and
    // not for its range.
    if (value.size() > widthOf(s))
        return "is " + std::to_string(value.size()) + " characters long; " +
               (s.type() == ConfigLineType::Raw ? "only the first " + std::to_string(widthOf(s)) + " are conferences"
                                                : "the node reads " + std::to_string(widthOf(s)));
    // Both switches in this function and in pathProblem end in a default, so a new kind gets no
    // test of its own until a case is added.
    switch (s.kind) {
        case SettingKind::Number: return integerProblem(value, 0, kMaxNumber);
        case SettingKind::NodeCount:
        case SettingKind::NodeNumber: return integerProblem(value, 1, 99);
        case SettingKind::Security: return integerProblem(value, 0, kMaxNumber);
        case SettingKind::Switch: return integerProblem(value, 0, 1);
        case SettingKind::MinimumSpeed: return integerProblem(value, 0, 4000000);
        case SettingKind::Speed: {
            // Makes sure first that the text is one whole number, so that reading it again below
            // gives the full value. The range here is only a coarse bound and the list decides: 0
            // and 14400 pass this test and are then refused as no port speed.
            std::string p = integerProblem(value, 0, 4000000);
            if (!p.empty()) return p;
            const std::int64_t v = leadingNumber(value).value;
            if (std::find(std::begin(kPortSpeeds), std::end(kPortSpeeds), v) == std::end(kPortSpeeds))
                return std::to_string(v) + " is not a port speed (" + speedList() + ")";
            return {};
        }
        case SettingKind::Factor: {
            // from_chars does not skip leading blanks and stops at trailing ones, so both are cut
            // off first. The message still quotes the value as it was written.
            std::string_view t = value;
            while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
            while (!t.empty() && isBlank(t.back())) t.remove_suffix(1);
            double v = 0;
            // from_chars takes a point as the decimal sign in every locale. "1.5" passes, while
            // "1,5" stops at the comma and fails the comparison of end below.
            auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
            if (t.empty() || ec != std::errc() || end != t.data() + t.size())
                return quoted(value) + " is not a real number";
            if (v < 0) return quoted(value) + " is below 0";
            return {};
        }
        case SettingKind::Time:
            // An empty time is valid and means none is set, so it must be let through before
            // validTime, which wants five characters.
            if (value.empty() || validTime(value)) return {};
            return quoted(value) + " is not a time HH:MM (00:00-23:59)";
        case SettingKind::ConferenceMap:
            // A small x is refused. A map shorter than the full count passes, even an empty one;
            // one that is too long was already caught by the width test.
            for (char c : value)
                if (c != 'X' && c != ' ') return quoted(value) + " holds characters other than X and blank";
            return {};
        case SettingKind::Port:
            // Only a capital X alone means no serial port. Other text goes on to the number test,
            // so a small x is reported as not a number.
            if (value == "X") return {};
            return integerProblem(value, 1, 99);
        // Text, Command and the path kinds need no more than the character and length tests above.
        default: return {};
    }
}

// Shows what the node makes of a value, for when that is not what was typed; empty means there is
// nothing to add. For the number types "007" gives "7", "12x" gives "12", "abc" gives "0" and "12"
// gives empty text. It judges nothing, so it also works on values that valueProblem refuses.
std::string valueAsRead(const Setting& s, std::string_view value) {
    switch (s.type()) {
        case ConfigLineType::Int:
        case ConfigLineType::Long:
        case ConfigLineType::IntText: {
            LeadingNumber n = leadingNumber(value);
            std::string read = std::to_string(n.digits ? n.value : 0);
            return read == value ? std::string() : read;
        }
        case ConfigLineType::Port:
            // The first character alone decides here, while valueProblem wants exactly "X".
            if (!value.empty() && value.front() == 'X') return "no serial port";
            // Only the part within the port width is read, so digits beyond it do not change the
            // number. A port line gets a text even when it is good: "1" gives "COM1", and an empty
            // line "COM0".
            return "COM" + std::to_string(leadingNumber(value.substr(0, kConfigPortWidth)).value);
        default: return {};
    }
}

// Tests against the disk of the machine it runs on, so the same value can pass on one and fail on
// another. Kinds without a path return at once with no problem.
std::string pathProblem(const Setting& s, std::string_view value) {
    if (!isPathKind(s.kind)) return {};
    if (value.empty()) {
        // A display file may be left out; each of the other path kinds needs a value.
        if (s.kind == SettingKind::DisplayFile) return {};
        return "no path given";
    }
    // The DOS path is turned into a path of the host before any test. Most messages show both
    // forms, the written one in quotes and the resolved one in brackets.
    PathResult r = resolveDosPath(value);
    if (!r.ok()) return quoted(value) + ": " + r.error;
    // With an error_code the filesystem tests return false in place of throwing, so a path that
    // cannot be examined is reported like one that does not exist and the check goes on. The code
    // itself is not looked at.
    std::error_code ec;
    const fs::path p(r.path);
    switch (s.kind) {
        case SettingKind::Directory:
            if (!fs::is_directory(p, ec)) return quoted(value) + " (" + r.path + ") is not a directory";
            return {};
        case SettingKind::RequiredFile:
            if (!fs::is_regular_file(p, ec)) return quoted(value) + " (" + r.path + ") is not a file";
            return {};
        case SettingKind::DisplayFile: {
            const std::string v(value);
            // One file of any variant is enough. For a value of WELCOME these are WELCOME and
            // WELCOMEG, and after them either name with an extension. Each name is resolved anew
            // because the added G makes it a different path.
            for (const std::string& variant : {v, v + "G"}) {
                PathResult vr = resolveDosPath(variant);
                if (vr.ok() && fs::is_regular_file(vr.path, ec)) return {};
            }
            if (!findFiles(v + ".*").empty() || !findFiles(v + "G.*").empty()) return {};
            return quoted(value) + " (" + r.path + "): no such display file";
        }
        default: {
            // Reached by File and BaseName. The file itself need not exist, since a base name is
            // only the start of real names; the directory must. A bare name has no parent, and the
            // current directory is tested in its place.
            const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
            if (!fs::is_directory(dir, ec))
                return quoted(value) + ": the directory " + dir.string() + " does not exist";
            // Limited to File, because a base name is a prefix and may happen to match a
            // directory's name.
            if (fs::is_directory(p, ec) && s.kind == SettingKind::File)
                return quoted(value) + " (" + r.path + ") is a directory";
            return {};
        }
    }
}

// Reports in line order, with at most one problem per setting from the loop, and adds the
// comparison of two settings at the end. An empty list means nothing was found. Lines after the
// last setting are not looked at.
std::vector<SettingProblem> checkConfigFile(std::string_view bytes) {
    std::vector<SettingProblem> out;
    const ConfigFileLines lines = splitConfigFile(bytes);
    for (const Setting& s : kSettings) {
        // Settings count lines from 1, the split text from 0.
        const std::size_t i = static_cast<std::size_t>(s.line - 1);
        if (i >= lines.text.size()) {
            out.push_back({s.line, std::string(s.name()),
                           "missing: the file has " + std::to_string(lines.text.size()) + " lines, the node needs 147"});
            break;
        }
        std::string problem = valueProblem(s, lines.text[i]);
        // The disk is asked only about a value that passed the first test, so a line gets one
        // message and a path with control characters is never looked up.
        if (problem.empty()) problem = pathProblem(s, lines.text[i]);
        if (!problem.empty()) out.push_back({s.line, std::string(s.name()), problem});
    }
    if (lines.text.size() >= 147) {
        const LeadingNumber node = leadingNumber(lines.text[61]);
        const LeadingNumber count = leadingNumber(lines.text[77]);
        // A value without digits was reported in the loop, so it is left out of the comparison.
        // Node 5 in a system of 4 is reported; node 4 is not.
        if (node.digits && count.digits && node.value > count.value)
            out.push_back({62, "nodeNumber",
                           "node " + std::to_string(node.value) + " is above the node count " +
                               std::to_string(count.value) + " (line 78)"});
    }
    return out;
}

// Returns the whole new file content and leaves the writing to the caller. The changed line keeps
// its own line end. The value goes in as given, so run valueProblem on it first: a line end in it
// would shift the settings below.
std::optional<std::string> replaceConfigLine(std::string_view bytes, int line, std::string_view value) {
    ConfigFileLines lines = splitConfigFile(bytes);
    if (line < 1 || static_cast<std::size_t>(line) > lines.text.size()) return std::nullopt;
    lines.text[static_cast<std::size_t>(line - 1)] = std::string(value);
    return joinConfigFile(lines);
}

}  // namespace varn
