/*
 * Joins conferences in two layers. openConference reads the record, makes it the joined conference
 * in s.conference and opens its message base; it neither checks access nor prints a refusal.
 * joinConference turns the typed answer into a number and checks range and access before it calls
 * openConference, and only then logs, announces and shows the intro file. joinLowestConference
 * takes the first allowed number and leaves the outcome to its caller.
 */
#include "messages/conference_join.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "messages/message_context.h"
#include "common/leading_number.h"
#include "call/callers_log.h"
#include "common/call_services.h"
#include "messages/conference_record.h"
#include "messages/message_base_state.h"
#include "displays/display_file.h"
#include "line/input.h"
#include "line/output.h"
#include "platform/ascii.h"

namespace varn {

namespace {

// A refusal of the Join dialogue: red after one newline, then two newlines.
void refuse(MessageContext& s, std::string_view text) {
    newLines(s, 1);
    setColourRed(s);
    printLine(s, 2, text);
}

// The answer of the Join dialogue: what was typed after the command word, or
// the answer to the join prompt. Empty: the caller stays.
std::string joinAnswer(MessageContext& s) {
    const InputState& in = s.input;
    if (in.answerWordCount > 1) {
        // The cut is made at the first blank or semicolon, so "J;5" and "J 5" both leave "5".
        const std::string& typed = in.inputAnswer;
        std::size_t at = typed.find_first_of(" ;");
        std::string rest = at == std::string::npos ? std::string() : typed.substr(at + 1);
        // Blanks left between the command word and the answer are not part of it.
        rest.erase(0, std::min(rest.find_first_not_of(' '), rest.size()));
        return rest;
    }
    showDisplayFile(s, s.cfg.conferenceListFile);
    setColourGreen(s);
    promptInput(s, {.text = "Enter Conference #/Name to Join, (+/-), (Enter)=stay here", .maxLength = 40});
    if (s.input.answerWordCount == 0) return {};
    return s.input.inputAnswer;
}

// The conference's message base, with the fatal errors of joining.
void openMessageBase(MessageContext& s, int conferenceNumber, const ConferenceRecord& conference) {
    switch (openMessageBaseFiles(s, conferenceNumber, conference.name, conference.messageBasePath,
                                 conference.echoConference != 0)) {
        case MessageBaseOpen::Ok:
            return;
        case MessageBaseOpen::CannotOpenMessageFile:
            fatalError(s, "Cannot Open Message File (Conf # " + std::to_string(conferenceNumber) + ")");
        case MessageBaseOpen::CannotOpenIndexFile:
            fatalError(s, "Cannot Open Message Index File");
    }
}

}  // namespace

bool openConference(MessageContext& s, int n) {
    // The record is read into a local, so a conference that does not exist leaves the joined one
    // as it was.
    ConferenceRecord record;
    switch (readConferenceRecord(s, n, record)) {
    case ConferenceRead::CannotOpen:
        fatalError(s, "Cannot Open Conference Data File");
    case ConferenceRead::NoSuchConference:
        return false;
    case ConferenceRead::Ok:
        break;
    }
    ConferenceState& c = s.conference;
    c.currentConference = std::move(record);
    c.currentConferenceNumber = n;
    s.messageBase.currentMessageNumber = 0;
    openMessageBase(s, n, c.currentConference);
    return true;
}

void joinConference(MessageContext& s, bool toMain) {
    ConferenceState& c = s.conference;
    long n = 0;
    if (!toMain) {
        const std::string answer = joinAnswer(s);
        if (answer.empty()) return;
        if (answer == "+") {
            // The neighbour is taken by number alone, without skipping conferences closed to the
            // caller. From 199 this gives 200, which the range check below refuses.
            n = c.currentConferenceNumber + 1;
        } else if (answer == "-") {
            n = c.currentConferenceNumber - 1;
        } else if (isAsciiLetter(answer[0]) || (answer.size() > 1 && isAsciiLetter(answer[1]))) {
            // A letter in the first or second place means a name, so "3D" is searched for while
            // "12" is read as a number.
            n = findConferenceByName(s, answer);
            if (n < 0) return refuse(s, "Invalid Conference Name!");
        } else {
            n = leadingInteger(answer, -100000, 100000);  // held far outside 0-199
        }
        // Must come before the access test, which uses the number as an index.
        if (n < 0 || n >= kConferenceCount) return refuse(s, "Invalid Conference Number!");
    }

    const int number = static_cast<int>(n);
    if (s.user.conferenceAccess[static_cast<std::size_t>(number)] != 'X')
        return refuse(s, "You do not have access to that Conference!");
    // The number is 0 before any join, so the open message base is tested too; without that a
    // first join of conference 0 would be skipped.
    if (number == c.currentConferenceNumber && s.messageBase.isOpen()) return;
    if (!openConference(s, number)) return refuse(s, "That Conference is not Available!");

    const std::string joined =
        "Joined Conference: " + c.currentConference.name + " (" + std::to_string(number) + ")";
    logCaller(s, LogFlag::Detail, joined);
    newLines(s, 1);
    setColourRed(s);
    printPlain(s, 2, joined + ".");

    // The flag is set only when there was a file to show, and conference 0 shows no intro here.
    char& shown = s.call.conferenceIntroShown[static_cast<std::size_t>(number)];
    if (number != 0 && shown != 'X' && displayFileExists(s, c.currentConference.introFile)) {
        showDisplayFile(s, c.currentConference.introFile);
        shown = 'X';
    }
}

// Stops at the first flag set, even when that conference does not exist: with flags on 3 and 7 and
// a file of three records the result is NotAvailable, and 7 is not tried.
FirstConference joinLowestConference(MessageContext& s) {
    for (int n = 0; n < kConferenceCount; ++n) {
        if (s.user.conferenceAccess[static_cast<std::size_t>(n)] != 'X') continue;
        return openConference(s, n) ? FirstConference::Joined : FirstConference::NotAvailable;
    }
    return FirstConference::NoneAllowed;
}

}  // namespace varn
