// A program that takes over the line of a caller whose terminal speaks UTF-8
// (a transfer protocol, a door) gets it byte for byte both ways; the
// caller's charset is back when it is done.
#include <gtest/gtest.h>

#include <string>

#include "core/session.h"
#include "doors/external_program.h"
#include "platform/utf8_translation.h"
#include "support/system_fixture.h"

using namespace varn;

TEST(UntranslatedLine, AProgramOnAUtf8CallersLineGetsTheBytesAsTheyAre) {
    sysfix::System sys{2, 3};
    sysfix::Node node{sys, 1};
    Session& s = node.s;
    FakePort& port = *node.port;
    s.port = withCharsetTranslation(std::move(s.port));
    s.port->setCharset(LineCharset::Utf8);
    s.call.startDirectory = sys.dir.path();

    std::string high;
    for (int b = 0x80; b < 0x100; ++b) high += static_cast<char>(b);
    sys.writeText("HIGH.BIN", high);
    port.type("\xC3\xA9\r");
    const int rc = runExternalProgram(s, "cat HIGH.BIN; read x; printf '<%s>' \"$x\" | od -An -tx1 | tr -d ' \\n'",
                                      /*usesPort=*/true, /*needsDropFile=*/false);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(port.sent().find(high), std::string::npos);
    EXPECT_NE(port.sent().find("3cc3a93e"), std::string::npos) << port.sent();  // <é> as typed, not translated
    EXPECT_EQ(s.port->charset(), LineCharset::Utf8);

    port.clearSent();
    s.port->send("\xC9");
    EXPECT_EQ(port.sent(), "\u2554");
}
