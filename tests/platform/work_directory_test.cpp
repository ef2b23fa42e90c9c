// Emptying a work directory: which directories may be emptied at all, and
// that an emptying never reaches through a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/work_directory.h"
#include "support/user_fixture.h"

using namespace varn;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(WorkDirectory, RefusedWhenItIsOrHoldsAKeptDirectory) {
    userfix::TempDir t;
    const fs::path root = t.path();
    for (const char* d : {"SYS/DATA", "SYS/MSGS", "SYS/NODE1/SCRATCH", "SYS/WORK", "OTHER"})
        fs::create_directories(root / d);
    fs::create_directory_symlink(root / "SYS/MSGS", root / "LINK_TO_MSGS");
    const std::vector<std::string> kept = {(root / "SYS").string(), (root / "SYS/DATA").string(),
                                           (root / "SYS/MSGS").string(), (root / "SYS/NODE1").string(),
                                           (root / "GONE").string()};
    struct Case {
        std::string dir;
        bool refused;
    };
    const std::vector<Case> cases = {
        {(root / "SYS/DATA").string(), true},                 // a kept directory
        {(root / "SYS/DATA/").string(), true},                // with a trailing slash
        {(root / "SYS/WORK/../MSGS").string(), true},         // spelt with ..
        {(root / "LINK_TO_MSGS").string(), true},             // through a link
        {(root / "SYS").string(), true},                      // the system directory
        {root.string(), true},                                // holds the system directory
        {(root / "SYS/NODE1").string(), true},                // the node directory
        {"/", true},                                          // the root
        {(root / "MISSING").string(), true},                  // not a directory
        {"", true},                                           // no name
        {(root / "SYS/NODE1/SCRATCH").string(), false},       // inside the node directory
        {(root / "SYS/WORK").string(), false},                // inside the system directory
        {(root / "OTHER").string(), false},                   // elsewhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        EXPECT_EQ(!whyNotToEmpty(c.dir, kept).empty(), c.refused) << whyNotToEmpty(c.dir, kept);
    }
    EXPECT_EQ(whyNotToEmpty((root / "SYS/MSGS").string(), kept), "it is " + (root / "SYS/MSGS").string());
    EXPECT_EQ(whyNotToEmpty(root.string(), kept), "it holds " + (root / "SYS").string());
    // A kept directory named in another spelling is seen through as well.
    EXPECT_FALSE(whyNotToEmpty((root / "SYS/WORK").string(), {(root / "SYS/NODE1/../WORK/").string()}).empty());
}

TEST(WorkDirectory, EmptyingRemovesLinksAsLinks) {
    userfix::TempDir t;
    const fs::path root = t.path();
    const fs::path work = root / "WORK";
    const fs::path data = root / "DATA";
    fs::create_directories(work / "SUB/DEEP");
    fs::create_directories(data);
    touch(data / "USERS.DAT");
    touch(work / "A.TXT");
    touch(work / "SUB/DEEP/B.TXT");
    fs::create_directory_symlink(data, work / "TO_DATA");
    fs::create_directory_symlink(data, work / "SUB/TO_DATA");
    fs::create_symlink(data / "USERS.DAT", work / "USERS.LNK");

    ASSERT_TRUE(removeDirectoryEntries(work.string(), EmptyWhat::FilesOnly));
    EXPECT_FALSE(fs::exists(work / "A.TXT"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / "TO_DATA")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / "USERS.LNK")));
    EXPECT_TRUE(fs::exists(work / "SUB/DEEP/B.TXT")) << "files only: the subdirectory stays";

    ASSERT_TRUE(removeDirectoryEntries(work.string()));
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_TRUE(fs::exists(data / "USERS.DAT")) << "nothing reached through a link";
    EXPECT_FALSE(removeDirectoryEntries((root / "MISSING").string()));
}

}  // namespace
