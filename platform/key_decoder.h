// Turns the byte sequences a terminal sends for its keys into PC keys as the
// keyboard BIOS gave them: ordinary characters (code page 437), and extended
// keys as scan codes (F1-F10 3Bh-44h, Alt-letters, Home/arrows/PgUp/End/
// PgDn/Ins/Del 47h-53h, Ctrl-Left/Right 73h/74h, Alt-- 82h, Alt-= 83h).
//
// Esc alone and Esc as the start of a sequence (or of an Alt key) are told
// apart by a pause: the owner calls timeout() when no byte has arrived for
// kEscapePauseMs while sequencePending(). The decoder itself never looks at a
// clock.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace varn {

class KeyDecoder {
public:
    static constexpr int kEscapePauseMs = 50;

    void feed(std::uint8_t byte);
    void feed(std::string_view bytes) {
        for (char c : bytes) feed(static_cast<std::uint8_t>(c));
    }
    // No byte came for the pause: what is held is taken as it stands.
    void timeout();
    // Bytes are held that may be the start of something longer.
    bool sequencePending() const { return !held_.empty() || discarding_; }

    bool keyReady() const { return !keys_.empty(); }
    // The next decoded key; code 0 and scan 0 when none.
    PcKey nextKey();

private:
    void feedFree(std::uint8_t byte);
    void feedEscape(std::uint8_t byte);
    void feedSs3(std::uint8_t byte);
    void feedCsi(std::uint8_t byte);
    void feedUtf8(std::uint8_t byte);
    void finishCsi(std::uint8_t final);
    void extended(std::uint8_t scan) { keys_.push_back(PcKey{0, scan}); }
    void ordinary(std::uint8_t code) { keys_.push_back(PcKey{code, 0}); }

    std::deque<PcKey> keys_;
    // An unfinished escape sequence (starting with ESC) or UTF-8 character.
    std::string held_;
    // An over-long escape sequence is swallowed up to its final byte.
    bool discarding_ = false;
};

}  // namespace varn
