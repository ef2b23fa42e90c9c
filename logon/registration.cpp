/*
 * Takes a caller whose name has no user record from the first question to a stored record, and
 * holds the prompts that fill the single fields. registerNewUser runs the steps in order: it
 * confirms the name, logs the call, turns away refused names, builds a fresh record in
 * s.user.record, lets the prompts fill it and hands it to storeNewUser. Until that last step the
 * new user lives only in the shared LogonContext, so a call that ends earlier adds no user here.
 * Refusals do not return to their caller; they end the call. The field prompts work directly on
 * s.user.record and save nothing themselves.
 */
#include "logon/registration.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/dates.h"
#include "common/leading_number.h"
#include "common/names.h"
#include "logon/logon_context.h"
#include "call/callers_log.h"
#include "common/call_services.h"
#include "files/protocol_choice.h"
#include "files/protocol_file.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"
#include "call/call_guards.h"
#include "displays/display_file.h"
#include "line/terminal_detection.h"
#include "line/input.h"
#include "line/output.h"
#include "users/limits.h"
#include "users/user_file.h"

namespace varn {

namespace {

// The aliases file is read through a buffer of this size, in lines of at
// most this many characters (a longer line is taken in pieces).
constexpr std::size_t kAliasesBufferSize = 25000;
constexpr std::size_t kAliasLineLength = 499;

// Shared by two refusals, so the caller reads the same text for both; the callers log line tells
// them apart.
constexpr std::string_view kNameNotAllowed = "Sorry, that name is not allowed on this system!";
constexpr std::string_view kAliasLogLine = "User's Name is in the Aliases File!";

// Upper case, no blanks at the ends, runs of blanks as one: the form in which
// two spellings of a name are the same name.
std::string nameKey(std::string_view name) {
    std::string key;
    for (char c : trimBlanks(name)) {
        // Compares with the last character kept, not the last one read, so three blanks in a row
        // leave one: " john   smith " becomes "JOHN SMITH".
        if (c == ' ' && !key.empty() && key.back() == ' ') continue;
        key += asciiUpper(c);
    }
    return key;
}

// An alias line as it is compared: without its line end and trailing blanks.
bool aliasLineMatches(std::string line, std::string_view name) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Leading blanks stay, so an indented alias line does not match the same name typed without
    // them.
    line = trimRight(line);
    return equalIgnoringCase(line, name);
}

// Shows one text to the caller and writes another to the callers log. The log entry has to come
// before endCall, which does not come back. storeNewUser relies on that too: its refusing cases
// have no break.
[[noreturn]] void refuseRegistration(LogonContext& s, std::string_view message, std::string_view logLine) {
    setColourRed(s);
    newLines(s, 1);
    printLine(s, 1, message);
    logCaller(s, LogFlag::Detail, logLine);
    endCall(s, EndReason::ForcedOff);
}

// One display of a registration screen: no security-level variants, and the
// caller cannot stop it.
void showRegistrationFile(LogonContext& s, const std::string& file) {
    s.display.noSecurityVariants = true;
    s.display.breakAllowed = false;
    showDisplayFile(s, file);
}

// Asks a text field until the answer is not empty; the answer, upper-cased,
// is the field's new value.
void askTextField(LogonContext& s, std::string& field, int length, std::string_view prompt) {
    // The field keeps its old value while the question repeats, so the same default is offered on
    // every pass. It is replaced once, after an answer with at least one word, and cut to the
    // field's length.
    for (;;) {
        setColourYellow(s);
        promptInput(s, {.text = prompt, .maxLength = length, .fieldWidth = length, .defaultAnswer = field.c_str()});
        if (s.input.answerWordCount > 0) break;
    }
    field = toUpper(s.input.inputAnswer).substr(0, static_cast<std::size_t>(length));
}

// What a new record starts with before the prompts fill it in.
void startNewRecord(LogonContext& s) {
    // Built aside and assigned whole, so nothing of the record held before survives. It must
    // therefore run before any prompt that writes to s.user.record.
    UserRecord r;
    r.securityLevel = s.cfg.newUserSecurity;
    r.expertMode = 0;
    r.lastDateOn = "00/00/00";
    r.lastTimeOn = "00:00";
    r.lastFileCheckDate = s.call.logonDate;
    r.pageLength = 24;
    r.defaultProtocol = kNoProtocol;
    r.expirationDate = "00/00/00";
    r.expirationSecurity = s.cfg.newUserSecurity;
    r.autoPage = AutoPage::Off;
    r.deleteFlag = 0;
    r.clearScreen = 1;
    s.user.record = r;
}

// Position i of the configured text stands for flag i, and nothing but a capital X sets it: "XX-X"
// sets flags 0, 1 and 3. A text shorter than the flag set leaves the rest as emptyConferenceFlags
// made them, and surplus characters are ignored.
ConferenceFlags newUserConferenceFlags(const Config& cfg) {
    ConferenceFlags flags = emptyConferenceFlags();
    for (std::size_t i = 0; i < flags.size() && i < cfg.newUserConferences.size(); ++i)
        if (cfg.newUserConferences[i] == 'X') flags[i] = 'X';
    return flags;
}

// Asks once. An unknown letter does not repeat the question; it becomes kNoProtocol, and the
// confirmation line shows that value.
void chooseDefaultProtocol(LogonContext& s) {
    char letter = chooseProtocol(s, "Default Transfer Protocol, (Enter)=no default", false);
    // A letter the protocol file does not hold would make every later
    // download refuse the caller's default: it is taken as no default.
    if (letter != kNoProtocol && !findProtocol(s, letter)) letter = kNoProtocol;
    s.user.record.defaultProtocol = letter;
    // No newline: the logon that follows begins with one.
    setColourRed(s);
    printLine(s, 0, std::string("Default Protocol Set To (") + letter + ").");
}

void storeNewUser(LogonContext& s) {
    // Returns only for Added. The name can be taken by now, although it was free when registration
    // began, because other nodes can register callers while this one answers the prompts.
    switch (addUser(s)) {
    case AddUserResult::Added:
        return;
    case AddUserResult::FileFull:
        setColourRed(s);
        printLine(s, 1, "Sorry, the User File is Full!");
        endCall(s, EndReason::ForcedOff);
    case AddUserResult::UnsafeName:
        refuseRegistration(s, kNameNotAllowed, "User's Name Begins with an Unusable Character!");
    case AddUserResult::NameTaken:
        refuseRegistration(s, "Sorry, that name has just been registered by another caller!",
                           "Name was Registered on Another Node Meanwhile!");
    case AddUserResult::Busy:
        refuseRegistration(s, "Sorry, the User File is Busy!  Please Call Back Later.",
                           "User File Busy, New User Not Registered!");
    case AddUserResult::WriteFailed:
        break;
    }
    fatalError(s, "Cannot Write User File");
}

}  // namespace

