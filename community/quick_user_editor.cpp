/*
 * Changes one user record through a screen of fields and a menu of single keys. quickUserEditor
 * turns a name into a record number, turns away a user who is on line elsewhere, and fills an
 * Edited working copy, from the live call for the caller's own record and from the user file for
 * others. Editor then prompts and changes only that copy, reading each answer from s.input before
 * the next prompt replaces it. When its loop ends, the copy goes back to where it came from, the
 * conference maps being packed first if the record goes to the file.
 */
#include "community/quick_user_editor.h"

#include <cmath>
#include <string>

#include "call/call_guards.h"
#include "call/callers_log.h"
#include "common/call_services.h"
#include "common/names.h"
#include "community/community_context.h"
#include "line/input.h"
#include "line/output.h"
#include "nodes/node_record.h"
#include "platform/ascii.h"
#include "users/user_edit_rules.h"
#include "users/user_file.h"

namespace varn {

namespace {

// The digits stand over the map characters: a label of 14, a range of 7 and the ": " fill 23
// columns, as the blanks and the parenthesis do here.
constexpr std::string_view kRuler = "                      (01234567890123456789012345678901234567890123456789)";
// Four slices of 50 cover conferences 0 to 199. The 4 in the loops of maps() and slices() and the
// entries of kRanges depend on this size.
constexpr std::size_t kSlice = 50;
constexpr const char* kRanges[] = {"000-049", "050-099", "100-149", "150-199"};

// Rounds down, so 1234.9 shows as 1234. Keys 3 and 4 also offer this text as the default, which is
// why field() must not store an unchanged answer.
std::string whole(double k) { return std::to_string(static_cast<long long>(std::floor(k))); }

// The record being edited with its two conference maps.
struct Edited {
    UserRecord record;
    // One character per conference, X meaning set. The editor changes these maps and not the
    // packed sets inside the record, which stay as loaded until quickUserEditor packs them.
    ConferenceFlags conferences;
    ConferenceFlags expired;
};

// Holds references only, so the context and the Edited must outlive it. Changes land in the Edited
// at once, and nothing here writes to the user file.
class Editor {
public:
    Editor(CommunityContext& s, Edited& e) : s_(s), e_(e) {}

    void display() {
        const UserRecord& r = e_.record;
        clearScreens(s_);
        item("Name: ", r.name, /*red=*/true);
        item("  Security: ", std::to_string(r.securityLevel));
        // A fixed eight asterisks show that a password is set without giving away its text or
        // length.
        item("  Password: ", r.password.empty() ? std::string() : std::string("********"));
        newLines(s_, 1);
        item("City/State: ", r.cityState);
        item("  Last Date: ", r.lastDateOn);
        item("  Last Time: ", r.lastTimeOn);
        newLines(s_, 1);
        item("Voice Phone: ", r.voicePhone);
        item("  Data Phone: ", r.dataPhone);
        item("  Birth Date: ", r.birthDate);
        newLines(s_, 1);
        item("Doors Entered: ", std::to_string(r.doorsEntered));
        item("  Messages Entered: ", std::to_string(r.messagesEntered));
        item("  Elapsed Minutes: ", std::to_string(r.minutesUsedToday));
        newLines(s_, 1);
        item("Downloads: ", std::to_string(r.downloads));
        item("  Uploads: ", std::to_string(r.uploads));
        item("  K Uploaded: ", whole(r.uploadK));
        item("  K Downloaded: ", whole(r.downloadK));
        newLines(s_, 1);
        item("Times On: ", std::to_string(r.timesOn));
        // A zero byte means no setting and is shown as a blank, so that no NUL is sent to the
        // caller's screen.
        item("  Auto Page: ", std::string(1, static_cast<char>(r.autoPage) != 0 ? static_cast<char>(r.autoPage) : ' '));
        item("  Delete Flag: ", r.deleteFlag != 0 ? "Y" : "N");
        item("  Exp Date: ", r.expirationDate);
        item("  Exp Sec: ", std::to_string(r.expirationSecurity));
        newLines(s_, 1);
        item("File to Display to User: ", r.userLogonFile);
        newLines(s_, 1);
        item("SysOp Comment: ", r.sysopComment);
        newLines(s_, 1);
        setColourCyan(s_);
        printLine(s_, 1, kRuler);
        maps("        Confs ", e_.conferences);
        maps("Expired Confs ", e_.expired);
    }

