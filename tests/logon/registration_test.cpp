// New-user registration: the whole dialogue to the written record and index
// entry, the refusals (no new users, names that may not be registered, a
// caller who declines, a full user file), the aliases file, and the prompts
// the user settings share.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/session.h"
#include "core/call_driver.h"
#include "files/protocol_file.h"
#include "support/system_fixture.h"
#include "support/user_fixture.h"
#include "logon/logon.h"
#include "logon/registration.h"
#include "users/user_file.h"

using namespace varn;
using sysfix::exitCodeOf;
using sysfix::LogonSystem;
using sysfix::count;
using sysfix::detail;
using sysfix::hasLine;
using sysfix::mainLine;

namespace {

// The caller's name is known to be new: the state the name loop leaves.
void newCaller(LogonSystem& sys, const std::string& name) {
    // The name is in place before buildLogonLine runs, because the logon line the tests look for
    // in the log carries it.
    sys.s.call.callerName = name;
    sys.s.call.callActive = true;
    buildLogonLine(sys.s);
}

// A registration that ends the call inside it: no result comes back, the
// exit code of the end does.
int registrationEnd(LogonSystem& sys) { return exitCodeOf([&] { (void)registerNewUser(sys.s); }); }

}  // namespace

// Runs one whole call through continueCall rather than registerNewUser alone, so the dialogue, the
// written record, the index entry and the counting of the completed logon are checked together.
TEST(Registration, NewUserRegistersAndLogsOn) {
    LogonSystem sys;
    sys.writeText("DISPLAY/NEWINFO", "ABOUT THIS BOARD\r\n");
    sys.writeText("DATA/NEWUSER.Q", "a questionnaire\r\n");
    const ProtocolRecord protocols[] = {{'Z', 'M', "rz", "sz", "Zmodem", 1, 1}, {'X', 'S', "rx", "sx", "Xmodem", 0, 1}};
    ASSERT_TRUE(writeProtocolFile(sys.s.cfg.protocolFile, protocols));
    std::string questionnaire;
    // The hook stands in for the questionnaire and only notes its arguments. It holds the string
    // by reference and runs inside continueCall below, so the string has to live until that call
    // has ended.
    sys.s.logon.hooks.runQuestionnaire = [&](auto& s, const std::string& script, const std::string& answers,
                                             const std::string& name) {
        questionnaire = script + "|" + answers + "|" + name;
        EXPECT_EQ(s.call.userRecordNumber, -1);  // nothing written yet
    };

    // Answers are queued before the call runs and taken in order, one for each prompt. A prompt
    // added to or dropped from the dialogue shifts every later answer, so this list must follow
    // the dialogue step by step.
    sysfix::CallerLine& line = *sys.line;
    line.answer("");                  // terminal type
    line.answer("new caller");        // not in the user file
    line.answer("y");                 // is this your full name
    line.answer("");                  // would you like to register: Y
    line.answer("first");             // password
    line.answer("other");             // verification differs
    line.answer("pw extra");          // the first word counts
    line.answer("Pw");                // letter case does not
    line.answer("");                  // data phone: asked again
    line.answer("555-1234");
    line.answer("555-9876");
    line.answer("springfield, il");
    line.answer("010291");
    line.answer("10");                // refused: keeps 24
    line.answer("y");                 // full-screen editor
    line.answer("n");                 // clear screen
    line.answer("z");                 // protocol
    line.type("  ");                  // the any-key pauses of the logon
    // When the queue is empty the next read finds the caller gone, which ends the call with exit
    // code 0. The dropped carrier entry in the log below confirms this ending.
    EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);

    const std::string seen = sys.seen();
    // The letter after the question mark is the answer the prompt offers, not the one typed: N
    // here, although the caller then says y.
    EXPECT_NE(seen.find("NEW CALLER, is this your full name? N"), std::string::npos) << seen;
    EXPECT_NE(seen.find("ABOUT THIS BOARD\r\n\r\nWould you like to register? Y"), std::string::npos);
    // A mismatch starts over at the first password, so the message is followed at once by that
    // prompt, and one wrong verification gives exactly one such pair.
    EXPECT_EQ(count(seen, "Passwords Do Not Match!\r\n   Enter Your New Password? "), 1u);
    EXPECT_EQ(count(seen, "   Enter Your Data Phone #? "), 2u);
    // The refused page length is not asked for again; the dialogue goes straight on to the editor
    // question.
    EXPECT_NE(seen.find("Invalid Page Length!\r\nUse Full Screen Editor"), std::string::npos);
    EXPECT_NE(seen.find("Use Full Screen Editor: (Y)es, (N)o, (A)sk? A"), std::string::npos);
    EXPECT_NE(seen.find("-> (N) No Default\r\n\r\nDefault Transfer Protocol, (Enter)=no default? N"),
              std::string::npos);
    EXPECT_NE(seen.find("   (Z) Zmodem\r\n   (X) Xmodem\r\n"), std::string::npos);
    EXPECT_NE(seen.find("Default Protocol Set To (Z)."), std::string::npos);
    // The string starts out empty, so a match also proves that the hook ran. Script, answers file
    // and title must arrive in this order.
    EXPECT_EQ(questionnaire, sys.s.cfg.newUserQuestionnaire + "|" + sys.s.cfg.newUserAnswers + "|New User Questionnaire");

    const auto log = sys.logLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], mainLine("12/23/26 NEW CALLER (38400) (Non) (New)"));
    // The dropped carrier entry is the last but one, as the end of the call writes one more line
    // after it.
    EXPECT_EQ(log[log.size() - 2], mainLine("12/23/26 NEW CALLER Dropped Carrier"));

    // An ASSERT, since record 0 is read next and has to exist.
    ASSERT_EQ(sys.userRecordCount(), 1);
    const UserRecord r = sys.userRecord(0);
    EXPECT_EQ(r.name, "NEW CALLER");
    // "pw extra" is cut at the blank and stored in capitals as PW; the verification "Pw" becomes
    // the same word and so matches.
    EXPECT_EQ(r.password, "PW");
    EXPECT_EQ(r.securityLevel, 10);
    EXPECT_EQ(r.expirationSecurity, 10);
    EXPECT_EQ(r.expirationDate, "00/00/00");
    EXPECT_EQ(r.dataPhone, "555-1234");
    EXPECT_EQ(r.voicePhone, "555-9876");
    EXPECT_EQ(r.cityState, "SPRINGFIELD, IL");
    // The caller types only the six digits 010291; the stored date has the slashes in it.
    EXPECT_EQ(r.birthDate, "01/02/91");
    // The answer 10 lies below the smallest accepted length of 15, so the offered 24 stays.
    EXPECT_EQ(r.pageLength, 24);
    EXPECT_EQ(r.fullScreenEditor, EditorChoice::FullScreen);
    EXPECT_EQ(r.clearScreen, 0);
    EXPECT_EQ(r.defaultProtocol, 'Z');
    EXPECT_EQ(r.autoPage, AutoPage::Off);
    EXPECT_EQ(r.lastFileCheckDate, "12/23/26");
    EXPECT_EQ(r.lastDateOn, "12/23/26");  // the completed logon
    EXPECT_EQ(r.timesOn, 1);
    // Bit 0 of byte 0 is the only bit set, so a new user starts with the main conference alone in
    // all three sets.
    ConferenceSetBits onlyMain{};
    onlyMain[0] = 0x01;
    EXPECT_EQ(r.registeredConferences, onlyMain);
    EXPECT_EQ(r.scanConferences, onlyMain);
    EXPECT_EQ(r.expiredConferences, onlyMain);
    // With no earlier call to report, the previous date and time hold the word None and not the
    // 00/00/00 kind of date.
    EXPECT_EQ(sys.s.logon.previousDateOn, "None");
    EXPECT_EQ(sys.s.logon.previousTimeOn, "None");

    // The index file is picked by the first letter of the name, N for NEW CALLER. Its size must be
    // exactly one entry, which also makes the fixed-size span below valid: a span of fixed extent
    // may not be built from a different number of bytes.
    const auto index = userfix::readBytes(userIndexFileName(sys.s.cfg.userFileBase, 'N'));
    ASSERT_EQ(index.size(), kUserIndexEntrySize);
    EXPECT_EQ(decodeUserIndexEntry(std::span<const std::uint8_t, kUserIndexEntrySize>(index.data(), kUserIndexEntrySize)),
              (UserIndexEntry{"NEW CALLER", 0}));
}