// Compares the name as it was passed, without the blank folding of nameKey. A file that cannot be
// resolved, found or opened counts as holding no aliases.
bool isAlias(LogonContext& s, std::string_view name) {
    PathResult p = resolveDosPath(s.cfg.aliasesFile);
    if (!p.ok() || p.path.empty() || !fileExists(p.path)) return false;
    auto file = SharedFile::open(p.path, Access::Read, Sharing::DenyNone, false);
    if (!file) return false;

    std::array<std::uint8_t, kAliasesBufferSize> buffer;
    // Lives outside the read loop, so a line that straddles two buffers is put together before it
    // is compared.
    std::string line;
    std::int64_t at = 0;
    for (;;) {
        const long got = file->read(at, buffer);
        if (got <= 0) break;
        at += got;
        for (long i = 0; i < got; ++i) {
            const char c = static_cast<char>(buffer[static_cast<std::size_t>(i)]);
            if (c == '\x1a') return aliasLineMatches(line, name);  // the end of a DOS text file
            line += c;
            // The length limit keeps a file without line ends from growing the string without
            // bound. Each piece is compared as a line of its own: 600 characters, newline
            // included, are tested as 499 and then 101.
            if (c == '\n' || line.size() == kAliasLineLength) {
                if (aliasLineMatches(line, name)) return true;
                line.clear();
            }
        }
    }
    // The last line may lack a newline and has not been compared yet.
    return !line.empty() && aliasLineMatches(line, name);
}

bool isRefusedName(LogonContext& s, std::string_view name) {
    const std::string key = nameKey(name);
    if (key.find('$') != std::string::npos) return true;
    if (key == "SYSOP" || key == "ALL") return true;
    const std::string sysop = nameKey(s.cfg.sysopName);
    // Without the test for an empty setting, a blank SysOp name would equal the key of a blank
    // caller name.
    if (!sysop.empty() && key == sysop) return true;
    return isAlias(s, name);
}

