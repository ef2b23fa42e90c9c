#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/private_file.h"
#include "platform/shared_file.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

// A file with passwords is its owner's, or the system's group's where the
// system directory carries the set-group-ID bit.
TEST(PrivateFile, OwnerOnlyOrTheSystemsGroup) {
    char templ[] = "/tmp/varn-private.XXXXXX";
    ASSERT_TRUE(::mkdtemp(templ));
    const std::string dir = templ;
    fs::create_directory(dir + "/plain");
    fs::create_directory(dir + "/shared");
    ASSERT_EQ(::chmod((dir + "/shared").c_str(), 02770), 0);
    struct Case {
        const char* sub;
        unsigned mode;
    } cases[] = {{"plain", 0600}, {"shared", 0660}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sub);
        const std::string path = dir + "/" + c.sub + "/USERS.DAT";
        EXPECT_EQ(privateFileMode(path), c.mode);
        auto f = SharedFile::open(path, Access::ReadWrite, Sharing::DenyNone, true, nullptr, privateFileMode(path));
        ASSERT_TRUE(f);
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777 & ~0022u, c.mode & ~0022u);  // the umask may take the group's write
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);  // a file an older version made
        ASSERT_TRUE(makeFilePrivate(path));
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace varn
