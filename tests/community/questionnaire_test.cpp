/*
 * Runs small questionnaire scripts with the caller's answers typed ahead, then compares the answer
 * file, the caller's record, the log and the screen with what the script should have done. Most
 * tests go through run(), which writes the script, queues the keys and starts the questionnaire
 * directly; the last test goes through the Q command and its list of records. Answers are added to
 * a file that is already there, so a test that runs several scripts has to remove the file or
 * expect the earlier lines too. Scripts that end the call are wrapped in exitCodeOf, which turns
 * the exit into a number.
 */
#include "community/questionnaire.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "community/community_fixture.h"
#include "displays/macros.h"
#include "platform/shared_file.h"

using namespace varn;
using varn::sysfix::exitCodeOf;

namespace {

struct Questionnaire : ::testing::Test, communityfix::Caller {
    // Runs the script with the keys typed; what the caller saw.
    std::string run(const std::string& script, const std::string& keys = "") {
        sys.writeText("DATA/TEST.Q", script);
        // The keys must be waiting before the run, because the script takes its answers from the
        // node's input while it runs. Clearing the sent text just before the start leaves only the
        // questionnaire's own output in the result.
        node.type(keys);
        node.clearSent();
        runQuestionnaire(s, path("DATA/TEST.Q"), path("DATA/TEST.ANS"), "Test");
        return node.seen();
    }
    std::string answers() const { return file("DATA/TEST.ANS"); }
};

// Each field starts where the one before it ends: 21, 21 + 41 = 62, 62 + 41 = 103, and 103 + 2 =
// 105 after the 16-bit number. Moving or resizing one field shifts the offsets of those after it,
// and files already written would then be misread.
TEST(QuestionnaireRecordCodec, FieldsLieAtTheirOffsets) {
    const QuestionnaireRecord q{"SURVEY", "C:\\Q\\SURVEY.Q", "C:\\Q\\SURVEY.ANS", 0x0102, "PW"};
    const QuestionnaireRecordBytes b = encodeQuestionnaireRecord(q);
    EXPECT_EQ(getText(b, 0, 21), "SURVEY");
    EXPECT_EQ(getText(b, 21, 41), "C:\\Q\\SURVEY.Q");
    EXPECT_EQ(getText(b, 62, 41), "C:\\Q\\SURVEY.ANS");
    EXPECT_EQ(getI16(b, 103), 0x0102);
    EXPECT_EQ(getText(b, 105, 21), "PW");
    // The round trip finds a decoder that disagrees with the encoder, which the offset checks
    // alone would not show.
    EXPECT_EQ(decodeQuestionnaireRecord(b), q);
}

// Scripts, what the caller types, and the answer file they leave.
TEST_F(Questionnaire, ScriptCommandsAndTheAnswerFile) {
    const std::string longLine(100000, 'A');
    struct Case {
        const char* what;
        std::string script;
        std::string keys;
        std::string expected;
    } cases[] = {
        {"PUTANS text; and PUTANS * on one line", "GETANSWER 10|Name\nPUTANS Thank you;\nPUTANS *\n", "Bob\r",
         "Thank youBob\r\n"},
        {"PUTANS *; keeps the line open", "GETANSWER 10|Q\nPUTANS *;\nPUTANS !\n", "hi\r", "hi!\r\n"},
        {"GOTO a missing label goes on after the GOTO", "GOTO DONE\nPUTANS after\n", "", "after\r\n"},
        {"GOTO a label in any case, written with its colon or not",
         "GOTO end\nPUTANS skipped\nEND:\nPUTANS end\nGOTO Next:\nPUTANS no\nnext:\nPUTANS yes\n", "",
         "end\r\nyes\r\n"},
        {"an indented line is no label", "GOTO L\n  L:\nPUTANS one\nL:\nPUTANS two\n", "", "two\r\n"},
        {"a failed IF skips nested blocks to its ENDIF",
         "GETANSWER 5|Q\nIF NO\nIF YES\nPUTANS inner\nENDIF\nPUTANS outer\nENDIF\nPUTANS done\n", "yes\r",
         "done\r\n"},
        {"IF text ignores case", "GETANSWER 5|Q\nIF no\nIF YES\nPUTANS inner\nENDIF\nPUTANS outer\nENDIF\n", "NO\r",
         "outer\r\n"},
        {"bare IF runs on an empty answer", "GETANSWER 5|Q\nIF\nPUTANS empty\nENDIF\nPUTANS end\n", "\r",
         "empty\r\nend\r\n"},
        {"bare IF skips on an answer", "GETANSWER 5|Q\nIF\nPUTANS empty\nENDIF\nPUTANS end\n", "x\r", "end\r\n"},
        {"IF without its ENDIF skips to the end", "IF SOMETHING\nPUTANS never\n", "", ""},
        {"EXIT ends the script", "PUTANS a\nexit\nPUTANS b\n", "", "a\r\n"},
        {"MULTCHOICE takes the upper-cased choice", "MULTCHOICE YN|Continue\nPUTANS *\n", "\rc\ry\r", "Y\r\n"},
        {"comments, blanks and unknown words do nothing",
         "This is a comment\n\n   \nFROBNICATE 3\nENDIF\n   PUTANS indented\n", "", "indented\r\n"},
        {"a 100 KB line is read in pieces and ignored", longLine + "\nPUTANS ok\n", "", "ok\r\n"},
        {"CR LF script lines", "PUTANS one\r\nGOTO X\r\nPUTANS no\r\nX:   \r\nPUTANS two\r\n", "",
         "one\r\ntwo\r\n"},
        {"a Ctrl-Z ends the script", "PUTANS one\n\x1aPUTANS two\n", "", "one\r\n"},
        {"PUTANSINFO", "PUTANSINFO\n", "", "User Name: CALLER 1, Date: 12/23/26, Time: 12:00:00.\r\n"},
    };
    // Two cases need tracing. In the nested IF, the answer yes fails IF NO; the first ENDIF closes
    // only the inner block, so "outer" is skipped as well and only "done" is written. In
    // MULTCHOICE YN, Enter and c are turned down and asked again before y is taken and stored as
    // Y.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the removal each case would find the answers of the cases before it in front of
        // its own.
        std::filesystem::remove(path("DATA/TEST.ANS"));
        run(c.script, c.keys);
        EXPECT_EQ(answers(), c.expected);
        EXPECT_TRUE(node.port->input.empty()) << "every typed answer is taken";
        // A case that fails the check above leaves keys behind; clearing them keeps the next case
        // from taking them as its answers.
        node.port->input.clear();
    }
}