// Sets the password in the record only after two matching entries. A mismatch starts again at the
// first prompt, where an empty answer once more leaves the old password if the change is optional.
void askNewPassword(LogonContext& s, PasswordChange change) {
    InputState& in = s.input;
    for (;;) {
        setColourYellow(s);
        promptInput(s, {.text = "   Enter Your New Password", .maxLength = 20, .fieldWidth = 20, .mask = true});
        if (in.answerWordCount == 0) {
            if (change == PasswordChange::Optional) return;
            continue;
        }
        // Copied before the second prompt, which reuses the same input state. Only the first word
        // counts, in upper case: "Blue Sky" is kept as "BLUE".
        const std::string first = toUpper(in.answerWords[0]);
        setColourYellow(s);
        promptInput(s, {.text = " Re-Enter for Verification", .maxLength = 20, .fieldWidth = 20, .mask = true});
        // An empty verification becomes an empty string and is treated as a mismatch, so the
        // second prompt cannot be used to leave.
        const std::string second = in.answerWordCount > 0 ? toUpper(in.answerWords[0]) : std::string();
        if (!second.empty() && second == first) {
            s.user.record.password = first.substr(0, 20);
            return;
        }
        setColourRed(s);
        printLine(s, 1, "Passwords Do Not Match!");
    }
}

// The leading blanks pad this text to 26 characters, as in the voice phone, city and password
// prompts, so the ends of the questions line up.
void askDataPhone(LogonContext& s) { askTextField(s, s.user.record.dataPhone, 13, "   Enter Your Data Phone #"); }

void askVoicePhone(LogonContext& s) { askTextField(s, s.user.record.voicePhone, 13, "  Enter Your Voice Phone #"); }

void askCityState(LogonContext& s) { askTextField(s, s.user.record.cityState, 20, "     Enter Your City/State"); }

// Asked until the answer is a whole, real MM/DD/YY date; a stored value that
// is not one counts as none and is not offered.
void askBirthDate(LogonContext& s) {
    InputState& in = s.input;
    std::string& birthDate = s.user.record.birthDate;
    // A view into birthDate itself, not a copy. It stays valid because the field is not assigned
    // until the loop is over.
    const std::string_view current = isRealDate(birthDate) ? std::string_view(birthDate.c_str()) : std::string_view();
    for (;;) {
        setColourYellow(s);
        promptInput(s, {.text = "     Enter Your Birth Date (MM/DD/YY)",
                        .maxLength = 8, .fieldWidth = 8, .defaultAnswer = current, .date = true});
        if (in.answerWordCount > 0 && isRealDate(in.inputAnswer)) break;
    }
    birthDate = in.inputAnswer;
}

void askPageLength(LogonContext& s, PageLengthDefault offered) {
    UserRecord& r = s.user.record;
    const std::string def = offered == PageLengthDefault::Standard ? std::string("24") : std::to_string(r.pageLength);
    setColourGreen(s);
    promptInput(s, {.text = "Page Length: (15-255), (0=Continuous)",
                    .maxLength = 3, .fieldWidth = 3, .defaultAnswer = def.c_str()});
    // Keeps the low eight bits of the number: 255 stays 255, 256 becomes 0 (continuous) and 300
    // becomes 44.
    const auto value = static_cast<std::uint8_t>(leadingInteger(s.input.inputAnswer, -100000, 100000) & 0xFF);
    // The question is not repeated. The previous length stays in force, which during registration
    // is the 24 from startNewRecord.
    if (value >= 1 && value <= 14) {
        // Either line is ended by the newline of whatever asks next.
        setColourRed(s);
        printLine(s, 0, "Invalid Page Length!");
        return;
    }
    // Goes into the record for later calls and into the display state so that it also applies to
    // this one.
    r.pageLength = value;
    s.display.pageLength = value;
    setColourCyan(s);
    printLine(s, 0, "Page Length Set To " + std::to_string(value) + " ...");
}

