/*
 * Decides whether a directory may be emptied, and empties it, as two separate steps.
 * whyNotToEmpty() compares canonical paths and only reports; removeDirectoryEntries() deletes
 * without asking it, so a caller calls the first and goes on only when its answer is empty. The
 * two share no state.
 */
#include "platform/work_directory.h"

#include <filesystem>
#include <system_error>

namespace varn {

namespace fs = std::filesystem;

namespace {

// `inner` is `outer` or lies below it (both canonical).
bool within(const fs::path& inner, const fs::path& outer) {
    // Whole path components are compared, so /a/bc does not count as lying below /a/b, as it would
    // with a string prefix.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace

std::string whyNotToEmpty(const std::string& dir, const std::vector<std::string>& kept) {
    if (dir.empty()) return "no directory named";
    std::error_code ec;
    const fs::path target = fs::canonical(dir, ec);
    if (ec || !fs::is_directory(target, ec)) return "not a directory";
    if (target == target.root_path()) return "the root directory";
    for (const std::string& k : kept) {
        if (k.empty()) continue;
        const fs::path keep = fs::canonical(k, ec);
        if (ec) continue;
        // Only this direction refuses: a target below a kept directory may still be emptied.
        if (within(keep, target)) return keep == target ? "it is " + keep.string() : "it holds " + keep.string();
    }
    return {};
}

bool removeDirectoryEntries(const std::string& dir, EmptyWhat what) {
    std::error_code ec;
    // The names are gathered before the first removal, because it is unspecified whether a running
    // directory iterator notices entries that go.
    std::vector<fs::path> entries;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    for (const fs::directory_entry& e : it) entries.push_back(e.path());
    for (const fs::path& p : entries) {
        std::error_code entryEc;
        const fs::file_status st = fs::symlink_status(p, entryEc);
        // An entry that cannot be examined is passed over, and the result is still true.
        if (entryEc) continue;
        if (fs::is_directory(st)) {
            // remove_all removes a link inside as a link; it never descends through one.
            if (what == EmptyWhat::Everything) fs::remove_all(p, entryEc);
        } else {
            fs::remove(p, entryEc);
        }
    }
    return true;
}

}  // namespace varn
