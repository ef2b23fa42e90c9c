#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "setup/system_setup.h"
#include "tests/support/user_fixture.h"

using namespace varn;

// The help a caller gets with ? at the read prompt of a new system tells
// the answers the read prompt takes: S (since) for the new messages, T for
// the text search. N there cancels the modes, it reads nothing.
TEST(ReadHelp, NamesTheReadPromptAnswersForNewMessagesAndTextSearch) {
    userfix::TempDir tmp;
    SystemSetupOptions o;
    o.directory = tmp.path() + "/bbs";
    o.password = "letmein";
    o.nodes = 1;
    o.programPath = "/usr/local/bin/varnelle";
    const SystemSetupResult made = createSystem(o);
    ASSERT_TRUE(made.ok) << made.error;

    std::ifstream in(o.directory + "/HELP/R", std::ios::binary);
    const std::string help((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(help.empty());
    EXPECT_NE(help.find("R S\r\n  reads the new ones"), std::string::npos) << help;
    EXPECT_NE(help.find("R T asks for a text to search for."), std::string::npos) << help;
    EXPECT_EQ(help.find("R N"), std::string::npos) << help;
}
