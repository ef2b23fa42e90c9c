#include "common/search_expression.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/ascii.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varn {

namespace {

constexpr std::size_t kLevels = 4;
constexpr std::size_t kPlannedTerms = 256;
// Truth values while some terms are not looked for yet.
constexpr std::uint8_t kFalse = 0;
constexpr std::uint8_t kTrue = 1;
constexpr std::uint8_t kUnknown = 2;
constexpr char kTextEnd = '\x02';

bool isDelimiter(char c) { return c == '&' || c == '|' || c == '(' || c == ')'; }

bool isUpperLetter(std::uint8_t c) { return c >= 'A' && c <= 'Z'; }

std::string_view trimBlanks(std::string_view t) {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return t;
}

// Whether the n bytes at a equal the folded bytes at b, A-Z in either case.
bool equalFolded(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (asciiUpper(a[i]) != b[i]) return false;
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

// One needle over one text for the message-text rule.
struct FoldedScan {
    const std::uint8_t* hay;
    std::size_t size;
    const std::uint8_t* needle;
    std::size_t n;
    ByteTest first;
    ByteTest last;
    // The second byte, for needles of three or more (the block searches test
    // it too: a first and last byte alone fit too many places of common
    // text); otherwise the first again.
    std::size_t secondAt;
    ByteTest second;
    FoldedScan(const std::uint8_t* h, std::size_t sz, const std::uint8_t* nd, std::size_t len)
        : hay(h), size(sz), needle(nd), n(len), first(nd[0]), last(nd[len - 1]), secondAt(len >= 3 ? 1 : 0),
          second(nd[secondAt]) {}
    bool whole(std::size_t at) const { return n <= 2 || equalFolded(hay + at + 1, needle + 1, n - 2); }
};

enum class ScanResult {
    Found,
    Ended,  // the end marker was reached without a match
    Open,   // too little text left for the block search: go on from i byte by byte
};

// The block searches look at many starting places at a time: candidates are
// where both the first and the last byte of the needle fit, and only those
// are compared whole. The blocks of the last byte run ahead over the text, so
// they also find the end marker: no match may reach it, and nothing after it
// counts. (Bytes before the needle's last place were checked for the marker
// before.)
#if defined(__SSE2__)
ScanResult scanBlocks16(const FoldedScan& f, std::size_t& i) {
    constexpr std::size_t kLanes = 16;
    const __m128i firstOr = _mm_set1_epi8(static_cast<char>(f.first.orMask));
    const __m128i firstTarget = _mm_set1_epi8(static_cast<char>(f.first.target));
    const __m128i lastOr = _mm_set1_epi8(static_cast<char>(f.last.orMask));
    const __m128i lastTarget = _mm_set1_epi8(static_cast<char>(f.last.target));
    const __m128i secondOr = _mm_set1_epi8(static_cast<char>(f.second.orMask));
    const __m128i secondTarget = _mm_set1_epi8(static_cast<char>(f.second.target));
    const __m128i endMarker = _mm_set1_epi8(kTextEnd);
    for (; i + f.n - 1 + kLanes <= f.size; i += kLanes) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.hay + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.hay + i + f.n - 1));
        const __m128i firstHits = _mm_cmpeq_epi8(_mm_or_si128(a, firstOr), firstTarget);
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.hay + i + f.secondAt));
        const __m128i lastHits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(b, lastOr), lastTarget), _mm_cmpeq_epi8(_mm_or_si128(c, secondOr), secondTarget));
        const auto hits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(firstHits, lastHits)));
        const auto ends = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, endMarker)));
        if ((hits | ends) == 0) continue;
        // Only the places before the first end marker of this block.
        const std::uint32_t usable = ends == 0 ? hits : hits & ((ends & (~ends + 1)) - 1);
        for (std::uint32_t m = usable; m != 0; m &= m - 1)
            if (f.whole(i + static_cast<std::size_t>(__builtin_ctz(m)))) return ScanResult::Found;
        if (ends != 0) return ScanResult::Ended;
    }
    return ScanResult::Open;
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VARN_SCAN_AVX2 1
__attribute__((target("avx2"))) ScanResult scanBlocks32(const FoldedScan& f, std::size_t& i) {
    constexpr std::size_t kLanes = 32;
    const __m256i firstOr = _mm256_set1_epi8(static_cast<char>(f.first.orMask));
    const __m256i firstTarget = _mm256_set1_epi8(static_cast<char>(f.first.target));
    const __m256i lastOr = _mm256_set1_epi8(static_cast<char>(f.last.orMask));
    const __m256i lastTarget = _mm256_set1_epi8(static_cast<char>(f.last.target));
    const __m256i secondOr = _mm256_set1_epi8(static_cast<char>(f.second.orMask));
    const __m256i secondTarget = _mm256_set1_epi8(static_cast<char>(f.second.target));
    const __m256i endMarker = _mm256_set1_epi8(kTextEnd);
    for (; i + f.n - 1 + kLanes <= f.size; i += kLanes) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.hay + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.hay + i + f.n - 1));
        const __m256i firstHits = _mm256_cmpeq_epi8(_mm256_or_si256(a, firstOr), firstTarget);
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.hay + i + f.secondAt));
        const __m256i lastHits = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(b, lastOr), lastTarget), _mm256_cmpeq_epi8(_mm256_or_si256(c, secondOr), secondTarget));
        const auto hits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(firstHits, lastHits)));
        const auto ends = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, endMarker)));
        if ((hits | ends) == 0) continue;
        const std::uint32_t usable = ends == 0 ? hits : hits & ((ends & (~ends + 1)) - 1);
        for (std::uint32_t m = usable; m != 0; m &= m - 1)
            if (f.whole(i + static_cast<std::size_t>(__builtin_ctz(m)))) return ScanResult::Found;
        if (ends != 0) return ScanResult::Ended;
    }
    return ScanResult::Open;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// The block searches of findFolded: every byte counts. They return the