// Saying no to the name is the one early way out tested here that returns to the caller of
// registerNewUser instead of ending the call.
TEST(Registration, NotTheCallersNameGoesBackToTheNamePromptWithSixNewAttempts) {
    LogonSystem sys;
    newCaller(sys, "JOHN SMTIH");
    // Five attempts are already used, so the zero checked below can only come from a reset.
    sys.s.logon.nameAttempts = 5;
    sys.line->answer("n");
    EXPECT_EQ(registerNewUser(sys.s), Registration::NameNotTheirs);
    EXPECT_EQ(sys.s.logon.nameAttempts, 0);
    // The logon line is logged only after the name has been confirmed, so a mistyped name leaves
    // no trace in the log.
    EXPECT_TRUE(sys.logLines().empty());
    EXPECT_EQ(sys.userRecordCount(), 0);
}

// Names that carry authority or meaning elsewhere, names in the aliases
// file, and names whose first character cannot name an index file.
TEST(Registration, RefusedNamesEndTheCallWithoutARecord) {
    struct Case {
        const char* name;
        const char* logLine;
    } cases[] = {
        {"JOHN Q SYSOP", "User's Name is in the Aliases File!"},
        {"SYSOP", "User's Name is in the Aliases File!"},
        {"ALL", "User's Name is in the Aliases File!"},
        {"CASH $MONEY$", "User's Name is in the Aliases File!"},
        {"$", "User's Name is in the Aliases File!"},
        {"EVIL TWIN", "User's Name is in the Aliases File!"},
        {"/ETC PASSWD", "User's Name Begins with an Unusable Character!"},
        {"\\DOS NAME", "User's Name Begins with an Unusable Character!"},
        {".HIDDEN NAME", "User's Name Begins with an Unusable Character!"},
    };
    for (const Case& c : cases) {
        // Each name gets a system of its own, because every case ends its call.
        LogonSystem sys;
        // The sysop's name is configured in small letters while the caller's name is in capitals,
        // so the first case passes only if the comparison ignores case.
        sys.s.cfg.sysopName = "john q sysop";
        sys.writeText("DATA/ALIASES.DAT", "ROOT\r\nevil twin   \r\nbad guy\r\n");
        newCaller(sys, c.name);
        // The first Y confirms the name. The second would answer the question about registering,
        // which must not come up for a refused name; it is queued so that such a question would
        // not end the call for want of an answer.
        sys.line->answer("Y");
        sys.line->answer("Y");
        EXPECT_EQ(registrationEnd(sys), 0) << c.name;
        EXPECT_NE(sys.seen().find("\r\nSorry, that name is not allowed on this system!\r\n"), std::string::npos)
            << c.name;
        EXPECT_EQ(sys.seen().find("Would you like to register"), std::string::npos) << c.name;
        const auto log = sys.logLines();
        // The logon line is written even for a refused name, followed by the reason and the forced
        // end.
        EXPECT_TRUE(hasLine(log, mainLine(std::string("12/23/26 ") + c.name + " (38400) (Non) (New)"))) << c.name;
        EXPECT_TRUE(hasLine(log, detail(c.logLine))) << c.name;
        EXPECT_TRUE(hasLine(log, mainLine(std::string("12/23/26 ") + c.name + " Forced Off"))) << c.name;
        EXPECT_EQ(sys.userRecordCount(), 0) << c.name;
    }
}

