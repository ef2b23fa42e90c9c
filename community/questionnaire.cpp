/*
 * Lets a caller pick a questionnaire, checks security level and password, and runs its script, a
 * text file of one command per line. ScriptReader supplies the lines and ScriptRun carries them
 * out; GOTO and a failed IF move the reader's position, so the next line run need not be the next
 * in the file. The last answer links the commands: GETANSWER and MULTCHOICE set it; IF, PUTANS *
 * and PUTTEXT * use it. The script stays open exclusively for the whole run, so one node at a time
 * answers it, while answers are appended command by command.
 */
#include "community/questionnaire.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>

#include "call/call_guards.h"
#include "call/callers_log.h"
#include "chat/sysop_page.h"
#include "common/call_services.h"
#include "common/leading_number.h"
#include "common/names.h"
#include "community/community_context.h"
#include "displays/display_file.h"
#include "line/input.h"
#include "line/output.h"
#include "line/serial.h"
#include "logon/logon.h"
#include "nodes/node_record.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"
#include "users/limits.h"
#include "users/user_file.h"

namespace varn {

namespace {

constexpr std::size_t kScriptBufferSize = 25000;

// The script, read line by line through one buffer; a line longer than
// kScriptLineLength comes in pieces. Positions are byte offsets, so a GOTO
// can search from the start and come back.
class ScriptReader {
public:
    explicit ScriptReader(SharedFile& file) : file_(file), buffer_(kScriptBufferSize) {}

    // The next line without its line end; false at the end of the script (a
    // Ctrl-Z ends it as it ends a DOS text file).
    bool next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (at_ >= filledFrom_ + filled_ && !fill()) return any;
            const char c = static_cast<char>(buffer_[static_cast<std::size_t>(at_ - filledFrom_)]);
            if (c == '\x1a') {
                // at_ stays on the Ctrl-Z, so a later read from here meets it again and returns
                // false; a last line without a line end is still delivered first.
                ended_ = true;
                return any;
            }
            ++at_;
            any = true;
            if (c == '\n') return true;
            line += c;
            // A line of exactly this length returns before its line end, which then comes back as
            // a line of its own; execute finds no keyword in it and goes on.
            if (line.size() == kScriptLineLength) return true;
        }
    }
    std::int64_t position() const { return at_; }
    void seek(std::int64_t at) {
        at_ = at;
        ended_ = false;
    }

private:
    bool fill() {
        if (ended_) return false;
        const long got = file_.read(at_, buffer_);
        if (got <= 0) return false;
        filledFrom_ = at_;
        filled_ = got;
        return true;
    }

    SharedFile& file_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t filledFrom_ = 0;
    std::int64_t filled_ = 0;
    std::int64_t at_ = 0;
    bool ended_ = false;
};

std::string withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return std::string(line);
}

// A prefix test with no check of what follows, so REDDISH counts as the keyword RED.
bool startsWithIgnoringCase(std::string_view text, std::string_view word) {
    return text.size() >= word.size() && equalIgnoringCase(text.substr(0, word.size()), word);
}

bool containsIgnoringCase(std::string_view text, std::string_view word) {
    const std::string t = toUpper(text), w = toUpper(word);
    return t.find(w) != std::string::npos;
}

// One run of a script.
class ScriptRun {
public:
    ScriptRun(CommunityContext& s, ScriptReader& script, std::string answerFile)
        : s_(s), script_(script), answerFile_(std::move(answerFile)) {}

    void run() {
        std::string raw;
        while (script_.next(raw)) {
            if (!execute(raw)) return;
        }
    }

private:
    // The argument: the text one character after the keyword.
    static std::string_view argument(std::string_view line, std::string_view keyword) {
        // GOTO LOOP has 9 characters: the 4 of the keyword and the one after it are skipped,
        // leaving LOOP. That one character is not checked, and a line with nothing after it gives
        // an empty argument.
        return line.size() > keyword.size() + 1 ? line.substr(keyword.size() + 1) : std::string_view();
    }