// C occurs only in the prompt text after the bar, and | is the bar itself, so both are refused and
// counted below. The n that follows is accepted in lower case and stored as N.
TEST_F(Questionnaire, MultipleChoiceAcceptsOnlyTheCharactersBeforeTheBar) {
    const std::string seen = run("MULTCHOICE YN|Continue\nPUTANS *\n", "C\r|\rn\r");
    EXPECT_EQ(sysfix::count(seen, "Invalid Choice!  Your Choice"), 2u) << seen;
    EXPECT_EQ(answers(), "N\r\n");
}

TEST_F(Questionnaire, GetAnswerTakesTheLongestLineAndNoMore) {
    // Has to be at least kLongestScriptAnswer characters long, or the typed text would run out
    // before the limit is reached.
    const std::string typed(300, 'q');
    run("GETANSWER 0|Tell me\nPUTANS *\nGETANSWER 900|Again\nPUTANS *\nGETANSWER 3|Short\nPUTANS *\n",
        typed + "\r" + typed + "\r" + "abcdef\r");
    // Lengths 0 and 900 both end up at the same limit, while 3 is taken as given and cuts abcdef
    // to abc.
    const std::string longest(kLongestScriptAnswer, 'q');
    EXPECT_EQ(answers(), longest + "\r\n" + longest + "\r\nabc\r\n");
}