TEST(Registration, AliasesFileIgnoresCaseAndTrailingBlanksAndAMissingFileRefusesNobody) {
    LogonSystem sys;
    // No aliases file has been written at this point, so this is the missing file case: nobody is
    // an alias and an ordinary name is not refused.
    EXPECT_FALSE(isAlias(sys.s, "ANYONE"));
    EXPECT_FALSE(isRefusedName(sys.s, "JANE DOE"));

    // A 600-character line is read as a 499-character piece and the rest.
    sys.writeText("DATA/ALIASES.DAT", "Mr Nobody  \r\n" + std::string(499, 'x') + "HIDDEN ONE\nlast line\x1a"
                                                                           "AFTER END\n");
    EXPECT_TRUE(isAlias(sys.s, "MR NOBODY"));
    // The 499 x's fill the first piece exactly, so HIDDEN ONE starts the second piece and is
    // compared as an entry of its own.
    EXPECT_TRUE(isAlias(sys.s, "HIDDEN ONE"));
    // The byte 0x1A ends the text, so the entry before it counts without a newline and the one
    // after it is not read. The literal in the test is split after \x1a because the A and F of
    // AFTER are hex digits and would be taken into the escape.
    EXPECT_TRUE(isAlias(sys.s, "LAST LINE"));
    EXPECT_FALSE(isAlias(sys.s, "AFTER END"));
    // An entry has to match as a whole, and only blanks at its end are dropped: neither the first
    // word alone nor a name with a leading blank is found.
    EXPECT_FALSE(isAlias(sys.s, "MR"));
    EXPECT_FALSE(isAlias(sys.s, " MR NOBODY"));
}