    // False at EXIT.
    bool execute(const std::string& raw) {
        // line owns the text that l and the arguments cut from it point into, so it must live
        // until the command is done. Lines that match no keyword, such as ENDIF, have no effect.
        const std::string line = trimBlanks(withoutLineEnd(raw));
        const std::string_view l = line;
        auto is = [&](std::string_view keyword) { return startsWithIgnoringCase(l, keyword); };
        if (is("EXIT")) return false;
        if (is("GOTO")) {
            jump(argument(l, "GOTO"));
        } else if (is("CONFS")) {
            setConferenceMap(argument(l, "CONFS"));
        } else if (is("CONF(")) {
            setConference(l.substr(5));
        } else if (is("SECURITY")) {
            raiseSecurity(leadingInteger(argument(l, "SECURITY"), -32768, 32767));
        } else if (is("DISPLAY")) {
            showDisplayFile(s_, argument(l, "DISPLAY"));
        } else if (is("RED")) {
            setColourRed(s_);
        } else if (is("GREEN")) {
            setColourGreen(s_);
        } else if (is("MAGENTA")) {
            setColourMagenta(s_);
        } else if (is("YELLOW")) {
            setColourYellow(s_);
        } else if (is("WHITE")) {
            setColourWhite(s_);
        } else if (is("BLUE")) {
            setColourBlue(s_);
        } else if (is("CYAN")) {
            setColourCyan(s_);
        } else if (is("ADDMINUTES")) {
            adjustCallTime(s_, leadingInteger(argument(l, "ADDMINUTES"), -32768, 32767) * 60);
        } else if (is("LOGOFF")) {
            saveAndEndCall(s_, EndReason::LoggedOff);
        } else if (is("PUTANSINFO")) {
            // This test must stand before the one for PUTANS, which matches the same line and
            // would append "NFO" as its text.
            appendAnswer("User Name: " + s_.call.callerName + ", Date: " + s_.clock.dateText() +
                         ", Time: " + s_.clock.timeText() + ".\r\n");
        } else if (is("LOCKOUT")) {
            s_.user.record.securityLevel = 0;
            saveAndEndCall(s_, EndReason::LoggedOff);
        } else if (is("GETANSWER")) {
            getAnswer(argument(l, "GETANSWER"));
        } else if (is("MULTCHOICE")) {
            multipleChoice(argument(l, "MULTCHOICE"));
        } else if (is("PAGESYSOP")) {
            page();
        } else if (is("SKIPLINE")) {
            newLines(s_, 1);
        } else if (is("PUTANS")) {
            putAnswer(l);
        } else if (is("PUTTEXT")) {
            putText(l);
        } else if (is("IF")) {
            const std::string_view text = argument(l, "IF");
            // A bare IF runs its block when the last answer is empty, as it also is before the
            // first question; IF Y runs it for an answer of y or Y. A block that runs meets its
            // ENDIF as a line without effect.
            const bool runs = l.size() <= 2 ? lastAnswer_.empty() : equalIgnoringCase(lastAnswer_, text);
            if (!runs) skipToEndif();
        }
        return true;
    }

    // Each jump runs the call guards (time left, carrier); a script that only
    // jumps is stopped once it has jumped kJumpsWithoutQuestion times since
    // it last asked the caller something.
    void jump(std::string_view target) {
        checkTimeLeft(s_);
        if (!s_.call.localLogon && noCarrier(s_)) saveAndEndCall(s_, EndReason::DroppedCarrier);
        if (++jumpsWithoutQuestion_ > kJumpsWithoutQuestion) {
            logCaller(s_, LogFlag::Detail, "Questionnaire Stopped: Endless GOTO Loop!");
            // Leaves execute and run at once; runQuestionnaire catches it and returns as after a
            // normal end.
            throw StopScript{};
        }
        // GOTO LOOP and GOTO LOOP: both look for the line LOOP:, in any letter case. Script lines
        // are trimmed at their end alone, so an indented label does not match it.
        std::string label = trimRight(target);
        if (label.empty() || label.back() != ':') label += ':';
        const std::int64_t after = script_.position();
        script_.seek(0);
        std::string raw;
        while (script_.next(raw))
            if (equalIgnoringCase(trimRight(withoutLineEnd(raw)), label)) return;
        script_.seek(after);
    }