// first place found, or, with kOpenFlag set, the place to go on from byte by
// byte when too little text is left for a block.
constexpr std::size_t kOpenFlag = std::size_t{1} << (sizeof(std::size_t) * 8 - 2);

#if defined(__SSE2__)
std::size_t findBlocks16(const FoldedScan& f, std::size_t i) {
    constexpr std::size_t kLanes = 16;
    const __m128i firstOr = _mm_set1_epi8(static_cast<char>(f.first.orMask));
    const __m128i firstTarget = _mm_set1_epi8(static_cast<char>(f.first.target));
    const __m128i lastOr = _mm_set1_epi8(static_cast<char>(f.last.orMask));
    const __m128i lastTarget = _mm_set1_epi8(static_cast<char>(f.last.target));
    const __m128i secondOr = _mm_set1_epi8(static_cast<char>(f.second.orMask));
    const __m128i secondTarget = _mm_set1_epi8(static_cast<char>(f.second.target));
    for (; i + f.n - 1 + kLanes <= f.size; i += kLanes) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.hay + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.hay + i + f.n - 1));
        const __m128i firstHits = _mm_cmpeq_epi8(_mm_or_si128(a, firstOr), firstTarget);
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.hay + i + f.secondAt));
        const __m128i lastHits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(b, lastOr), lastTarget), _mm_cmpeq_epi8(_mm_or_si128(c, secondOr), secondTarget));
        for (auto m = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(firstHits, lastHits))); m != 0;
             m &= m - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(m));
            if (f.whole(at)) return at;
        }
    }
    return i | kOpenFlag;
}
#endif