TEST_F(Questionnaire, ConferenceAccessInEveryLetterCase) {
    struct Case {
        const char* line;
        // Used as an index only when flag is not '-', so the 200 and the -1 in the table never
        // reach the array.
        int conference;
        // What the conference's flag must be afterwards: 'X' for on, a blank for off, '-' for a
        // line that has to leave all flags as they were.
        char flag;
    } cases[] = {
        {"CONF(5) ON", 5, 'X'}, {"CONF(1) OFF", 1, ' '}, {"CONF(2) Off", 2, ' '}, {"conf(0) off", 0, ' '},
        {"Conf(7) on", 7, 'X'}, {"CONF(199) ON", 199, 'X'}, {"CONF(200) ON", 200, '-'}, {"CONF(x) ON", -1, '-'}, {"CONF(007) ON", 7, 'X'},
        {"CONF(99999999999) ON", -1, '-'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Every case starts with 0, 1 and 2 on and the rest off. The valid OFF lines name one of
        // these three and the valid ON lines name 5, 7 or 199, so a line that did nothing would be
        // noticed.
        s.user.conferenceAccess = emptyConferenceFlags();
        s.user.conferenceAccess[0] = s.user.conferenceAccess[1] = s.user.conferenceAccess[2] = 'X';
        const ConferenceFlags before = s.user.conferenceAccess;
        run(std::string(c.line) + "\n");
        if (c.flag == '-') {
            // Comparing the whole set also catches a refused line that changed some other
            // conference.
            EXPECT_EQ(s.user.conferenceAccess, before);
        } else {
            EXPECT_EQ(s.user.conferenceAccess[static_cast<std::size_t>(c.conference)], c.flag);
        }
    }
    // The last case left 0, 1 and 2 on. The characters after "CONFS " are the flags from
    // conference 0 upward, so "X X" keeps 0 and 2 and its blank switches 1 off.
    run("CONFS X X\n");
    EXPECT_EQ(s.user.conferenceAccess[0], 'X');
    EXPECT_EQ(s.user.conferenceAccess[1], ' ');
    EXPECT_EQ(s.user.conferenceAccess[2], 'X');
    // A total of two shows that nothing beyond the typed characters is on.
    EXPECT_EQ(std::count(s.user.conferenceAccess.begin(), s.user.conferenceAccess.end(), 'X'), 2);
}

TEST_F(Questionnaire, SecurityOnlyRisesAndMinutesAreAdded) {
    s.user.record.securityLevel = 50;
    // A level below the present 50 is ignored; 60 in the next script is above it and is taken.
    run("SECURITY 10\n");
    EXPECT_EQ(s.user.record.securityLevel, 50);
    run("SECURITY 60\n");
    EXPECT_EQ(s.user.record.securityLevel, 60);
    // Read back from disk, so a status changed only in memory would not pass.
    EXPECT_EQ(node.ownRecordOnDisk().nodeStatus, 'd');
    const std::int64_t start = s.call.callStart;
    run("ADDMINUTES 5\n");
    // Added minutes appear as a later start of the call: 5 * 60 = 300 seconds.
    EXPECT_EQ(s.call.callStart, start + 300);
}

TEST_F(Questionnaire, LockoutAndLogoffEndTheCall) {
    // LOGOFF does not return to the script. The line before it is already in the answer file, the
    // line after it never runs, and the stored level stays at 20.
    EXPECT_EQ(exitCodeOf([&] { run("PUTANS before\nLOGOFF\nPUTANS after\n"); }), 0);
    EXPECT_EQ(answers(), "before\r\n");
    EXPECT_EQ(sys.user(1).securityLevel, 20);
}

TEST_F(Questionnaire, LockoutSavesLevelZero) {
    EXPECT_EQ(exitCodeOf([&] { run("LOCKOUT\n"); }), 0);
    // The level is read from the stored user and not from the session, so it must have been saved
    // before the call ended.
    EXPECT_EQ(sys.user(1).securityLevel, 0);
}

TEST_F(Questionnaire, AJumpLoopIsStoppedAndLogged) {
    run("TOP:\nPUTANS x;\nGOTO TOP\n");
    // The trailing semicolon keeps the line open, so each pass adds exactly one x. The first pass
    // needs no jump and each permitted jump brings one more, hence the limit plus one.
    EXPECT_EQ(answers().size(), static_cast<std::size_t>(kJumpsWithoutQuestion) + 1);
    EXPECT_TRUE(logged("Questionnaire Stopped: Endless GOTO Loop!"));
    // A script that was stopped is still logged as answered.
    EXPECT_TRUE(logged("Answered Questionnaire: Test"));
}

TEST_F(Questionnaire, ALoopThatAsksRunsUntilTheCallGuardsEndTheCall) {
    // No answers typed: the prompt's idle limit ends the call.
    EXPECT_NE(exitCodeOf([&] { run("TOP:\nGETANSWER 5|Again\nGOTO TOP\n"); }), -1);
}

TEST_F(Questionnaire, TheSysopsTextHasItsMacrosTheCallersAnswerNone) {
    // Has to come before the run, which needs the expansion in place when PUTTEXT shows
    // $CITYSTATE$.
    installMacroExpansion(s);
    // The semicolon joins the answer to "You said:", where the caller's own $CITYSTATE$ must stay
    // as typed. The bare PUTTEXT gives the empty line, and the same macro in the script's text
    // becomes the city.
    const std::string seen = run("GETANSWER 20|Say\nPUTTEXT You said:;\nPUTTEXT *\nPUTTEXT\nPUTTEXT From $CITYSTATE$\n",
                                 "$CITYSTATE$\r");
    EXPECT_NE(seen.find("You said:$CITYSTATE$\r\n\r\nFrom SPRINGFIELD, IL\r\n"), std::string::npos) << seen;
}

TEST_F(Questionnaire, AScriptAnsweredOnAnotherNodeIsRefused) {
    // Written here and not through run(), because the file must exist before the exclusive handle
    // below is opened and must not be rewritten while it is held.
    sys.writeText("DATA/TEST.Q", "PUTANS x\n");
    // Stands for the other node at work on the script; it must stay in scope until the
    // questionnaire has been tried.
    auto other = SharedFile::open(path("DATA/TEST.Q"), Access::Read, Sharing::Exclusive, false);
    ASSERT_TRUE(other);
    node.clearSent();
    runQuestionnaire(s, path("DATA/TEST.Q"), path("DATA/TEST.ANS"), "Test");
    EXPECT_NE(node.seen().find("That Questionnaire is Being Answered on Another Node!  Try Later ..."),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path("DATA/TEST.ANS")));
}

