// Text-search expressions: terms joined by & (and), | (or) and parentheses,
// as callers type them for message, file-description and callers-log
// searches. The expression is upper-cased when typed.
//
// A term is the text between two delimiters (& | ( )) or the ends of the
// expression, blanks around it removed; an empty term is found in every text.
// Each item searched (a message, a file record, one call of a log) is marked
// piece by piece with markSearchTerms, which keeps one found flag per term,
// and then judged once with evaluateSearch.
//
// Evaluation runs left to right without precedence between & and | (A|B&C
// is (A or B) and C), over four levels of parentheses; a fourth nested '('
// is ignored, and so is a ')' with no group open. Groups still open at the
// end are closed there. An expression with no term at all (only operators,
// parentheses and blanks) selects nothing, like an empty one.
//
// The parser is pure and bounded: any text, of any length, is taken in one
// pass without recursion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

enum class SearchRule {
    // A case-sensitive substring test on a NUL-terminated text (it ends at
    // its first NUL).
    Exact,
    // Over a message-text buffer: A-Z match either case (no other byte is
    // folded), and no match may reach the 0x02 end-of-text marker.
    MessageText,
};

// One found flag per term of an expression, in the order the terms stand.
// Empty until the first markSearchTerms of an item creates them, and empty
// again after evaluateSearch.
using SearchFlags = std::vector<std::uint8_t>;

// An expression taken apart once, for searching many items.
class SearchExpression {
public:
    explicit SearchExpression(std::string_view expression);

    const std::string& text() const { return text_; }
    // The terms in order, each without its surrounding blanks.
    std::size_t termCount() const { return terms_.size(); }
    std::string_view term(std::size_t i) const { return terms_[i].text; }
    // False when every term is empty (the expression is blank, or only
    // operators and parentheses).
    bool hasTerm() const { return hasTerm_; }

    // Whether term i occurs in text under the rule.
    bool termFound(std::size_t i, std::string_view text, SearchRule rule) const;

    struct Term {
        std::string text;    // as typed
        std::string folded;  // A-Z folded to upper case, for the message-text rule
    };
    // The delimiters in order, each with the term that ends at it; the last
    // entry (op 0) is the end of the expression with the last term.
    struct Step {
        char op;  // '&', '|', '(', ')' or 0
        std::uint32_t term;
    };
    std::span<const Step> steps() const { return steps_; }

    // The non-empty terms grouped by their text, in the order an item is best
    // searched: first the terms without which the expression cannot be true.
    struct TermGroup {
        std::vector<std::uint32_t> terms;
        bool required;
    };
    std::span<const TermGroup> groups() const { return groups_; }

    // The expression's value for term values 0 (absent), 1 (found) or 2 (not
    // looked for yet): 0, 1, or 2 while the terms not looked for decide it.
    std::uint8_t evaluate(std::span<const std::uint8_t> values) const;
    // The values before an item is searched: empty terms found, the others
    // not looked for yet.
    const std::vector<std::uint8_t>& startValues() const { return startValues_; }

private:
    std::string text_;
    std::vector<Term> terms_;
    std::vector<Step> steps_;
    std::vector<TermGroup> groups_;
    std::vector<std::uint8_t> startValues_;
    bool hasTerm_ = false;
};

// Marks the terms that occur in one piece of text of the item. On the first
// call for an item pass empty flags: they are created, one per term (all
// false), before the piece is marked. Flags stay empty when the expression
// has no term. A term found once stays found for the item.
void markSearchTerms(const SearchExpression& expression, SearchFlags& flags, std::string_view text, SearchRule rule);
// The same for an expression not taken apart yet.
void markSearchTerms(std::string_view expression, SearchFlags& flags, std::string_view text, SearchRule rule);

// Several pieces of an item at once (a message's header fields and text):
// the same flags as one markSearchTerms per piece, with each term looked for
// only until it is found.
struct SearchPiece {
    std::string_view text;
    SearchRule rule;
};
void markSearchTerms(const SearchExpression& expression, SearchFlags& flags, std::span<const SearchPiece> pieces);

// Whether the item satisfies the expression, by the terms marked in flags;
// the flags are emptied for the next item. False for an expression with no
// term, and for flags never created.
[[nodiscard]] bool evaluateSearch(const SearchExpression& expression, SearchFlags& flags);
[[nodiscard]] bool evaluateSearch(std::string_view expression, SearchFlags& flags);

// Whether one item satisfies the expression, its pieces all at hand: the
// same result as marking every piece and evaluating, with each term looked
// for only until the result is certain (an item without a term that the
// expression needs takes one search). scratch is working room.
[[nodiscard]]
bool searchItem(const SearchExpression& expression, SearchFlags& scratch, std::span<const SearchPiece> pieces);

// The case-insensitive search of the message-text rule: whether the folded
// (upper-case) needle occurs in text before its first 0x02. Empty needles
// are found everywhere.
[[nodiscard]] bool containsFolded(std::string_view text, std::string_view foldedNeedle);

// Where the folded (upper-case) needle first occurs in text, A-Z in either
// case, every byte counting (no end marker): a superset of both rules' finds
// in any part of the text, for skipping texts that cannot match. npos when it
// does not occur; 0 for an empty needle.
std::size_t findFolded(std::string_view text, std::string_view foldedNeedle);

}  // namespace varn