TEST(Registration, NoNewUsersAndACallerWhoDeclinesAreTurnedAway) {
    {
        LogonSystem sys;
        sys.s.cfg.newUsersAllowed = 0;
        sys.writeText("DISPLAY/NONEW", "CLOSED TO NEW USERS\r\n");
        // A variant for level 10, the level new users get, lies beside the plain file; the check
        // below looks for the text of the plain one.
        sys.writeText("DISPLAY/NONEW.10", "LEVEL VARIANT\r\n");
        newCaller(sys, "NEW CALLER");
        // Only the name is confirmed. The call ends on its own before the question about
        // registering, so no further answer is queued.
        sys.line->answer("Y");
        EXPECT_EQ(registrationEnd(sys), 0);
        EXPECT_NE(sys.seen().find("CLOSED TO NEW USERS"), std::string::npos);
        EXPECT_TRUE(hasLine(sys.logLines(), detail("No New Users are Allowed!")));
        EXPECT_EQ(sys.userRecordCount(), 0);
    }
    {
        LogonSystem sys;
        sys.writeText("DISPLAY/REFUSED", "MAYBE NEXT TIME\r\n");
        newCaller(sys, "NEW CALLER");
        sys.line->answer("Y");
        sys.line->answer("no");
        EXPECT_EQ(registrationEnd(sys), 0);
        const std::string seen = sys.seen();
        // The search starts at the answered prompt, so the file must be shown after it. If the
        // prompt never appeared, the inner find gives npos, the outer one then finds nothing, and
        // the check fails as well.
        EXPECT_NE(seen.find("\r\n\r\nMAYBE NEXT TIME", seen.find("Would you like to register? Y")), std::string::npos)
            << seen;
        EXPECT_TRUE(hasLine(sys.logLines(), detail("New User Refused to Register!")));
        EXPECT_EQ(sys.userRecordCount(), 0);
    }
}

TEST(Registration, ACallThatEndsDuringRegistrationLeavesNoRecord) {
    LogonSystem sys;
    newCaller(sys, "NEW CALLER");
    sys.line->answer("Y");
    sys.line->answer("Y");
    sys.line->answer("secret");
    sys.line->answer("secret");
    // The answers stop after the data phone, so the voice phone prompt finds the line gone.
    // Nothing may reach the disk before the dialogue is complete, neither a record nor an index
    // file.
    sys.line->answer("555-1234");
    EXPECT_EQ(registrationEnd(sys), 0);
    EXPECT_TRUE(hasLine(sys.logLines(), mainLine("12/23/26 NEW CALLER Dropped Carrier")));
    EXPECT_EQ(sys.userRecordCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(userIndexFileName(sys.s.cfg.userFileBase, 'N')));
}

TEST(Registration, FullUserFileTakesNoRecord) {
    LogonSystem sys;
    // A sparse file of 1,000,000 records.
    ASSERT_TRUE(sys.s.userFile->truncate(std::int64_t{1000000} * kUserRecordSize));
    newCaller(sys, "NEW CALLER");
    // These are the name and register questions, the password twice, two phones, city and birth
    // date, then Enter for page length, editor, clear screen and protocol. The list covers the
    // whole dialogue, so a call cut short for want of answers would log a dropped carrier and not
    // Forced Off.
    for (const char* a : {"Y", "Y", "pw", "pw", "1", "2", "CITY", "010190", "", "", "", ""}) sys.line->answer(a);
    EXPECT_EQ(registrationEnd(sys), 0);
    EXPECT_NE(sys.seen().find("Sorry, the User File is Full!"), std::string::npos);
    EXPECT_TRUE(hasLine(sys.logLines(), mainLine("12/23/26 NEW CALLER Forced Off")));
    // The count is unchanged and no index file appears, so no index entry can point to a record
    // that was never written.
    EXPECT_EQ(sys.userRecordCount(), 1000000);
    EXPECT_FALSE(std::filesystem::exists(userIndexFileName(sys.s.cfg.userFileBase, 'N')));
}

