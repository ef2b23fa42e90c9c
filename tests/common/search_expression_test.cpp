// Text-search expressions: terms, the left-to-right evaluation with its four
// levels of parentheses, the two matching rules, and malformed expressions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/search_expression.h"

using namespace varn;

namespace {

// Marks every piece (exact rule) and evaluates.
bool matches(const std::string& expression, const std::vector<std::string>& pieces) {
    SearchFlags flags;
    for (const std::string& piece : pieces) markSearchTerms(expression, flags, piece, SearchRule::Exact);
    return evaluateSearch(expression, flags);
}

// The message-text rule as it reads: A-Z in either case, no other byte
// folded, nothing at or after the first 0x02.
// Where the folded needle first stands in t, every byte counting.
std::size_t naiveFindFolded(const std::string& t, const std::string& needle) {
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    for (std::size_t i = 0; i + needle.size() <= t.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && fold(t[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string::npos;
}

bool naiveContainsFolded(const std::string& text, const std::string& needle) {
    return naiveFindFolded(text.substr(0, text.find('\x02')), needle) != std::string::npos;
}

}  // namespace

TEST(SearchExpression, EvaluatesLeftToRightWithGroups) {
    struct Case {
        const char* expression;
        std::vector<std::string> pieces;
        bool expected;
    };
    const Case cases[] = {
        {"JONES", {"MR JONES CALLED"}, true},
        {"JONES", {"MR SMITH CALLED"}, false},
        {"  JONES  ", {"JONES"}, true},  // blanks around a term are not part of it
        {"MR JONES", {"MR  JONES"}, false},
        {"JONES&DOWNLOAD", {"JONES", "DOWNLOAD: X.ZIP"}, true},  // terms found in different pieces
        {"JONES&DOWNLOAD", {"JONES"}, false},
        {"JONES|SMITH", {"SMITH"}, true},
        // No precedence: A|B&C is (A or B) and C.
        {"A|B&C", {"A"}, false},
        {"A|B&C", {"B C"}, true},
        {"A&B|C", {"C"}, true},
        {"(A|B)&C", {"B", "C"}, true},
        {"(A|B)&C", {"A B"}, false},
        {"A&(B|C)", {"B C"}, false},
        {"A&(B|C)", {"A C"}, true},
        {"(A&B)|(C&D)", {"C D"}, true},
        {"(A&B)|(C&D)", {"A D"}, false},
        {"((A|B)&C)|D", {"D"}, true},
        {"((A|B)&C)|D", {"B"}, false},
        // Two groups closed in a row: the term after them still counts.
        {"((A))&B", {"A"}, false},
        {"((A))&B", {"A B"}, true},
        {"((A|B))&(C)", {"B C"}, true},
        // Four levels; a fifth '(' is ignored, and its ')' closes early.
        {"(((A)))", {"A"}, true},
        {"((((A))))", {"A"}, true},
        {"((((A))))", {"B"}, false},
        // Groups left open are closed at the end; a ')' with none open is ignored.
        {"(JONES|SMITH", {"SMITH"}, true},
        {"A&(B|C", {"A C"}, true},
        {"A&(B|C", {"B C"}, false},
        {"A))", {"A"}, true},
        // An empty term is found in every text.
        {"A&", {"A"}, true},
        {"&A", {"B"}, false},
        {"A||B", {"X"}, true},
        // No term at all selects nothing.
        {"", {"ANYTHING"}, false},
        {"   ", {"ANYTHING"}, false},
        {"&|()", {"ANYTHING"}, false},
        {"()", {"ANYTHING"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(matches(c.expression, c.pieces), c.expected);
    }
}

TEST(SearchExpression, FlagsAreCreatedPerTermAndUsedUpByTheEvaluation) {
    const SearchExpression e("(A|B)&C");
    EXPECT_EQ(e.termCount(), 5u);  // "", A, B, "", C: one per place between delimiters
    EXPECT_EQ(e.term(1), "A");
    EXPECT_EQ(e.term(4), "C");

    SearchFlags flags;
    markSearchTerms(e, flags, "B", SearchRule::Exact);
    ASSERT_EQ(flags.size(), 5u);
    EXPECT_EQ(flags, (SearchFlags{1, 0, 1, 1, 0}));
    markSearchTerms(e, flags, "C", SearchRule::Exact);
    EXPECT_TRUE(evaluateSearch(e, flags));
    EXPECT_TRUE(flags.empty()) << "evaluated flags are gone";
    EXPECT_FALSE(evaluateSearch(e, flags)) << "flags never created match nothing";

    SearchFlags none;
    markSearchTerms(SearchExpression("&|"), none, "ANY", SearchRule::Exact);
    EXPECT_TRUE(none.empty()) << "no term, no flags";
}

TEST(SearchExpression, ExactRuleIsCaseSensitiveAndEndsAtNul) {
    SearchFlags flags;
    markSearchTerms("JONES", flags, "jones", SearchRule::Exact);
    EXPECT_FALSE(evaluateSearch("JONES", flags));
    markSearchTerms("JONES", flags, std::string("AB\0JONES", 8), SearchRule::Exact);
    EXPECT_FALSE(evaluateSearch("JONES", flags)) << "nothing after the NUL";
}

TEST(SearchExpression, MessageTextRuleFoldsOnlyLettersAndStopsAtTheEndMarker) {
    struct Case {
        std::string text;
        const char* term;
        bool expected;
    };
    const Case cases[] = {
        {"buy a Modem\x01", "MODEM", true},
        {"MODEM\x01", "modem", true},  // the term is folded too
        {"line one\x01mod\x01" "em\x02", "MODEM", false},  // not across a line end
        {"abc\x02MODEM\x01\x02", "MODEM", false},  // nothing after the end marker
        {"xxMODEM\x02", "MODEM", true},            // right before it
        {"`", "@", false},                          // 0x60 is not a case of 0x40
        {"[", "{", false},
        {"\x8e", "\x84", false},  // no folding beyond A-Z
        {std::string("AB\0MODEM", 8), "MODEM", true},  // a NUL does not end a text buffer
        {"", "A", false},
        {"\x02", "A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SearchFlags flags;
        markSearchTerms(c.term, flags, c.text, SearchRule::MessageText);
        EXPECT_EQ(evaluateSearch(c.term, flags), c.expected);
    }
}

TEST(SearchExpression, FoldedSearchAgreesWithTheRuleOnRandomTexts) {
    // Small alphabets make near-misses common; lengths cross the 32- and
    // 16-byte steps of the block searches, needles sit at every place and at
    // the end.
    std::mt19937 random(7);
    const std::string alphabet = "aAbB\x01\x02`@ Zz";
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 120, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        std::string needle(1 + random() % 4, ' ');
        for (char& c : needle) {
            c = alphabet[random() % alphabet.size()];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        ASSERT_EQ(containsFolded(text, needle), naiveContainsFolded(text, needle))
            << "text '" << text << "' needle '" << needle << "'";
        // The place of the first occurrence, end markers and all.
        ASSERT_EQ(findFolded(text, needle), naiveFindFolded(text, needle))
            << "text '" << text << "' needle '" << needle << "'";
    }
}

TEST(SearchExpression, FoldedFindAgreesWithTheRuleOnLongerTextsAndNeedles) {
    // Texts past the 64-byte step of the widest block search, needles long
    // enough that their second byte is tested apart from the first and last.
    std::mt19937 random(11);
    const std::string alphabet = "aAbB\x02 Zz";
    for (int round = 0; round < 5000; ++round) {
        std::string text(random() % 300, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        std::string needle(1 + random() % 8, ' ');
        for (char& c : needle) {
            c = alphabet[random() % alphabet.size()];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        if (round % 3 == 0 && text.size() >= needle.size()) {  // a sure place somewhere
            const std::size_t at = random() % (text.size() - needle.size() + 1);
            for (std::size_t k = 0; k < needle.size(); ++k)
                text[at + k] = random() % 2 && needle[k] >= 'A' && needle[k] <= 'Z' ? static_cast<char>(needle[k] + 32) : needle[k];
        }
        ASSERT_EQ(findFolded(text, needle), naiveFindFolded(text, needle))
            << "text '" << text << "' needle '" << needle << "'";
    }
}

TEST(SearchExpression, LongAndMalformedExpressionsAreTakenWithoutHarm) {
    // 150 operators and nothing but empty terms, deep and unbalanced
    // parentheses, everything at once: each is parsed and evaluated in one pass.
    std::string ands;
    for (int i = 0; i < 150; ++i) ands += "A&";
    ands += "A";
    EXPECT_TRUE(matches(ands, {"A"}));
    EXPECT_FALSE(matches(ands, {"B"}));

    const std::vector<std::string> strange = {
        std::string(150, '&'), std::string(150, '('), std::string(150, ')'), std::string(75, '(') + std::string(75, ')'),
        ")(", "((((((((((A", "A))))))))))&B", "|", "(|)", std::string(1000, '|') + "A",
    };
    std::string manyTerms;  // far more than any prompt takes: still one pass
    for (int i = 0; i < 20000; ++i) manyTerms += "T" + std::to_string(i) + (i % 2 ? "|" : "&");
    EXPECT_TRUE(matches(manyTerms + "X", {"T19998 T19999 X"}));
    for (const std::string& e : strange) {
        SCOPED_TRACE(e.substr(0, 20));
        SearchFlags flags;
        markSearchTerms(e, flags, "A B", SearchRule::Exact);
        markSearchTerms(e, flags, "A B\x02", SearchRule::MessageText);
        (void)evaluateSearch(e, flags);
        EXPECT_TRUE(flags.empty());
    }
}

TEST(SearchExpression, SearchingAnItemAtOnceAgreesWithMarkingAndEvaluating) {
    // Random expressions over a few terms, random pieces under both rules:
    // deciding early never changes the result.
    std::mt19937 random(11);
    const std::string parts[] = {"A", "B", "CD", "", " ", "&", "|", "(", ")", "(", ")"};
    const std::string letters = "ABCDabcd \x02";
    for (int round = 0; round < 20000; ++round) {
        std::string expression;
        for (int k = static_cast<int>(random() % 9); k >= 0; --k) expression += parts[random() % std::size(parts)];
        std::vector<std::string> texts(1 + random() % 3);
        for (std::string& text : texts) {
            text.resize(random() % 8);
            for (char& c : text) c = letters[random() % letters.size()];
        }
        const SearchExpression e(expression);
        std::vector<SearchPiece> pieces;
        SearchFlags flags;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const SearchRule rule = i == 0 ? SearchRule::Exact : SearchRule::MessageText;
            pieces.push_back({texts[i], rule});
            markSearchTerms(e, flags, texts[i], rule);
        }
        SearchFlags scratch;
        ASSERT_EQ(searchItem(e, scratch, pieces), evaluateSearch(e, flags)) << "expression '" << expression << "'";
    }
    // A term the expression needs is looked for first.
    const SearchExpression e("(MODEM|PRINTER)&CABLE");
    ASSERT_EQ(e.groups().size(), 3u);
    EXPECT_EQ(e.term(e.groups()[0].terms.front()), "CABLE");
}
