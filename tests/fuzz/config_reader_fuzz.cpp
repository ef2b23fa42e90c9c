// The configuration reader on arbitrary bytes: it must never crash, and a
// configuration it accepts must come back unchanged from its own formatting.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/config.h"
#include "core/config_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    varn::Config cfg;
    if (varn::parseConfiguration(bytes, cfg) != varn::ConfigReadResult::Ok) return 0;
    if (cfg.callersLogName != cfg.callersLogBase + cfg.nodeNumberText) std::abort();
    if (cfg.securityLevels[5] != 0 || cfg.securityLevels[24] != 0) std::abort();
    if (cfg.bbsName.size() > varn::kConfigTextWidth || cfg.nodeNumberText.size() > varn::kConfigTextWidth) std::abort();

    varn::Config again;
    if (varn::parseConfiguration(varn::formatConfiguration(cfg), again) != varn::ConfigReadResult::Ok) std::abort();
    if (!(again == cfg)) std::abort();
    return 0;
}