    // The command loop; returns when the record is to be stored.
    void run() {
        // Drawn once before the loop. Later changes do not redraw the screen, so the old values
        // stay in view until R is pressed.
        display();
        for (;;) {
            setColourMagenta(s_);
            printLine(s_, 1, "(S)ecurity, (P)assword, (C)ity/ST, (V)oice Phone, (D)ata Phone, (B)irth Date,");
            printLine(s_, 1, "(E)lapsed Mins, (A)uto Page, Del (F)lag, Exp Da(T)e, E(X)p Sec, S(Y)sOp Cmnt,");
            printLine(s_, 1, "(1)DLs, (2)ULs, (3)K DLed, (4)K ULed, F(I)le for User, (+)Confs, (-)Exp Confs");
            setColourGreen(s_);
            promptInput(s_, {.text = "Quick User Editor Command, (R)edisplay User, (Enter)=exit",
                             .maxLength = 1, .fieldWidth = 1});
            // Enter alone gives a NUL, which matches no case and so leaves through the default
            // branch.
            const char key = s_.input.inputAnswer.empty() ? '\0' : asciiUpper(s_.input.inputAnswer[0]);
            UserRecord& r = e_.record;
            switch (key) {
            // The range in the prompt is only text: 999 fits the width of 3 and goes on to
            // editUserField, as every value given to apply() does.
            case 'S': field("Security Level, (0-255)", 3, UserField::Security, std::to_string(r.securityLevel)); break;
            case 'P': {
                setColourYellow(s_);
                // Asked without a default, so the present password is not revealed. Enter keeps
                // it, which means an empty password cannot be set here.
                promptInput(s_, {.text = "Password", .maxLength = 20, .fieldWidth = 20});
                if (!s_.input.inputAnswer.empty()) apply(UserField::Password, s_.input.inputAnswer);
                break;
            }
            case 'C': field("City/State", 20, UserField::CityState, r.cityState); break;
            case 'V': field("Voice Phone", 13, UserField::VoicePhone, r.voicePhone); break;
            case 'D': field("Data Phone", 13, UserField::DataPhone, r.dataPhone); break;
            case 'B': field("Birth Date", 8, UserField::BirthDate, r.birthDate, /*date=*/true); break;
            case 'E':
                field("Elapsed Minutes", 5, UserField::MinutesUsedToday, std::to_string(r.minutesUsedToday));
                break;
            case 'A': {
                // Any answer but N, I or V changes nothing.
                const std::string current(1, static_cast<char>(r.autoPage));
                setColourYellow(s_);
                // With a zero byte the default is an empty string, not a string of one NUL.
                promptInput(s_, {.text = "Auto Page, (N)ever, (I)nvisible, (V)isible", .maxLength = 1,
                                 .fieldWidth = 1, .defaultAnswer = static_cast<char>(r.autoPage) != 0 ? current : ""});
                const std::string answer = toUpper(s_.input.inputAnswer);
                if (answer == "N" || answer == "I" || answer == "V") apply(UserField::AutoPage, answer);
                break;
            }
            case 'F':
                setColourYellow(s_);
                promptInput(s_, {.text = "Delete Flag: (Y)es, (N)o", .maxLength = 1, .fieldWidth = 1,
                                 .defaultAnswer = r.deleteFlag != 0 ? "Y" : "N"});
                // Set directly, without editUserField. Whatever promptInput does not count as a
                // yes stores 0.
                r.deleteFlag = s_.input.answerIsYes ? 1 : 0;
                break;
            case 'T': {
                setColourYellow(s_);
                // No default is offered, unlike the birth date, so an empty answer can mean no
                // change.
                promptInput(s_, {.text = "Expiration Date, (Enter)=no change", .maxLength = 8, .fieldWidth = 8,
                                 .date = true});
                if (!s_.input.inputAnswer.empty()) apply(UserField::ExpirationDate, s_.input.inputAnswer);
                break;
            }
            case 'X':
                field("Expiration Security Level, (0-255)", 3, UserField::ExpirationSecurity,
                      std::to_string(r.expirationSecurity));
                break;
            case 'Y': {
                setColourYellow(s_);
                promptInput(s_, {.text = "SysOp Comment, (/)=clear it, (Enter)=no change", .maxLength = 60,
                                 .fieldWidth = 60});
                const std::string& answer = s_.input.inputAnswer;
                // Enter already means no change, so clearing needs a sign of its own. Only a lone
                // slash clears; a longer comment that begins with one is stored as typed.
                if (answer == "/") apply(UserField::SysopComment, "");
                else if (!answer.empty()) apply(UserField::SysopComment, answer);
                break;
            }
            case '1': field("Downloads", 5, UserField::Downloads, std::to_string(r.downloads)); break;
            case '2': field("Uploads", 5, UserField::Uploads, std::to_string(r.uploads)); break;
            case '3': field("K Downloaded", 5, UserField::DownloadK, whole(r.downloadK)); break;
            case '4': field("K Uploaded", 5, UserField::UploadK, whole(r.uploadK)); break;
            case 'I': field("File to Display to User", 40, UserField::UserLogonFile, r.userLogonFile); break;
            case '+': slices(e_.conferences); break;
            case '-': slices(e_.expired); break;
            case 'R': display(); break;
            // Any key without a case leaves as Enter does, and the caller of run() then stores the
            // copy. No key drops the changes made so far.
            default: return;
            }
        }
    }

private:
    // Prints no line end, so several items share a row until newLines() closes it.
    void item(std::string_view label, const std::string& value, bool red = false) {
        setColourCyan(s_);
        printLine(s_, 0, label);
        if (red) setColourRed(s_);
        else setColourWhite(s_);
        printPlain(s_, 0, value);
    }

