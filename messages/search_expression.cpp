#include "messages/search_expression.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace varn {

namespace {

constexpr std::size_t kLevels = 4;
constexpr char kTextEnd = '\x02';

bool isDelimiter(char c) { return c == '&' || c == '|' || c == '(' || c == ')'; }

std::uint8_t foldByte(std::uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 32) : c; }

bool isUpperLetter(std::uint8_t c) { return c >= 'A' && c <= 'Z'; }

std::string_view trimBlanks(std::string_view t) {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return t;
}

// Whether the n bytes at a equal the folded bytes at b, A-Z in either case.
bool equalFolded(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (foldByte(a[i]) != b[i]) return false;
    return true;
}

// A byte test that folds only letters: for a letter, c | 0x20 equals the
// lower-case letter exactly for its two cases; any other byte is compared as
// it is.
struct ByteTest {
    std::uint8_t orMask;
    std::uint8_t target;
    explicit ByteTest(std::uint8_t folded)
        : orMask(isUpperLetter(folded) ? 0x20 : 0), target(static_cast<std::uint8_t>(folded | orMask)) {}
    bool operator()(std::uint8_t c) const { return static_cast<std::uint8_t>(c | orMask) == target; }
};

}  // namespace

bool containsFolded(std::string_view text, std::string_view foldedNeedle) {
    const std::size_t n = foldedNeedle.size();
    if (n == 0) return true;
    // No window may reach the end-of-text marker.
    if (const void* end = std::memchr(text.data(), kTextEnd, text.size()))
        text = text.substr(0, static_cast<std::size_t>(static_cast<const char*>(end) - text.data()));
    if (text.size() < n) return false;

    const auto* hay = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* needle = reinterpret_cast<const std::uint8_t*>(foldedNeedle.data());
    const ByteTest first(needle[0]);
    const ByteTest last(needle[n - 1]);
    const std::size_t lastStart = text.size() - n;  // the last place a match may start
    std::size_t i = 0;

#if defined(__GNUC__) || defined(__clang__)
    // Sixteen starting places at a time: candidates are where both the first
    // and the last byte of the needle fit; only those are compared whole.
    using Vec = std::uint8_t __attribute__((vector_size(16)));
    constexpr std::size_t kLanes = 16;
    Vec firstOr, firstTarget, lastOr, lastTarget;
    for (std::size_t k = 0; k < kLanes; ++k) {
        firstOr[k] = first.orMask;
        firstTarget[k] = first.target;
        lastOr[k] = last.orMask;
        lastTarget[k] = last.target;
    }
    for (; i + kLanes - 1 <= lastStart; i += kLanes) {
        Vec a, b;
        std::memcpy(&a, hay + i, kLanes);
        std::memcpy(&b, hay + i + n - 1, kLanes);
        const auto hits = ((a | firstOr) == firstTarget) & ((b | lastOr) == lastTarget);
        std::uint64_t halves[2];
        std::memcpy(halves, &hits, sizeof halves);
        if ((halves[0] | halves[1]) == 0) continue;
        for (std::size_t k = 0; k < kLanes; ++k)
            if (hits[k] != 0 && (n <= 2 || equalFolded(hay + i + k + 1, needle + 1, n - 2))) return true;
    }
#endif
    for (; i <= lastStart; ++i)
        if (first(hay[i]) && last(hay[i + n - 1]) && (n <= 2 || equalFolded(hay + i + 1, needle + 1, n - 2)))
            return true;
    return false;
}

SearchExpression::SearchExpression(std::string_view expression) : text_(expression) {
    const std::string_view all = text_;
    std::size_t start = 0;
    auto endTerm = [&](std::size_t at, char op) {
        Term t;
        t.text = std::string(trimBlanks(all.substr(start, at - start)));
        t.folded = t.text;
        for (char& c : t.folded) c = static_cast<char>(foldByte(static_cast<std::uint8_t>(c)));
        if (!t.text.empty()) hasTerm_ = true;
        steps_.push_back(Step{op, static_cast<std::uint32_t>(terms_.size())});
        terms_.push_back(std::move(t));
        start = at + 1;
    };
    for (std::size_t i = 0; i < all.size(); ++i)
        if (isDelimiter(all[i])) endTerm(i, all[i]);
    endTerm(all.size(), 0);
}

bool SearchExpression::termFound(std::size_t i, std::string_view text, SearchRule rule) const {
    const Term& t = terms_[i];
    if (t.text.empty()) return true;
    if (rule == SearchRule::Exact) {
        text = text.substr(0, std::min(text.find('\0'), text.size()));
        return text.find(t.text) != std::string_view::npos;
    }
    return containsFolded(text, t.folded);
}

void markSearchTerms(const SearchExpression& expression, SearchFlags& flags, std::string_view text, SearchRule rule) {
    if (!expression.hasTerm()) {
        flags.clear();
        return;
    }
    if (flags.size() != expression.termCount()) flags.assign(expression.termCount(), 0);
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (flags[i] == 0 && expression.termFound(i, text, rule)) flags[i] = 1;
}

void markSearchTerms(std::string_view expression, SearchFlags& flags, std::string_view text, SearchRule rule) {
    markSearchTerms(SearchExpression(expression), flags, text, rule);
}

bool evaluateSearch(const SearchExpression& expression, SearchFlags& flags) {
    // The flags are used up by the evaluation (their room is kept for the
    // next item).
    struct UseUp {
        SearchFlags& flags;
        ~UseUp() { flags.clear(); }
    } useUp{flags};
    const SearchFlags& marked = flags;
    if (!expression.hasTerm() || marked.size() != expression.termCount()) return false;

    struct Level {
        bool truth = false;
        char pending = 0;  // 0 (none), '&' or '|'
    };
    std::array<Level, kLevels> levels{};
    std::size_t level = 0;
    // The delimiter before was a ')' that closed a group: its value waits one
    // level deeper to be folded into the current level.
    bool groupClosed = false;

    auto apply = [](Level& at, bool value) {
        switch (at.pending) {
            case '&': at.truth = at.truth && value; break;
            case '|': at.truth = at.truth || value; break;
            default: at.truth = value; break;
        }
    };
    // The term that ended at a delimiter, or the group closed just before it.
    auto takeOperand = [&](std::uint32_t term) {
        if (groupClosed)
            apply(levels[level], levels[level + 1].truth);
        else
            apply(levels[level], marked[term] != 0);
        groupClosed = false;
    };

    for (const SearchExpression::Step& step : expression.steps()) {
        switch (step.op) {
            case '&':
            case '|':
                takeOperand(step.term);
                levels[level].pending = step.op;
                break;
            case '(':
                if (level + 1 < kLevels) {
                    ++level;
                    levels[level] = Level{};
                    groupClosed = false;
                }
                break;
            case ')':
                if (level == 0) break;
                takeOperand(step.term);
                --level;
                groupClosed = true;
                break;
            default:
                takeOperand(step.term);
                break;
        }
    }
    // Groups left open are closed at the end.
    while (level > 0) {
        const bool value = levels[level].truth;
        --level;
        apply(levels[level], value);
    }
    return levels[0].truth;
}

bool evaluateSearch(std::string_view expression, SearchFlags& flags) {
    return evaluateSearch(SearchExpression(expression), flags);
}

}  // namespace varn
