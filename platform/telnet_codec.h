// The telnet protocol between the node and a caller's telnet client, as a
// pure decoder and encoder: no descriptors, no time, so it can be fed any
// bytes in any pieces.
//
// Input: commands (IAC x), option negotiation and sub-negotiations are taken
// out; IAC IAC is a data byte 255; CR NUL and CR LF read as one CR. The state
// survives between pieces and takes a fixed amount of memory whatever the
// peer sends: the content of a sub-negotiation is skipped, but for the
// answers to the two questions asked at connect (TERMINAL-TYPE and
// NEW-ENVIRON, for the caller's terminal type and locale), of which the first
// kMaxSubBytes are looked at.
//
// Negotiation follows the "Q method" without queueing: an option we asked for
// is settled by the peer's first answer, an option already in the asked-for
// state is not answered again, and refusals of one option stop after a few
// repeats, so two ends can never loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varn {

namespace telnet {
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kGa = 249;
inline constexpr std::uint8_t kNop = 241;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kOptBinary = 0;
inline constexpr std::uint8_t kOptEcho = 1;
inline constexpr std::uint8_t kOptSuppressGoAhead = 3;
inline constexpr std::uint8_t kOptTerminalType = 24;
inline constexpr std::uint8_t kOptNewEnviron = 39;

// Sub-negotiation verbs and NEW-ENVIRON's item types.
inline constexpr std::uint8_t kIs = 0;
inline constexpr std::uint8_t kSend = 1;
inline constexpr std::uint8_t kInfo = 2;
inline constexpr std::uint8_t kEnvVar = 0;
inline constexpr std::uint8_t kEnvValue = 1;
inline constexpr std::uint8_t kEnvEsc = 2;
inline constexpr std::uint8_t kEnvUserVar = 3;
}  // namespace telnet

class TelnetCodec {
public:
    // What the server sends when a connection starts: WILL ECHO, WILL
    // SUPPRESS-GO-AHEAD, WILL BINARY, DO BINARY, DO TERMINAL-TYPE and DO
    // NEW-ENVIRON. The options are then awaiting the client's answer; a
    // client that will tell its terminal type or environment is asked for
    // them (SEND; for the environment LC_ALL, LC_CTYPE and LANG).
    std::string offer();

    // Takes the peer's bytes apart: data is appended to `data` (never more
    // bytes than `in` has), answers to negotiation to `reply`.
    void decode(std::string_view in, std::string& data, std::string& reply);

    // Appends `in` as it goes on the wire: IAC doubled, and while our side
    // does not send binary a CR not followed by LF goes as CR NUL (the NUL
    // goes with the next byte, once it is known not to be LF).
    void encode(std::string_view in, std::string& out);
    // The same for text known to hold no IAC when mayHoldIac is false, and
    // no CR when mayHoldCr is false.
    void encode(std::string_view in, std::string& out, bool mayHoldIac, bool mayHoldCr = true);
    // Whether encode() would append text holding no IAC (when mayHoldIac is
    // false) and no CR (when mayHoldCr is false) as it is.
    bool passesAsIs(bool mayHoldIac, bool mayHoldCr) const {
        return !crSent_ && !mayHoldIac && (!mayHoldCr || local_[telnet::kOptBinary] == OptionState::Yes);
    }
    // The same for CR LF pairs alone (the new lines after a printed line),
    // which go as they are.
    void encodeNewLines(std::string_view crLfs, std::string& out);

    // When set, CR is passed on untouched while the peer sends binary (for an
    // 8-bit transfer relayed through the connection). Off by default: CR NUL
    // and CR LF always read as one CR.
    void setBinaryInputTransparent(bool on) { transparentCr_ = on; }

    // What the client told: its terminal type, and its locale (LC_ALL, else
    // LC_CTYPE, else LANG), empty when not told; printable ASCII only.
    const std::string& terminalType() const { return terminalType_; }
    const std::string& locale() const;
    // A question asked at connect still waits for its answer.
    bool peerInfoPending() const;

    bool localEnabled(std::uint8_t option) const { return local_[option] == OptionState::Yes; }
    bool remoteEnabled(std::uint8_t option) const { return remote_[option] == OptionState::Yes; }

    // The options agreed on the connection, as a record that goes with the
    // connection to another program (the line keeper and back), so that the
    // modes outlive the process that negotiated them: a version byte, a
    // byte of flags (bit 0: the terminal type was asked for, bit 1: the
    // environment), then 32 bytes for our options and 32 for the peer's,
    // one bit for each option that is on (option n is bit n % 8 of byte
    // n / 8). Options still awaiting an answer count as off.
    static constexpr std::size_t kModesSize = 66;
    static constexpr std::uint8_t kModesVersion = 1;
    std::string modes() const;
    // Takes the options of such a record; false, and nothing changed, for
    // anything that is not one.
    bool restoreModes(std::string_view record);

private:
    enum class OptionState : std::uint8_t { No, Yes, WantYes };
    enum class Mode : std::uint8_t { Data, Iac, Option, Sub, SubIac };

    // One side of the options: ours (asked with DO and DONT, answered WILL or
    // WONT) or the peer's (asked with WILL and WONT, answered DO or DONT).
    struct Side {
        std::array<OptionState, 256>& states;
        std::array<std::uint8_t, 256>& refusals;
        bool (*accepts)(std::uint8_t option);
        std::uint8_t yes, no;  // the answers
    };

    void command(std::uint8_t verb, std::uint8_t option, std::string& reply);
    void asked(Side side, bool enable, std::uint8_t option, std::string& reply);
    void dataByte(std::uint8_t c, std::string& data);
    void requestPeerInfo(std::uint8_t option, std::string& reply);
    void subByte(std::uint8_t c);
    void subEnded();
    void environment(std::size_t at, std::size_t end);

    static constexpr int kMaxRefusals = 4;
    static constexpr std::size_t kMaxSubBytes = 512;
    static constexpr std::size_t kMaxValue = 64;

    Mode mode_ = Mode::Data;
    std::uint8_t verb_ = 0;
    bool afterCr_ = false;
    bool crSent_ = false;
    bool transparentCr_ = false;
    std::array<OptionState, 256> local_{};
    std::array<OptionState, 256> remote_{};
    std::array<std::uint8_t, 256> localRefusals_{};
    std::array<std::uint8_t, 256> remoteRefusals_{};
    std::array<std::uint8_t, kMaxSubBytes> sub_{};
    std::size_t subLength_ = 0;
    bool terminalTypeAsked_ = false, terminalTypeTold_ = false;
    bool environmentAsked_ = false, environmentTold_ = false;
    std::string terminalType_;
    std::string lcAll_, lcCtype_, lang_;
};

}  // namespace varn
