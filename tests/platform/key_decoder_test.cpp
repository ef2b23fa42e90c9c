#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/key_decoder.h"

using namespace varn;

namespace {

// 'X' in the input stands for "the Esc pause passed" (timeout()).
std::vector<PcKey> decode(std::string_view input) {
    KeyDecoder d;
    std::vector<PcKey> out;
    for (char c : input) {
        if (c == 'X') d.timeout();
        else d.feed(static_cast<std::uint8_t>(c));
        while (d.keyReady()) out.push_back(d.nextKey());
    }
    return out;
}

PcKey key(std::uint8_t c) { return PcKey{c, 0}; }
PcKey ext(std::uint8_t scan) { return PcKey{0, scan}; }

std::string show(const std::vector<PcKey>& keys) {
    std::string s;
    char buf[16];
    for (const PcKey& k : keys) {
        std::snprintf(buf, sizeof buf, k.extended() ? "[0:%02X]" : "[%02X]", k.extended() ? k.scan : k.code);
        s += buf;
    }
    return s;
}

}  // namespace

TEST(KeyDecoder, TerminalSequencesBecomePcKeys) {
    struct Case {
        const char* input;
        std::vector<PcKey> keys;
    } cases[] = {
        {"aZ1 ~", {key('a'), key('Z'), key('1'), key(' '), key('~')}},
        {"\r\x7f\x08\x18\x13\x11", {key(13), key(8), key(8), key(24), key(19), key(17)}},
        // F1-F10 as xterm, VT220 and the Linux console send them
        {"\x1bOP\x1bOQ\x1bOR\x1bOS", {ext(0x3B), ext(0x3C), ext(0x3D), ext(0x3E)}},
        {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {ext(0x3B), ext(0x3C), ext(0x3D), ext(0x3E), ext(0x3F)}},
        {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {ext(0x40), ext(0x41), ext(0x42), ext(0x43), ext(0x44)}},
        {"\x1b[[A\x1b[[E", {ext(0x3B), ext(0x3F)}},
        {"\x1b[1;2P\x1b[15;5~\x1b[1;3S", {ext(0x54), ext(0x62), ext(0x6B)}},  // Shift-F1 Ctrl-F5 Alt-F4
        // the cursor block in PC scan order
        {"\x1b[H\x1b[A\x1b[5~\x1b[D\x1b[C\x1b[F\x1b[B\x1b[6~\x1b[2~\x1b[3~",
         {ext(0x47), ext(0x48), ext(0x49), ext(0x4B), ext(0x4D), ext(0x4F), ext(0x50), ext(0x51),
          ext(0x52), ext(0x53)}},
        {"\x1bOH\x1bOA\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {ext(0x47), ext(0x48), ext(0x4F), ext(0x47), ext(0x4F), ext(0x47), ext(0x4F)}},
        {"\x1b[1;5D\x1b[1;5C\x1bOd\x1bOc", {ext(0x73), ext(0x74), ext(0x73), ext(0x74)}},
        {"\x1b[1;2D\x1b[1;5H", {ext(0x4B), ext(0x77)}},  // Shift adds nothing; Ctrl-Home
        // Alt with a key, sent as ESC + key
        {"\x1bh\x1bH\x1bj\x1bu\x1bl\x1bq\x1bm", {ext(0x23), ext(0x23), ext(0x24), ext(0x16), ext(0x26), ext(0x10), ext(0x32)}},
        {"\x1b=\x1b+\x1b-\x1b" "1\x1b" "0", {ext(0x83), ext(0x83), ext(0x82), ext(0x78), ext(0x81)}},
        // Esc alone, told apart by the pause
        {"\x1bX", {key(27)}},
        {"\x1bXa", {key(27), key('a')}},
        {"\x1b\x1bX", {key(27), key(27)}},
        {"\x1b[X", {ext(0x1A)}},   // Alt-[
        {"\x1bOX", {ext(0x18)}},   // Alt-O
        {"\x1b[1;X", {}},          // a broken sequence is dropped
        {"\x1b\r", {key(27), key(13)}},
        // unknown sequences are swallowed whole
        {"\x1b[?1;2cz\x1b[99~y\x1b[200~x", {key('z'), key('y'), key('x')}},
        {"\x1b[1;\x03", {key(3)}},  // a control character cuts a sequence short
        // UTF-8 from the SysOp's keyboard back to code page 437
        {"\xc3\xa9\xc3\x87\xe2\x95\x90\xc2\xbd", {key(0x82), key(0x80), key(0xCD), key(0xAB)}},
        {"\xe2\x82\xac!", {key('!')}},   // the euro sign has no CP437 glyph
        {"\xc3!", {key('!')}},          // a broken character
        {"\xff\xc3X!", {key('!')}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(decode(c.input)), show(c.keys)) << ::testing::PrintToString(std::string(c.input));
    }
}

TEST(KeyDecoder, PendingOnlyWhileASequenceMayGoOn) {
    KeyDecoder d;
    EXPECT_FALSE(d.sequencePending());
    d.feed(27);
    EXPECT_TRUE(d.sequencePending());
    EXPECT_FALSE(d.keyReady());
    d.feed('[');
    d.feed('1');
    d.feed('1');
    EXPECT_TRUE(d.sequencePending());
    d.feed('~');
    EXPECT_FALSE(d.sequencePending());
    EXPECT_EQ(show({d.nextKey()}), show({ext(0x3B)}));
    EXPECT_EQ(show({d.nextKey()}), show({PcKey{}}));
}

TEST(KeyDecoder, EndlessSequenceIsSwallowedWithBoundedMemory) {
    KeyDecoder d;
    d.feed("\x1b[");
    for (int i = 0; i < 100000; ++i) d.feed(';');
    EXPECT_TRUE(d.sequencePending());
    d.feed("~q");
    EXPECT_FALSE(d.sequencePending());
    EXPECT_EQ(show({d.nextKey()}), show({key('q')}));
    EXPECT_FALSE(d.keyReady());
}
