/*
 * Runs the entry and editing of one message in a call, from the header questions through the text
 * to the stored record. enterMessage resets the shared MessageEntryState, then startNew or
 * startEdit fills the draft and hands over to runEditor, a loop in which each step names the Next
 * one until End. The text itself lives in s.input.editorLines, with editorLineCount as its length,
 * so the two must change together. Saving turns draft, choices and lines into a StoreRequest,
 * which storeMessage stamps, appends to the open base and logs. A reply needs the reader to have
 * set replyMark and left the answered message in messageBase beforehand.
 */
#include "messages/message_entry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/names.h"
#include "messages/message_context.h"
#include "common/call_services.h"
#include "editors/line_editor.h"
#include "messages/message_base.h"
#include "messages/message_text.h"
#include "nodes/node_record.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "platform/run_program.h"
#include "displays/display_file.h"
#include "editors/fullscreen_editor.h"
#include "line/input.h"
#include "line/output.h"
#include "users/user_file.h"
#include "messages/work_directories.h"

namespace varn {

namespace fs = std::filesystem;

namespace {

// The opening bracket stands in column 5 and the dashes begin in column 6, where the text begins
// after the five characters of lineNumber.
constexpr std::string_view kRuler =
    "    (------------------------------------------------------------------------)";
constexpr std::string_view kEntryAborted = "Message Entry Aborted ...";
constexpr std::string_view kEditAborted = "Message Edit Aborted ...";
constexpr std::string_view kPasswordFailureSubject = "PASSWORD FAILURE!";
// The largest value the std::int16_t counter messagesEntered can hold; countMessageEntered stops
// here, as one more would not fit.
constexpr std::int16_t kMaxMessagesEntered = 32767;
// The quoted message is split into lines of at most this many characters.
constexpr std::size_t kQuoteLineLength = 80;

// What comes after an editing step.
enum class Next { Prompt, LineEntry, FullScreen, End };

MessageEntryState& entry(MessageContext& s) { return s.entry; }
const MessageEntryState& entry(const MessageContext& s) { return s.entry; }
int security(const MessageContext& s) { return s.user.record.securityLevel; }
// The reader's mark, which resetEntry does not touch. startNew derives the entry's own replyMode
// from it and storeOnce reads it again, so it must stay set until the message is stored.
bool replying(const MessageContext& s) { return s.reader.reading.replyMark; }
void clearReplyMark(MessageContext& s) { s.reader.reading.replyMark = false; }

// Upper case, because the answers it is compared with and stored beside come from upperAnswer.
std::string sysopAddress(const MessageContext& s) { return toUpper(s.cfg.sysopName); }

// The number at the start of the first word (0 when there is none).
int answerNumber(const MessageContext& s) {
    // Digits are taken up to the first other character: "12-20" gives 12 and "abc" gives 0, a
    // number that editCommand and quoteCommand refuse as out of range.
    if (s.input.answerWordCount == 0) return 0;
    long n = 0;
    for (char c : s.input.answerWords[0]) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        // The value is at most 100000 before a digit is added, so it ends at 1000009 or less and
        // the cast to int loses nothing.
        if (n > 100000) break;
    }
    return static_cast<int>(n);
}

// An empty answer gives '\0', which matches no command letter, so the switches fall to their
// default branch.
char answerKey(const MessageContext& s) {
    const std::string& a = s.input.inputAnswer;
    return a.empty() ? '\0' : asciiUpper(a[0]);
}

std::string upperAnswer(const MessageContext& s) { return toUpper(s.input.inputAnswer); }

void redLine(MessageContext& s, int newlines, std::string_view text) {
    setColourRed(s);
    printLine(s, newlines, text);
}

void showRuler(MessageContext& s) {
    setColourCyan(s);
    printLine(s, 1, kRuler);
}

// Pads the number to three places, so 7 becomes "  7: " and 150 becomes "150: ", and the text
// starts in the same column for every line up to 999.
std::string lineNumber(int n) {
    std::string text = std::to_string(n);
    if (text.size() < 3) text.insert(0, 3 - text.size(), ' ');
    return text + ": ";
}

// "  n: text" as the listing and line entry show it; the text as it is.
void showNumberedLine(MessageContext& s, int n, std::string_view text, int newlines) {
    setColourCyan(s);
    printPlain(s, 0, lineNumber(n));
    setColourWhite(s);
    printPlain(s, newlines, text);
}

// Lines with their numbers, with the More prompt; Ctrl-X or (N)o stops.
void listLines(MessageContext& s, const std::vector<std::string>& lines) {
    // linesSinceMore is left as the caller set it: listCommand starts it at 2 for the lines it has
    // already printed, quoteCommand at 0. Each line shown adds one before the More prompt is
    // tried.
    DisplayState& d = s.display;
    d.nonStop = false;
    d.breakAllowed = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        showNumberedLine(s, static_cast<int>(i + 1), lines[i], 1);
        ++d.linesSinceMore;
        if (morePrompt(s) || checkAbortKeys(s)) break;
    }
    resetDisplayState(s);
}

// Whether the name belongs to a user. The lookup leaves the caller's own
// record number as it was.
bool isUserName(MessageContext& s, const std::string& name) {
    const std::int32_t own = s.call.userRecordNumber;
    const bool found = !name.empty() && findUser(s, name);
    s.call.userRecordNumber = own;
    return found;
}

void writeOwnStatus(MessageContext& s, std::uint8_t status) {
    s.node.own.nodeStatus = status;
    writeOwnNodeRecord(s, /*whole=*/false);
}

// Tested twice, by showCommandMenu to offer the command and by editingCommand to obey it, so the
// letter does nothing for a caller who was not offered it.
bool fileImportAllowed(const MessageContext& s) {
    return !entry(s).passwordFailureMessage && security(s) >= s.cfg.securityFileImport;
}

