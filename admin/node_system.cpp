/*
 * Loads a node's VARN.DAT for the admin commands and holds small helpers around it: resolving a
 * path setting, waiting for a record lock, stamping file names and checking typed text.
 * loadNodeSettings and settingPath print their own error line before they return false, so a
 * caller has only an exit code left to choose.
 */
#include "admin/node_system.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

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

bool lockWithRetry(SharedFile& f, std::int64_t offset, std::int64_t length) {
    constexpr int kTries = 500;  // 10 s in 20 ms steps
    for (int i = 0; i < kTries; ++i) {
        if (f.lock(offset, length)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string timeStamp(Clock& clock) {
    const TimeOfDay t = clock.localTime();
    char text[32];
    // The text takes 15 characters (8 for the date, a dash, 6 for the time), well within the
    // buffer.
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", t.year % 10000, t.month % 100, t.day % 100,
                  t.hour % 100, t.minute % 100, t.second % 100);
    return text;
}

bool strictNumber(std::string_view text, long lo, long hi, long& out) {
    // from_chars takes no leading space or plus sign and stops at the first foreign character.
    // "12x" leaves 12 in out and still fails, so out may have changed on a false return.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && out >= lo && out <= hi;
}

bool printableText(std::string_view text) {
    // Bytes from 0x80 up pass, and so does an empty text.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c != 0x7F; });
}

}  // namespace varn