    void maps(std::string_view label, const ConferenceFlags& flags) {
        for (std::size_t r = 0; r < 4; ++r) {
            setColourCyan(s_);
            printLine(s_, 0, std::string(label) + kRanges[r] + ": ");
            setColourWhite(s_);
            // Row r takes characters r * 50 up to but not including (r + 1) * 50: row 1 prints
            // conferences 50 to 99 beside "050-099".
            printPlain(s_, 1, std::string(flags.begin() + static_cast<std::ptrdiff_t>(r * kSlice),
                                          flags.begin() + static_cast<std::ptrdiff_t>((r + 1) * kSlice)));
        }
    }

    // A field asked with its current value as the default; Enter keeps it.
    void field(std::string_view prompt, int width, UserField f, const std::string& current, bool date = false) {
        setColourYellow(s_);
        promptInput(s_, {.text = prompt, .maxLength = width, .fieldWidth = width, .defaultAnswer = current,
                         .date = date});
        const std::string& answer = s_.input.inputAnswer;
        // An unchanged answer must not reach the record: an upload count of 1234.9 is offered as
        // 1234, and storing that would lose the fraction. An empty answer also returns, so a text
        // field cannot be blanked this way.
        if (answer.empty() || answer == current) return;
        apply(f, answer);
    }

    void apply(UserField f, std::string_view value) {
        // An empty result means the value was accepted. Otherwise the text is shown in red and
        // control returns to the menu, without asking the field again.
        const std::string problem = editUserField(e_.record, f, value);
        if (problem.empty()) return;
        setColourRed(s_);
        printPlain(s_, 1, problem);
    }