// A local caller names the file; a remote one sends it, which needs the
// transfers: until they are there, a(T)tach is neither offered nor taken.
bool attachAllowed(const MessageContext& s) {
    const MessageEntryState& e = entry(s);
    return !e.passwordFailureMessage && (s.call.localLogon || e.hooks.uploadAttachment);
}

// multiSaveCommand asks for a new recipient for each copy, which a message bound to the SysOp
// cannot have, and an edit keeps its one number. The level is tested last.
bool multiSaveAllowed(const MessageContext& s) {
    const MessageEntryState& e = entry(s);
    return !e.editing && !e.forcedToSysop && !e.passwordFailureMessage && security(s) >= s.cfg.securityMultiSave;
}

// --- the header dialogue ---------------------------------------------------------------

// A name another caller or the system answers to cannot be taken as an
// alias: another user's name, the SysOp's, "SYSOP", "ALL", and names with a
// '$' (the special recipients). The caller's own name always can.
bool aliasRefused(MessageContext& s, const std::string& alias) {
    // Must come first: the caller's own name would otherwise be found by isUserName below and
    // refused, and so would the SysOp's name when the SysOp is the caller.
    if (alias == s.call.callerName) return false;
    if (alias.empty()) return true;
    if (alias == "SYSOP" || alias == kRecipientAll || alias == sysopAddress(s)) return true;
    if (alias.find('$') != std::string::npos) return true;
    return isUserName(s, alias);
}

void aliasStep(MessageContext& s) {
    MessageHeader& draft = entry(s).draft;
    // Without aliases in the conference the sender is the caller's name and nothing is asked. With
    // them the question repeats until a name passes; the default is the caller's own name, and
    // there is no way out of the loop other than an accepted name.
    if (s.conference.currentConference.aliasesAllowed == 0) {
        draft.from = s.call.callerName;
        return;
    }
    for (;;) {
        setColourGreen(s);
        promptInput(s, {.text = "  Msg Alias",
                        .maxLength = 25, .fieldWidth = 25, .defaultAnswer = s.call.callerName.c_str(), .guide = true});
        const std::string alias = upperAnswer(s);
        if (!aliasRefused(s, alias)) {
            draft.from = alias;
            return;
        }
        redLine(s, 1, "That Name Cannot be Used as an Alias!");
    }
}

// The tests that need no lookup come first, and the user file is searched only when the
// configuration asks for it and the conference is not an echo one.
bool recipientAccepted(MessageContext& s, const std::string& to) {
    if (to == kRecipientAll || to == kRecipientUserName) return true;
    // Only the form of the name matters here: any result other than NotARange shows that it is
    // written as a security range, so the level passed, 0, has no effect on the outcome.
    if (matchSecurityRange(to, 0) != SecurityRangeMatch::NotARange) return true;
    if (s.cfg.verifyMessageRecipient == 0) return true;
    if (s.messageBase.echoConference) return true;
    return isUserName(s, to);
}

// False when the caller aborted.
bool recipientStep(MessageContext& s) {
    MessageHeader& draft = entry(s).draft;
    for (;;) {
        setColourGreen(s);
        promptInput(s, {.text = "To, (S)ysOp",
                        .maxLength = 25, .fieldWidth = 25, .defaultAnswer = "ALL", .guide = true});
        std::string to = upperAnswer(s);
        // Only the single letter stands for the SysOp; a longer answer that begins with S is taken
        // as a name.
        if (to == "S") {
            draft.to = sysopAddress(s);
            return true;
        }
        if (to.empty()) to = std::string(kRecipientAll);
        if (recipientAccepted(s, to)) {
            draft.to = to;
            return true;
        }
        setColourRed(s);
        promptInput(s, {.text = " Not a User: (R)eenter, (G)o ahead, (A)bort",
                        .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "G"});
        const char key = answerKey(s);
        if (key == 'A') return false;
        if (key == 'R') continue;
        // Reached with G and with any other key except A and R, so the unknown name is kept unless
        // the caller objects.
        draft.to = to;
        return true;
    }
}

// False when the subject was left empty.
bool subjectStep(MessageContext& s, bool reply) {
    MessageHeader& draft = entry(s).draft;
    // For a reply this is the subject of the answered message, offered as the default so that
    // Enter keeps it. A new message has no default, and an empty answer makes startNew give up the
    // entry.
    const std::string old = draft.subject;
    setColourGreen(s);
    promptInput(s, {.text = "    Subject", .maxLength = 25, .fieldWidth = 25,
                    .defaultAnswer = reply ? old.c_str() : "", .guide = true});
    draft.subject = upperAnswer(s);
    if (draft.subject.empty()) {
        newLines(s, 1);
        return false;
    }
    return true;
}

void securityStep(MessageContext& s, bool defaultPrivate) {
    MessageEntryState& e = entry(s);
    for (;;) {
        setColourRed(s);
        promptInput(s, {.text = "   Security: No (K)ill, (R)eceiver, (P)assword, (?)Help, (U)nprotected",
                        .maxLength = 1, .fieldWidth = 1, .defaultAnswer = defaultPrivate ? "R" : "U"});
        // Cleared on every pass, so a help screen or an empty password leaves nothing behind from
        // the pass before. On return at most one of private, permanent and password is set; after
        // U none is.
        e.chosenPrivate = false;
        e.chosenPermanent = false;
        e.password.clear();
        switch (answerKey(s)) {
            case 'U':
                return;
            case 'K':
                e.chosenPermanent = true;
                return;
            case 'R':
                e.chosenPrivate = true;
                return;
            case 'P':
                setColourYellow(s);
                promptInput(s, {.text = "   Password", .maxLength = 20, .fieldWidth = 20, .guide = true});
                // An empty password is not a choice: the switch is left and the whole security
                // question is asked again.
                if (s.input.answerWordCount > 0) {
                    e.password = toUpper(s.input.inputAnswer).substr(0, 20);
                    return;
                }
                break;
            case '?':
                showHelpFile(s, "OS");
                break;
            default:
                break;
        }
    }
}

