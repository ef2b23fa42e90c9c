/*
 * Each byte passes through feed(), which picks a handler from held_: empty means a fresh key, a
 * first byte other than ESC an unfinished UTF-8 character, and after ESC the second byte chooses
 * between the O and [ forms. A handler either adds the byte to held_ and waits, or clears held_
 * and settles the sequence, which may queue keys in keys_ for nextKey(). Where a byte breaks a
 * sequence off, held_ is cleared before feedFree() sees that byte, because feedFree() may start a
 * new sequence there. Prefixes that are keys themselves can't be settled by bytes alone, so
 * timeout() decides them.
 */
#include "platform/key_decoder.h"

#include <algorithm>
#include <optional>

#include "platform/cp437.h"

namespace varn {

namespace {

constexpr std::uint8_t kEsc = 27;
// Counts the leading ESC and [ too, so a sequence holds at most 22 parameter bytes.
constexpr std::size_t kMaxSequence = 24;

// PC scan codes.
constexpr std::uint8_t kF1 = 0x3B, kF10 = 0x44, kF11 = 0x85, kF12 = 0x86;
constexpr std::uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D,
                       kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;
constexpr std::uint8_t kShiftTab = 0x0F;
constexpr std::uint8_t kAltMinus = 0x82, kAltEquals = 0x83;
// Named because timeout() queues these two without going through altScan().
constexpr std::uint8_t kAltBracketOpen = 0x1A, kAltO = 0x18;

// The Alt scan code of a character typed with Alt (sent as ESC + character).
std::optional<std::uint8_t> altScan(std::uint8_t c) {
    // Ten letters and the terminating zero that stops the search. Scan codes run on within a row
    // but jump between rows, so 'd' is row 1, place 2: 0x1E + 2 = 0x20.
    static constexpr char kRows[][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr std::uint8_t kRowStart[] = {0x10, 0x1E, 0x2C};
    if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c - 'A' + 'a');
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; kRows[r][i]; ++i) {
            if (kRows[r][i] == c) return static_cast<std::uint8_t>(kRowStart[r] + i);
        }
    }
    if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(0x78 + (c - '1'));
    switch (c) {
    case '0': return 0x81;
    case '-': return kAltMinus;
    case '=':
    case '+': return kAltEquals;  // + is the shifted = key
    case '[': return kAltBracketOpen;
    case ']': return 0x1B;
    case ';': return 0x27;
    case '\'': return 0x28;
    case '`': return 0x29;
    case '\\': return 0x2B;
    case ',': return 0x33;
    case '.': return 0x34;
    case '/': return 0x35;
    default: return std::nullopt;
    }
}

struct Modifiers {
    bool shift = false, alt = false, ctrl = false;
};

// xterm's modifier parameter: 1 + (shift 1, alt 2, ctrl 4).
Modifiers modifiers(int parameter) {
    Modifiers m;
    // 0 (no parameter) and 1 both mean no modifiers. 6 gives bits 5, which is Shift and Ctrl.
    if (parameter >= 2) {
        int bits = parameter - 1;
        m.shift = bits & 1;
        m.alt = bits & 2;
        m.ctrl = bits & 4;
    }
    return m;
}

// F1-F10 with Shift, Ctrl or Alt as the PC numbers them.
std::uint8_t functionKey(int index, Modifiers m) {  // index 0-9 for F1-F10, 10-11 for F11-F12
    // With several modifiers Alt wins over Ctrl, and Ctrl over Shift. F11 and F12 alternate, so
    // each modifier moves the code by 2: Shift-F11 is 0x87, Ctrl-F11 0x89.
    if (index >= 10) return static_cast<std::uint8_t>((index == 10 ? kF11 : kF12) +
                                                      (m.alt ? 6 : m.ctrl ? 4 : m.shift ? 2 : 0));
    std::uint8_t base = static_cast<std::uint8_t>(kF1 + index);
    if (m.alt) return static_cast<std::uint8_t>(0x68 + index);
    if (m.ctrl) return static_cast<std::uint8_t>(0x5E + index);
    if (m.shift) return static_cast<std::uint8_t>(0x54 + index);
    return base;
}