// The order matters: the name questions and refusals come before startNewRecord, the prompts after
// it, and the store last. On NameNotTheirs nothing has been logged here, so the name can be asked
// again without a trace of the wrong one.
Registration registerNewUser(LogonContext& s) {
    InputState& in = s.input;
    s.user.record.deleteFlag = 0;
    updateTimeUsed(s);
    // Time already used is added on top, so the new user gets the full allowance from this point:
    // 90 seconds used and 1800 configured give 1890.
    s.call.allowedToday = s.guards.secondsUsed + s.cfg.newUserSeconds;

    setColourGreen(s);
    newLines(s, 1);
    // The name is the caller's text: no macros in it.
    s.display.noExpandNextLine = true;
    promptInput(s, {.text = s.call.callerName + ", is this your full name",
                    .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "N"});
    // Anything but a yes, including a bare Enter with its default N, sends the caller back to the
    // name prompt.
    if (!in.answerIsYes) {
        s.logon.nameAttempts = 0;
        return Registration::NameNotTheirs;
    }

    // Appended only after the caller has confirmed the name, so a repeated name question cannot
    // add it twice. The main line is logged before the refusals below, whose detail lines then
    // follow it.
    s.logon.logonLine += " (New)";
    logCaller(s, LogFlag::Main, s.logon.logonLine);
    if (const std::string charset = charsetLogText(s); !charset.empty()) logCaller(s, LogFlag::Detail, charset);

    if (s.cfg.newUsersAllowed == 0) {
        s.display.noSecurityVariants = true;
        showDisplayFile(s, s.cfg.noNewUsersFile);
        logCaller(s, LogFlag::Detail, "No New Users are Allowed!");
        endCall(s, EndReason::ForcedOff);
    }
    if (isRefusedName(s, s.call.callerName)) refuseRegistration(s, kNameNotAllowed, kAliasLogLine);
    // The first character names the caller's index file.
    if (s.call.callerName.empty() || !isIndexableFirstCharacter(s.call.callerName[0]))
        refuseRegistration(s, kNameNotAllowed, "User's Name Begins with an Unusable Character!");

    startNewRecord(s);
    // Set before the first screen and not cleared in this function, so it covers the prompts and
    // the questionnaire.
    s.guards.suspendTimeChecks = true;
    newLines(s, 1);
    showRegistrationFile(s, s.cfg.newUserInfoFile);
    newLines(s, 1);

    setColourGreen(s);
    promptInput(s, {.text = "Would you like to register", .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "Y"});
    // Only an explicit no refuses; Enter takes the default Y and goes on.
    if (in.answerIsNo) {
        newLines(s, 1);
        showRegistrationFile(s, s.cfg.newUserRefusedFile);
        logCaller(s, LogFlag::Detail, "New User Refused to Register!");
        endCall(s, EndReason::ForcedOff);
    }

    UserRecord& r = s.user.record;
    r.expirationDate = "00/00/00";
    r.expirationSecurity = r.securityLevel;

    newLines(s, 1);
    askNewPassword(s, PasswordChange::Required);
    newLines(s, 1);
    askDataPhone(s);
    newLines(s, 1);
    askVoicePhone(s);
    newLines(s, 1);
    askCityState(s);
    newLines(s, 1);
    askBirthDate(s);
    newLines(s, 1);
    askPageLength(s, PageLengthDefault::Standard);

    newLines(s, 1);
    setColourRed(s);
    promptInput(s, {.text = "Use Full Screen Editor: (Y)es, (N)o, (A)sk",
                    .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "A"});
    // Three outcomes from two flags: an answer that is neither yes nor no, such as the default A,
    // means Ask.
    r.fullScreenEditor = in.answerIsYes  ? EditorChoice::FullScreen
                         : in.answerIsNo ? EditorChoice::LineEditor
                                         : EditorChoice::Ask;

    // One set is copied to all three fields, so the scan selection starts with exactly the
    // conferences the user may enter.
    const ConferenceFlags conferences = newUserConferenceFlags(s.cfg);
    s.user.conferenceAccess = conferences;
    s.user.scanSelection = conferences;
    s.user.expiredAccess = conferences;

    newLines(s, 1);
    setColourGreen(s);
    promptInput(s, {.text = "Clear the Screen Before Each Message",
                    .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "Y"});
    r.clearScreen = in.answerIsNo ? 0 : 1;

    newLines(s, 1);
    chooseDefaultProtocol(s);

    r.autoPage = AutoPage::Off;
    // "None" goes into the logon state for this call, while the record itself gets the zero date
    // and time below.
    s.logon.previousDateOn = "None";
    s.logon.previousTimeOn = "None";
    s.logon.registeredThisCall = true;
    r.lastFileCheckDate = s.call.logonDate;
    r.lastDateOn = "00/00/00";
    r.lastTimeOn = "00:00";
    r.expirationDate = "00/00/00";

    PathResult questionnaire = resolveDosPath(s.cfg.newUserQuestionnaire);
    // Runs before the record is stored, so a call that ends inside the questionnaire leaves no new
    // user behind. The script is passed as configured; the resolved path serves only to check that
    // it exists.
    if (s.logon.hooks.runQuestionnaire && !s.cfg.newUserQuestionnaire.empty() && questionnaire.ok() &&
        fileExists(questionnaire.path))
        s.logon.hooks.runQuestionnaire(s, s.cfg.newUserQuestionnaire, s.cfg.newUserAnswers, "New User Questionnaire");

    applyLimits(s);
    // Comes back only when the user was added, so Registered is never returned for a failed store.
    storeNewUser(s);
    return Registration::Registered;
}

}  // namespace varn