#if defined(VARN_SCAN_AVX2)
__attribute__((target("avx2"))) std::size_t findBlocks32(const FoldedScan& f, std::size_t i) {
    constexpr std::size_t kLanes = 32;
    const __m256i firstOr = _mm256_set1_epi8(static_cast<char>(f.first.orMask));
    const __m256i firstTarget = _mm256_set1_epi8(static_cast<char>(f.first.target));
    const __m256i lastOr = _mm256_set1_epi8(static_cast<char>(f.last.orMask));
    const __m256i lastTarget = _mm256_set1_epi8(static_cast<char>(f.last.target));
    const __m256i secondOr = _mm256_set1_epi8(static_cast<char>(f.second.orMask));
    const __m256i secondTarget = _mm256_set1_epi8(static_cast<char>(f.second.target));
    for (; i + f.n - 1 + kLanes <= f.size; i += kLanes) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.hay + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.hay + i + f.n - 1));
        const __m256i firstHits = _mm256_cmpeq_epi8(_mm256_or_si256(a, firstOr), firstTarget);
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.hay + i + f.secondAt));
        const __m256i lastHits = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(b, lastOr), lastTarget), _mm256_cmpeq_epi8(_mm256_or_si256(c, secondOr), secondTarget));
        for (auto m = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(firstHits, lastHits)));
             m != 0; m &= m - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(m));
            if (f.whole(at)) return at;
        }
    }
    return i | kOpenFlag;
}
#endif

#if defined(VARN_SCAN_AVX2)
// With AVX-512 (byte compares into mask registers), 64 places a step.
#define VARN_SCAN_AVX512 1
__attribute__((target("avx512f,avx512bw"))) std::size_t findBlocks64(const FoldedScan& f, std::size_t i) {
    constexpr std::size_t kLanes = 64;
    const __m512i firstOr = _mm512_set1_epi8(static_cast<char>(f.first.orMask));
    const __m512i firstTarget = _mm512_set1_epi8(static_cast<char>(f.first.target));
    const __m512i lastOr = _mm512_set1_epi8(static_cast<char>(f.last.orMask));
    const __m512i lastTarget = _mm512_set1_epi8(static_cast<char>(f.last.target));
    const __m512i secondOr = _mm512_set1_epi8(static_cast<char>(f.second.orMask));
    const __m512i secondTarget = _mm512_set1_epi8(static_cast<char>(f.second.target));
    for (; i + f.n - 1 + kLanes <= f.size; i += kLanes) {
        const __m512i a = _mm512_loadu_si512(f.hay + i);
        const __m512i b = _mm512_loadu_si512(f.hay + i + f.n - 1);
        const __m512i c = _mm512_loadu_si512(f.hay + i + f.secondAt);
        const __mmask64 hits = _mm512_cmpeq_epi8_mask(_mm512_or_si512(a, firstOr), firstTarget) &
                               _mm512_cmpeq_epi8_mask(_mm512_or_si512(b, lastOr), lastTarget) &
                               _mm512_cmpeq_epi8_mask(_mm512_or_si512(c, secondOr), secondTarget);
        for (auto m = static_cast<std::uint64_t>(hits); m != 0; m &= m - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(m));
            if (f.whole(at)) return at;
        }
    }
    return i | kOpenFlag;
}

bool haveAvx512() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return have;
}
#endif

}  // namespace

bool containsFolded(std::string_view text, std::string_view foldedNeedle) {
    const std::size_t n = foldedNeedle.size();
    if (n == 0) return true;
    if (text.size() < n) return false;
    const auto* hay = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* needle = reinterpret_cast<const std::uint8_t*>(foldedNeedle.data());
    // An end marker before the place of the needle's last byte leaves no room.
    if (n > 1 && std::memchr(hay, kTextEnd, n - 1) != nullptr) return false;
    const FoldedScan f(hay, text.size(), needle, n);
    std::size_t i = 0;

    ScanResult result = ScanResult::Open;
#if defined(VARN_SCAN_AVX2)
    if (haveAvx2()) result = scanBlocks32(f, i);
#endif
#if defined(__SSE2__)
    if (result == ScanResult::Open) result = scanBlocks16(f, i);
#endif
    if (result != ScanResult::Open) return result == ScanResult::Found;

    // The rest, up to the end marker.
    std::size_t end = text.size();
    if (i + n - 1 < end)
        if (const void* marker = std::memchr(hay + i + n - 1, kTextEnd, end - (i + n - 1)))
            end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(marker) - hay);
    for (; i + n <= end; ++i)
        if (f.first(hay[i]) && f.last(hay[i + n - 1]) && f.whole(i)) return true;
    return false;
}

