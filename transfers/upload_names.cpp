/*
 * Judges whether an upper-case file name is a plain 8.3 name and finds unused names for files that
 * go to the hold directory. The test looks at nothing but the text. The two name makers put each
 * candidate to the taken callback and reserve nothing, so a name is free only as of that call.
 */
#include "transfers/upload_names.h"

#include <array>
#include <cstdio>

namespace varn {

namespace {

bool isNameCharacter(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    constexpr std::string_view extra = "_-!#$%&'()@^{}~";
    return extra.find(c) != std::string_view::npos;
}

}  // namespace

bool isValidUploadName(std::string_view name) {
    if (name.find_first_of("\\/?*: ") != std::string_view::npos) return false;
    // The split is at the first dot: A.B.C leaves B.C as the extension, short enough for the
    // length check but refused for its second dot.
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    constexpr std::array<std::string_view, 12> devices = {"PRN",  "CON",  "AUX",  "NUL",  "COM1", "COM2",
                                                          "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    // The base alone is compared, so CON.TXT is refused like CON.
    for (std::string_view d : devices)
        if (base == d) return false;
    if (base.size() == 5 && base.substr(0, 4) == "GATE") return false;
    // A plain 8.3 name.
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (ext.find('.') != std::string_view::npos) return false;
    for (char c : base)
        if (!isNameCharacter(c)) return false;
    for (char c : ext)
        if (!isNameCharacter(c)) return false;
    return true;
}

std::optional<std::string> holdDirectoryName(std::string_view name,
                                             const std::function<bool(const std::string&)>& taken) {
    std::string candidate(name);
    if (candidate.empty()) return std::nullopt;
    if (!taken(candidate)) return candidate;
    constexpr std::string_view suffixes = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (char c : suffixes) {
        // ABC.ZIP gives ABC.ZI0, then ABC.ZI1; the length never changes.
        candidate.back() = c;
        if (!taken(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> generatedHoldName(const std::function<bool(const std::string&)>& taken) {
    for (int n = 0; n < 100000; ++n) {
        char buf[16];
        // Five digits hold every n of the loop; 7 gives UPL00007.BAD.
        std::snprintf(buf, sizeof buf, "UPL%05d.BAD", n);
        if (!taken(buf)) return std::string(buf);
    }
    return std::nullopt;
}

}  // namespace varn