// The answer is cut to one byte before it is checked: 256 becomes 0, 300 becomes 300 - 256 = 44
// and -1 becomes 255, all accepted. Text without digits reads as 0, which means continuous. Of the
// values tried, 10 and 14 are refused and 15 is the lowest one taken besides 0.
TEST(Registration, PageLengthAnswers) {
    struct Case {
        const char* answer;
        int stored;
        bool refused;
    } cases[] = {{"", 24, false},  {"10", 24, true}, {"14", 24, true}, {"15", 15, false}, {"0", 0, false},
                 {"256", 0, false}, {"300", 44, false}, {"255", 255, false}, {"abc", 0, false}, {"-1", 255, false}};
    for (const Case& c : cases) {
        LogonSystem sys;
        // This is the length that a refused answer leaves in the record.
        sys.s.user.record.pageLength = 24;
        sys.line->answer(c.answer);
        askPageLength(sys.s, PageLengthDefault::Standard);
        EXPECT_EQ(sys.s.user.record.pageLength, c.stored) << c.answer;
        // Compares two truth values, so the message must appear for refused answers and must be
        // absent for the others.
        EXPECT_EQ(sys.seen().find("Invalid Page Length!") != std::string::npos, c.refused) << c.answer;
        if (!c.refused) {
            EXPECT_NE(sys.seen().find("Page Length Set To " + std::to_string(c.stored) + " ..."), std::string::npos);
        }
    }
    // The settings form offers the current length.
    LogonSystem sys;
    // 40 differs from the standard 24, so the prompt shows which of the two defaults was offered.
    sys.s.user.record.pageLength = 40;
    sys.line->answer("");
    askPageLength(sys.s, PageLengthDefault::Current);
    EXPECT_NE(sys.seen().find("Page Length: (15-255), (0=Continuous)? 40"), std::string::npos);
    EXPECT_EQ(sys.s.user.record.pageLength, 40);
}

// The birth date takes only a whole, real MM/DD/YY date; anything else is
// asked again. Keys are typed as a caller types them in date entry (the
// system supplies the '/' after two and five characters).
TEST(Registration, BirthDateAnswers) {
    // A refused date costs one more prompt, so in each row the prompt count equals the number of
    // answers. In the fifth row month 13, April 31 and all zeros are refused, then 12/31/99 is
    // taken. In the sixth, February 29 fails for 91 and passes for the leap year 92.
    const struct {
        std::vector<std::string> answers;  // typed in turn
        const char* stored;
        int prompts;
    } cases[] = {
        {{"010291"}, "01/02/91", 1},
        {{"23509", "010291"}, "01/02/91", 2},   // 23/50/9
        {{"14", "90", "2", "010291"}, "01/02/91", 4},  // 14/, 90/ and 2
        {{"", "0102", "010291"}, "01/02/91", 3},
        {{"130190", "043190", "000000", "123199"}, "12/31/99", 4},
        {{"022991", "022992"}, "02/29/92", 2},
        {{"01a/b02-91"}, "01/02/91", 1},  // only digits are taken
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers.front());
        LogonSystem sys;
        for (const std::string& a : c.answers) sys.line->answer(a);
        askBirthDate(sys.s);
        EXPECT_EQ(sys.s.user.record.birthDate, c.stored);
        EXPECT_EQ(count(sys.seen(), "     Enter Your Birth Date (MM/DD/YY)? "), static_cast<std::size_t>(c.prompts));
    }
    // Stacked answers bypass date entry: a stacked "1/2/1991" is asked again.
    LogonSystem sys;
    // The stacked answer is used up by the first prompt and refused, as it is not in MM/DD/YY
    // form. The second prompt then takes the typed digits, which gives the two prompts counted
    // below.
    sys.s.input.stackedAnswers = "1/2/1991";
    sys.line->answer("010291");
    askBirthDate(sys.s);
    EXPECT_EQ(sys.s.user.record.birthDate, "01/02/91");
    EXPECT_EQ(count(sys.seen(), "Birth Date (MM/DD/YY)? "), 2u);
}

