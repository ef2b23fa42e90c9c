// The SysOp tool's reading of VARN.DAT on arbitrary bytes: the lines come
// back byte for byte, the check never crashes, a line replaced by a value the
// tool accepts changes only that line, and the node reads it as that value's
// line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "admin/settings.h"
#include "core/config_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const varn::ConfigFileLines lines = varn::splitConfigFile(bytes);
    if (varn::joinConfigFile(lines) != bytes) std::abort();
    static_cast<void>(varn::checkConfigFile(bytes));
    if (lines.text.size() < 147) return 0;

    // The first line's text as the value of a setting chosen by the size.
    const varn::Setting& s = varn::settings()[size % 147];
    const std::string value = lines.text[0];
    if (!varn::valueProblem(s, value).empty()) return 0;
    const std::optional<std::string> changed = varn::replaceConfigLine(bytes, s.line, value);
    if (!changed) std::abort();
    const varn::ConfigFileLines after = varn::splitConfigFile(*changed);
    if (after.text.size() != lines.text.size() || after.ends != lines.ends || after.tail != lines.tail) std::abort();
    for (std::size_t i = 0; i < lines.text.size(); ++i)
        if (after.text[i] != (i == static_cast<std::size_t>(s.line - 1) ? value : lines.text[i])) std::abort();
    varn::Config cfg;
    if (varn::parseConfiguration(*changed, cfg) != varn::ConfigReadResult::Ok) std::abort();
    return 0;
}
