/*
 * Covers the settings a caller changes alone and the list of users: W shows and edits the caller's
 * record, M chooses the conferences to scan, and US lists users by name. W works on the session's
 * record and writes it to disk when it ends, so its tests change memory and then read the stored
 * user. The M tests look at the scan flags in the session. The list tests add their own users and
 * check who is shown and in which order.
 */
#include "community/user_settings.h"

#include <gtest/gtest.h>

#include "community/community_fixture.h"
#include "community/user_list.h"
#include "messages/conference_join.h"

using namespace varn;

namespace {

struct Settings : ::testing::Test, communityfix::Caller {
    Settings() {
        // The status display prints these values, so they are fixed here for the expected lines to
        // match exactly.
        s.call.callerNameMixed = "Caller 1";
        s.call.logonDate = "12/23/26";
        s.call.logonTime = "12:00";
        s.logon.previousDateOn = "12/22/26";
        s.logon.previousTimeOn = "18:30";
    }
};

TEST_F(Settings, TheStatusDisplayInTwoColumns) {
    s.user.record.uploadK = 0;
    s.user.record.downloadK = 12.0;
    s.user.record.birthDate = "01/02/80";
    const std::string seen = command("W\r\r");
    // The left item from column 1, the right one from column 41.
    auto two = [](std::string left, const std::string& right) {
        // Padding to 40 characters puts the right item in column 41, however short the left one
        // is.
        left.resize(40, ' ');
        return left + right + "\r\n";
    };
    // Each line is looked for by itself, so the test fixes the two columns but not the order of
    // the rows.
    for (const std::string& line : {
             two("  User Name: Caller 1", " City/State: SPRINGFIELD, IL"),
             two(" Download K: 12", "   Upload K: 0"),
             two("   Terminal: Non ANSI", "Expert Mode: On"),
             two("  Cur. Date: 12/23/26", "  Cur. Time: 12:00"),
             two("Lst Date On: 12/22/26", "Lst Time On: 18:30"),
             two(" Birth Date: 01/02/80", " Clear Scrn: No"),
         })
        EXPECT_NE(seen.find(line), std::string::npos) << line << "\n" << seen;
    EXPECT_NE(seen.find("Change What, (Enter)=quit"), std::string::npos);

    // Without an earlier date on record the whole item must go, label included.
    s.logon.previousDateOn.clear();
    EXPECT_EQ(command("W\r\r").find("Lst Date On"), std::string::npos);
}

TEST_F(Settings, AnImmediateEnterStillWritesTheRecord) {
    // Changed in memory only. The stored user gets the new city because W writes the record even
    // when nothing was picked from its menu.
    s.user.record.cityState = "CHANGED IN MEMORY";
    command("W\r\r");
    EXPECT_EQ(sys.user(1).cityState, "CHANGED IN MEMORY");
}

TEST_F(Settings, ChangesAreKeptAndWrittenWhenWEnds) {
    // Starts from off, so an X that got past its level check would show as 1 at the end.
    s.user.record.expertMode = 0;
    // Puts the command above the caller's level of 20. The refusal must not end W or lose the
    // changes made before it.
    s.cfg.security(CommandSecurity::ExpertMode) = 50;
    const std::string seen = command("W\rC\rhometown\rM\rF\rY\rL\r40\rX\r\r\r");
    EXPECT_NE(seen.find("Clear Screen Before Each Message On ..."), std::string::npos) << seen;
    EXPECT_NE(seen.find("Insufficient Security for Command!"), std::string::npos) << "X below its level";
    const UserRecord r = sys.user(1);
    EXPECT_EQ(r.cityState, "HOMETOWN");
    EXPECT_EQ(r.clearScreen, 1);
    EXPECT_EQ(r.fullScreenEditor, EditorChoice::FullScreen);
    EXPECT_EQ(r.pageLength, 40);
    EXPECT_EQ(r.expertMode, 0);
}

TEST_F(Settings, TheGridMarksAnyLetterAndABlankClears) {
    s.user.scanSelection = emptyConferenceFlags();
    s.user.scanSelection[0] = 'X';
    // The first range retyped: a blank under 0, letters under 1 and 3.
    const std::string seen = command("M\rN\r a b\r\r\r\r");
    EXPECT_NE(seen.find("Place an 'X' Below a Conference # to Scan/Auto Read that Conference."), std::string::npos)
        << seen;
    EXPECT_EQ(s.user.scanSelection[0], ' ');
    EXPECT_EQ(s.user.scanSelection[1], 'X');
    EXPECT_EQ(s.user.scanSelection[2], ' ');
    EXPECT_EQ(s.user.scanSelection[3], 'X');
}

TEST_F(Settings, TheYesNoMethodAsksOnlyAllowedConferencesAndQuitReturnsHome) {
    sys.writeConference(0, "MAIN");
    sys.writeConference(1, "ONE");
    sys.writeConference(2, "TWO");
    sys.writeConference(3, "THREE");
    // The caller starts from conference 2, which loses its access flag just below, so it is not
    // offered but must still be the current one at the end.
    ASSERT_TRUE(openConference(s, 2));
    s.user.conferenceAccess = emptyConferenceFlags();
    s.user.conferenceAccess[0] = s.user.conferenceAccess[1] = s.user.conferenceAccess[3] = 'X';
    s.user.scanSelection = emptyConferenceFlags();
    s.user.scanSelection[0] = 'X';
    // After M and Y the answers go to MAIN (N), ONE (Y) and THREE (Q), since TWO is passed over. Q
    // ends the questions and keeps the two answers already given.
    const std::string seen = command("M\rY\rN\rY\rQ\r");
    EXPECT_NE(seen.find("Scan MAIN (0) Conference, (Q)uit"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("TWO (2)"), std::string::npos);
    EXPECT_EQ(s.user.scanSelection[0], ' ');
    EXPECT_EQ(s.user.scanSelection[1], 'X');
    EXPECT_EQ(s.conference.currentConferenceNumber, 2);

    // With no access flags at all there is nothing to ask about, and the command says so.
    s.user.conferenceAccess = emptyConferenceFlags();
    EXPECT_NE(command("M\rY\r").find("There are no Conferences Available to You!"), std::string::npos);
}

struct UserList : ::testing::Test, communityfix::Caller {
    UserList() {
        // Conference 0 for all, conference 1 for the second only.
        UserRecord r;
        r.lastDateOn = "12/01/26";
        r.cityState = "TOWN";
        for (const char* name : {"SMITH", "ASMITH", "JONES", "9LIVES", "SMITHERS"}) {
            r.name = name;
            r.registeredConferences = {};
            // One bit for each conference, lowest first: 0x01 is conference 0 and 0x02 is
            // conference 1. SMITHERS therefore fits a search for SMI but has no access to
            // conference 0.
            r.registeredConferences[0] = std::string(name) == "SMITHERS" ? 0x02 : 0x01;
            sys.addCaller(r);
        }
        sys.writeConference(0, "MAIN");
    }
    // Gives the names found in the order of this list and not in the order shown. The blank in
    // "SMITH " keeps a row for SMITHERS from counting as SMITH.
    std::string names(const std::string& seen) {
        std::string out;
        for (const char* name : {"9LIVES", "ASMITH", "CALLER 1", "JONES", "SMITHERS", "SMITH "})
            if (seen.find(std::string(name)) != std::string::npos) out += std::string(name) + ",";
        return out;
    }
};

TEST_F(UserList, ASearchTextAnywhereInTheNameWithinTheConference) {
    const std::string seen = command("US\rsmi\r");
    EXPECT_NE(seen.find("Search Limited to Users with Access to the  Conference."), std::string::npos) << seen;
    EXPECT_NE(seen.find("User Name                 City/State           Last Date On\r\n"
                        "------------------------- -------------------- ------------\r\n"
                        "ASMITH                    TOWN                 12/01/26\r\n"
                        "SMITH                     TOWN                 12/01/26\r\n"),
              std::string::npos)
        << seen;
    // The text is found inside ASMITH as well as at the start of SMITH; SMITHERS is left out by
    // its conference, not by its name.
    EXPECT_EQ(names(seen), "ASMITH,SMITH ,");
    EXPECT_TRUE(logged("User List (Search String: SMI)"));
}

TEST_F(UserList, EveryoneInOrderOfFirstCharacter) {
    const std::string seen = command("US\r\r");
    EXPECT_TRUE(logged("User List (Full)"));
    // The line break before SMITH keeps the search from stopping inside ASMITH, and the blank
    // after it from stopping at SMITHERS.
    const auto nine = seen.find("9LIVES"), a = seen.find("ASMITH"), c = seen.find("CALLER 1"), j = seen.find("JONES"),
               sm = seen.find("\nSMITH ");
    EXPECT_TRUE(nine < a && a < c && c < j && j < sm) << seen;
    EXPECT_EQ(seen.find("SMITHERS"), std::string::npos) << "conference 1 only";
}

}  // namespace
