// The files a caller has flagged for a later download: up to 99 names of at
// most 12 characters in the order flagged. Kept for the whole call, carried
// across external programs in VARN.SYS, and taken from the front by the
// download command.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

class FlaggedFiles {
public:
    static constexpr int kCapacity = 99;
    static constexpr std::size_t kNameLength = 12;

    // Appends the name; false (nothing kept) when the list is full, or the
    // name is empty or longer than a DOS file name can be.
    bool add(std::string_view name) {
        if (full() || name.empty() || name.size() > kNameLength) return false;
        names_.emplace_back(name);
        return true;
    }
    void clear() { names_.clear(); }
    bool empty() const { return names_.empty(); }
    bool full() const { return count() >= kCapacity; }
    int count() const { return static_cast<int>(names_.size()); }
    const std::vector<std::string>& names() const { return names_; }
    // Removes and returns the first name; nullopt when the list is empty.
    std::optional<std::string> takeFirst() {
        if (names_.empty()) return std::nullopt;
        std::string first = std::move(names_.front());
        names_.erase(names_.begin());
        return first;
    }
    // The list as VARN.SYS carried it back (names it could not hold dropped).
    void assign(std::span<const std::string> names) {
        clear();
        for (const std::string& n : names) add(n);
    }

private:
    std::vector<std::string> names_;
};

}  // namespace varn