// Cursor keys with Ctrl as the PC numbers them.
std::uint8_t cursorKey(std::uint8_t scan, Modifiers m) {
    // Shift and Alt change nothing here: ESC [1;2A gives 0x48 just as ESC [A does, while ESC [1;5A
    // gives 0x8D.
    if (!m.ctrl) return scan;
    switch (scan) {
    case kLeft: return 0x73;
    case kRight: return 0x74;
    case kEnd: return 0x75;
    case kPgDn: return 0x76;
    case kHome: return 0x77;
    case kPgUp: return 0x84;
    case kUp: return 0x8D;
    case kDown: return 0x91;
    default: return scan;
    }
}

std::optional<std::uint8_t> letterCursorKey(std::uint8_t final) {
    switch (final) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    default: return std::nullopt;
    }
}

// Length of the whole character, lead byte included. 0 marks a byte that cannot start a multibyte
// one, such as a continuation byte or C0 and C1.
int utf8Length(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

PcKey KeyDecoder::nextKey() {
    if (keys_.empty()) return {};
    PcKey k = keys_.front();
    keys_.pop_front();
    return k;
}

void KeyDecoder::feed(std::uint8_t byte) {
    // Tested first: held_ is empty while discarding, so the rest of the long sequence would
    // otherwise come out as typed characters.
    if (discarding_) {
        if (byte >= 0x40 && byte <= 0x7E) discarding_ = false;
        else if (byte < 0x20 || byte > 0x7E) {
            // This byte can't belong to the sequence, so it counts as new input; an ESC here
            // starts the next sequence.
            discarding_ = false;
            feedFree(byte);
        }
        return;
    }
    if (held_.empty()) {
        feedFree(byte);
    } else if (static_cast<std::uint8_t>(held_[0]) != kEsc) {
        feedUtf8(byte);
    } else if (held_.size() == 1) {
        feedEscape(byte);
    } else if (held_[1] == 'O') {
        feedSs3(byte);
    } else {
        feedCsi(byte);
    }
}

void KeyDecoder::feedFree(std::uint8_t byte) {
    if (byte == kEsc) {
        held_.assign(1, static_cast<char>(kEsc));
    } else if (byte >= 0x80) {
        if (utf8Length(byte) > 0) held_.assign(1, static_cast<char>(byte));
        // anything else is not UTF-8 and is dropped
    } else if (byte == 0x7F) {
        ordinary(8);  // the terminal's Backspace
    } else if (byte != 0) {
        // A NUL is ignored, since code 0 with scan 0 is what nextKey() returns for no key.
        ordinary(byte);
    }
}

void KeyDecoder::feedEscape(std::uint8_t byte) {
    // Either byte may also be an Alt key. More bytes decide it, or timeout() if none come.
    if (byte == '[' || byte == 'O') {
        held_ += static_cast<char>(byte);
        return;
    }
    held_.clear();
    if (byte == kEsc) {  // Esc pressed twice: the first is a key of its own
        ordinary(kEsc);
        // The second Esc stays held, as it may open a sequence: ESC ESC [ A gives Esc, then Up.
        held_.assign(1, static_cast<char>(kEsc));
        return;
    }
    if (auto scan = altScan(byte)) {
        extended(*scan);
        return;
    }
    // No Alt key has this character, so both bytes count separately: ESC and Enter give two keys.
    ordinary(kEsc);
    feedFree(byte);
}

// ESC O [modifier digits] final: F1-F4 and the cursor keys in application mode.
void KeyDecoder::feedSs3(std::uint8_t byte) {
    // Takes at most two digits, of which only the first is used.
    if (byte >= '0' && byte <= '9' && held_.size() < 4) {
        held_ += static_cast<char>(byte);
        return;
    }
    // Read before held_ is cleared. ESC O 5 P has modifier 5, Ctrl, and gives 0x5E.
    Modifiers m = held_.size() > 2 ? modifiers(held_[2] - '0') : Modifiers{};
    held_.clear();
    if (byte >= 'P' && byte <= 'S') {
        extended(functionKey(byte - 'P', m));
    } else if (auto scan = letterCursorKey(byte)) {
        extended(cursorKey(*scan, m));
    } else if (byte == 'c' || byte == 'd') {  // rxvt's Ctrl-Right / Ctrl-Left
        extended(byte == 'd' ? 0x73 : 0x74);
    } else if (byte < 0x20) {
        feedFree(byte);  // cut short by a control character
    }
}

void KeyDecoder::feedCsi(std::uint8_t byte) {
    // The Linux console's F1-F5: ESC [ [ A..E.
    if (held_.size() >= 3 && held_[2] == '[') {
        held_.clear();
        if (byte >= 'A' && byte <= 'E') extended(static_cast<std::uint8_t>(kF1 + (byte - 'A')));
        else if (byte < 0x20) feedFree(byte);
        return;
    }
    // Only directly after ESC [ does this open the console form. Later on, [ is a final byte that
    // finishCsi() ignores.
    if (held_.size() == 2 && byte == '[') {
        held_ += '[';
        return;
    }
    if (byte >= 0x20 && byte <= 0x3F) {  // parameters and intermediates
        if (held_.size() >= kMaxSequence) {
            held_.clear();
            discarding_ = true;
            return;
        }
        held_ += static_cast<char>(byte);
        return;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        finishCsi(byte);
        return;
    }
    held_.clear();  // a control character cuts the sequence short
    // 0x7F and bytes from 0x80 up arrive here too, so Backspace or a UTF-8 character can also
    // follow a broken sequence.
    feedFree(byte);
}

void KeyDecoder::finishCsi(std::uint8_t final) {
    // Numeric parameters after "ESC [".
    int params[2] = {0, 0};
    int count = 0;
    bool plain = true;
    for (std::size_t i = 2; i < held_.size(); ++i) {
        char c = held_[i];
        if (c >= '0' && c <= '9') {
            if (count == 0) count = 1;
            // The cap keeps a long run of digits from overflowing the int. Parameters after the
            // second are passed over.
            if (count <= 2) params[count - 1] = std::min(params[count - 1] * 10 + (c - '0'), 999);
        } else if (c == ';') {
            // A leading semicolon counts as an empty first parameter, so in ESC [;5C the 5 is
            // still the modifier: Ctrl-Right, 0x74.
            if (count == 0) count = 1;
            ++count;
        } else {
            plain = false;  // private or intermediate bytes: not a key we know
        }
    }
    held_.clear();
    if (!plain) return;
    Modifiers m = modifiers(count >= 2 ? params[1] : 0);

    if (final == '~') {
        switch (params[0]) {
        case 1:
        case 7: extended(cursorKey(kHome, m)); return;
        case 2: extended(kIns); return;
        case 3: extended(kDel); return;
        case 4:
        case 8: extended(cursorKey(kEnd, m)); return;
        case 5: extended(cursorKey(kPgUp, m)); return;
        case 6: extended(cursorKey(kPgDn, m)); return;
        case 11: case 12: case 13: case 14: case 15:
            extended(functionKey(params[0] - 11, m));
            return;
        case 17: case 18: case 19: case 20: case 21:
            // The numbering skips 16, hence 12 here instead of 11: 17 becomes index 5, F6.
            extended(functionKey(params[0] - 12, m));
            return;
        case 23: extended(functionKey(10, m)); return;
        case 24: extended(functionKey(11, m)); return;
        default: return;
        }
    }
    if (auto scan = letterCursorKey(final)) {
        extended(cursorKey(*scan, m));
    } else if (final >= 'P' && final <= 'S') {  // xterm's modified F1-F4: ESC [1;2P
        extended(functionKey(final - 'P', m));
    } else if (final == 'Z') {
        extended(kShiftTab);
    }
}

void KeyDecoder::feedUtf8(std::uint8_t byte) {
    if ((byte & 0xC0) != 0x80) {  // not a continuation: the character is broken
        held_.clear();
        feedFree(byte);
        return;
    }
    held_ += static_cast<char>(byte);
    const auto lead = static_cast<std::uint8_t>(held_[0]);
    const int length = utf8Length(lead);
    if (static_cast<int>(held_.size()) < length) return;
    // The mask strips the length bits from the lead byte, then each continuation byte adds six
    // bits: E2 94 80 gives 2, 0x94, 0x2500.
    char32_t cp = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (int i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<std::uint8_t>(held_[i]) & 0x3F);
    held_.clear();
    // A character with no code page 437 value gives no key.
    if (auto byteValue = unicodeToCp437(cp)) ordinary(*byteValue);
}

void KeyDecoder::timeout() {
    // Ends the swallowing even without a final byte, so the next byte is read as a fresh key.
    discarding_ = false;
    if (held_ == "\x1b") {
        ordinary(kEsc);
    } else if (held_ == "\x1b[") {
        extended(kAltBracketOpen);
    } else if (held_ == "\x1bO") {
        extended(kAltO);
    }
    held_.clear();  // a broken sequence or character is dropped
}

}  // namespace varn
