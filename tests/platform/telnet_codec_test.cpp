/*
 * Drives a TelnetCodec with raw bytes and no socket, and compares the data it hands on, the
 * replies it wants sent and the options it holds to be on. The codec keeps its state from call to
 * call, so the order of calls is part of a test: a client's DO or WILL counts as agreement after
 * offer() and as a request without it. Decoding and negotiation come first, then encoding, then
 * the terminal type and locale the client tells, and last the record that carries agreed modes to
 * another codec.
 */
#include "platform/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varn {
namespace {

using namespace telnet;

// Builds a string that may hold NUL and 255 anywhere. A NUL is pushed like other bytes, where a
// string literal turned into a std::string would end at it.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

struct Decoded {
    std::string data;
    std::string reply;
};

// Starts with empty strings on each call, so the result shows what this input alone produced,
// while the codec carries its state on to the next call.
Decoded decodeAll(TelnetCodec& codec, const std::string& in) {
    Decoded d;
    codec.decode(in, d.data, d.reply);
    return d;
}

TEST(TelnetCodec, OfferAsksForEchoSuppressGoAheadAndBinaryBothWays) {
    TelnetCodec codec;
    // The order is checked too: six commands of three bytes, the first three for our side (WILL),
    // the last three asking the client (DO).
    EXPECT_EQ(codec.offer(), bytes({kIac, kWill, kOptEcho, kIac, kWill, kOptSuppressGoAhead, kIac, kWill,
                                    kOptBinary, kIac, kDo, kOptBinary, kIac, kDo, kOptTerminalType, kIac, kDo,
                                    kOptNewEnviron}));
    // The client agrees to everything: nothing more is said, the options are on.
    Decoded d = decodeAll(codec, bytes({kIac, kDo, kOptEcho, kIac, kDo, kOptSuppressGoAhead, kIac, kDo,
                                        kOptBinary, kIac, kWill, kOptBinary}));
    EXPECT_EQ(d.data, "");
    EXPECT_EQ(d.reply, "");
    // A client's DO turns on an option on our side (localEnabled), its WILL one on its own side
    // (remoteEnabled). BINARY is agreed separately for each direction.
    EXPECT_TRUE(codec.localEnabled(kOptEcho));
    EXPECT_TRUE(codec.localEnabled(kOptBinary));
    EXPECT_TRUE(codec.remoteEnabled(kOptBinary));
    // Asked again for what is already on: no answer (no loop).
    EXPECT_EQ(decodeAll(codec, bytes({kIac, kDo, kOptEcho, kIac, kWill, kOptBinary})).reply, "");
}

TEST(TelnetCodec, DataIsSeparatedFromCommands) {
    struct Case {
        const char* name;
        std::string in;
        std::string data;
    };
    // Binary is not agreed here, so a NUL or LF right after a CR is swallowed and one elsewhere is
    // data. A command between them does not break the pair: CR, IAC NOP, NUL, 'x' gives CR, 'x'.
    const Case cases[] = {
        {"plain", "hello", "hello"},
        {"IAC IAC is 255", bytes({'a', kIac, kIac, 'b'}), bytes({'a', 255, 'b'})},
        {"CR NUL is CR", bytes({'a', '\r', 0, 'b'}), "a\rb"},
        {"CR LF is CR", "a\r\nb", "a\rb"},
        {"CR CR stays", "\r\r", "\r\r"},
        {"LF alone stays", "a\nb", "a\nb"},
        {"NUL alone stays", bytes({'a', 0, 'b'}), bytes({'a', 0, 'b'})},
        {"NOP and GA vanish", bytes({'a', kIac, kNop, kIac, kGa, 'b'}), "ab"},
        {"negotiation vanishes", bytes({'a', kIac, kWill, 31, 'b'}), "ab"},
        {"sub-negotiation vanishes", bytes({'a', kIac, kSb, 31, 0, 80, 0, 24, kIac, kSe, 'b'}), "ab"},
        {"IAC IAC inside a sub-negotiation", bytes({kIac, kSb, 24, kIac, kIac, 'x', kIac, kSe, 'b'}), "b"},
        {"CR, command, NUL", bytes({'\r', kIac, kNop, 0, 'x'}), "\rx"},
        {"unterminated sub-negotiation ended by a command",
         bytes({kIac, kSb, 24, 'x', kIac, kWill, 31, 'y'}), "y"},
    };
    for (const Case& c : cases) {
        TelnetCodec codec;
        EXPECT_EQ(decodeAll(codec, c.in).data, c.data) << c.name;
        // The same, one byte at a time: the state carries over between reads.
        TelnetCodec split;
        // Declared outside the loop because decode() appends: the pieces must add up to the result
        // of the single call.
        std::string data, reply;
        // The view is given its length of 1, so a NUL in the input is passed as a byte and not
        // taken for an end.
        for (char ch : c.in) split.decode(std::string_view(&ch, 1), data, reply);
        EXPECT_EQ(data, c.data) << c.name << " (byte by byte)";
    }
}

TEST(TelnetCodec, AnswersClientRequests) {
    struct Case {
        const char* name;
        std::string in;
        std::string reply;
    };
    // No offer() is made, so DO ECHO is a new request and is answered with WILL. After an offer
    // the same bytes are the client's agreement and get no reply.
    const Case cases[] = {
        {"DO ECHO unasked: will", bytes({kIac, kDo, kOptEcho}), bytes({kIac, kWill, kOptEcho})},
        {"DO unknown: won't", bytes({kIac, kDo, 24}), bytes({kIac, kWont, 24})},
        {"WILL NAWS: don't", bytes({kIac, kWill, 31}), bytes({kIac, kDont, 31})},
        {"WILL ECHO from the client: don't", bytes({kIac, kWill, kOptEcho}), bytes({kIac, kDont, kOptEcho})},
        {"WILL SGA: do", bytes({kIac, kWill, kOptSuppressGoAhead}), bytes({kIac, kDo, kOptSuppressGoAhead})},
        {"DONT for something off: silence", bytes({kIac, kDont, 24}), ""},
        {"WONT for something off: silence", bytes({kIac, kWont, 24}), ""},
    };
    for (const Case& c : cases) {
        TelnetCodec codec;
        EXPECT_EQ(decodeAll(codec, c.in).reply, c.reply) << c.name;
    }
}

TEST(TelnetCodec, RefusalsAndWithdrawalsCannotLoop) {
    TelnetCodec codec;
    // Leaves BINARY asked for in both directions, so the DONT and WONT below are answers to us and
    // need none in return.
    codec.offer();
    // The client refuses binary: settled without a word.
    EXPECT_EQ(decodeAll(codec, bytes({kIac, kDont, kOptBinary, kIac, kWont, kOptBinary})).reply, "");
    EXPECT_FALSE(codec.localEnabled(kOptBinary));
    // An option that was on and is withdrawn is acknowledged once.
    decodeAll(codec, bytes({kIac, kDo, kOptEcho}));
    // The first DONT finds ECHO on, turns it off and is answered with WONT. The second finds it
    // off already, and an answer to it could start two peers replying to each other without end.
    EXPECT_EQ(decodeAll(codec, bytes({kIac, kDont, kOptEcho})).reply, bytes({kIac, kWont, kOptEcho}));
    EXPECT_EQ(decodeAll(codec, bytes({kIac, kDont, kOptEcho})).reply, "");
    // A peer that keeps asking for something refused gets a few answers, then none.
    std::string flood;
    for (int i = 0; i < 100; ++i) flood += bytes({kIac, kDo, 24});
    // A refusal is three bytes, so the limit of 12 allows at most four answers to the 100
    // requests.
    EXPECT_LE(decodeAll(codec, flood).reply.size(), 3u * 4u);
}

TEST(TelnetCodec, EndlessSubNegotiationKeepsNoData) {
    TelnetCodec codec;
    std::string data, reply;
    // The sub-negotiation is left open when the call ends, so the codec must still be inside it
    // when the chunks come.
    codec.decode(bytes({kIac, kSb, 24}), data, reply);
    std::string chunk(65536, 'x');
    // 64 chunks of 65536 bytes make 4 MiB, none of which may come out as data.
    for (int i = 0; i < 64; ++i) codec.decode(chunk, data, reply);
    EXPECT_EQ(data, "");
    EXPECT_EQ(reply, "");
    // IAC SE must still be recognised after all that, and the bytes behind it are data again.
    codec.decode(bytes({kIac, kSe, 'o', 'k'}), data, reply);
    EXPECT_EQ(data, "ok");
}

TEST(TelnetCodec, EncodeDoublesIacAndGuardsCrUntilBinary) {
    TelnetCodec codec;
    std::string out;
    codec.encode(bytes({'a', kIac, 'b', '\r', '\n', '\r', 'c', '\r'}), out);
    // The CR before LF goes as it is and the CR before 'c' gets a NUL. The last CR has no NUL yet,
    // since only the next byte can tell which of the two it needs.
    EXPECT_EQ(out, bytes({'a', kIac, kIac, 'b', '\r', '\n', '\r', 0, 'c', '\r'}));
    codec.encode("\n\r", out);  // a CR LF split between two writes stays CR LF
    codec.encode("x", out);
    EXPECT_EQ(out, bytes({'a', kIac, kIac, 'b', '\r', '\n', '\r', 0, 'c', '\r', '\n', '\r', 0, 'x'}));

    // The client's DO after the offer turns on BINARY for our side, the direction encode() writes
    // in.
    codec.offer();
    std::string ignored, reply;
    codec.decode(bytes({kIac, kDo, kOptBinary}), ignored, reply);
    out.clear();
    // In binary a CR needs no NUL, but IAC is still doubled, or the client would take it for the
    // start of a command.
    codec.encode(bytes({kIac, '\r', 'c'}), out);
    EXPECT_EQ(out, bytes({kIac, kIac, '\r', 'c'}));
}

// A printed line's text with what the printer found in it, then its new
// lines, encode as the same bytes through the general encoder would, in both
// modes and after a text that ended in CR.
TEST(TelnetCodec, LineFormsEncodeAsTheGeneralOne) {
    struct Case {
        std::string before, text, newLines;
        // These tell of `text` alone. In the third case cr is false although the write before
        // ended in CR, so the NUL due before "next" must come from the codec's own state.
        bool iac, cr;
    };
    const std::vector<Case> cases = {
        {"", "plain text", "\r\n", false, false},
        {"", "text with \xff and \r inside", "\r\n\r\n", true, true},
        {"ends in CR\r", "next", "\r\n", false, false},
        {"", "ends in CR\r", "\r\n", false, true},
        {"ends in CR\r", "", "\r\n\r\n\r\n", false, false},
    };
    for (bool binary : {false, true}) {
        for (const Case& c : cases) {
            TelnetCodec general, lines;
            if (binary) {
                // Both codecs must be in the same mode, or the comparison would show the mode and
                // not the way of encoding.
                for (TelnetCodec* codec : {&general, &lines}) {
                    std::string ignored, reply;
                    codec->offer();
                    codec->decode(bytes({kIac, kDo, kOptBinary}), ignored, reply);
                }
            }
            std::string want, got;
            // One call over the whole text gives the expected bytes; the other codec gets the same
            // text in three steps.
            general.encode(c.before + c.text + c.newLines, want);
            lines.encode(c.before, got);
            lines.encode(c.text, got, c.iac, c.cr);
            // In the last case the text is empty and a CR is still open, so outside binary a NUL
            // has to come before the first new line's own CR.
            lines.encodeNewLines(c.newLines, got);
            EXPECT_EQ(got, want) << binary << " " << c.before << c.text;
        }
    }
}

TEST(TelnetCodec, TransparentBinaryInputKeepsCrPairs) {
    TelnetCodec codec;
    // Set before BINARY is agreed: the setting has to wait for the client's WILL and then take
    // effect by itself.
    codec.setBinaryInputTransparent(true);
    // Not binary yet: the rule still holds.
    EXPECT_EQ(decodeAll(codec, bytes({'\r', 0})).data, "\r");
    codec.offer();
    decodeAll(codec, bytes({kIac, kWill, kOptBinary}));
    // The CR pairs now come through whole, but IAC IAC is still one 255, since commands are
    // recognised in binary too.
    EXPECT_EQ(decodeAll(codec, bytes({'\r', 0, '\r', '\n', kIac, kIac})).data, bytes({'\r', 0, '\r', '\n', 255}));
}

// What the caller's client tells of its terminal at connect: asked once it
// agrees, its answers taken from the sub-negotiations whatever the pieces.
std::string sub(std::uint8_t option, const std::string& body) {
    // The body goes in as it is, so a 255 in it would have to be doubled by the caller.
    return bytes({kIac, kSb, option}) + body + bytes({kIac, kSe});
}

TEST(TelnetCodec, AsksTheClientsTerminalTypeAndLocaleAndTakesTheAnswers) {
    const std::string askType = sub(kOptTerminalType, bytes({kSend}));
    std::string askEnv = bytes({kSend});
    // Each name is asked for both as a VAR and as a USERVAR, six entries in one request, as a
    // client may hold it as either. The answer below uses both kinds.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        askEnv += bytes({kEnvVar}) + name + bytes({kEnvUserVar}) + name;
    }
    askEnv = sub(kOptNewEnviron, askEnv);
    const std::string agree = bytes({kIac, kWill, kOptTerminalType, kIac, kWill, kOptNewEnviron});
    // LC_ALL told empty, LC_CTYPE absent, LANG with an escaped byte: LANG counts.
    const std::string answers =
        sub(kOptTerminalType, bytes({kIs}) + "XTERM-256COLOR") +
        sub(kOptNewEnviron, bytes({kIs, kEnvVar}) + "LC_ALL" + bytes({kEnvValue, kEnvUserVar}) + "LANG" +
                                bytes({kEnvValue}) + "en_US" + bytes({kEnvEsc, '.'}) + "UTF-8");
    // Pieces of one byte cut every command and name apart, pieces of five cut at shifting places,
    // and 1000 takes the whole input at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{1000}}) {
        TelnetCodec codec;
        codec.offer();
        // Pending from the offer on, before the client has agreed to anything: it may still do so.
        EXPECT_TRUE(codec.peerInfoPending());
        Decoded d;
        const std::string all = agree + "hi" + answers + "!";
        for (std::size_t at = 0; at < all.size(); at += piece) codec.decode(all.substr(at, piece), d.data, d.reply);
        // Each question goes out once, on the client's WILL, so they stand in the order of
        // `agree`. The answers themselves get no reply.
        EXPECT_EQ(d.reply, askType + askEnv) << piece;
        EXPECT_EQ(d.data, "hi!");
        EXPECT_EQ(codec.terminalType(), "XTERM-256COLOR");
        EXPECT_EQ(codec.locale(), "en_US.UTF-8");
        EXPECT_FALSE(codec.peerInfoPending());
    }
}