void echoStep(MessageContext& s) {
    MessageEntryState& e = entry(s);
    // Stays false outside an echo conference. Inside one, anything but a No sends the message on.
    e.chosenEcho = false;
    if (!s.messageBase.echoConference) return;
    setColourMagenta(s);
    promptInput(s, {.text = "  Echo Mail: (N)o to Keep This Message Local",
                    .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "Y"});
    e.chosenEcho = !s.input.answerIsNo;
}

void editorChoice(MessageContext& s) {
    MessageEntryState& e = entry(s);
    e.useFullScreenEditor = false;
    // The terminal decides before the user's setting: without ANSI the line editor is used even
    // when the record says FullScreen.
    if (s.display.terminalMode == TerminalMode::NonAnsi) return;
    switch (s.user.record.fullScreenEditor) {
        case EditorChoice::FullScreen:
            e.useFullScreenEditor = true;
            return;
        case EditorChoice::LineEditor:
            return;
        default:  // Ask, and any other byte
            setColourGreen(s);
            promptInput(s, {.text = "     Editor: Use Full Screen Message Editor",
                            .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "Y"});
            e.useFullScreenEditor = !s.input.answerIsNo;
            return;
    }
}

void receiptStep(MessageContext& s) {
    MessageEntryState& e = entry(s);
    e.chosenReceipt = false;
    // Looks at draft.to, so it has to run after the recipient is settled. The question is skipped
    // for ALL and in echo conferences, and chosenReceipt then stays false.
    if (security(s) < s.cfg.securityReturnReceipt || e.draft.to == kRecipientAll || s.messageBase.echoConference)
        return;
    setColourCyan(s);
    promptInput(s, {.text = "    Receipt: Do you want a Return Receipt when Message is Read",
                    .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "N"});
    e.chosenReceipt = s.input.answerIsYes;
}

// --- line entry ----------------------------------------------------------------------

// Reads line n with readWrappedLine, with ESC allowed as the conference says
// and wrapping only when asked. The reader lets a line grow to 73
// characters: what passes 72 goes on at the start of the next line, or is
// dropped when the line may not wrap.
void readLine(MessageContext& s, int n, bool wrap) {
    InputState& in = s.input;
    // Both input flags are set for this one line and put back after it, so that later prompts keep
    // the settings they had.
    const bool noWrap = in.noWrap;
    const bool escape = in.allowEscInText;
    // The last line has no line to wrap into, so wrapping is turned off there whatever the caller
    // asked.
    in.noWrap = !wrap || n >= kMessageMaxLines;
    in.allowEscInText = s.conference.currentConference.escapeAllowed != 0;
    readWrappedLine(s, n);
    in.noWrap = noWrap;
    in.allowEscInText = escape;

    EditorLines& lines = in.editorLines;
    if (lines.length(n) > kMessageLineWidth) {
        // Copied before set overwrites line n, because both the part that stays and the part that
        // moves on are taken from it.
        const std::string text(lines.text(n));
        lines.set(n, std::string_view(text).substr(0, kMessageLineWidth));
        // With 73 characters the first 72 stay and the last one goes in front of what line n + 1
        // already holds, such as a word the reader has just wrapped. The joined line is cut to the
        // width again.
        if (wrap && n < kMessageMaxLines) {
            const std::string next = text.substr(kMessageLineWidth) + std::string(lines.text(n + 1));
            lines.set(n + 1, std::string_view(next).substr(0, std::min<std::size_t>(next.size(), kMessageLineWidth)));
        }
    }
    // Nothing is ever kept past the last line.
    lines.clear(kMessageMaxLines + 1);
    // The last line is checked whatever n was, since the branch above touches it only when n is
    // the last line or the one before it.
    if (lines.length(kMessageMaxLines) > kMessageLineWidth)
        lines.set(kMessageMaxLines, lines.text(kMessageMaxLines).substr(0, kMessageLineWidth));
}

void lineEntry(MessageContext& s) {
    MessageEntryState& e = entry(s);
    EditorLines& lines = s.input.editorLines;
    for (;;) {
        if (e.editorLineCount >= kMessageMaxLines) {
            redLine(s, 1, "Message is Full!");
            return;
        }
        // The count goes up before the line is read, so it includes the line being typed; an empty
        // line that ends the text takes it back below.
        const int n = ++e.editorLineCount;
        setColourCyan(s);
        printPlain(s, 0, lineNumber(n));
        // The line can hold text before it is read: a word wrapped from the line above, or the
        // last line of the text when continueText has stepped back onto it. It is shown so that
        // the caller types on from there.
        if (lines.length(n) > 0) {
            setColourWhite(s);
            printPlain(s, 0, lines.text(n));
        }
        readLine(s, n, true);
        // Enter alone ends the text; a line left empty because its only
        // word went on to the next line does not.
        const bool carried = n < kMessageMaxLines && lines.length(n + 1) > 0;
        if (lines.length(n) == 0 && !carried) {
            --e.editorLineCount;
            return;
        }
        // Given once the line is finished, so exactly two lines are left when the warning appears.
        if (n == kMessageMaxLines - 2) redLine(s, 1, "Warning: You Only Have Two Lines Remaining!");
        if (n == kMessageMaxLines) {
            redLine(s, 1, "Message is Full!");
            return;
        }
    }
}

// --- the full-screen editor ---------------------------------------------------------

std::vector<std::string> quotedLines(MessageContext& s) {
    const MessageEntryState& e = entry(s);
    std::vector<std::string> out;
    // Both values are 0 or less when this is no reply or the answered message has no text, and the
    // quote is then empty without reading the base.
    if (e.repliedHeaderRecord < 1 || e.repliedTextBlocks < 1) return out;
    try {
        const std::vector<std::uint8_t> text = readMessageText(s, e.repliedHeaderRecord, e.repliedTextBlocks);
        for (std::string& line : splitTextLines(text)) {
            if (out.size() >= static_cast<std::size_t>(kMessageMaxLines)) break;
            // A longer line keeps its first 80 characters; the rest is not carried to the next
            // one. One entry therefore stays one line, and the numbers quoteCommand shows are the
            // positions in this list plus one.
            if (line.size() > kQuoteLineLength) line.resize(kQuoteLineLength);
            out.push_back(std::move(line));
        }
    } catch (const std::bad_alloc&) {
        fatalError(s, "Unable to Allocate Memory for Quoting");
    }
    return out;
}

