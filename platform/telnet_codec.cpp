#include "platform/telnet_codec.h"

#include <algorithm>
#include <cstring>

namespace varn {

using namespace telnet;

static_assert(TelnetCodec::kModesSize == 2 + 32 + 32, "version, flags, our options, the peer's");

namespace {

// What the node will do itself, and what it lets the client do.
bool weDo(std::uint8_t option) {
    return option == kOptBinary || option == kOptEcho || option == kOptSuppressGoAhead;
}
bool theyMay(std::uint8_t option) {
    return option == kOptBinary || option == kOptSuppressGoAhead || option == kOptTerminalType ||
           option == kOptNewEnviron;
}

// The environment variables that tell the caller's character set, in the
// order the C library takes them.
constexpr const char* kLocaleVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};

// What is kept of a told value: printable ASCII, bounded.
std::string printable(const std::string& text, std::size_t most) {
    std::string out;
    for (char c : text) {
        if (out.size() >= most) break;
        if (c > ' ' && c < 0x7F) out.push_back(c);
    }
    return out;
}

void put(std::string& out, std::uint8_t verb, std::uint8_t option) {
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(verb));
    out.push_back(static_cast<char>(option));
}

}  // namespace

std::string TelnetCodec::offer() {
    std::string out;
    for (std::uint8_t option : {kOptEcho, kOptSuppressGoAhead, kOptBinary}) {
        if (local_[option] != OptionState::No) continue;
        local_[option] = OptionState::WantYes;
        put(out, kWill, option);
    }
    for (std::uint8_t option : {kOptBinary, kOptTerminalType, kOptNewEnviron}) {
        if (remote_[option] != OptionState::No) continue;
        remote_[option] = OptionState::WantYes;
        put(out, kDo, option);
    }
    return out;
}

std::string TelnetCodec::modes() const {
    std::string out(kModesSize, '\0');
    out[0] = static_cast<char>(kModesVersion);
    out[1] = static_cast<char>((terminalTypeAsked_ ? 1 : 0) | (environmentAsked_ ? 2 : 0));
    for (std::size_t option = 0; option < 256; ++option) {
        const auto bit = static_cast<char>(1u << (option % 8));
        if (local_[option] == OptionState::Yes) out[2 + option / 8] |= bit;
        if (remote_[option] == OptionState::Yes) out[2 + 32 + option / 8] |= bit;
    }
    return out;
}

bool TelnetCodec::restoreModes(std::string_view record) {
    if (record.size() != kModesSize || static_cast<std::uint8_t>(record[0]) != kModesVersion) return false;
    const auto flags = static_cast<std::uint8_t>(record[1]);
    if (flags & ~3u) return false;
    for (std::size_t option = 0; option < 256; ++option) {
        const unsigned bit = 1u << (option % 8);
        const bool ours = static_cast<std::uint8_t>(record[2 + option / 8]) & bit;
        const bool theirs = static_cast<std::uint8_t>(record[2 + 32 + option / 8]) & bit;
        local_[option] = ours ? OptionState::Yes : OptionState::No;
        remote_[option] = theirs ? OptionState::Yes : OptionState::No;
    }
    // What was asked at connect is not asked again; its answer stayed with
    // the program that asked.
    terminalTypeAsked_ = terminalTypeTold_ = (flags & 1) != 0;
    environmentAsked_ = environmentTold_ = (flags & 2) != 0;
    return true;
}

void TelnetCodec::requestPeerInfo(std::uint8_t option, std::string& reply) {
    reply += static_cast<char>(kIac);
    reply += static_cast<char>(kSb);
    reply += static_cast<char>(option);
    reply += static_cast<char>(kSend);
    if (option == kOptTerminalType) {
        terminalTypeAsked_ = true;
    } else {
        environmentAsked_ = true;
        // Asked as both kinds: clients differ in which they file them under.
        for (const char* name : kLocaleVariables) {
            for (std::uint8_t kind : {kEnvVar, kEnvUserVar}) {
                reply += static_cast<char>(kind);
                reply += name;
            }
        }
    }
    reply += static_cast<char>(kIac);
    reply += static_cast<char>(kSe);
}

bool TelnetCodec::peerInfoPending() const {
    for (std::uint8_t option : {kOptTerminalType, kOptNewEnviron}) {
        if (remote_[option] == OptionState::WantYes) return true;
    }
    return (terminalTypeAsked_ && !terminalTypeTold_ && remoteEnabled(kOptTerminalType)) ||
           (environmentAsked_ && !environmentTold_ && remoteEnabled(kOptNewEnviron));
}