TEST(TelnetCodec, PeerInfoEdgeCases) {
    const std::string agree = bytes({kIac, kWill, kOptTerminalType, kIac, kWill, kOptNewEnviron});
    auto env = [](const std::string& items) { return sub(kOptNewEnviron, bytes({kIs}) + items); };
    auto var = [](const char* name, const char* value) {
        return bytes({kEnvVar}) + name + bytes({kEnvValue}) + value;
    };
    struct Case {
        const char* what;
        std::string in;
        std::string type, locale;
        // True while either answer is still open. In the cut case the locale is known but the
        // terminal type was dropped, so it stays true; a refusal settles an option as well as an
        // answer does.
        bool pending;
    } cases[] = {
        {"refused: nothing waits", bytes({kIac, kWont, kOptTerminalType, kIac, kWont, kOptNewEnviron}), "", "", false},
        {"agreed, not yet told", agree, "", "", true},
        {"LC_ALL before LC_CTYPE before LANG",
         agree + sub(kOptTerminalType, bytes({kIs}) + "ansi") +
             env(var("LANG", "C") + var("LC_CTYPE", "de_DE.UTF-8") + var("LC_ALL", "fr_FR.ISO-8859-1")),
         "ansi", "fr_FR.ISO-8859-1", false},
        {"control bytes and blanks are dropped",
         agree + sub(kOptTerminalType, bytes({kIs}) + "vt\x01 100") + env(var("LANG", "en_US.\x1bUTF-8")), "vt100",
         "en_US.UTF-8", false},
        {"an answer never asked for is ignored", sub(kOptTerminalType, bytes({kIs}) + "xterm"), "", "", true},
        {"a sub-negotiation cut by a command is dropped",
         agree + bytes({kIac, kSb, kOptTerminalType, kIs}) + "xte" + bytes({kIac, kWill, kOptSuppressGoAhead}) +
             env(var("LANG", "C.UTF-8")),
         "", "C.UTF-8", true},
    };
    for (const Case& c : cases) {
        TelnetCodec codec;
        codec.offer();
        decodeAll(codec, c.in);
        EXPECT_EQ(codec.terminalType(), c.type) << c.what;
        EXPECT_EQ(codec.locale(), c.locale) << c.what;
        EXPECT_EQ(codec.peerInfoPending(), c.pending) << c.what;
    }

    // An endless answer takes no more memory and keeps what fits.
    TelnetCodec codec;
    codec.offer();
    decodeAll(codec, agree + sub(kOptTerminalType, bytes({kIs}) + std::string(100000, 'X')));
    // An overlong name is cut to 64 characters, not rejected.
    EXPECT_EQ(codec.terminalType(), std::string(64, 'X'));

    // Asked once: a client that turns the option off and on is not asked again.
    TelnetCodec again;
    again.offer();
    decodeAll(again, agree);
    Decoded d = decodeAll(again, bytes({kIac, kWont, kOptTerminalType, kIac, kWill, kOptTerminalType}));
    // Just the DONT that acknowledges the withdrawal and the DO that accepts the new WILL; a
    // second question would follow as a sub-negotiation.
    EXPECT_EQ(d.reply, bytes({kIac, kDont, kOptTerminalType, kIac, kDo, kOptTerminalType}));
}