std::size_t findFolded(std::string_view text, std::string_view foldedNeedle) {
    const std::size_t n = foldedNeedle.size();
    if (n == 0) return 0;
    if (text.size() < n) return std::string_view::npos;
    const auto* hay = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* needle = reinterpret_cast<const std::uint8_t*>(foldedNeedle.data());
    const FoldedScan f(hay, text.size(), needle, n);
    std::size_t i = 0;
#if defined(VARN_SCAN_AVX512)
    if (haveAvx512()) {
        i = findBlocks64(f, i);
        if ((i & kOpenFlag) == 0) return i;
        i &= ~kOpenFlag;
    }
#endif
#if defined(VARN_SCAN_AVX2)
    if (haveAvx2()) {
        i = findBlocks32(f, i);
        if ((i & kOpenFlag) == 0) return i;
        i &= ~kOpenFlag;
    }
#endif
#if defined(__SSE2__)
    i = findBlocks16(f, i);
    if ((i & kOpenFlag) == 0) return i;
    i &= ~kOpenFlag;
#endif
    for (; i + n <= f.size; ++i)
        if (f.first(hay[i]) && f.last(hay[i + n - 1]) && f.whole(i)) return i;
    return std::string_view::npos;
}

SearchExpression::SearchExpression(std::string_view expression) : text_(expression) {
    const std::string_view all = text_;
    std::size_t start = 0;
    auto endTerm = [&](std::size_t at, char op) {
        Term t;
        t.text = std::string(trimBlanks(all.substr(start, at - start)));
        t.folded = t.text;
        for (char& c : t.folded) c = asciiUpper(c);
        if (!t.text.empty()) hasTerm_ = true;
        steps_.push_back(Step{op, static_cast<std::uint32_t>(terms_.size())});
        terms_.push_back(std::move(t));
        start = at + 1;
    };
    for (std::size_t i = 0; i < all.size(); ++i)
        if (isDelimiter(all[i])) endTerm(i, all[i]);
    endTerm(all.size(), 0);

    // The terms to look for, once per text. A term whose absence alone makes
    // the expression false is looked for first: an item without it is
    // decided by one search. (Past kPlannedTerms terms, far beyond what a
    // prompt takes, each term is looked for in its order, so that the work
    // stays in proportion to the expression.)
    const bool plan = terms_.size() <= kPlannedTerms;
    for (std::uint32_t i = 0; i < terms_.size(); ++i) {
        if (terms_[i].text.empty()) continue;
        const auto same =
            plan ? std::find_if(groups_.begin(), groups_.end(),
                                [&](const TermGroup& g) { return terms_[g.terms.front()].text == terms_[i].text; })
                 : groups_.end();
        if (same != groups_.end())
            same->terms.push_back(i);
        else
            groups_.push_back(TermGroup{{i}, false});
    }
    startValues_.resize(terms_.size());
    for (std::size_t i = 0; i < terms_.size(); ++i) startValues_[i] = terms_[i].text.empty() ? kTrue : kUnknown;
    if (!plan) return;
    for (TermGroup& g : groups_) {
        std::vector<std::uint8_t> values = startValues_;
        for (std::uint32_t term : g.terms) values[term] = kFalse;
        g.required = evaluate(values) == kFalse;
    }
    std::stable_partition(groups_.begin(), groups_.end(), [](const TermGroup& g) { return g.required; });
}

namespace {

// The exact rule: a substring of the text up to its first NUL.
bool containsExact(std::string_view text, std::string_view term) {
    const std::size_t at = text.find(term);
    if (at == std::string_view::npos) return false;
    // The text ends at its first NUL: a match must lie before it, and so
    // must the first one.
    return std::memchr(text.data(), '\0', at + term.size()) == nullptr;
}

bool found(const SearchExpression::Term& t, std::string_view text, SearchRule rule) {
    if (t.text.empty()) return true;
    return rule == SearchRule::Exact ? containsExact(text, t.text) : containsFolded(text, t.folded);
}

// Flags for the expression, created on the first mark of an item; false
// when the expression has no term (the flags then stay empty).
bool prepareFlags(const SearchExpression& expression, SearchFlags& flags) {
    if (!expression.hasTerm()) {
        flags.clear();
        return false;
    }
    if (flags.size() != expression.termCount()) flags.assign(expression.termCount(), 0);
    return true;
}

}  // namespace

