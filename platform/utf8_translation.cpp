#include "platform/utf8_translation.h"

#include <array>

#include "platform/cp437.h"

namespace varn {

namespace {

// The UTF-8 forms of bytes 0x80-0xFF, built once: two or three bytes each.
struct HighForms {
    std::array<std::array<char, 3>, 128> bytes{};
    std::array<std::uint8_t, 128> length{};
    HighForms() {
        for (int i = 0; i < 128; ++i) {
            std::string form;
            appendUtf8(form, cp437ToUnicode(static_cast<std::uint8_t>(0x80 + i)));
            length[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(form.size());
            for (std::size_t k = 0; k < form.size() && k < 3; ++k) bytes[static_cast<std::size_t>(i)][k] = form[k];
        }
    }
};

const HighForms& highForms() {
    static const HighForms forms;
    return forms;
}

constexpr char kUnknown = '?';

}  // namespace

void appendCp437AsUtf8(std::string_view cp437, std::string& out) {
    const HighForms& forms = highForms();
    out.reserve(out.size() + cp437.size() + cp437.size() / 2);
    std::size_t start = 0;
    for (std::size_t i = 0; i < cp437.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(cp437[i]);
        if (c < 0x80) continue;
        out.append(cp437.substr(start, i - start));
        const std::size_t k = c - 0x80u;
        out.append(forms.bytes[k].data(), forms.length[k]);
        start = i + 1;
    }
    out.append(cp437.substr(start));
}

void Utf8Decoder::decode(std::string_view utf8, std::string& out) {
    for (char c : utf8) decodeByte(static_cast<std::uint8_t>(c), out);
}

void Utf8Decoder::decodeByte(std::uint8_t b, std::string& out) {
    if (needed_ > 0) {
        if (b >= low_ && b <= high_) {
            codePoint_ = (codePoint_ << 6) | (b & 0x3Fu);
            low_ = 0x80;
            high_ = 0xBF;
            if (--needed_ > 0) return;
            // Only characters CP437 draws above ASCII: the glyphs of its
            // control range would arrive as control keys.
            const std::optional<std::uint8_t> pc = unicodeToCp437(codePoint_);
            out.push_back(pc && *pc >= 0x80 ? static_cast<char>(*pc) : kUnknown);
            return;
        }
        // Cut short: what came so far is one bad part, and this byte starts afresh.
        needed_ = 0;
        out.push_back(kUnknown);
    }
    if (b < 0x80) {
        out.push_back(static_cast<char>(b));
        return;
    }
    // The well-formed leads and the range of the byte after each.
    low_ = 0x80;
    high_ = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        needed_ = 1;
        codePoint_ = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        needed_ = 2;
        codePoint_ = b & 0x0Fu;
        if (b == 0xE0) low_ = 0xA0;   // no overlong forms
        if (b == 0xED) high_ = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        needed_ = 3;
        codePoint_ = b & 0x07u;
        if (b == 0xF0) low_ = 0x90;
        if (b == 0xF4) high_ = 0x8F;  // nothing past U+10FFFF
    } else {
        out.push_back(kUnknown);  // a lone continuation, C0, C1, F5-FF
    }
}

void TranslatingPort::setCharset(LineCharset charset) {
    if (charset == charset_) return;
    charset_ = charset;
    decoder_.reset();
}

void TranslatingPort::send(std::string_view bytes) {
    if (charset_ == LineCharset::Cp437) {
        driver_->send(bytes);
        return;
    }
    encoded_.clear();
    appendCp437AsUtf8(bytes, encoded_);
    driver_->send(encoded_);
}

bool TranslatingPort::dataWaiting() {
    if (next_ < decoded_.size()) return true;
    if (charset_ == LineCharset::Cp437) return driver_->dataWaiting();
    // A byte at a time, so no more is taken from the driver than one
    // character needs: what follows stays there (a purge, a program that
    // takes the line over, gets it).
    while (driver_->dataWaiting()) {
        decoded_.clear();
        next_ = 0;
        decoder_.decodeByte(driver_->receive(), decoded_);
        if (!decoded_.empty()) return true;
    }
    return false;
}

std::uint8_t TranslatingPort::receive() {
    if (next_ >= decoded_.size()) {
        if (charset_ == LineCharset::Cp437) return driver_->receive();
        if (!dataWaiting()) return 0;
    }
    return static_cast<std::uint8_t>(decoded_[next_++]);
}

void TranslatingPort::purgeInput() {
    decoded_.clear();
    next_ = 0;
    decoder_.reset();
    driver_->purgeInput();
}

std::unique_ptr<Port> withCharsetTranslation(std::unique_ptr<Port> driver) {
    if (!driver) return nullptr;
    return std::make_unique<TranslatingPort>(std::move(driver));
}

}  // namespace varn