TEST_F(Questionnaire, AMissingScriptIsCreatedEmpty) {
    runQuestionnaire(s, path("DATA/NONE.Q"), path("DATA/NONE.ANS"), "None");
    EXPECT_TRUE(std::filesystem::exists(path("DATA/NONE.Q")));
    // An empty script answers nothing, so it must not leave an answer file either.
    EXPECT_FALSE(std::filesystem::exists(path("DATA/NONE.ANS")));
}

TEST_F(Questionnaire, TheCommandPicksByNumberWithItsChecks) {
    ConferenceRecord& conf = s.conference.currentConference;
    conf.questionnaireFile = path("DATA/QUEST.DAT");
    conf.questionnaireListFile = path("DISPLAY/QLIST");
    sys.display("QLIST", {"THE QUESTIONNAIRES"});
    // No QUEST.DAT exists yet. A bare Q shows the list screen before the refusal; with a number,
    // as below, the list is skipped and the message ends in an exclamation mark.
    EXPECT_NE(command("Q\r").find("THE QUESTIONNAIRES\r\nSorry, no Questionnaires are Available\r\n"),
              std::string::npos);
    const std::vector<QuestionnaireRecord> none;
    ASSERT_TRUE(writeQuestionnaireFile(conf.questionnaireFile, none));
    EXPECT_EQ(command("Q 1\r"), "Sorry, no Questionnaires are Available!\r\n");

    sys.writeText("DATA/ONE.Q", "GETANSWER 10|Colour\nPUTANS *\n");
    // All three share one script and one answer file and differ only in what guards them: nothing,
    // a level of 99 against the caller's 20, and a password.
    const std::vector<QuestionnaireRecord> list{
        {"ONE", path("DATA/ONE.Q"), path("DATA/ONE.ANS"), 0, ""},
        {"HIGH", path("DATA/ONE.Q"), path("DATA/ONE.ANS"), 99, ""},
        {"SECRET", path("DATA/ONE.Q"), path("DATA/ONE.ANS"), 0, "OPEN"},
    };
    ASSERT_TRUE(writeQuestionnaireFile(conf.questionnaireFile, list));
    const std::string asked = command("Q\r1\rblue\r");
    EXPECT_NE(asked.find("Answer Questionnaire: (1-3), (Enter)=abort"), std::string::npos) << asked;
    EXPECT_EQ(file("DATA/ONE.ANS"), "blue\r\n");
    EXPECT_TRUE(logged("Answered Questionnaire: ONE"));
    EXPECT_NE(command("Q 4\r").find("Invalid Questionnaire Number!"), std::string::npos);
    EXPECT_NE(command("Q 2\r").find("Insufficient Security to Answer Questionnaire # 2!"), std::string::npos);
    EXPECT_TRUE(logged("Insufficient Security to Answer Questionnaire # 2!"));
    // A wrong password gets the same message as a level that is too low.
    EXPECT_NE(command("Q 3\rwrong\r").find("Insufficient Security to Answer Questionnaire # 3!"), std::string::npos);
    // The password is accepted in lower case, and the new answer goes after the one from the first
    // questionnaire.
    command("Q 3\ropen\rred\r");
    EXPECT_EQ(file("DATA/ONE.ANS"), "blue\r\nred\r\n");
}

}  // namespace