TEST(TelnetCodec, AgreedModesGoToAnotherCodecAsARecord) {
    TelnetCodec node;
    node.offer();
    decodeAll(node, bytes({kIac, kDo, kOptEcho, kIac, kDo, kOptSuppressGoAhead, kIac, kDo, kOptBinary, kIac,
                           kWill, kOptBinary, kIac, kWill, kOptTerminalType, kIac, kWont, kOptNewEnviron}));
    const std::string record = node.modes();
    ASSERT_EQ(record.size(), TelnetCodec::kModesSize);
    // Our ECHO, SGA, BINARY (bits 1, 3, 0); the peer's BINARY and TERMINAL-TYPE
    // (byte 3, bit 0); the terminal type was asked for.
    EXPECT_EQ(record.substr(0, 3), bytes({1, 1, 0x0B}));
    // Two bytes stand ahead of the bit maps, then 32 bytes (256 options, a bit each) for our side
    // and 32 for the peer's. Option n is bit n % 8 of byte n / 8: TERMINAL-TYPE, 24, is bit 0 of
    // byte 3, so record byte 37.
    EXPECT_EQ(record[2 + 32], 0x01);
    EXPECT_EQ(record[2 + 32 + 3], 0x01);

    TelnetCodec kept;
    // This codec has made no offer and seen no client, so all it knows of the modes comes from the
    // record.
    ASSERT_TRUE(kept.restoreModes(record));
    EXPECT_EQ(kept.modes(), record);
    for (std::uint8_t option : {kOptEcho, kOptSuppressGoAhead, kOptBinary}) EXPECT_TRUE(kept.localEnabled(option));
    EXPECT_TRUE(kept.remoteEnabled(kOptBinary));
    EXPECT_FALSE(kept.remoteEnabled(kOptNewEnviron));
    // Binary both ways: a CR goes as it is; what is on is not answered again,
    // nor is the terminal type asked for again.
    std::string out;
    kept.encode("a\rb", out);
    // Had binary not been restored, a NUL would follow the CR.
    EXPECT_EQ(out, "a\rb");
    EXPECT_EQ(decodeAll(kept, bytes({kIac, kDo, kOptBinary, kIac, kWill, kOptTerminalType})).reply, "");

    // Anything that is not such a record changes nothing.
    for (std::string bad : {std::string(), record.substr(1), record + "x", "\x02" + record.substr(1),
                            record.substr(0, 1) + "\x04" + record.substr(2)}) {
        TelnetCodec fresh;
        EXPECT_FALSE(fresh.restoreModes(bad));
        // Compared with an untouched codec, so that a record refused for its second byte or its
        // length cannot have been taken over in part.
        EXPECT_EQ(fresh.modes(), TelnetCodec().modes());
    }
}

}  // namespace
}  // namespace varn