const std::string& TelnetCodec::locale() const {
    if (!lcAll_.empty()) return lcAll_;
    if (!lcCtype_.empty()) return lcCtype_;
    return lang_;
}

void TelnetCodec::subByte(std::uint8_t c) {
    if (subLength_ < sub_.size()) sub_[subLength_++] = c;
}

void TelnetCodec::subEnded() {
    const std::size_t n = subLength_;
    subLength_ = 0;
    if (n < 2) return;
    if (sub_[0] == kOptTerminalType && sub_[1] == kIs && terminalTypeAsked_) {
        terminalType_ = printable(std::string(sub_.begin() + 2, sub_.begin() + static_cast<std::ptrdiff_t>(n)), kMaxValue);
        terminalTypeTold_ = true;
    } else if (sub_[0] == kOptNewEnviron && (sub_[1] == kIs || sub_[1] == kInfo) && environmentAsked_) {
        if (sub_[1] == kIs) environmentTold_ = true;
        environment(2, n);
    }
}

// The items of a NEW-ENVIRON answer between `at` and `end`: VAR or USERVAR,
// the name, then VALUE and the value (ESC quotes the byte after it). Only the
// locale variables are taken.
void TelnetCodec::environment(std::size_t at, std::size_t end) {
    // The text of one field, up to the next item type that is not quoted.
    auto field = [&](std::size_t& i) {
        std::string text;
        while (i < end) {
            std::uint8_t c = sub_[i];
            if (c == kEnvVar || c == kEnvValue || c == kEnvUserVar) break;
            ++i;
            if (c == kEnvEsc) {
                if (i >= end) break;
                c = sub_[i++];
            }
            if (text.size() < kMaxValue * 2) text.push_back(static_cast<char>(c));
        }
        return text;
    };
    std::size_t i = at;
    while (i < end) {
        const std::uint8_t kind = sub_[i++];
        if (kind != kEnvVar && kind != kEnvUserVar) {
            field(i);  // a stray value: skipped
            continue;
        }
        const std::string name = field(i);
        std::string value;
        if (i < end && sub_[i] == kEnvValue) {
            ++i;
            value = printable(field(i), kMaxValue);
        }
        if (name == "LC_ALL") lcAll_ = value;
        else if (name == "LC_CTYPE") lcCtype_ = value;
        else if (name == "LANG") lang_ = value;
    }
}

void TelnetCodec::dataByte(std::uint8_t c, std::string& data) {
    bool crRule = !(transparentCr_ && remoteEnabled(kOptBinary));
    if (afterCr_) {
        afterCr_ = false;
        if (crRule && (c == 0 || c == '\n')) return;
    }
    data.push_back(static_cast<char>(c));
    if (c == '\r' && crRule) afterCr_ = true;
}

void TelnetCodec::asked(Side side, bool enable, std::uint8_t option, std::string& reply) {
    OptionState& state = side.states[option];
    if (!enable) {
        // Acknowledged when it was on; otherwise it answers our offer, or
        // there is nothing to do.
        if (state == OptionState::Yes) put(reply, side.no, option);
        state = OptionState::No;
        return;
    }
    if (state == OptionState::WantYes) {
        state = OptionState::Yes;  // the answer to our offer
    } else if (state == OptionState::No) {
        if (side.accepts(option)) {
            state = OptionState::Yes;
            put(reply, side.yes, option);
        } else if (side.refusals[option] < kMaxRefusals) {  // a peer that keeps asking is no longer answered
            ++side.refusals[option];
            put(reply, side.no, option);
        }
    }
}

void TelnetCodec::command(std::uint8_t verb, std::uint8_t option, std::string& reply) {
    const Side ours{local_, localRefusals_, weDo, kWill, kWont};
    const Side theirs{remote_, remoteRefusals_, theyMay, kDo, kDont};
    switch (verb) {
    case kDo: asked(ours, true, option, reply); break;
    case kDont: asked(ours, false, option, reply); break;
    case kWill: {
        const bool was = remoteEnabled(option);
        asked(theirs, true, option, reply);
        // Each is asked once a connection: a peer that turns it off and on
        // again is not asked again.
        const bool asking = option == kOptTerminalType ? !terminalTypeAsked_
                            : option == kOptNewEnviron  ? !environmentAsked_
                                                        : false;
        if (!was && remoteEnabled(option) && asking) requestPeerInfo(option, reply);
        break;
    }
    case kWont: asked(theirs, false, option, reply); break;
    default: break;
    }
}