    void setConferenceMap(std::string_view map) {
        ConferenceFlags& access = s_.user.conferenceAccess;
        // The character at position c stands for conference c, and an upper-case X alone opens it:
        // CONFS X X opens 0 and 2. Conferences beyond the end of the map are closed, so a bare
        // CONFS closes them all.
        for (std::size_t c = 0; c < access.size(); ++c) access[c] = c < map.size() && map[c] == 'X' ? 'X' : ' ';
    }

    // CONF(n) ON or CONF(n) OFF, the word in any letter case; OFF anywhere
    // after the number closes the conference, anything else opens it.
    void setConference(std::string_view rest) {
        std::size_t digits = 0;
        while (digits < rest.size() && isAsciiDigit(rest[digits])) ++digits;
        if (digits == 0) return;
        const int n = leadingInteger(rest.substr(0, digits), 0, 100000);
        // Guards the index below; a number out of range leaves access as it was, as does a missing
        // one. CONF(12) OFF takes 12 from the digits and looks for OFF in ") OFF".
        if (n < 0 || n >= kConferenceCount) return;
        s_.user.conferenceAccess[static_cast<std::size_t>(n)] = containsIgnoringCase(rest.substr(digits), "OFF") ? ' ' : 'X';
    }

    // Can raise the level but not lower it: SECURITY 300 gives 255, while a level equal to or
    // below the caller's changes nothing.
    void raiseSecurity(int level) {
        level = std::min(level, 255);
        if (level <= s_.user.record.securityLevel) return;
        s_.user.record.securityLevel = static_cast<std::int16_t>(level);
        // The new level must be in the record first: applyLimits and chatStatusLetter are given
        // just the call's state. The node record is written last, with the new status letter in
        // it.
        applyLimits(s_);
        s_.node.own.nodeStatus = static_cast<std::uint8_t>(chatStatusLetter(s_));
        writeOwnNodeRecord(s_, /*whole=*/false);
    }

    // Restarts the count that jump checks, so a script may loop for as long as each round waits
    // for the caller.
    void asked() { jumpsWithoutQuestion_ = 0; }

    // GETANSWER n|prompt
    void getAnswer(std::string_view arg) {
        const std::size_t bar = arg.find('|');
        const std::string_view prompt = bar == std::string_view::npos ? std::string_view() : arg.substr(bar + 1);
        // Without a bar the whole argument is read as the length. A length of 0, a negative one or
        // one above 512 becomes 512, and then kLongestScriptAnswer caps it.
        int length = leadingInteger(arg.substr(0, bar), -32768, 32767);
        if (length <= 0 || length > 512) length = 512;
        length = std::min(length, kLongestScriptAnswer);
        promptInput(s_, {.text = prompt, .maxLength = length, .fieldWidth = length <= 40 ? length : 0});
        lastAnswer_ = s_.input.inputAnswer.substr(0, static_cast<std::size_t>(length));
        asked();
    }

    // MULTCHOICE choices|prompt: the choices are the characters before the
    // bar (at most 50).
    void multipleChoice(std::string_view arg) {
        const std::size_t bar = arg.find('|');
        // With no bar, find gives npos and the minimum is 50, so the choices are the first 50
        // characters. They are upper-cased once, to match the upper-cased answer.
        const std::string choices = toUpper(arg.substr(0, std::min<std::size_t>(bar, 50)));
        const std::string_view prompt = bar == std::string_view::npos ? std::string_view() : arg.substr(bar + 1);
        promptInput(s_, {.text = prompt, .maxLength = 1, .fieldWidth = 1});
        for (;;) {
            const std::string& answer = s_.input.inputAnswer;
            if (!answer.empty() && answer[0] != ' ' && choices.find(asciiUpper(answer[0])) != std::string::npos) {
                lastAnswer_ = std::string(1, asciiUpper(answer[0]));
                break;
            }
            setColourRed(s_);
            promptInput(s_, {.text = "Invalid Choice!  Your Choice", .maxLength = 1, .fieldWidth = 1});
        }
        asked();
    }

    void page() {
        if (s_.call.localLogon) {
            setColourRed(s_);
            printLine(s_, 1, "Page is for Remote Users Only!");
            return;
        }
        pageSysop(s_, PageType::ByQuestionnaire);
        asked();
    }