    // Each slice of 50 shown under the ruler and retyped: padded with blanks
    // and upper-cased, X marking a conference.
    void slices(ConferenceFlags& flags) {
        // All four slices are asked in turn, and each answer is written to the map before the next
        // is asked.
        for (std::size_t r = 0; r < 4; ++r) {
            const std::string current(flags.begin() + static_cast<std::ptrdiff_t>(r * kSlice),
                                      flags.begin() + static_cast<std::ptrdiff_t>((r + 1) * kSlice));
            setColourCyan(s_);
            printLine(s_, 1, kRuler);
            setColourYellow(s_);
            promptInput(s_, {.text = std::string("Confs ") + kRanges[r], .maxLength = static_cast<int>(kSlice),
                             .fieldWidth = static_cast<int>(kSlice), .defaultAnswer = current, .raw = true});
            std::string answer = toUpper(s_.input.inputAnswer.substr(0, kSlice));
            // Position decides the conference, so leading blanks matter and a short answer clears
            // the rest. For slice 1 the answer " x" sets conference 51 and clears 50 and 52 to 99.
            // The padding also keeps answer[i] in range.
            answer.resize(kSlice, ' ');
            for (std::size_t i = 0; i < kSlice; ++i) flags[r * kSlice + i] = answer[i] == 'X' ? 'X' : ' ';
        }
    }

    CommunityContext& s_;
    Edited& e_;
};

}  // namespace

void quickUserEditor(CommunityContext& s, std::string_view given) {
    std::string name = toUpper(given);
    if (name.empty()) {
        logCaller(s, LogFlag::Detail, "Quick User Editor Activated");
        newLines(s, 1);
        setColourGreen(s);
        promptInput(s, {.text = "User Name to Edit, (Enter)=quit", .maxLength = 25, .fieldWidth = 25});
        name = toUpper(trimBlanks(s.input.inputAnswer));
        if (name.empty()) return;
    }
    // findUser leaves its answer in the call's record number: the caller's
    // own comes back at once.
    const std::int32_t own = s.call.userRecordNumber;
    const bool found = findUser(s, name);
    // Must be taken before the next line puts the caller's own number back, which happens ahead of
    // every return below.
    const std::int32_t number = s.call.userRecordNumber;
    s.call.userRecordNumber = own;
    if (!found) {
        setColourRed(s);
        printLine(s, 1, "User Name Not Found!");
        return;
    }
    if (nodeOfUserOnLine(s, name, ownNodeIndex(s)) >= 0) {
        setColourRed(s);
        printLine(s, 1, "User is On Another Node!");
        return;
    }
    // A negative own number never counts as a match, so the live state is used only when the
    // caller has a record.
    const bool self = own >= 0 && number == own;
    Edited e;
    if (self) {
        // Taken from the call and not from the file, so the edit starts from the values in use
        // now. The live maps are already expanded.
        e.record = s.user.record;
        e.record.name = s.call.callerName;
        e.conferences = s.user.conferenceAccess;
        e.expired = s.user.expiredAccess;
    } else {
        if (!readUserRecord(s, number, e.record)) {
            setColourRed(s);
            printLine(s, 1, "User Name Not Found!");
            return;
        }
        // Unpacked to one character per conference for editing; the reverse step is below, just
        // before the write.
        e.conferences = expandConferenceSet(e.record.registeredConferences);
        e.expired = expandConferenceSet(e.record.expiredConferences);
    }
    // Kept so that the call's time is recomputed only if the elapsed minutes were really changed.
    const std::int16_t minutesBefore = e.record.minutesUsedToday;
    Editor(s, e).run();
    newLines(s, 1);

    if (self) {
        s.user.record = e.record;
        s.user.conferenceAccess = e.conferences;
        s.user.expiredAccess = e.expired;
        if (e.record.minutesUsedToday != minutesBefore) {
            const std::int64_t thisCall = s.clock.epochSeconds() - s.call.callStart;
            // Chosen so that this value plus the seconds of this call equals the minutes entered.
            // With 30 minutes entered 600 seconds into the call it is 1800 - 600 = 1200; with 5
            // minutes it is -300, and the sum is still right.
            s.call.usedBeforeCall = static_cast<std::int32_t>(60 * e.record.minutesUsedToday - thisCall);
            updateTimeUsed(s);
        }
        return;
    }
    // The write takes only the record, so both maps must be packed into it first or the conference
    // changes would be lost.
    packConferenceSet(e.conferences, e.record.registeredConferences);
    packConferenceSet(e.expired, e.record.expiredConferences);
    if (!writeUserRecord(s, number, e.record)) fatalError(s, "Cannot Write User File");
}

// The empty name makes the editor ask for one.
void quickUserEditorCommand(CommunityContext& s) { quickUserEditor(s, {}); }

}  // namespace varn
