#include "platform/telnet_codec.h"

#include <cstring>

namespace varn {

using namespace telnet;

namespace {

// What the node will do itself, and what it lets the client do.
bool weDo(std::uint8_t option) {
    return option == kOptBinary || option == kOptEcho || option == kOptSuppressGoAhead;
}
bool theyMay(std::uint8_t option) { return option == kOptBinary || option == kOptSuppressGoAhead; }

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
    if (remote_[kOptBinary] == OptionState::No) {
        remote_[kOptBinary] = OptionState::WantYes;
        put(out, kDo, kOptBinary);
    }
    return out;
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
    case kWill: asked(theirs, true, option, reply); break;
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
            if (c == kIac) mode_ = Mode::SubIac;  // everything else is skipped
            break;
        case Mode::SubIac:
            if (c == kSe) {
                mode_ = Mode::Data;
            } else if (c == kIac) {
                mode_ = Mode::Sub;  // an escaped 255 inside the sub-negotiation
            } else if (c == kWill || c == kWont || c == kDo || c == kDont) {
                verb_ = c;  // an unterminated sub-negotiation: take the command
                mode_ = Mode::Option;
            } else if (c == kSb) {
                mode_ = Mode::Sub;
            } else {
                mode_ = Mode::Data;
            }
            break;
        }
    }
}

void TelnetCodec::encode(std::string_view in, std::string& out) {
    const bool binary = localEnabled(kOptBinary);
    out.reserve(out.size() + in.size() + 8);
    const char* p = in.data();
    const char* const end = p + in.size();
    if (p == end) return;
    if (crSent_) {
        crSent_ = false;
        if (*p != '\n' && !binary) out.push_back('\0');
    }
    // Runs without IAC (and, unless binary, without CR) are copied whole. The
    // next CR is looked for once and kept, so many IACs before a distant CR
    // do not scan the same bytes again.
    const char* cr = end;
    bool crKnown = binary;
    while (p < end) {
        if (!crKnown || (cr < p)) {
            const void* f = std::memchr(p, '\r', static_cast<std::size_t>(end - p));
            cr = f ? static_cast<const char*>(f) : end;
            crKnown = true;
        }
        const void* f = std::memchr(p, kIac, static_cast<std::size_t>(cr - p));
        const char* stop = f ? static_cast<const char*>(f) : cr;
        out.append(p, stop);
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
