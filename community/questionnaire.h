// Questionnaires: small scripts the SysOp writes that talk to the caller,
// write chosen text and answers to an answer file and may change the
// caller's standing. Each conference lists its own (command Q); registration
// runs one more for new users.
//
// A script is opened exclusively while it runs: one node at a time answers
// it. The answer file is opened for each single append (deny none, CR LF line
// ends), so several nodes may add to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/codec.h"

namespace varn {

class CommunityContext;

// The questionnaire data file of a conference: questionnaire n (from 1) is
// record n - 1.
constexpr std::size_t kQuestionnaireRecordSize = 126;

namespace questionnairefield {
constexpr FieldSpec name{0, 21};
constexpr FieldSpec scriptFile{21, 41};
constexpr FieldSpec answerFile{62, 41};
constexpr FieldSpec security{103, 2};
constexpr FieldSpec password{105, 21};
}  // namespace questionnairefield

static_assert(checkLayout(kQuestionnaireRecordSize,
                          {questionnairefield::name, questionnairefield::scriptFile, questionnairefield::answerFile,
                           questionnairefield::security, questionnairefield::password}));

struct QuestionnaireRecord {
    std::string name;  // used in the callers log
    std::string scriptFile;
    std::string answerFile;
    std::int16_t security = 0;
    std::string password;  // empty = none

    bool operator==(const QuestionnaireRecord&) const = default;
};

using QuestionnaireRecordBytes = std::array<std::uint8_t, kQuestionnaireRecordSize>;
QuestionnaireRecordBytes encodeQuestionnaireRecord(const QuestionnaireRecord& r);
QuestionnaireRecord decodeQuestionnaireRecord(std::span<const std::uint8_t, kQuestionnaireRecordSize> in);
bool writeQuestionnaireFile(const std::string& path, std::span<const QuestionnaireRecord> list);

// Script lines are read in pieces of at most this many characters.
constexpr std::size_t kScriptLineLength = 500;
// The longest answer GETANSWER asks for: the input line's 255 characters
// (a length of 0 or above 512 asks for the longest).
constexpr int kLongestScriptAnswer = 255;
// A script that jumps this many times without asking the caller anything is
// stopped: it would run on until the caller's time is up.
constexpr int kJumpsWithoutQuestion = 10000;

// Command Q: the questionnaire by the word after Q, or asked.
void questionnaireCommand(CommunityContext& s);

// Runs the script (a DOS path), appending to the answer file; `name` is
// logged. A script another node is answering is refused with a message; a
// missing one is created empty. The call may end inside (LOGOFF, LOCKOUT,
// the call guards).
void runQuestionnaire(CommunityContext& s, const std::string& script, const std::string& answers,
                      const std::string& name);

}  // namespace varn