// Being in a reply is not enough: when the reader refused the caller the original for want of its
// password, the full-screen editor gets no quote source. quoteCommand makes the same two tests,
// with a message for each.
bool quoteAllowed(const MessageContext& s) { return entry(s).replyMode && !s.reader.reading.passwordRefused; }

void fullScreen(MessageContext& s) {
    MessageEntryState& e = entry(s);
    FullScreenHeader header;
    header.to = e.draft.to;
    header.subject = e.draft.subject;
    // An edit finds its password in the stored header, which startEdit copied to the draft; a new
    // message has it in the entry's choice. A password is shown in preference to the private mark.
    const bool password = e.editing ? !e.draft.password.empty() : !e.password.empty();
    header.security = password ? EditorSecurity::Password
                      : e.chosenPrivate ? EditorSecurity::Private
                                        : EditorSecurity::Public;
    // A callback rather than the text: the original is read from the base when the editor calls
    // it. It holds s by reference, so it is good only while the call's context lives.
    if (quoteAllowed(s)) header.quoteSource = [&s](ConsoleContext&) { return quotedLines(s); };
    // The count is used to number and fetch editor lines everywhere else, so whatever the editor
    // returns is brought into 0 to kMessageMaxLines.
    e.editorLineCount = std::clamp(fullScreenEdit(s, header), 0, kMessageMaxLines);
    EditorLines& lines = s.input.editorLines;
    // Brings the editor's lines to the width that readLine keeps for typed ones. All lines are
    // visited, not just those within the count.
    for (int i = 1; i <= kMessageMaxLines; ++i)
        if (lines.length(i) > kMessageLineWidth) lines.set(i, lines.text(i).substr(0, kMessageLineWidth));
}

Next continueText(MessageContext& s) {
    MessageEntryState& e = entry(s);
    if (e.useFullScreenEditor) return Next::FullScreen;
    showRuler(s);
    if (e.editorLineCount > 0) --e.editorLineCount;
    return Next::LineEntry;
}

// --- the editing commands -------------------------------------------------------------

void askLineNumber(MessageContext& s, std::string_view prompt, std::string_view defaultAnswer = {}) {
    // The answer is left in s.input; callers read it with answerNumber and tell a bare Enter by
    // answerWordCount being 0.
    setColourGreen(s);
    promptInput(s, {.text = prompt, .maxLength = 3, .fieldWidth = 3, .defaultAnswer = defaultAnswer});
}

void deleteCommand(MessageContext& s) {
    MessageEntryState& e = entry(s);
    askLineNumber(s, "Line # to Begin Delete, (Enter)=abort");
    if (s.input.answerWordCount == 0) return;
    const int first = answerNumber(s);
    const std::string firstText = std::to_string(first);
    askLineNumber(s, "Line # to End Delete, (Enter)=delete single line", firstText.c_str());
    const int last = s.input.answerWordCount == 0 ? first : answerNumber(s);
    if (deleteEditorLines(s.input.editorLines, e.editorLineCount, first, last)) redLine(s, 1, "Lines Deleted!");
}

void editCommand(MessageContext& s) {
    MessageEntryState& e = entry(s);
    EditorLines& lines = s.input.editorLines;
    askLineNumber(s, "Edit Which Line #, (Enter)=abort");
    const int n = answerNumber(s);
    // Also catches a bare Enter and an answer without digits, for which answerNumber gives 0.
    if (n < 1 || n > e.editorLineCount) return;
    showNumberedLine(s, n, lines.text(n), 1);
    for (;;) {
        setColourGreen(s);
        promptInput(s, {.text = "Search for What Text, (Enter)=abort", .maxLength = 80, .raw = true});
        // Copied, because the next prompt puts its own answer into s.input.inputAnswer. The loop
        // goes on changing the same line, each time from its latest text, until the search is left
        // empty.
        const std::string search = s.input.inputAnswer;
        if (search.empty()) return;
        setColourGreen(s);
        promptInput(s, {.text = "... Replace with what Text, (Enter)=delete text", .maxLength = 80, .raw = true});
        const std::string replacement = s.input.inputAnswer;
        if (replaceInLine(lines, n, search, replacement)) {
            showNumberedLine(s, n, lines.text(n), 1);
        } else {
            redLine(s, 1, "Search String not found!");
        }
    }
}

void importCommand(MessageContext& s) {
    MessageEntryState& e = entry(s);
    setColourGreen(s);
    promptInput(s, {.text = "Full Path/Name of File to Import, (Enter)=abort", .maxLength = 40});
    if (s.input.answerWordCount == 0) return;
    // The name is a path on this system, never a command: it is only opened.
    const PathResult path = resolveDosPath(trimBlanks(s.input.inputAnswer));
    const bool escape = s.conference.currentConference.escapeAllowed != 0;
    // A path that does not resolve, an empty one and a failed import all end in the same message.
    // The path is tested first, so importTextFile is called only with a resolved name.
    if (!path.ok() || path.path.empty() ||
        importTextFile(s, s.input.editorLines, e.editorLineCount, path.path, escape) != ImportResult::Imported) {
        redLine(s, 1, "File Does Not Exist!");
        return;
    }
    redLine(s, 1, "File Imported ...");
}

