#include "admin/node_system.h"

#include <algorithm>
#include <charconv>

#include "admin/atomic_file.h"
#include "admin/settings.h"
#include "admin/sysop_command.h"
#include "core/config_reader.h"
#include "platform/dos_path.h"

namespace varn {

bool loadNodeSettings(NodeSystem& n, const char* program, std::ostream& err) {
    n.configPath = nodeConfigPath();
    std::string bytes, error;
    if (!readWholeFile(n.configPath, bytes, error)) {
        err << program << ": " << error << "\n";
        return false;
    }
    if (parseConfiguration(bytes, n.s.cfg) != ConfigReadResult::Ok) {
        err << program << ": " << n.configPath << ": has " << splitConfigFile(bytes).text.size()
            << " lines, the node needs 147\n";
        return false;
    }
    return true;
}

bool settingPath(const NodeSystem& n, const char* program, int line, const std::string& dosPath, std::string& out,
                 std::ostream& err) {
    PathResult p = resolveDosPath(dosPath);
    if (!p.ok() || dosPath.empty()) {
        err << program << ": " << n.configPath << " line " << line << " (" << settings()[line - 1].name()
            << "): " << (dosPath.empty() ? std::string("no path given") : p.error) << "\n";
        return false;
    }
    out = p.path;
    return true;
}

bool strictNumber(std::string_view text, long lo, long hi, long& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && out >= lo && out <= hi;
}

bool printableText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c != 0x7F; });
}

}  // namespace varn
