/*
 * Runs text values for single user fields through editUserField, which returns an empty string
 * when it accepts a value and a problem text when it refuses. A table checks which values pass and
 * that a refusal changes nothing; the edits after it check the form in which accepted values are
 * stored.
 */
#include "users/user_edit_rules.h"

#include <gtest/gtest.h>

using namespace varn;

// Each field's rule: what it takes and how it stores it; a refused value
// leaves the record as it was.
TEST(UserEditRules, EachFieldTakesOnlyWhatItMayHold) {
    // Several rows sit on a limit: 255 passes and 256 fails as a security level, 32768 is one more
    // than a signed 16-bit number holds, and February 29 needs a leap year, so 84 passes and 83
    // does not. An empty birth date is accepted, an empty password is not.
    struct Case {
        UserField field;
        const char* value;
        bool ok;
    } cases[] = {
        {UserField::Security, "0", true},           {UserField::Security, "255", true},
        {UserField::Security, "256", false},        {UserField::Security, "", false},
        {UserField::ExpirationDate, "NEVER", true}, {UserField::ExpirationDate, "13/01/27", false},
        {UserField::BirthDate, "02/29/84", true},   {UserField::BirthDate, "02/29/83", false},
        {UserField::BirthDate, "", true},           {UserField::MinutesUsedToday, "32768", false},
        {UserField::Password, "two words", false},  {UserField::Password, "", false},
        {UserField::CityState, "a city name that is too long", false},
        {UserField::VoicePhone, "555-0100", true},  {UserField::DataPhone, "12345678901234", false},
        {UserField::AutoPage, "i", true},           {UserField::AutoPage, "X", false},
        {UserField::DeleteFlag, "y", true},         {UserField::DeleteFlag, "maybe", false},
        {UserField::Downloads, "-1", false},        {UserField::Uploads, "17", true},
        {UserField::DownloadK, "12.9", true},       {UserField::UploadK, "-4", false},
        {UserField::UploadK, "nan", false},         {UserField::UserLogonFile, "c:\\display\\hello", true},
        {UserField::SysopComment, "tab\there", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        UserRecord r;
        const UserRecord before = r;
        const std::string problem = editUserField(r, c.field, c.value);
        EXPECT_EQ(problem.empty(), c.ok) << problem;
        if (!c.ok) {
            EXPECT_EQ(r, before);
        }
    }
    UserRecord r;
    ASSERT_EQ(editUserField(r, UserField::DownloadK, "12.9"), "");
    // The fraction is dropped, not rounded: 12.9 becomes 12, where rounding would give 13.
    EXPECT_EQ(r.downloadK, 12.0) << "whole kilobytes";
    ASSERT_EQ(editUserField(r, UserField::CityState, "springfield"), "");
    EXPECT_EQ(r.cityState, "SPRINGFIELD");
    ASSERT_EQ(editUserField(r, UserField::AutoPage, "i"), "");
    EXPECT_EQ(r.autoPage, AutoPage::Invisible);
    ASSERT_EQ(editUserField(r, UserField::UserLogonFile, "c:\\display\\hello"), "");
    EXPECT_EQ(r.userLogonFile, "C:\\DISPLAY\\HELLO");
}