void TelnetCodec::decode(std::string_view in, std::string& data, std::string& reply) {
    for (char ch : in) {
        auto c = static_cast<std::uint8_t>(ch);
        switch (mode_) {
        case Mode::Data:
            if (c == kIac)
                mode_ = Mode::Iac;
            else
                dataByte(c, data);
            break;
        case Mode::Iac:
            if (c == kIac) {
                dataByte(c, data);
                mode_ = Mode::Data;
            } else if (c == kWill || c == kWont || c == kDo || c == kDont) {
                verb_ = c;
                mode_ = Mode::Option;
            } else if (c == kSb) {
                subLength_ = 0;
                mode_ = Mode::Sub;
            } else {
                mode_ = Mode::Data;  // NOP, GA, AYT, BRK, a stray SE ...: nothing to do
            }
            break;
        case Mode::Option:
            command(verb_, c, reply);
            mode_ = Mode::Data;
            break;
        case Mode::Sub:
            if (c == kIac)
                mode_ = Mode::SubIac;
            else
                subByte(c);
            break;
        case Mode::SubIac:
            if (c == kSe) {
                subEnded();
                mode_ = Mode::Data;
            } else if (c == kIac) {
                subByte(c);  // an escaped 255 inside the sub-negotiation
                mode_ = Mode::Sub;
            } else if (c == kWill || c == kWont || c == kDo || c == kDont) {
                subLength_ = 0;  // an unterminated sub-negotiation: dropped, the command taken
                verb_ = c;
                mode_ = Mode::Option;
            } else if (c == kSb) {
                subLength_ = 0;
                mode_ = Mode::Sub;
            } else {
                subLength_ = 0;
                mode_ = Mode::Data;
            }
            break;
        }
    }
}

void TelnetCodec::encode(std::string_view in, std::string& out) { encode(in, out, true, true); }

void TelnetCodec::encodeNewLines(std::string_view crLfs, std::string& out) {
    if (crLfs.empty()) return;
    if (crSent_) {
        // A CR that ended the text before is followed by another CR, not LF.
        crSent_ = false;
        if (!localEnabled(kOptBinary)) out.push_back('\0');
    }
    // A few bytes: pushed, not copied through a call.
    for (char c : crLfs) out.push_back(c);
}

void TelnetCodec::encode(std::string_view in, std::string& out, bool mayHoldIac, bool mayHoldCr) {
    const bool binary = localEnabled(kOptBinary);
    const char* p = in.data();
    const char* const end = p + in.size();
    if (p == end) return;
    if (crSent_) {
        crSent_ = false;
        if (*p != '\n' && !binary) out.push_back('\0');
    }
    if (!mayHoldIac && (!mayHoldCr || binary)) {
        out.append(p, static_cast<std::size_t>(end - p));  // nothing to double or to follow with NUL
        return;
    }
    out.reserve(out.size() + in.size() + 8);
    // Runs without IAC (and, unless binary, without CR) are copied whole. The
    // next CR is looked for once and kept, so many IACs before a distant CR
    // do not scan the same bytes again.
    const char* cr = end;
    bool crKnown = binary || !mayHoldCr;
    while (p < end) {
        if (!crKnown || (cr < p)) {
            const void* f = std::memchr(p, '\r', static_cast<std::size_t>(end - p));
            cr = f ? static_cast<const char*>(f) : end;
            crKnown = true;
        }
        const void* f = mayHoldIac ? std::memchr(p, kIac, static_cast<std::size_t>(cr - p)) : nullptr;
        const char* stop = f ? static_cast<const char*>(f) : cr;
        out.append(p, static_cast<std::size_t>(stop - p));
        if (stop == end) return;
        out.push_back(*stop);
        p = stop + 1;
        if (static_cast<std::uint8_t>(*stop) == kIac) {
            out.push_back(*stop);
        } else if (p == end) {
            crSent_ = true;  // the NUL, if any, goes with the next byte
        } else if (*p != '\n') {
            out.push_back('\0');
        }
    }
}

}  // namespace varn
