// Template substitution and the names accepted for archive members.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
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

struct ArchiveRun : ::testing::Test {
    // Running a method returns to the start directory: the test's own,
    // left again afterwards.
    std::filesystem::path before = std::filesystem::current_path();
    userfix::TempDir dir;
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};
    ArchiveRun() {
        s.call.startDirectory = dir.path();
        std::filesystem::create_directories(dir.path() + "/SCRATCH");
    }
    ~ArchiveRun() override { std::filesystem::current_path(before); }
    std::string path(const std::string& name) const { return dir.path() + "/" + name; }
};

// An archiver that leaves behind a link, a subdirectory and names no DOS
// name may have beside one plain file: only the plain file stays.
TEST_F(ArchiveRun, ExtractionKeepsOnlyPlainFilesInTheDirectory) {
    {
        std::ofstream(path("SECRET.TXT")) << "outside";
    }
    CompressionMethodRecord m;
    m.extension = "ZIP";
    m.extractCommand = "sh -c 'cd \"$1\" && echo ok >GOOD.TXT && ln -s ../SECRET.TXT LINK.TXT "
                       "&& mkdir SUB && echo x >SUB/A.TXT && echo y >\"a b;c\"' x $DIR$";
    ASSERT_LT(m.extractCommand.size(), 200u);
    const std::vector<std::string> names = extractArchive(s, m, path("A.ZIP"), path("SCRATCH"), "*.*");
    EXPECT_EQ(names, std::vector<std::string>{"GOOD.TXT"});
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(path("SCRATCH"))) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"GOOD.TXT"});
    EXPECT_EQ(userfix::fileText(path("SECRET.TXT")), "outside");
}

// The error text is found in any line of the test output, however long the
// output and wherever a 500-character piece ends.
TEST_F(ArchiveRun, TestFindsTheErrorTextAnywhereInTheOutput) {
    struct Case {
        const char* script;  // prints the test output
        bool damaged;
    };
    const Case cases[] = {
        {"printf 'ok\\nall fine\\n'", false},
        {"printf 'x\\nbad CRC here\\n'", true},
        // the text across the 500th character of a long line
        {"head -c 497 /dev/zero | tr '\\0' a; printf 'bad CRC\\n'", true},
        // a long output without it
        {"seq 1 100000", false},
    };
    // The template runs in the current directory: the test's own.
    std::filesystem::current_path(dir.path());
    for (const Case& c : cases) {
        {
            std::ofstream(path("T.SH")) << c.script << "\n";
        }
        const CompressionMethodRecord m{"ZIP", "", "", "", "sh T.SH >$OUT$", "bad CRC"};
        ASSERT_TRUE(writeCompressionMethodFile(path("COMPRESS.DAT"), std::vector<CompressionMethodRecord>{m}));
        s.cfg.compressionFile = path("COMPRESS.DAT");
        EXPECT_EQ(testArchive(s, path("A.ZIP")), c.damaged) << c.script;
        EXPECT_FALSE(testArchive(s, path("A.ARJ"))) << "an unknown type counts as sound";
    }
}

// A scratch directory set to one that holds the system's data is not used
// at all (nothing is extracted, built or captured there); one of its own is.
TEST_F(ArchiveRun, AScratchDirectoryOfTheSystemsDataIsNotUsed) {
    std::filesystem::create_directories(path("DATA"));
    s.cfg.userFileBase = path("DATA/USERS");
    for (const std::string& setting : {path("DATA"), dir.path(), path("DATA/../DATA")}) {
        SCOPED_TRACE(setting);
        s.cfg.scratchDir = setting;
        EXPECT_EQ(scratchDirectory(s), "");
    }
    s.cfg.scratchDir = path("SCRATCH");
    EXPECT_EQ(scratchDirectory(s), path("SCRATCH"));
}

}  // namespace
}  // namespace varn
