#include "core/callers_log_view.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "common/leading_number.h"
#include "common/names.h"
#include "core/session.h"
#include "call/callers_log.h"
#include "common/call_services.h"
#include "common/search_expression.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"
#include "line/input.h"
#include "line/output.h"

namespace varn {

namespace {

constexpr std::int64_t kLineSize = static_cast<std::int64_t>(kCallersLogLineSize);
// The search reads 500 lines (39,500 bytes) at a time and looks at the abort
// keys every 350 lines.
constexpr std::int64_t kBlockLines = 500;
constexpr int kAbortCheckLines = 350;
constexpr std::size_t kSeparatorByte = 6;

// The node whose log the command reads: the second word of the command, or
// the answer to the prompt. 0 ends the command (an empty answer quietly, a
// number outside 1..nodeCount with one newline).
int chooseNode(Session& s, std::string_view prompt) {
    const InputState& in = s.input;
    std::string word;
    if (in.answerWordCount > 1) {
        word = in.answerWords[1];
    } else {
        setColourGreen(s);
        promptInput(s, {.text = prompt, .maxLength = 2, .fieldWidth = 2});
        if (in.answerWordCount == 0) return 0;
        word = in.answerWords[0];
    }
    const int node = leadingInteger(word, -100000, 100000);  // held far past any node count
    if (node < 1 || node > s.cfg.nodeCount) {
        newLines(s, 1);
        return 0;
    }
    return node;
}

std::unique_ptr<SharedFile> openNodeLog(Session& s, int node) {
    const PathResult path = resolveDosPath(s.cfg.callersLogBase + std::to_string(node));
    std::unique_ptr<SharedFile> file;
    if (path.ok()) file = SharedFile::open(path.path, Access::Read, Sharing::DenyNone, true);
    if (!file) fatalError(s, "Could Not Open Alternate Node's Callers File");
    return file;
}

// Whole lines only: a record being written is seen once it is complete.
std::int64_t lineCount(const SharedFile& file) {
    const std::int64_t size = file.size();
    return size > 0 ? size / kLineSize : 0;
}

// Lines first..first+count-1 of the log into buffer; the number read.
std::int64_t readLines(SharedFile& file, std::vector<std::uint8_t>& buffer, std::int64_t first, std::int64_t count) {
    const auto bytes = static_cast<std::size_t>(count * kLineSize);
    const long n = file.read(first * kLineSize, std::span<std::uint8_t>(buffer.data(), bytes));
    return n > 0 ? n / kLineSize : 0;
}

std::string_view recordAt(const std::vector<std::uint8_t>& buffer, std::int64_t i) {
    return std::string_view(reinterpret_cast<const char*>(buffer.data()) + i * kLineSize, kCallersLogLineSize);
}

bool isSeparator(std::string_view record) { return record.size() > kSeparatorByte && record[kSeparatorByte] == '*'; }

// One line in its colour, then the abort keys and the page check; false when
// the caller stopped the listing.
bool showLogLine(Session& s, std::string_view record) {
    const std::string text = callersLogLineText(record);
    colourLogLine(s, text);
    printPlain(s, 1, text);
    if (checkAbortKeys(s)) return false;
    ++s.display.linesSinceMore;
    return !morePrompt(s);
}

// Shows lines last-1 down to first, newest first; false when stopped.
bool showLinesBackward(Session& s, SharedFile& file, std::vector<std::uint8_t>& buffer, std::int64_t first,
                       std::int64_t last) {
    for (std::int64_t end = last; end > first;) {
        const std::int64_t start = std::max(first, end - kBlockLines);
        const std::int64_t got = readLines(file, buffer, start, end - start);
        for (std::int64_t i = got; i-- > 0;)
            if (!showLogLine(s, recordAt(buffer, i))) return false;
        if (got < end - start) return true;  // the file was cut meanwhile
        end = start;
    }
    return true;
}

std::vector<std::uint8_t> blockBuffer(Session& s) {
    try {
        return std::vector<std::uint8_t>(static_cast<std::size_t>(kBlockLines * kLineSize));
    } catch (const std::bad_alloc&) {
        fatalError(s, "Cannot Allocate Search Buffer");
    }
}

// The call that begins at line `start` (the separator before it, or the first
// line of the file for the oldest call): up to the next separator or the end;
// shown newest first down to `start` itself.
bool showCall(Session& s, SharedFile& file, std::int64_t start, std::int64_t total) {
    std::vector<std::uint8_t> buffer = blockBuffer(s);
    std::int64_t end = start + 1;
    bool found = false;
    while (!found && end < total) {
        const std::int64_t got = readLines(file, buffer, end, std::min(kBlockLines, total - end));
        if (got == 0) break;
        for (std::int64_t i = 0; i < got; ++i) {
            if (isSeparator(recordAt(buffer, i))) {
                found = true;
                break;
            }
            ++end;
        }
    }
    return showLinesBackward(s, file, buffer, start, end);
}

}  // namespace

std::string callersLogLineText(std::string_view record) {
    std::string_view text = record.substr(0, std::min(record.size(), kCallersLogTextEnd));
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    const std::size_t last = text.find_last_not_of(' ');
    return std::string(last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1));
}

