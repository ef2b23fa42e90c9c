// Search expressions on arbitrary bytes: the input up to its first NUL is
// the expression, the rest the text searched. Parsing, marking under both
// rules and evaluating never read out of bounds or loop; the flags are one
// per term and used up by the evaluation; searching the item at once decides
// the same; the block search of the message-text rule agrees with a plain
// byte-by-byte reading of the rule.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/search_expression.h"

using namespace varn;

namespace {

bool plainContainsFolded(std::string_view text, std::string_view needle) {
    text = text.substr(0, std::min(text.find('\x02'), text.size()));
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (needle.empty()) return true;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && fold(text[i + k]) == fold(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = std::min(input.find('\0'), input.size());
    const std::string_view expressionText = input.substr(0, split);
    const std::string_view text = split < input.size() ? input.substr(split + 1) : std::string_view();

    const SearchExpression expression(expressionText);
    SearchFlags flags;
    markSearchTerms(expression, flags, text, SearchRule::Exact);
    markSearchTerms(expression, flags, text, SearchRule::MessageText);
    if (expression.hasTerm() ? flags.size() != expression.termCount() : !flags.empty()) std::abort();
    const bool result = evaluateSearch(expression, flags);
    if (!flags.empty()) std::abort();
    if (!expression.hasTerm() && result) std::abort();

    // Searching the item at once decides the same.
    const SearchPiece pieces[] = {{text, SearchRule::Exact}, {text, SearchRule::MessageText}};
    SearchFlags scratch;
    if (searchItem(expression, scratch, pieces) != result) std::abort();

    for (std::size_t i = 0; i < expression.termCount(); ++i) {
        std::string folded(expression.term(i));
        for (char& c : folded)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (containsFolded(text, folded) != plainContainsFolded(text, folded)) std::abort();
    }
    return 0;
}
