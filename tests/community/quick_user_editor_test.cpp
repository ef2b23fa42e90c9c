/*
 * Types whole editing sessions ahead, mostly through command 9, and then looks at the record that
 * results. Another user's changes are read back from the stored record once the editor has been
 * left, while the caller's own changes show in the live session and leave the stored record alone.
 * The last test enters through the message reader's hook, which is given the user's name and so
 * asks for none.
 */
#include "community/quick_user_editor.h"

#include <gtest/gtest.h>

#include "community/community_fixture.h"
#include "core/feature_hooks.h"
#include "users/user_edit_rules.h"

using namespace varn;

namespace {

struct QuickEditor : ::testing::Test, communityfix::Caller {};

TEST_F(QuickEditor, FieldsOfAnotherUserAreStoredWhenTheSysopLeaves) {
    // A letter or digit picks a field and the next entry is its value. After + the grid takes XX
    // for the first row and Enter for the three others; the last Enter leaves the editor.
    const std::string seen = command(
        "9\rcaller 2\rS\r120\rY\rNo comment\rC\rnew town\r+\rXX\r\r\r\r1\r7\r3\r99\rA\rv\rF\rY\rT\r01/31/27\r\r");
    EXPECT_TRUE(logged("Quick User Editor Activated"));
    EXPECT_NE(seen.find("Name: CALLER 2  Security: 20  Password: ********"), std::string::npos) << seen;
    EXPECT_NE(seen.find("        Confs 000-049: XXX"), std::string::npos) << seen;
    const UserRecord r = sys.user(2);
    EXPECT_EQ(r.securityLevel, 120);
    EXPECT_EQ(r.sysopComment, "No comment");
    EXPECT_EQ(r.cityState, "NEW TOWN");
    EXPECT_EQ(r.downloads, 7);
    EXPECT_EQ(r.downloadK, 99.0);
    EXPECT_EQ(r.autoPage, AutoPage::Visible);
    EXPECT_EQ(r.deleteFlag, 1);
    EXPECT_EQ(r.expirationDate, "01/31/27");
    const ConferenceFlags confs = expandConferenceSet(r.registeredConferences);
    // The row held XXX before; retyping it as XX also clears conference 2.
    EXPECT_EQ(std::string(confs.begin(), confs.begin() + 50), "XX" + std::string(48, ' '));
    EXPECT_EQ(s.user.record.securityLevel, 20) << "the caller's own record is untouched";
}

TEST_F(QuickEditor, TheCommentClearsWithASlashAndEnterKeepsIt) {
    command("9\rCALLER 2\rY\rkept\r\r");
    command("9\rCALLER 2\rY\r\r\r");
    EXPECT_EQ(sys.user(2).sysopComment, "kept");
    command("9\rCALLER 2\rY\r/\r\r");
    EXPECT_EQ(sys.user(2).sysopComment, "");
}

TEST_F(QuickEditor, AValueOutsideTheRulesIsRefusedAndChangesNothing) {
    const std::string seen = command("9\rCALLER 2\rS\r999\rE\r99999\rT\r02/30/27\r\r");
    EXPECT_NE(seen.find("\"999\" is not a security level 0-255"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"99999\" is not a number of minutes"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"02/30/27\" is not a date MM/DD/YY (or never)"), std::string::npos) << seen;
    // A newly built system supplies the untouched user, so a change to any compared field would
    // show.
    EXPECT_EQ(sys.user(2), sysfix::System(2, 3).user(2));
}

TEST_F(QuickEditor, EditingOneselfChangesTheLiveRecord) {
    // In the row typed after -, the first character belongs to conference 0: the blank clears it
    // and the X sets conference 1.
    command("9\rCALLER 1\rS\r99\r-\r X\r\r\r\r\r");
    EXPECT_EQ(s.user.record.securityLevel, 99);
    EXPECT_EQ(s.user.expiredAccess[0], ' ');
    EXPECT_EQ(s.user.expiredAccess[1], 'X');
    EXPECT_EQ(sys.user(1).securityLevel, 20) << "saved with the caller's record, not before";
}

TEST_F(QuickEditor, UnknownUsersAndUsersOnAnotherNode) {
    EXPECT_NE(command("9\rNOBODY\r").find("User Name Not Found!"), std::string::npos);
    // Puts CALLER 2 on node 2 for the rest of the test, which is what makes the editor refuse the
    // name.
    sysfix::Node other{sys, 2};
    EXPECT_NE(command("9\rCALLER 2\r").find("User is On Another Node!"), std::string::npos);
    EXPECT_EQ(command("9\r\r"), "\r\nUser Name to Edit, (Enter)=quit? \r\n");
}

TEST_F(QuickEditor, GotoUserFromReadingEditsTheSender) {
    installFeatureHooks(s);
    ASSERT_TRUE(s.reader.hooks.quickUserEditor);
    node.type("S\r50\r\r");
    s.reader.hooks.quickUserEditor(s, "CALLER 3");
    EXPECT_EQ(sys.user(3).securityLevel, 50);
    // Opened from the reader, the editor does not write the log line that command 9 writes.
    EXPECT_FALSE(logged("Quick User Editor Activated"));
}

}  // namespace