    // PUTANS * or PUTANS text; with a ';' anywhere no line end follows, and
    // the text loses its last character.
    void putAnswer(std::string_view line) {
        const bool semicolon = line.find(';') != std::string_view::npos;
        std::string_view arg = argument(line, "PUTANS");
        std::string text;
        if (isStar(arg)) {
            text = lastAnswer_;
        } else {
            // PUTANS Age: ; appends "Age: " with no line end, and a PUTANS * after an answer of 42
            // completes the line as "Age: 42".
            if (semicolon && !arg.empty()) arg.remove_suffix(1);
            text = std::string(arg);
        }
        if (!semicolon) text += "\r\n";
        appendAnswer(text);
    }

    // PUTTEXT * or PUTTEXT text: the SysOp's text through the line printer
    // (its macros expanded), the caller's answer as it was typed.
    void putText(std::string_view line) {
        if (line.size() < 9) {
            newLines(s_, 1);
            return;
        }
        const bool semicolon = line.find(';') != std::string_view::npos;
        std::string_view arg = argument(line, "PUTTEXT");
        const int newlines = semicolon ? 0 : 1;
        if (isStar(arg)) {
            printPlain(s_, newlines, lastAnswer_);
        } else {
            if (semicolon && !arg.empty()) arg.remove_suffix(1);
            printLine(s_, newlines, arg);
        }
    }

    static bool isStar(std::string_view arg) { return arg == "*" || arg == "*;"; }

    void skipToEndif() {
        // Starts at 1 for the IF that just failed. A nested IF takes it to 2 and its ENDIF back to
        // 1, so the skip ends after the ENDIF that belongs to the failed IF; with none, it ends
        // with the script.
        int level = 1;
        std::string raw;
        while (level > 0 && script_.next(raw)) {
            const std::string l = toUpper(trimBlanks(withoutLineEnd(raw)));
            if (l.rfind("IF", 0) == 0) ++level;
            else if (l.rfind("ENDIF", 0) == 0) --level;
        }
    }

    void appendAnswer(std::string_view text) {
        PathResult p = resolveDosPath(answerFile_);
        std::unique_ptr<SharedFile> file;
        // Opened and closed for each piece of text: the file is not held while the caller is
        // thinking, and no piece waits in memory for the end of the script.
        if (p.ok() && !p.path.empty()) file = SharedFile::open(p.path, Access::ReadWrite, Sharing::DenyNone, true);
        if (!file) fatalError(s_, "Cannot Open Questionnaire Answer File");
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        if (!file->append(std::span<const std::uint8_t>(bytes, text.size())))
            fatalError(s_, "Cannot Write Questionnaire Answer File");
    }

public:
    struct StopScript {};

private:
    CommunityContext& s_;
    ScriptReader& script_;
    std::string answerFile_;
    // Empty until the first question; as typed after GETANSWER, one upper-case character after
    // MULTCHOICE.
    std::string lastAnswer_;
    int jumpsWithoutQuestion_ = 0;
};

}  // namespace

QuestionnaireRecordBytes encodeQuestionnaireRecord(const QuestionnaireRecord& r) {
    namespace f = questionnairefield;
    QuestionnaireRecordBytes out{};
    putText(out, f::name, r.name);
    putText(out, f::scriptFile, r.scriptFile);
    putText(out, f::answerFile, r.answerFile);
    putI16(out, f::security.offset, r.security);
    putText(out, f::password, r.password);
    return out;
}

QuestionnaireRecord decodeQuestionnaireRecord(std::span<const std::uint8_t, kQuestionnaireRecordSize> in) {
    namespace f = questionnairefield;
    QuestionnaireRecord r;
    r.name = getText(in, f::name);
    r.scriptFile = getText(in, f::scriptFile);
    r.answerFile = getText(in, f::answerFile);
    r.security = getI16(in, f::security.offset);
    r.password = getText(in, f::password);
    return r;
}