Next insertCommand(MessageContext& s) {
    MessageEntryState& e = entry(s);
    // An insert makes the text one line longer, so a full message is refused before any number is
    // asked.
    if (e.editorLineCount >= kMessageMaxLines) {
        redLine(s, 1, "Message is Full!");
        return Next::Prompt;
    }
    askLineNumber(s, "Insert Before Which Line #, (Enter)=none");
    const int n = answerNumber(s);
    if (!insertEditorLine(s.input.editorLines, e.editorLineCount, n)) return Next::Prompt;
    showRuler(s);
    setColourCyan(s);
    printPlain(s, 0, lineNumber(n));
    // Wrapping is off because the next line already holds text of the message: what passes the
    // width is dropped instead of being pushed into it. A line left empty stays as a blank line,
    // unlike in lineEntry.
    readLine(s, n, false);
    return Next::Prompt;
}

void listCommand(MessageContext& s) {
    const MessageEntryState& e = entry(s);
    setColourYellow(s);
    printPlain(s, 1, "    To: " + e.draft.to + " - Subject: " + e.draft.subject);
    showRuler(s);
    // The address line and the ruler above already take two lines of the screen.
    s.display.linesSinceMore = 2;
    listLines(s, editorText(s.input.editorLines, e.editorLineCount));
}

Next quoteCommand(MessageContext& s) {
    MessageEntryState& e = entry(s);
    if (!e.replyMode) {
        redLine(s, 1, "You Can Only Quote in a Reply!");
        return Next::Prompt;
    }
    if (s.reader.reading.passwordRefused) {
        redLine(s, 1, "You Cannot Read the Original Message!");
        return Next::Prompt;
    }
    const std::vector<std::string> quote = quotedLines(s);
    s.display.linesSinceMore = 0;
    listLines(s, quote);
    const int total = static_cast<int>(quote.size());
    askLineNumber(s, "Line to Start Quote, (Enter)=abort");
    const int first = answerNumber(s);
    // With nothing to quote total is 0, so every answer is out of range and the command ends here.
    if (first < 1 || first > total) return Next::Prompt;
    const std::string firstText = std::to_string(first);
    askLineNumber(s, "Line to End Quote, (Enter)=quote single line", firstText.c_str());
    const int last = s.input.answerWordCount == 0 ? first : answerNumber(s);
    if (last < first || last > total) return Next::Prompt;
    for (int i = first; i <= last; ++i)
        if (!appendEditorLine(s.input.editorLines, e.editorLineCount, ">" + quote[static_cast<std::size_t>(i - 1)]))
            break;
    redLine(s, 1, "Quote Imported ...");
    // In line entry this reopens the last line of the message, normally the last one quoted, so
    // the caller types on from its end.
    return continueText(s);
}