void viewCallersLog(Session& s) {
    const int node = chooseNode(s, "View Which Node's Callers Log, (Enter)=abort");
    if (node == 0) return;
    std::unique_ptr<SharedFile> file = openNodeLog(s, node);
    logCaller(s, LogFlag::Detail, "Viewed Callers Log of Node " + std::to_string(node));
    std::vector<std::uint8_t> buffer = blockBuffer(s);
    s.display.linesSinceMore = 0;
    showLinesBackward(s, *file, buffer, 0, lineCount(*file));
}

void searchCallersLog(Session& s) {
    const int node = chooseNode(s, "Search Through Which Node's Callers Log, (Enter)=abort");
    if (node == 0) return;
    setColourYellow(s);
    promptInput(s, {.text = "Text to Search for in an Entry, (&, (), | Allowed), (Enter)=abort", .maxLength = 150});
    if (s.input.answerWordCount == 0) return;
    const std::string expressionText = toUpper(s.input.inputAnswer);

    std::unique_ptr<SharedFile> file = openNodeLog(s, node);
    // The log as it was before this search's own line, which names every
    // term and would make the searcher's call match on its node's log.
    const std::int64_t total = lineCount(*file);
    logCaller(s, LogFlag::Detail,
              "Searched Callers Log of Node " + std::to_string(node) + " for (" + expressionText + ")");

    std::vector<std::uint8_t> buffer = blockBuffer(s);
    const SearchExpression expression(expressionText);
    SearchFlags flags;
    s.display.linesSinceMore = 0;
    int sinceAbortCheck = 0;
    bool shown = false;
    // Lines marked since the last separator: the call they belong to is
    // judged when its separator is reached, the oldest call of the file
    // (which has none) when the start of the file is.
    bool pending = false;
    std::int64_t end = total;
    while (end > 0) {
        const std::int64_t first = std::max<std::int64_t>(0, end - kBlockLines);
        const std::int64_t got = readLines(*file, buffer, first, end - first);
        if (got < end - first) return;  // the file was cut meanwhile: not searched to its start
        for (std::int64_t i = got; i-- > 0;) {
            const std::string_view record = recordAt(buffer, i);
            markSearchTerms(expression, flags, toUpper(callersLogLineText(record)), SearchRule::Exact);
            pending = true;
            if (isSeparator(record)) {
                if (evaluateSearch(expression, flags)) {
                    shown = true;
                    if (!showCall(s, *file, first + i, total)) return;
                }
                flags.clear();
                pending = false;
            }
            if (++sinceAbortCheck >= kAbortCheckLines) {
                sinceAbortCheck = 0;
                if (checkAbortKeys(s)) return;
            }
        }
        end = first;
    }
    if (pending && evaluateSearch(expression, flags)) {
        shown = true;
        if (!showCall(s, *file, 0, total)) return;
    }
    if (!shown) {
        setColourRed(s);
        printLine(s, 2, "No Matches Found ...");
    }
}

}  // namespace varn
