// Template substitution and the names accepted for archive members.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/run_program.h"
#include "tests/support/user_fixture.h"
#include "transfers/archive_methods.h"

namespace varn {
namespace {

TEST(ArchiveTemplate, FirstOccurrenceOnlyAndEveryValueOneQuotedWord) {
    struct Case {
        const char* templ;
        std::vector<TemplateValue> values;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"unzip -l $FILE$ >$OUT$", {{"$FILE$", "/s/A.ZIP"}, {"$OUT$", "/s/SCRATCH.FIL"}},
         "unzip -l '/s/A.ZIP' >'/s/SCRATCH.FIL'"},
        // only the first $FILE$ is replaced
        {"x $FILE$ $FILE$", {{"$FILE$", "a"}}, "x 'a' $FILE$"},
        // an absent placeholder changes nothing
        {"zip -j $FILE$", {{"$FILE$", "a"}, {"$LIST$", "b"}}, "zip -j 'a'"},
        // a list is one quoted word per value
        {"zip -j $FILE$ $LIST$", {{"$FILE$", "E.ZIP"}, {"$LIST$", std::vector<std::string>{"/s/A B", "/s/C"}}},
         "zip -j 'E.ZIP' '/s/A B' '/s/C'"},
        // shell characters stay inside the quotes
        {"unzip $FILE$ $LIST$", {{"$FILE$", "a"}, {"$LIST$", "x';rm -rf /;'"}},
         "unzip 'a' 'x'\\'';rm -rf /;'\\'''"},
        // a value naming a later placeholder is not replaced again
        {"t $FILE$ $OUT$", {{"$FILE$", "$OUT$"}, {"$OUT$", "o"}}, "t '$OUT$' 'o'"},
    };
    for (const Case& c : cases) EXPECT_EQ(commandFromTemplate(c.templ, c.values), c.expected) << c.templ;

    std::string line = "a $X$ $X$";
    substitutePlaceholder(line, "$X$", "1");
    EXPECT_EQ(line, "a 1 $X$");
    substitutePlaceholder(line, "$Y$", "1");
    EXPECT_EQ(line, "a 1 $X$");
}

TEST(ArchiveTemplate, QuotedValuesReachTheProgramAsTheyWere) {
    userfix::TempDir dir;
    const std::string out = (std::filesystem::path(dir.path()) / "out").string();
    const std::string hostile = "$(touch " + dir.path() + "/pwned) `x` ; > | & \" '";
    runCommandLine(commandFromTemplate("printf %s $LIST$ >$OUT$", {{"$LIST$", hostile}, {"$OUT$", out}}));
    EXPECT_EQ(userfix::fileText(out), hostile);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()) / "pwned"));
}

TEST(ArchiveMembers, OnlyPlainDosNames) {
    struct Case {
        const char* name;
        bool ok;
    };
    const Case cases[] = {
        {"README.TXT", true},  {"A", true},           {"FILE_1.DOC", true},   {"../ETC.TXT", false},
        {"..", false},         {"/ETC/PASSWD", false}, {"SUB\\FILE.TXT", false}, {"*.TXT", false},
        {"A?.TXT", false},     {"A;RM.TXT", false},    {"A B.TXT", false},     {"LONGFILENAME.TXT", false},
        {"A.B.C", false},      {"CON", false},         {"A|B", false},         {"`X`", false},
        {"$(X)", true} /* a DOS name; quoting keeps it a name */,       {"A>B", false},         {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidMemberName(c.name), c.ok) << c.name;
}

}  // namespace
}  // namespace varn
