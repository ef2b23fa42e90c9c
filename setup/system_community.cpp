// What varnelle-init writes for the community features: the new-user
// questionnaire, a questionnaire and a voting booth in the Main Board, and
// a BBS list with the system itself on it.
#include <fstream>
#include <string>
#include <vector>

#include "community/bbs_list.h"
#include "community/questionnaire.h"
#include "community/voting_booth.h"
#include "setup/system_setup.h"

namespace varn {

namespace {

// The stream is closed before it is tested, so that an error in writing out the last buffered
// bytes is seen too. A failed open needs no test of its own: the stream stays failed through the
// write and the close. On success `error` is left as it was.
bool writeText(const std::string& path, const std::string& text, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) error = "cannot write " + path;
    return static_cast<bool>(out);
}

// Script lines end in CR LF as a DOS editor wrote them.
std::string dosLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

// The two answers of the MULTCHOICE have an IF block each, and both name conference 2, which is
// Retro Computing in the directory lists of the file areas too; renumbering the conferences means
// changing both.
const std::vector<std::string> kNewUserScript = {
    "A few questions for the SysOp. Lines no keyword starts are comments.",
    "SKIPLINE",
    "SKIPLINE",
    "CYAN",
    "PUTTEXT A few more questions before your first visit, $FIRSTNAMEM$.",
    "PUTANSINFO",
    "YELLOW",
    "GETANSWER 40|How did you hear of this board",
    "PUTANS Heard of us: ;",
    "PUTANS *",
    "MULTCHOICE YN|Would you like to see the retro computing conference (Y/N)",
    "IF Y",
    "CONF(2) ON",
    "PUTANS Joined Retro Computing",
    "ENDIF",
    "IF N",
    "CONF(2) OFF",
    "PUTANS Left Retro Computing out",
    "ENDIF",
    "GREEN",
    "PUTTEXT Thank you! Everything can be changed later with the W command.",
    "SKIPLINE",
};

// The bare IF block records "Wishes: nothing" and then jumps to the DONE label, past the two
// PUTANS lines that record a wish; without the GOTO they would run as well.
const std::vector<std::string> kSurveyScript = {
    "The board survey: answers go to C:\\DATA\\SURVEY.ANS for the SysOp.",
    "PUTANSINFO",
    "CYAN",
    "PUTTEXT The board survey: three questions.",
    "SKIPLINE",
    "YELLOW",
    "MULTCHOICE ABC|What do you use most: (A) messages, (B) files, (C) doors",
    "PUTANS Uses most: ;",
    "PUTANS *",
    "GETANSWER 60|What should the board have that it does not",
    "IF",
    "PUTANS Wishes: nothing",
    "GOTO DONE",
    "ENDIF",
    "PUTANS Wishes: ;",
    "PUTANS *",
    "DONE:",
    "GREEN",
    "PUTTEXT Thank you for answering!",
};

}  // namespace

// Writes the files one after another and stops at the first failure, with `error` set and the
// files already written left in place. The DATA and DISPLAY directories under `dir` must exist,
// since opening a file for writing does not create them.
bool writeCommunityDemo(const std::string& dir, std::string& error) {
    if (!writeText(dir + "/DATA/NEWUSER.QUE", dosLines(kNewUserScript), error) ||
        !writeText(dir + "/DATA/SURVEY.QUE", dosLines(kSurveyScript), error))
        return false;
    // The record holds DOS paths, while the script was written above through the host path; the
    // file name SURVEY.QUE has to stay the same in both.
    const QuestionnaireRecord survey{"BOARD SURVEY", "C:\\DATA\\SURVEY.QUE", "C:\\DATA\\SURVEY.ANS",
                                     kNewUserSecurity, ""};
    const QuestionnaireRecord questionnaires[] = {survey};
    if (!writeQuestionnaireFile(dir + "/DATA/QUEST0.DAT", questionnaires)) {
        error = "cannot write the questionnaire file";
        return false;
    }
    // This menu is typed by hand, not made from the records: a second questionnaire needs a line
    // here as well as an entry in the array.
    if (!writeText(dir + "/DISPLAY/QUEST0",
                   "\r\n  Questionnaires\r\n\r\n   1  BOARD SURVEY   three questions for the SysOp\r\n", error))
        return false;

    VotingBoothRecord booth;
    booth.topic = "What should the board cover next?";
    booth.voteFile = "C:\\DATA\\VOTE1.DAT";
    booth.security = kNewUserSecurity;
    booth.choices[0] = "More retro computing";
    booth.choices[1] = "Linux tips";
    booth.choices[2] = "Programming";
    booth.choices[3] = "Modems and BBS history";
    const VotingBoothRecord booths[] = {booth};
    if (!writeVotingBoothFile(dir + "/DATA/VOTES0.DAT", booths)) {
        error = "cannot write the voting booth file";
        return false;
    }
    // VOTE1.DAT is created empty, under the name the booth record gives as its voteFile.
    if (!writeText(dir + "/DISPLAY/VOTES0", "\r\n  Voting Booths\r\n\r\n   1  What should the board cover next?\r\n",
                   error) ||
        !writeText(dir + "/DATA/VOTE1.DAT", "", error))
        return false;

    // The record goes out as raw bytes. Building the string from iterators keeps zero bytes, which
    // a C string would end at, and writeText() opens the file in binary mode, so nothing is
    // converted.
    const BbsListRecordBytes self = encodeBbsListRecord({"Varnelle Demo Board", "000-000-0000", "Varnelle", "38400"});
    return writeText(dir + "/DATA/BBSLIST.DAT", std::string(self.begin(), self.end()), error);
}

}  // namespace varn
