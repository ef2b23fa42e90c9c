// The caller whose terminal speaks UTF-8: what the system sends in code page
// 437 goes out as UTF-8, and what the caller types in UTF-8 comes in as CP437.
// The system, its files and the local console go on in CP437; only the port
// translates, and only while the charset is UTF-8.
//
// ASCII and the control range (0x00-0x7F) are the same in both and pass
// untouched, so ANSI sequences, line ends, bells and the extended keys keep
// their bytes; bytes 0x80-0xFF become the Unicode characters the PC shows for
// them. A character typed that CP437 has no form for, and any byte that is not
// well-formed UTF-8 (a lone continuation, an overlong form, a surrogate, a
// value past U+10FFFF, a sequence cut short), arrives as '?'.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/port.h"

namespace varn {

// Appends the UTF-8 form of CP437 text.
void appendCp437AsUtf8(std::string_view cp437, std::string& out);

// UTF-8 input to CP437, fed in pieces as they arrive: a sequence split across
// pieces is completed by the next one (a byte that cannot continue it ends it
// as '?' and is then read on its own). One '?' stands for each maximal
// ill-formed part.
class Utf8Decoder {
public:
    void decode(std::string_view utf8, std::string& out);
    void decodeByte(std::uint8_t byte, std::string& out);
    // A sequence has begun and waits for its next bytes.
    bool pending() const { return needed_ > 0; }
    // What waits is dropped.
    void reset() { needed_ = 0; }

private:
    char32_t codePoint_ = 0;
    int needed_ = 0;  // continuation bytes still to come
    std::uint8_t low_ = 0x80, high_ = 0xBF;  // the range of the next one
};

// Any port, translated while its charset is UTF-8. Everything else goes to
// the driver as it is.
class TranslatingPort final : public Port {
public:
    explicit TranslatingPort(std::unique_ptr<Port> driver) : driver_(std::move(driver)) {}

    Port& driver() { return *driver_; }

    bool translates() const override { return true; }
    void setCharset(LineCharset charset) override;
    LineCharset charset() const override { return charset_; }
    PeerTerminal peerTerminal() override { return driver_->peerTerminal(); }

    bool init() override { return driver_->init(); }
    void release() override { driver_->release(); }
    void setSpeed(std::int32_t bps, bool eightN1) override { driver_->setSpeed(bps, eightN1); }
    void setFlowControl(bool ctsRts) override { driver_->setFlowControl(ctsRts); }
    void setWatchdog(bool on) override { driver_->setWatchdog(on); }
    bool watchdog() const override { return driver_->watchdog(); }
    std::string programDevice() const override { return driver_->programDevice(); }
    int callSocket() override { return driver_->callSocket(); }
    CallLine callLine() override { return driver_->callLine(); }
    std::string callModes() override { return driver_->callModes(); }
    void send(std::string_view bytes) override;
    void flush() override { driver_->flush(); }
    bool dataWaiting() override;
    std::uint8_t receive() override;
    bool carrier() override { return driver_->carrier(); }
    bool transmitterEmpty() override { return driver_->transmitterEmpty(); }
    void purgeInput() override;
    void setDtr(bool high) override { driver_->setDtr(high); }
    bool hasModemLines() const override { return driver_->hasModemLines(); }
    bool realModem() const override { return driver_->realModem(); }
    void setAnswering(bool on) override { driver_->setAnswering(on); }
    void setTransparentInput(bool on) override { driver_->setTransparentInput(on); }
    int waitFd() const override { return driver_->waitFd(); }
    void waitEnded(bool readable) override { driver_->waitEnded(readable); }

private:
    std::unique_ptr<Port> driver_;
    LineCharset charset_ = LineCharset::Cp437;
    Utf8Decoder decoder_;
    std::string encoded_;  // reused for every send
    std::string decoded_;  // what the last input byte gave, from next_ on
    std::size_t next_ = 0;
};

// A port that translates, around the driver given (null stays null).
std::unique_ptr<Port> withCharsetTranslation(std::unique_ptr<Port> driver);

// The line as given to a program that takes it over (a transfer, a door):
// bytes as they are, whatever the caller's charset; the charset is back when
// the program is done.
class UntranslatedLine {
public:
    explicit UntranslatedLine(Port* port) : port_(port) {
        if (port_) {
            was_ = port_->charset();
            port_->setCharset(LineCharset::Cp437);
        }
    }
    ~UntranslatedLine() {
        if (port_) port_->setCharset(was_);
    }
    UntranslatedLine(const UntranslatedLine&) = delete;
    UntranslatedLine& operator=(const UntranslatedLine&) = delete;

private:
    Port* port_;
    LineCharset was_ = LineCharset::Cp437;
};

}  // namespace varn