// The red and cyan lines of the name and registration prompts end with the
// one newline they are given (or the one of whatever asks next): never a
// blank line after them.
TEST(Registration, MessagesEndWithTheirOwnNewlines) {
    // Only the end of the output is compared, character by character, so an extra newline after a
    // message shows up. The \b\b, two blanks, \b\b in the page length rows are the offered 24
    // being wiped before the typed digits are echoed.
    const struct {
        const char* what;
        std::vector<std::string> answers;
        // The wrapper gives functions with different parameters and results one common form, so a
        // single loop can run them all.
        std::function<void(LogonContext&)> run;
        std::string tail;  // the end of what the caller saw
    } cases[] = {
        {"one-word name", {"john", "john smith"}, [](LogonContext& s) { askUserName(s); },
         "What is your full name (first and last)? john\r\n\r\n"
         "Sorry, this BBS requires a two-word (first and last) name!\r\n"
         "What is your full name (first and last)? john smith\r\n"},
        {"passwords differ", {"a", "b", "c", "c"}, [](LogonContext& s) { askNewPassword(s, PasswordChange::Required); },
         " Re-Enter for Verification? *\r\nPasswords Do Not Match!\r\n"
         "   Enter Your New Password? *\r\n Re-Enter for Verification? *\r\n"},
        {"page length refused", {"10"}, [](LogonContext& s) { askPageLength(s, PageLengthDefault::Standard); },
         "Page Length: (15-255), (0=Continuous)? 24\b\b  \b\b10\r\nInvalid Page Length!"},
        {"page length set", {"30"}, [](LogonContext& s) { askPageLength(s, PageLengthDefault::Standard); },
         "Page Length: (15-255), (0=Continuous)? 24\b\b  \b\b30\r\nPage Length Set To 30 ..."},
        {"default protocol", {"Y", "Y", "pw", "pw", "1", "2", "CITY", "010190", "", "", "", ""},
         [](LogonContext& s) { (void)registerNewUser(s); },
         "Default Transfer Protocol, (Enter)=no default? N\r\nDefault Protocol Set To (N)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogonSystem sys;
        newCaller(sys, "NEW CALLER");
        for (const std::string& a : c.answers) sys.line->answer(a);
        c.run(sys.s);
        const std::string seen = sys.seen();
        // Without this check a short output would make the unsigned subtraction below wrap round,
        // and substr would throw instead of reporting what was seen.
        ASSERT_GE(seen.size(), c.tail.size()) << seen;
        EXPECT_EQ(seen.substr(seen.size() - c.tail.size()), c.tail);
    }
}

TEST(Registration, PasswordInTheSettingsFormMayBeLeftAlone) {
    LogonSystem sys;
    sys.s.user.record.password = "OLD";
    // An empty answer keeps the old password and leads to no verification prompt: nothing else is
    // queued, so a second question would end the call.
    sys.line->answer("");
    askNewPassword(sys.s, PasswordChange::Optional);
    EXPECT_EQ(sys.s.user.record.password, "OLD");
    // A new password still needs its verification. The two spellings differ only in case, and the
    // stored form is in capitals.
    sys.line->answer("new");
    sys.line->answer("NEW");
    askNewPassword(sys.s, PasswordChange::Optional);
    EXPECT_EQ(sys.s.user.record.password, "NEW");
    EXPECT_EQ(sys.seen().find("new"), std::string::npos);  // masked
}

TEST(Registration, ProtocolChoiceOfALetterTheFileDoesNotHoldIsNoDefault) {
    LogonSystem sys;
    sys.writeText("DISPLAY/NEWINFO", "");
    // The file holds only the letter Z, so the q typed last matches no protocol and is stored as
    // N, the same as no default.
    const ProtocolRecord protocols[] = {{'Z', 'M', "rz", "sz", "Zmodem", 1, 1}};
    ASSERT_TRUE(writeProtocolFile(sys.s.cfg.protocolFile, protocols));
    newCaller(sys, "NEW CALLER");
    for (const char* a : {"Y", "Y", "pw", "pw", "1", "2", "CITY", "010190", "", "", "", "q"}) sys.line->answer(a);
    // The whole registration returns normally here, without going on to the logon, so the record
    // shows what registration itself wrote.
    EXPECT_EQ(registerNewUser(sys.s), Registration::Registered);
    EXPECT_NE(sys.seen().find("Default Protocol Set To (N)."), std::string::npos);
    EXPECT_EQ(sys.userRecord(0).defaultProtocol, 'N');
    // Enter at the editor and clear screen questions takes what they offer: ask each time, and
    // clear screen on.
    EXPECT_EQ(sys.userRecord(0).fullScreenEditor, EditorChoice::Ask);
    EXPECT_EQ(sys.userRecord(0).clearScreen, 1);
}