bool writeQuestionnaireFile(const std::string& path, std::span<const QuestionnaireRecord> list) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const QuestionnaireRecord& q : list) {
        const QuestionnaireRecordBytes bytes = encodeQuestionnaireRecord(q);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Flushed before the test, so a write error that shows just when the buffer is emptied is
    // reported. A file that did not open also gives false; an empty list leaves an empty file and
    // gives true.
    out.flush();
    return static_cast<bool>(out);
}

void runQuestionnaire(CommunityContext& s, const std::string& script, const std::string& answers,
                      const std::string& name) {
    PathResult p = resolveDosPath(script);
    if (!p.ok() || p.path.empty()) return;
    OpenError error = OpenError::None;
    // Held until this function returns, prompts included. Of the ways to fail, just a script in
    // use on another node is told to the caller; the others return silently.
    auto file = SharedFile::open(p.path, Access::Read, Sharing::Exclusive, /*create=*/true, &error);
    if (!file) {
        if (error == OpenError::SharingViolation) {
            setColourRed(s);
            printLine(s, 1, "That Questionnaire is Being Answered on Another Node!  Try Later ...");
        }
        return;
    }
    // Logged before the run, because a script can end the call.
    logCaller(s, LogFlag::Detail, "Answered Questionnaire: " + name);
    ScriptReader reader(*file);
    ScriptRun run(s, reader, answers);
    try {
        run.run();
    } catch (const ScriptRun::StopScript&) {
    }
}

void questionnaireCommand(CommunityContext& s) {
    const ConferenceRecord& conf = s.conference.currentConference;
    const bool numberGiven = s.input.answerWordCount > 1;
    if (!numberGiven) {
        newLines(s, 1);
        s.display.breakAllowed = true;
        showDisplayFile(s, conf.questionnaireListFile);
    }
    PathResult p = resolveDosPath(conf.questionnaireFile);
    // Looked for before the open below, which is asked to create the file and would turn a missing
    // one into an empty one.
    if (!p.ok() || p.path.empty() || !fileExists(p.path)) {
        setColourRed(s);
        printLine(s, 1, "Sorry, no Questionnaires are Available");
        return;
    }
    auto file = SharedFile::open(p.path, Access::Read, Sharing::DenyNone, /*create=*/true);
    if (!file) fatalError(s, "Cannot Open Questionnaire Data File");
    const long count = static_cast<long>(file->size() / static_cast<std::int64_t>(kQuestionnaireRecordSize));
    if (count == 0) {
        setColourRed(s);
        printLine(s, 1, "Sorry, no Questionnaires are Available!");
        return;
    }
    std::string word;
    if (numberGiven) {
        word = s.input.answerWords[1];
    } else {
        setColourGreen(s);
        promptInput(s, {.text = "Answer Questionnaire: (1-" + std::to_string(count) + "), (Enter)=abort",
                        .maxLength = 3, .fieldWidth = 3});
        if (s.input.answerWordCount == 0) return;
        word = s.input.answerWords[0];
    }
    const long n = leadingInteger(word, -100000, 100000);
    // Numbers count from 1, records from 0: the read below subtracts 1, so this check must keep
    // out 0 and numbers above count.
    if (n < 1 || n > count) {
        setColourRed(s);
        printLine(s, 1, "Invalid Questionnaire Number!");
        return;
    }
    QuestionnaireRecordBytes bytes{};
    if (file->read((n - 1) * static_cast<std::int64_t>(kQuestionnaireRecordSize), bytes) !=
        static_cast<long>(kQuestionnaireRecordSize))
        fatalError(s, "Cannot Open Questionnaire Data File");
    // The record is already copied, so the list is closed before a script that may run for as long
    // as the caller takes.
    file.reset();
    const QuestionnaireRecord q = decodeQuestionnaireRecord(bytes);
    // The level is compared first, so a caller below it is not asked for the password. Both
    // refusals give the same message and log line.
    if (s.user.record.securityLevel < q.security || (!q.password.empty() && !checkPassword(s, 1, q.password))) {
        const std::string text = "Insufficient Security to Answer Questionnaire # " + std::to_string(n) + "!";
        setColourRed(s);
        printLine(s, 1, text);
        logCaller(s, LogFlag::Detail, text);
        return;
    }
    runQuestionnaire(s, q.scriptFile, q.answerFile, q.name);
    newLines(s, 1);
}

}  // namespace varn