bool SearchExpression::termFound(std::size_t i, std::string_view text, SearchRule rule) const {
    return found(terms_[i], text, rule);
}

void markSearchTerms(const SearchExpression& expression, SearchFlags& flags, std::string_view text, SearchRule rule) {
    if (!prepareFlags(expression, flags)) return;
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (flags[i] == 0 && expression.termFound(i, text, rule)) flags[i] = 1;
}

void markSearchTerms(const SearchExpression& expression, SearchFlags& flags, std::span<const SearchPiece> pieces) {
    if (!prepareFlags(expression, flags)) return;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i] != 0) continue;
        for (const SearchPiece& piece : pieces) {
            if (expression.termFound(i, piece.text, piece.rule)) {
                flags[i] = 1;
                break;
            }
        }
    }
}

void markSearchTerms(std::string_view expression, SearchFlags& flags, std::string_view text, SearchRule rule) {
    markSearchTerms(SearchExpression(expression), flags, text, rule);
}

namespace {

std::uint8_t truthAnd(std::uint8_t a, std::uint8_t b) {
    if (a == kFalse || b == kFalse) return kFalse;
    return (a == kTrue && b == kTrue) ? kTrue : kUnknown;
}

std::uint8_t truthOr(std::uint8_t a, std::uint8_t b) {
    if (a == kTrue || b == kTrue) return kTrue;
    return (a == kFalse && b == kFalse) ? kFalse : kUnknown;
}

}  // namespace

std::uint8_t SearchExpression::evaluate(std::span<const std::uint8_t> values) const {
    if (steps_.size() == 1) return values[0];  // a single term

    struct Level {
        std::uint8_t truth = kFalse;
        char pending = 0;  // 0 (none), '&' or '|'
    };
    std::array<Level, kLevels> levels{};
    std::size_t level = 0;
    // The delimiter before was a ')' that closed a group: its value waits one
    // level deeper to be folded into the current level.
    bool groupClosed = false;

    auto apply = [](Level& at, std::uint8_t value) {
        switch (at.pending) {
            case '&': at.truth = truthAnd(at.truth, value); break;
            case '|': at.truth = truthOr(at.truth, value); break;
            default: at.truth = value; break;
        }
    };
    // The term that ended at a delimiter, or the group closed just before it.
    auto takeOperand = [&](std::uint32_t term) {
        if (groupClosed)
            apply(levels[level], levels[level + 1].truth);
        else
            apply(levels[level], values[term]);
        groupClosed = false;
    };

    for (const Step& step : steps_) {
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
        const std::uint8_t value = levels[level].truth;
        --level;
        apply(levels[level], value);
    }
    return levels[0].truth;
}

bool evaluateSearch(const SearchExpression& expression, SearchFlags& flags) {
    // The flags are used up by the evaluation (their room is kept for the
    // next item).
    struct UseUp {
        SearchFlags& flags;
        ~UseUp() { flags.clear(); }
    } useUp{flags};
    if (!expression.hasTerm() || flags.size() != expression.termCount()) return false;
    return expression.evaluate(flags) == kTrue;
}

bool searchItem(const SearchExpression& expression, SearchFlags& scratch, std::span<const SearchPiece> pieces) {
    if (!expression.hasTerm()) return false;
    const SearchFlags& start = expression.startValues();
    scratch.resize(start.size());
    std::copy(start.begin(), start.end(), scratch.begin());
    std::uint8_t result = expression.evaluate(scratch);
    for (const SearchExpression::TermGroup& group : expression.groups()) {
        if (result != kUnknown) break;
        bool inItem = false;
        for (const SearchPiece& piece : pieces) {
            if (expression.termFound(group.terms.front(), piece.text, piece.rule)) {
                inItem = true;
                break;
            }
        }
        for (std::uint32_t term : group.terms) scratch[term] = inItem ? kTrue : kFalse;
        result = expression.evaluate(scratch);
    }
    return result == kTrue;
}

bool evaluateSearch(std::string_view expression, SearchFlags& flags) {
    return evaluateSearch(SearchExpression(expression), flags);
}

}  // namespace varn
