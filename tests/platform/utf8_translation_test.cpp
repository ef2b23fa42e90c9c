/*
 * Exercises the conversion between CP437 and UTF-8 at two levels. The plain tests drive the
 * conversion functions through the helpers encoded and decoded, while the fixture tests send and
 * type bytes through a port that withCharsetTranslation has wrapped around a FakePort. Decoding
 * keeps state, because a character can arrive in pieces: what is incomplete stays inside the
 * decoder until later bytes complete it, spoil it or a purge drops it. Translation is off until a
 * UTF-8 charset is set on the port.
 */
#include "platform/utf8_translation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/cp437.h"
#include "platform/fake_port.h"

namespace varn {
namespace {

std::string encoded(std::string_view cp437) {
    std::string out;
    appendCp437AsUtf8(cp437, out);
    return out;
}

// A fresh decoder serves one call, so nothing carries over between cases. A sequence still
// incomplete at the end of the text stays in the decoder and does not show in the result.
std::string decoded(std::string_view utf8) {
    Utf8Decoder d;
    std::string out;
    d.decode(utf8, out);
    return out;
}

// For example 0x82 goes out as C3 A9 and has to come back as 0x82. The way back also proves that
// no two bytes share a glyph, since one of them would then return as the other.
TEST(Utf8Translation, EveryByteRoundTripsAndTheControlRangePassesUntouched) {
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string wire = encoded(byte);
        if (b < 0x80) {
            EXPECT_EQ(wire, byte) << b;
        } else {
            std::string glyph;
            appendUtf8(glyph, cp437ToUnicode(static_cast<std::uint8_t>(b)));
            EXPECT_EQ(wire, glyph) << b;
        }
        EXPECT_EQ(decoded(wire), byte) << b;
    }
}

TEST(Utf8Translation, OutputTable) {
    struct Case {
        std::string cp437, utf8;
    } cases[] = {
        {"\xC9\xCD\xBB", "\u2554\u2550\u2557"},          // a box's top
        {"\xB0\xB1\xB2\xDB", "\u2591\u2592\u2593\u2588"},  // shades and the block
        {"Caf\x82 M\x81nchen", "Caf\u00e9 M\u00fcnchen"},
        {"\xE1\xFF", "\u00df\u00a0"},
        {"\x1b[1;31mRed\r\n\a\f", "\x1b[1;31mRed\r\n\a\f"},  // sequences and controls as they are
        {std::string("\0\x7f", 2), std::string("\0\x7f", 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(encoded(c.cp437), c.utf8) << c.cp437;
}

// A well-formed character without a CP437 form costs one question mark, however many bytes it has:
// C2 85 gives a single one. Malformed bytes cost one apiece, so the overlong E0 80 AF gives three.
// A sequence that began well and is then cut short counts once: E2 95 before C3 A9 gives one
// question mark, and the new lead is decoded normally.
TEST(Utf8Translation, InputTable) {
    struct Case {
        const char* what;
        std::string utf8, cp437;
    } cases[] = {
        {"ASCII and keys", "abc\r\x1b[A\x08", "abc\r\x1b[A\x08"},
        {"accented letters", "\u00e9\u00c7\u00f1", "\x82\x80\xA4"},
        {"box characters", "\u2554\u2550", "\xC9\xCD"},
        {"a look-alike", "\u03b2", "\xE1"},
        {"no CP437 form", "\u20ac\U0001F600x", "??x"},
        {"a control range glyph is no key", "\u2190\u263a", "??"},
        {"C1 control", "\xC2\x85", "?"},
        {"lone continuation bytes", "\x80\xBFz", "??z"},
        {"overlong slash", "\xC0\xAF", "??"},
        {"overlong three bytes", "\xE0\x80\xAF", "???"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"never a lead", "\xF8\xFF\xFE", "???"},
        {"cut short by ASCII", "\xC3" "A", "?A"},
        {"cut short by a new lead", "\xE2\x95\xC3\xA9", "?\x82"},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(c.utf8), c.cp437) << c.what;
}

TEST(Utf8Translation, SequencesSplitAcrossReadsAreCompleted) {
    // The literal is broken after C3 because a hex escape takes in all hex digits that follow, and
    // b is one.
    const std::string utf8 = "a\u00e9\u2554\U0001F600\xC3" "b\u00fc";
    const std::string whole = decoded(utf8);
    EXPECT_EQ(whole, "a\x82\xC9??b\x81");
    for (std::size_t cut = 1; cut < utf8.size(); ++cut) {
        Utf8Decoder d;
        std::string out;
        d.decode(utf8.substr(0, cut), out);
        d.decode(utf8.substr(cut), out);
        EXPECT_EQ(out, whole) << cut;
    }
    // Two bytes of a three-byte character produce no output yet, and pending tells that the
    // decoder is holding them.
    Utf8Decoder d;
    std::string out;
    d.decode("\xE2\x95", out);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(d.pending());
}

struct TranslatingPortTest : ::testing::Test {
    // Borrowed: the wrapped port owns the FakePort after SetUp, so this pointer is good only while
    // port lives.
    FakePort* fake = nullptr;
    std::unique_ptr<Port> port;
    void SetUp() override {
        auto f = std::make_unique<FakePort>();
        fake = f.get();
        port = withCharsetTranslation(std::move(f));
    }
    std::string received() {
        std::string out;
        while (port->dataWaiting()) out += static_cast<char>(port->receive());
        return out;
    }
};

// Both values are tried in both directions: what the driver reports is read through the wrapper,
// and what is set on the wrapper is read back from the driver.
TEST_F(TranslatingPortTest, WhatTheDriverTellsOfItsLineComesThrough) {
    for (bool on : {false, true}) {
        fake->modemLines = on;
        fake->modem = on;
        port->setAnswering(on);
        port->setTransparentInput(on);
        EXPECT_EQ(fake->transparentInput, on);
        EXPECT_EQ(port->hasModemLines(), on);
        EXPECT_EQ(port->realModem(), on);
        EXPECT_EQ(fake->answering, on);
    }
}

TEST_F(TranslatingPortTest, TranslatesOnlyForAUtf8Caller) {
    EXPECT_TRUE(port->translates());
    EXPECT_EQ(port->charset(), LineCharset::Cp437);
    port->send("\xC9\xCD");
    fake->type("\xC3\xA9");
    EXPECT_EQ(fake->sent(), "\xC9\xCD");
    EXPECT_EQ(received(), "\xC3\xA9");

    fake->clearSent();
    port->setCharset(LineCharset::Utf8);
    port->send("\xC9\xCD ok");
    EXPECT_EQ(fake->sent(), "\u2554\u2550 ok");
    // Half a character waits in the driver's stead; the rest completes it.
    fake->type("x\xC3");
    EXPECT_EQ(received(), "x");
    fake->type("\xA9");
    EXPECT_EQ(received(), "\x82");
    // With nothing left to read, receive gives 0, which is why received asks dataWaiting first
    // instead of looking for an end byte.
    EXPECT_EQ(port->receive(), 0);

    // A program that takes the line over gets it as it is, and the caller's
    // charset is back afterwards.
    {
        // The guard works by scope: the block must end before the charset is checked again.
        const UntranslatedLine lent(port.get());
        fake->clearSent();
        port->send("\xC9");
        fake->type("\xC3\xA9");
        EXPECT_EQ(fake->sent(), "\xC9");
        EXPECT_EQ(received(), "\xC3\xA9");
    }
    EXPECT_EQ(port->charset(), LineCharset::Utf8);

    // A purge drops half a character too.
    fake->type("\xC3");
    // The lone lead byte has been taken up but makes no character, so no data is reported.
    EXPECT_FALSE(port->dataWaiting());
    port->purgeInput();
    fake->type("A");
    // Had the C3 survived the purge, the A would have cut it short and the result would be a
    // question mark followed by A.
    EXPECT_EQ(received(), "A");
}

TEST(Utf8Translation, APortThatDoesNotTranslateStaysCp437) {
    FakePort fake;
    fake.setCharset(LineCharset::Utf8);
    EXPECT_FALSE(fake.translates());
    EXPECT_EQ(fake.charset(), LineCharset::Cp437);
}

}  // namespace
}  // namespace varn