// The file the attach command chose: its own name, checked as a plain name.
void chooseAttachment(MessageContext& s, const std::string& linuxPath, bool fromUpload) {
    MessageEntryState& e = entry(s);
    struct stat st {};
    // Anything but an existing regular file returns before the entry is touched, so attachPending
    // is never set without a usable name and source.
    if (linuxPath.empty() || ::stat(linuxPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const std::string name = fs::path(linuxPath).filename().string();
    if (!isPlainFileName(name)) return;
    // The file is only noted here; copyAttachment copies it when the message is stored.
    // attachFromUpload decides its fate afterwards: an uploaded source is removed once stored, a
    // local caller's file stays.
    e.attachPending = true;
    e.attachName = name;
    e.attachSource = linuxPath;
    e.attachFromUpload = fromUpload;
    setColourWhite(s);
    printPlain(s, 1, "File Attached to Message: " + name);
}

void attachCommand(MessageContext& s) {
    MessageEntryState& e = entry(s);
    // A message takes one file. attachRefused is the same rule for an edit: startEdit sets it when
    // the stored message already carries an attachment.
    if (e.attachPending || e.attachRefused) {
        redLine(s, 1, "A File is Already Attached to this Message!");
        return;
    }
    if (!s.call.localLogon) {
        // The hook is called without a test here, so attachCommand may only be reached through
        // attachAllowed, which demands the hook for a remote caller.
        chooseAttachment(s, e.hooks.uploadAttachment(s), true);
        return;
    }
    setColourGreen(s);
    promptInput(s, {.text = "File Name to Attach to Message, (Enter)=abort", .maxLength = 40});
    if (s.input.answerWordCount == 0) return;
    const PathResult path = resolveDosPath(toUpper(trimBlanks(s.input.inputAnswer)));
    if (!path.ok()) return;
    chooseAttachment(s, path.path, false);
}

// --- storing ----------------------------------------------------------------------

// The header a new message is stored with: the draft's names, subject and
// reference, and the choices made.
MessageHeader newMessageHeader(const MessageEntryState& e, bool reply) {
    MessageHeader h;
    h.from = e.draft.from;
    h.to = e.draft.to;
    h.subject = e.draft.subject;
    // 0 stands for no reference; storeMessage marks the referred message as replied when this is
    // anything else.
    h.referTo = reply ? e.draft.referTo : 0;
    h.password = e.password;
    h.isPrivate = e.chosenPrivate ? 1 : 0;
    h.permanent = e.chosenPermanent ? 1 : 0;
    h.echo = e.chosenEcho ? 1 : 0;
    // The recipient is tested again because multiSaveCommand can change it after the receipt
    // question: a copy sent to ALL asks for no receipt even if the first message did.
    h.returnReceipt = e.chosenReceipt && h.to != kRecipientAll ? 1 : 0;
    return h;
}

}  // namespace

std::string storedAttachment(MessageContext& s, std::int32_t number) {
    const PathResult dir =
        resolveDosPath(attachmentDirectory(s.cfg.attachDir, number, s.messageBase.conferenceNumber));
    if (!dir.ok() || dir.path.empty()) return {};
    std::error_code ec;
    // The file is found by listing, not by name; copyAttachment empties the directory of files
    // before it copies, so one is expected. A directory that cannot be opened gives an empty loop
    // and an empty result.
    for (const fs::directory_entry& f : fs::directory_iterator(dir.path, ec))
        if (f.is_regular_file(ec)) return f.path().string();
    return {};
}

namespace {

StoreOutcome storeOnce(MessageContext& s, const std::string& attachFrom, bool removeSource) {
    MessageEntryState& e = entry(s);
    StoreRequest request;
    request.edit = e.editing;
    // An edit is never stored as a reply, even if the reader's mark is still set.
    request.reply = !e.editing && replying(s);
    // An edit stores the draft as it stands, so the header questions' choices count for new
    // messages only; in an edit chosenPrivate merely tells the full-screen editor what to show.
    request.header = e.editing ? e.draft : newMessageHeader(e, request.reply);
    request.lines = editorText(s.input.editorLines, e.editorLineCount);
    request.attachFile = attachFrom;
    request.removeAttachSource = removeSource;
    return storeMessage(s, request);
}

void countMessageEntered(MessageContext& s) {
    std::int16_t& n = s.user.record.messagesEntered;
    if (n < kMaxMessagesEntered) ++n;
}

Next aborted(MessageContext& s) {
    const MessageEntryState& e = entry(s);
    setColourRed(s);
    printLine(s, e.editing ? 1 : 2, e.editing ? kEditAborted : kEntryAborted);
    // Without this the mark would outlive the message, and replying() would still answer yes.
    clearReplyMark(s);
    return Next::End;
}

// A message the base refused stays in the editor: the caller may try again
// or abort.
Next saveCommand(MessageContext& s) {
    MessageEntryState& e = entry(s);
    // Saving a message without lines counts as an abort, and nothing is sent to the base.
    if (e.editorLineCount == 0) return aborted(s);
    const std::string attach = e.attachPending ? e.attachSource : std::string();
    // When the store fails, lines, choices and attachment stay as they were, so S can simply be
    // given again. The source is marked for removal only when it came from an upload.
    if (!storeOnce(s, attach, e.attachPending && e.attachFromUpload).stored()) return Next::Prompt;
    if (!e.editing) countMessageEntered(s);
    // Only after the store, since storeOnce reads the mark to set request.reply and with it the
    // reference.
    clearReplyMark(s);
    return Next::End;
}

Next multiSaveCommand(MessageContext& s) {
    MessageEntryState& e = entry(s);
    if (e.editorLineCount == 0) return aborted(s);
    const std::string attach = e.attachPending ? e.attachSource : std::string();
    const StoreOutcome first = storeOnce(s, attach, e.attachPending && e.attachFromUpload);
    if (!first.stored()) return Next::Prompt;
    // Counted once, for the first message; the copies do not raise the counter.
    countMessageEntered(s);
    // The mark is gone before the copies are stored, so they carry referTo 0 and only the first
    // message is tied to the one it answers.
    clearReplyMark(s);
    // The copies take the attachment from the first message: an uploaded
    // source is gone by now.
    const std::string copyFrom = e.attachPending ? storedAttachment(s, first.number) : std::string();
    for (;;) {
        setColourMagenta(s);
        promptInput(s, {.text = "Send Copy To, (Enter)=end", .maxLength = 25, .fieldWidth = 25});
        if (s.input.answerWordCount == 0) return Next::End;
        e.draft.to = upperAnswer(s);
        // Copies never remove their source, which is the first message's own attachment. A copy
        // that fails ends the command, and those already stored remain.
        if (!storeOnce(s, copyFrom, false).stored()) return Next::End;
    }
}

Next abortCommand(MessageContext& s) {
    const bool editing = entry(s).editing;
    setColourRed(s);
    promptInput(s, {.text = editing ? "Abort Message Edit" : "Abort Message Entry",
                    .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "N"});
    // Only a Yes aborts; the default and any other answer lead back to the editing prompt with the
    // text intact.
    if (!s.input.answerIsYes) return Next::Prompt;
    return aborted(s);
}

void showCommandMenu(MessageContext& s) {
    const MessageEntryState& e = entry(s);
    setColourGreen(s);
    if (s.user.record.expertMode != 0) {
        promptInput(s, {.text = "(?)Help, Message Editing Command", .maxLength = 1, .fieldWidth = 1});
        return;
    }
    std::string first = "(A)bort, (C)ontinue, (D)elete, (E)dit, (I)nsert,";
    if (attachAllowed(s)) first += " a(T)tach file,";
    if (fileImportAllowed(s)) first += " (F)ile Import,";
    printLine(s, 1, first);
    std::string second = "(L)ist, (S)ave, (?)Help";
    if (multiSaveAllowed(s)) second += ", (M)ult Save";
    if (e.replyMode) second += ", (Q)uote";
    second += "     Message Editing Command";
    setColourGreen(s);
    promptInput(s, {.text = second, .maxLength = 1, .fieldWidth = 1});
}

Next editingCommand(MessageContext& s) {
    // Enter alone shows the menu again instead of counting as a command.
    do {
        showCommandMenu(s);
    } while (s.input.inputAnswer.empty());
    switch (answerKey(s)) {
        case '?':
            showHelpFile(s, "OM");
            return Next::Prompt;
        case 'A':
            return abortCommand(s);
        case 'C':
            return continueText(s);
        case 'D':
            deleteCommand(s);
            return Next::Prompt;
        case 'E':
            editCommand(s);
            return Next::Prompt;
        case 'F':
            // Asked again here, because the letter can be typed even when the menu did not list
            // it.
            if (fileImportAllowed(s)) importCommand(s);
            return Next::Prompt;
        case 'I':
            return insertCommand(s);
        case 'L':
            listCommand(s);
            return Next::Prompt;
        case 'M':
            return multiSaveAllowed(s) ? multiSaveCommand(s) : Next::Prompt;
        case 'Q':
            return quoteCommand(s);
        case 'S':
            return saveCommand(s);
        case 'T':
            if (attachAllowed(s)) attachCommand(s);
            return Next::Prompt;
        default:
            return Next::Prompt;
    }
}

void runEditor(MessageContext& s, Next next) {
    // Line entry and the full-screen editor return to the prompt, so End can come only from a
    // save, a multiple save or an abort. A continue or a quote sends the loop back to the text.
    while (next != Next::End) {
        switch (next) {
            case Next::LineEntry:
                lineEntry(s);
                next = Next::Prompt;
                break;
            case Next::FullScreen:
                fullScreen(s);
                next = Next::Prompt;
                break;
            case Next::Prompt:
                next = editingCommand(s);
                break;
            case Next::End:
                break;
        }
    }
}

Next startText(MessageContext& s) {
    if (entry(s).useFullScreenEditor) return Next::FullScreen;
    setColourYellow(s);
    printLine(s, 1, "     Enter Text.  (Enter) alone to end.  (150 lines/72 chars per line).");
    showRuler(s);
    return Next::LineEntry;
}

// --- the starts ----------------------------------------------------------------------

// A fresh entry: every choice cleared, the lines empty.
void resetEntry(MessageContext& s, bool edit) {
    MessageEntryState& e = entry(s);
    // enterPasswordFailureMessage sets this flag before the reset and the hooks belong to other
    // features, so both are carried over the assignment that clears everything else. An edit drops
    // the flag.
    const bool passwordFailure = e.passwordFailureMessage;
    MessageEntryHooks hooks = std::move(e.hooks);
    e = MessageEntryState{};
    e.hooks = std::move(hooks);
    e.passwordFailureMessage = passwordFailure && !edit;
    e.editing = edit;
    // The lines belong to the input state, not to the entry, so the assignment above does not
    // reach them.
    s.input.editorLines.clearAll();
}

void startEdit(MessageContext& s) {
    MessageEntryState& e = entry(s);
    const MessageBaseState& mb = s.messageBase;
    // The message to edit is the current one: its header must already be loaded in messageBase,
    // and readMessageLines below reads the text of that same header.
    e.draft = mb.header;
    e.chosenPrivate = mb.header.isPrivate != 0;
    e.attachRefused = mb.header.fileAttached != 0;
    editorChoice(s);
    std::vector<std::string> text = readMessageLines(s);
    if (text.size() > static_cast<std::size_t>(kMessageMaxLines)) text.resize(kMessageMaxLines);
    for (const std::string& line : text) appendEditorLine(s.input.editorLines, e.editorLineCount, line);
    // An edit asks no header questions and begins at the command prompt with the old text loaded;
    // an abort there leaves the stored message untouched.
    runEditor(s, Next::Prompt);
}

void startNew(MessageContext& s) {
    MessageEntryState& e = entry(s);
    MessageBaseState& mb = s.messageBase;
    waitForMessageBase(s);
    // Checked before any question, so that nobody types a message that cannot get a number. The
    // wait above comes first because the counter is read from the base.
    if (mb.fileHeader().highMessageNumber >= kMessageBaseFullNumber) {
        redLine(s, 2, "Sorry, the Message Base is Currently Full!");
        return;
    }

    if (e.passwordFailureMessage) {
        // Written by a caller who has not logged on: to the SysOp only, and
        // nothing from this system's files goes with it.
        e.forcedToSysop = true;
        e.draft.to = sysopAddress(s);
        e.draft.subject = std::string(kPasswordFailureSubject);
        e.draft.from = s.call.callerName;
        e.chosenPrivate = true;
        editorChoice(s);
        runEditor(s, startText(s));
        return;
    }

    const bool reply = replying(s);
    // A caller below this level may write to the SysOp only. forcedToSysop then also takes away
    // the multiple save, through multiSaveAllowed.
    const bool tooLow = security(s) < s.cfg.security(CommandSecurity::MessageToAnyone);
    bool defaultPrivate = false;
    if (reply) {
        // The reader left the draft in the current header; the rest of it is
        // still the message answered.
        e.replyMode = true;
        e.draft.to = mb.header.to;
        e.draft.from = mb.header.from;
        e.draft.subject = mb.header.subject;
        e.draft.referTo = mb.header.referTo;
        // Noted now for quoting, because storeMessage replaces mb.index and mb.header with those
        // of the message it stores.
        e.repliedHeaderRecord = mb.index.headerRecord;
        e.repliedTextBlocks = mb.header.textBlocks;
        // An answer to a private message offers R as the default in securityStep; a new message
        // offers U.
        defaultPrivate = mb.header.isPrivate != 0;
        if (tooLow) {
            e.forcedToSysop = true;
            e.draft.to = sysopAddress(s);
        }
        aliasStep(s);
    } else if (tooLow) {
        e.forcedToSysop = true;
        e.draft.to = sysopAddress(s);
        e.draft.from = s.call.callerName;
        redLine(s, 1, "Entering Message to SysOp (Security is too Low for a Public Message) ...");
    } else {
        aliasStep(s);
        if (!recipientStep(s)) return;
    }

    // The order matters from here on: receiptStep needs the recipient chosen above, and startText
    // needs the result of editorChoice.
    if (!subjectStep(s, reply)) return;
    securityStep(s, defaultPrivate);
    echoStep(s);
    editorChoice(s);
    receiptStep(s);
    runEditor(s, startText(s));
}

}  // namespace

void enterMessage(MessageContext& s, bool edit) {
    resetEntry(s, edit);
    if (edit) {
        startEdit(s);
    } else {
        startNew(s);
    }
    // Cleared on every way out of the entry, so the next message is an ordinary one again.
    entry(s).passwordFailureMessage = false;
}

void enterMessageCommand(MessageContext& s) {
    // A mark left by the reader would turn this new message into a reply. The reader's hook in
    // installMessageEntry runs the same steps without this line, since there the mark is wanted.
    clearReplyMark(s);
    writeOwnStatus(s, nodeEnteringMessage);
    enterMessage(s, false);
    writeOwnStatus(s, static_cast<std::uint8_t>(chatStatusLetter(s)));
}

void enterPasswordFailureMessage(MessageContext& s) {
    entry(s).passwordFailureMessage = true;
    enterMessage(s, false);
}

void installMessageEntry(MessageContext& s) {
    // The reader reaches message entry only through this hook, so it must be installed before a
    // reply is entered. The lambda captures nothing and works on the context it is handed.
    s.reader.hooks.enterReply = [](MessageContext& s) {
        writeOwnStatus(s, nodeEnteringMessage);
        enterMessage(s, false);
        writeOwnStatus(s, static_cast<std::uint8_t>(chatStatusLetter(s)));
    };
}

// --- the store ----------------------------------------------------------------------

std::string storeFailureReason(const AppendOutcome& out) {
    // Meant for an outcome that was not stored: every status without a case of its own, success
    // included, reads as an unavailable base.
    switch (out.status) {
        case StoreStatus::WriteFailed:
            return out.errorNumber == ENOSPC ? "Disk Full" : "Write Error";
        case StoreStatus::StepFailed:
            return "Cannot Attach File";
        case StoreStatus::TextTooLong:
            return "Message Too Long";
        default:
            return "Message Base Unavailable";
    }
}

namespace {

std::string timeNow(MessageContext& s) { return s.clock.timeText().substr(0, 5); }

void reportStoreFailure(MessageContext& s, const StoreOutcome& out) {
    const std::string reason = storeFailureReason(out);
    logCaller(s, LogFlag::Detail, "Message NOT Saved: " + s.messageBase.conferenceName + " (" + reason + ")");
    newLines(s, 1);
    setColourRed(s);
    printPlain(s, 2, "Message NOT Saved (" + reason + ")!");
}

}  // namespace

bool copyAttachment(MessageContext& s, const MessageHeader& h, const std::string& source, fs::path& copiedTo) {
    const fs::path name = fs::path(source).filename();
    // Only the last part of the source path is used, so the copy lands directly in the message's
    // directory. A source ending in a slash has an empty last part, and "." and ".." name
    // directories; all three are refused.
    if (name.empty() || name == "." || name == "..") return false;
    PathResult dir = resolveDosPath(attachmentDirectory(s.cfg.attachDir, h.number, s.messageBase.conferenceNumber));
    if (!dir.ok() || dir.path.empty()) return false;
    std::error_code ec;
    fs::create_directories(dir.path, ec);
    if (ec || !fs::is_directory(dir.path, ec)) return false;
    // A directory left by an append that never completed belongs to no
    // message; one that holds the system's data is not the attachment's.
    if (!emptyWorkDirectory(s, dir.path, EmptyWhat::FilesOnly)) return false;
    const fs::path target = fs::path(dir.path) / name;
    ec.clear();
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    // A copy that broke off may leave part of the file, which is removed before the step fails.
    if (ec) {
        fs::remove(target, ec);
        return false;
    }
    // Set only after a complete copy: storeMessage takes a path here as the sign that there is a
    // file to remove if the append fails.
    copiedTo = target;
    return true;
}

StoreOutcome storeMessage(MessageContext& s, const StoreRequest& request) {
    MessageBaseState& mb = s.messageBase;
    MessageHeader header = request.header;
    // A new message starts with its own date and no history of being received, answered or given a
    // file. An edit skips this and keeps what the stored header says.
    if (!request.edit) {
        header.date = s.clock.dateText();
        header.time = timeNow(s);
        header.active = 1;
        header.receivedDate.clear();
        header.receivedTime.clear();
        header.textBlocks = 0;
        header.hasReplies = 0;
        header.fileAttached = 0;
        if (!mb.echoConference) header.echo = 0;
    }
    const JoinedText text = joinTextLines(request.lines);

    fs::path copiedTo;
    AppendStep step;
    if (!request.attachFile.empty()) {
        // Runs inside append, because the directory is named after the message number, which the
        // header carries by then. Returning false gives up the append. The lambda refers to
        // locals, so it must not be kept beyond this call.
        step = [&](MessageHeader& h) {
            printLine(s, 1, "Attaching File to Message ...");
            if (!copyAttachment(s, h, request.attachFile, copiedTo)) return false;
            h.fileAttached = 1;
            return true;
        };
    }
    StoreOutcome out;
    // With no base open nothing is appended and out keeps its initial values.
    if (mb.base) {
        // Assigns only the AppendOutcome part of out; textCut, which StoreOutcome adds, is filled
        // in below.
        static_cast<AppendOutcome&>(out) =
            mb.base->append(header, text.bytes, request.edit ? AppendMode::SameNumber : AppendMode::NewNumber, step);
    }
    // True when joinTextLines kept fewer lines than it was given, for example 140 of 150; the
    // message is then stored without the rest.
    out.textCut = text.linesKept < request.lines.size();
    if (!out.stored()) {
        // The append can fail after its step has copied the file. The copy belongs to no message
        // then and is removed, while the source stays for another try.
        if (!copiedTo.empty()) {
            std::error_code ec;
            fs::remove(copiedTo, ec);
        }
        reportStoreFailure(s, out);
        return out;
    }
    // The source goes only now, when the message is stored and its own copy is complete.
    if (!copiedTo.empty() && request.removeAttachSource) {
        std::error_code ec;
        fs::remove(request.attachFile, ec);
    }

    mb.header = out.header;
    mb.index = out.index;
    const std::string number = std::to_string(out.number);
    if (!request.edit) logCaller(s, LogFlag::Detail, "Message Left: " + mb.conferenceName + " # " + number);
    printPlain(s, 0, "Saving Message: " + mb.conferenceName + " # " + number);
    newLines(s, (request.edit || request.reply) ? 1 : 2);

    // Only a reply has a reference, so for other new messages no second record is touched.
    if (!request.edit && out.header.referTo != 0) markMessageReplied(s, out.header.referTo);
    // Set a second time because markMessageReplied works on another message; whatever it did to
    // the current records, they end as those of the message just stored.
    mb.header = out.header;
    mb.index = out.index;
    return out;
}

}  // namespace varn
