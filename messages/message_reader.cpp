/*
 * Runs the read and scan commands, from the read prompt to the commands after a message. Typed
 * words wait in ReadingState, and actOnWord either sets a mode or starts runSelection, whose
 * passes take each number through an optional search, loading, the access test, display and the
 * end-of-message prompt. The current message number and the direction are shared by all these
 * steps, and jumpPending tells the loop not to step on. Searches are served from a window of
 * message and index bytes, which is dropped after a reply, kill, edit, move, forward or join
 * because it may no longer match the files. Optional features are reached through hooks, which are
 * tested before their words are acted on.
 */
#include "messages/message_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <span>

#include "common/codec.h"
#include "common/config.h"
#include "common/names.h"
#include "messages/message_context.h"
#include "common/call_services.h"
#include "messages/conference_join.h"
#include "messages/message_base.h"
#include "messages/message_header.h"
#include "messages/work_directories.h"
#include "common/search_expression.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "displays/display_file.h"
#include "line/input.h"
#include "line/output.h"
#include "line/serial.h"
#include "users/password_check.h"
#include "users/user_file.h"

namespace varn {

namespace {

namespace fs = std::filesystem;

// The index is searched in chunks that start at 238 records (19,992 bytes)
// and double while a search goes on without a match, up to 7,616 records
// (640 KB): a search that ends soon reads little, a long one makes few
// reads. Message text is searched in pieces of at most 133 records (19,950
// bytes).
constexpr int kIndexChunk = 238;
// Five doublings lead there: 238, 476, 952, 1,904, 3,808, 7,616.
constexpr int kIndexChunkMax = 32 * kIndexChunk;
constexpr int kTextPieceBlocks = 133;
// The search window over the message file, and how long what it holds counts
// as current.
constexpr std::size_t kWindowBytes = 512 * 1024;
constexpr std::int64_t kWindowLifeMs = 1000;
// Held in 64 bits so that a record number times the record size is worked out in 64 bits too.
constexpr std::int64_t kRecord = static_cast<std::int64_t>(kMessageRecordSize);

constexpr std::string_view kCaptureFileName = "MESSAGES.TXT";

ReadingState& reading(MessageContext& s) { return s.reader.reading; }
int security(const MessageContext& s) { return s.user.record.securityLevel; }
const std::string& callerName(const MessageContext& s) { return s.call.callerName; }
std::int32_t lowNumber(const MessageContext& s) { return s.messageBase.fileHeader().lowMessageNumber; }
std::int32_t highNumber(const MessageContext& s) { return s.messageBase.fileHeader().highMessageNumber; }
// Returns a reference, so assigning to it moves the whole reader: the selection loop, the search
// and the prompts use this one number.
std::int32_t& currentNumber(MessageContext& s) { return s.messageBase.currentMessageNumber; }

bool contains(std::string_view word, char c) { return word.find(c) != std::string_view::npos; }

// The leading digits of a word, held at the largest message number instead
// of overflowing.
std::int32_t leadingNumber(std::string_view word) {
    // Counting in 64 bits leaves room for one more digit after the largest 32-bit value, before
    // min cuts it back. "120+" gives 120, "99999999999" gives 2,147,483,647, and a word with no
    // leading digit gives 0.
    std::int64_t n = 0;
    for (char c : word) {
        if (!isAsciiDigit(c)) break;
        n = std::min<std::int64_t>(n * 10 + (c - '0'), INT32_MAX);
    }
    return static_cast<std::int32_t>(n);
}

// Null when the joined conference has no entry in the table, so callers test it; those that need a
// starting number then count from 0.
std::int32_t* lastReadPointer(MessageContext& s) {
    const int conf = s.conference.currentConferenceNumber;
    if (conf < 0 || conf >= kConferenceCount) return nullptr;
    return &s.user.record.lastReadMessage[static_cast<std::size_t>(conf)];
}

void say(MessageContext& s, void (*colour)(Terminal&), int newlines, std::string_view text) {
    colour(s);
    printLine(s, newlines, text);
}

// --- what is built -----------------------------------------------------------------

// Capture mode needs the capture file: created, written and closed.
bool captureBuilt(const MessageContext& s) {
    // The code that captures calls these three hooks without testing them again, so capture mode
    // may be switched on only after this has held.
    const ReaderHooks& h = s.reader.hooks;
    return h.openCaptureFile && h.writeCaptureLine && h.closeCaptureFile;
}

// Whether the feature behind a read-prompt word is there. A word whose hook
// is empty is not offered, and is taken as an unknown word is.
bool readWordBuilt(const MessageContext& s, std::string_view word) {
    const ReaderHooks& h = s.reader.hooks;
    if (word == "RE") return static_cast<bool>(h.resetLastRead);
    if (word == "C") return captureBuilt(s);
    if (word == "D") return static_cast<bool>(h.downloadCaptureFile);
    return true;
}

// The same for the end-of-message words.
bool endOfMessageWordBuilt(const MessageContext& s, std::string_view word) {
    // Only words are covered here. The hooks for receipts and attachments belong to no word and
    // are tested where they are called.
    const ReaderHooks& h = s.reader.hooks;
    if (word == "R") return static_cast<bool>(h.enterReply);
    if (word == "K") return static_cast<bool>(h.killMessage);
    if (word == "E") return static_cast<bool>(h.editMessage);
    if (word == "M") return static_cast<bool>(h.moveMessage);
    if (word == "F") return static_cast<bool>(h.forwardMessage);
    if (word == "G") return static_cast<bool>(h.quickUserEditor);
    return true;
}

// --- words -----------------------------------------------------------------------

void setWords(ReadingState& r, const InputState& in, int first) {
    // Reading starts at word 1 to pass over the command word, and at 0 for the answer to a prompt.
    // The words are copied, so a later prompt that refills the input does not disturb those still
    // waiting.
    r.words.clear();
    for (int i = first; i < in.answerWordCount; ++i) r.words.push_back(toUpper(in.answerWords[static_cast<std::size_t>(i)]));
    r.nextWord = 0;
}

bool wordLeft(const ReadingState& r) { return r.nextWord < r.words.size(); }
// May be called only while wordLeft holds; there is no check here.
std::string takeWord(ReadingState& r) { return r.words[r.nextWord++]; }
void dropWords(ReadingState& r) {
    r.words.clear();
    r.nextWord = 0;
}

// A number word: the number, and the direction a '-' or '+' in it gives
// (held to the base as the read prompt does).
void applyNumberWord(MessageContext& s, std::string_view word) {
    ReadingState& r = reading(s);
    std::int32_t n = leadingNumber(word);
    // A plain number clears the direction, which makes the selection show that one message and
    // stop. In a base of 100 to 250, "120+" reads on from 120, "9999-" starts backward at 250 and
    // "5+" starts at 100. With both signs in the word, '+' is tested last and decides.
    r.direction = ReadDirection::None;
    if (contains(word, '-')) {
        r.direction = ReadDirection::Backward;
        n = std::min(n, highNumber(s));
    }
    if (contains(word, '+')) {
        r.direction = ReadDirection::Forward;
        n = std::max(n, lowNumber(s));
    }
    currentNumber(s) = n;
}

// --- the search window -------------------------------------------------------------

// Up to `length` bytes of the message file from `offset`, served from the
// window; fewer at the end of the file.
std::span<const std::uint8_t> fetchMessageBytes(MessageContext& s, std::int64_t offset, std::size_t length) {
    MessageFileWindow& w = s.reader.window;
    MessageBase* base = s.messageBase.base.get();
    if (!base || offset < 0 || length == 0) return {};
    // The window is read again when it belongs to another base, starts after the bytes asked for,
    // or ends before their end.
    if (w.base != base || offset < w.offset ||
        offset + static_cast<std::int64_t>(length) > w.offset + static_cast<std::int64_t>(w.valid)) {
        // The buffer grows to the usual size or to the request, whichever is larger, and is then
        // reused for later reads.
        if (w.bytes.size() < std::max(kWindowBytes, length)) {
            try {
                w.bytes.resize(std::max(kWindowBytes, length));
            } catch (const std::bad_alloc&) {
                fatalError(s, "Unable to Allocate Memory to Load Message");
            }
        }
        // Going backward the window ends past the message asked for, so its
        // text (at most 255 records after the header) is in it too.
        std::int64_t start = offset;
        // With the usual 524,288-byte window and a header at 1,000,000, the end is 1,038,400 and
        // the start 514,112, so the earlier messages a backward search wants next are already
        // held. Near the beginning of the file the start is held at 0.
        if (reading(s).direction == ReadDirection::Backward) {
            const std::int64_t end = offset + 256 * kRecord;
            start = std::max<std::int64_t>(0, std::min(offset, end - static_cast<std::int64_t>(w.bytes.size())));
        }
        // Fills the whole buffer and not just the length asked for, which is what saves reads for
        // the neighbouring messages.
        const long n = base->readMessageBytes(start, w.bytes);
        w.base = base;
        w.offset = start;
        // A failed read leaves a window with no valid bytes, so the test below returns an empty
        // span.
        w.valid = n > 0 ? static_cast<std::size_t>(n) : 0;
        w.filledAtMs = s.clock.monotonicMs();
        // Counts the refills, so that mayHoldRequiredTerm can tell that a place it remembers
        // belongs to earlier contents.
        ++w.fills;
    }
    if (offset < w.offset || offset >= w.offset + static_cast<std::int64_t>(w.valid)) return {};
    const auto at = static_cast<std::size_t>(offset - w.offset);
    // The span points into the window's buffer and not to a copy, so it holds only until the next
    // refill.
    return std::span<const std::uint8_t>(w.bytes.data() + at, std::min(length, w.valid - at));
}

std::string_view fieldText(std::span<const std::uint8_t> record, FieldSpec field) {
    const char* p = reinterpret_cast<const char*>(record.data() + field.offset);
    // A field that fills its whole width has no closing zero byte, so the width limits the scan as
    // well. The result is a view of the record.
    std::size_t n = 0;
    while (n < field.width && p[n] != '\0') ++n;
    return std::string_view(p, n);
}

// --- the index search -------------------------------------------------------------

// One index record as the search sees it: the fields in the chunk's bytes.
struct IndexView {
    // Fields are decoded when asked for, so a search on one of them does not touch the others. The
    // bytes must stay in place while the view is used.
    std::span<const std::uint8_t> bytes;
    std::int32_t headerRecord() const { return getI32(bytes, indexfield::headerRecord.offset); }
    std::string_view to() const { return fieldText(bytes, indexfield::to); }
    std::string_view from() const { return fieldText(bytes, indexfield::from); }
    std::string_view subject() const { return fieldText(bytes, indexfield::subject); }
};

// Lives for one findNextMatch call and carries what the match tests share, including the place
// found for the required term, so that place is not carried over to the next search.
struct MatchContext {
    MessageContext& s;
    const ReadingState& r;
    const SearchExpression* text;  // null without text mode
    SearchFlags flags = {};
    // The index records the last readIndexChunk gave, from the window.
    const std::uint8_t* records = nullptr;
    // A term of the text expression without which no message matches,
    // folded; empty when there is none. Searching forward, where it next
    // occurs in the window: none in [hitFrom, hitAt), and hitAt is a place
    // of it (or the end of what the window holds), for the window's read
    // number hitFill.
    std::string_view required;
    std::uint64_t hitFill = 0;
    std::size_t hitFrom = 0;
    std::size_t hitAt = 0;
    bool hitKnown = false;
};

// Whether the message whose header and text take [start, start + length) of
// the message file may hold the required term: a message that does not hold
// it anywhere in its bytes (in either case) cannot match, whatever its
// fields and text say. Only a message the window holds whole is judged
// here; any other may match (it is searched as usual). Searching forward,
// the window is scanned once up to each place of the term, not once per
// message.
bool mayHoldRequiredTerm(MatchContext& m, std::int64_t start, std::int64_t length) {
    // With no required term nothing can be ruled out, and the full search has to decide.
    if (m.required.empty()) return true;
    const MessageFileWindow& w = m.s.reader.window;
    if (w.base == nullptr || start < w.offset || start + length > w.offset + static_cast<std::int64_t>(w.valid))
        return true;
    // From here on positions count from the start of the window, and the message takes [a, b) in
    // it.
    const auto a = static_cast<std::size_t>(start - w.offset);
    const auto b = a + static_cast<std::size_t>(length);
    const std::string_view held(reinterpret_cast<const char*>(w.bytes.data()), w.valid);
    // A remembered next place helps only while messages come in rising order, so in the other
    // directions just this message's own bytes are searched.
    if (m.r.direction != ReadDirection::Forward)
        return findFolded(held.substr(a, b - a), m.required) != std::string_view::npos;
    // The remembered place serves as long as the message starts between hitFrom and hitAt in the
    // same fill. A message that starts beyond it needs a new scan from its own start.
    if (!m.hitKnown || m.hitFill != w.fills || a < m.hitFrom || a > m.hitAt) {
        const std::size_t at = findFolded(held.substr(a), m.required);
        m.hitKnown = true;
        m.hitFill = w.fills;
        m.hitFrom = a;
        // No further place is noted as the end of the valid bytes, which makes the test below fail
        // for the rest of this fill without another scan.
        m.hitAt = at == std::string_view::npos ? w.valid : a + at;
    }
    // The first place at or after the message's start has to end inside it. With a five-letter
    // term at 9,000, a message over 8,700 to 9,150 may match, while one over 8,550 to 9,000 is
    // ruled out because 9,005 lies beyond its end.
    return m.hitAt + m.required.size() <= b;
}

// The text mode: the expression over to, from and subject of the header
// (exact) and over the message text (case ignored), read in pieces.
bool textMatches(MatchContext& m, std::int32_t headerRecord) {
    // The record number is widened before it is multiplied, so a position far into the file does
    // not overflow.
    const auto header = fetchMessageBytes(m.s, std::int64_t{headerRecord} * kRecord, kMessageRecordSize);
    if (header.size() < kMessageRecordSize) return false;
    const int blocks = header[msghdrfield::textBlocks.offset];
    // One header record and its text records together; this quick test comes before any pieces are
    // put together.
    if (!mayHoldRequiredTerm(m, std::int64_t{headerRecord} * kRecord, (1 + std::int64_t{blocks}) * kRecord)) return false;
    // At most 255 text records: two pieces.
    std::array<SearchPiece, 5> pieces;  // filled up to count
    pieces[0] = {fieldText(header, msghdrfield::to), SearchRule::Exact};
    pieces[1] = {fieldText(header, msghdrfield::from), SearchRule::Exact};
    pieces[2] = {fieldText(header, msghdrfield::subject), SearchRule::Exact};
    std::size_t count = 3;
    // 255 records split into 133 and 122, which with the three header fields fills the array
    // exactly. The test on count keeps the loop inside it.
    for (int first = 0; first < blocks && count < pieces.size(); first += kTextPieceBlocks) {
        const auto want = static_cast<std::size_t>(std::min(kTextPieceBlocks, blocks - first)) * kMessageRecordSize;
        // The text starts in the record right after the header, hence the 1.
        const auto piece = fetchMessageBytes(m.s, (std::int64_t{headerRecord} + 1 + first) * kRecord, want);
        if (piece.empty()) break;
        pieces[count++] = {std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()),
                           SearchRule::MessageText};
        // A piece shorter than asked for means the bytes ran out, so nothing is looked for behind
        // it. What did arrive is still searched.
        if (piece.size() < want) break;
    }
    // Hands over only the filled pieces, since a short text leaves the end of the array unused.
    return searchItem(*m.text, m.flags, std::span<const SearchPiece>(pieces.data(), count));
}

// Modes add up: a record that satisfies any one of them matches. The tests on index fields come
// first, and the text search last because it may have to read the message file.
bool recordMatches(MatchContext& m, const IndexView& record) {
    const ReadingState& r = m.r;
    MessageContext& s = m.s;
    const std::int32_t headerRecord = record.headerRecord();
    // A record without a header record has no message behind it and cannot match in any mode.
    if (headerRecord <= 0) return false;
    if (r.threadMode && equalIgnoringCase(record.subject(), r.threadSubject)) return true;
    if (r.fromYouMode && record.from() == callerName(s)) return true;
    if ((r.toYouMode || r.toYouAllMode) && addressedToCaller(record.to(), callerName(s), security(s))) return true;
    if (r.toYouAllMode && equalIgnoringCase(record.to(), kRecipientAll)) return true;
    if (r.userMode && (record.to() == r.userModeName || record.from() == r.userModeName)) return true;
    if (m.text && textMatches(m, headerRecord)) return true;
    return false;
}

// Names the modes that pick messages. Capture, scan and read-only mode change what happens to a
// message and not which ones are chosen, so they need no search.
bool modeSearchActive(const ReadingState& r) {
    return r.fromYouMode || r.toYouMode || r.toYouAllMode || r.userMode || r.threadMode || r.textMode;
}

// Index records first..first+count-1 (within the base), the number of whole
// records given (from m.records on). They come from what the window kept of
// the index when it holds them all, or, with `part`, when it holds first:
// then the records it holds from there (a forward search asks again for the
// rest). Otherwise in one read, kept in the window for the next search.
std::size_t readIndexChunk(MatchContext& m, std::int32_t first, int count, bool part = false) {
    MessageContext& s = m.s;
    MessageBase* base = s.messageBase.base.get();
    if (!base || count <= 0) return 0;
    MessageFileWindow& w = s.reader.window;
    // The first record is compared before the subtraction, because the difference becomes unsigned
    // and a negative one would turn into a huge index.
    if (w.indexBase == base && first >= w.indexFirst) {
        const auto from = static_cast<std::size_t>(first - w.indexFirst);
        const std::size_t end = from + static_cast<std::size_t>(count);
        // If the window holds records 1,000 to 1,237 and 238 are asked for from 1,200, a partial
        // request gets the 38 held from there. Without part the chunk is read anew.
        if (from < w.indexCount && (part || end <= w.indexCount)) {
            m.records = w.index.get() + from * kIndexRecordSize;
            return std::min(end, w.indexCount) - from;
        }
    }
    if (!w.index || w.indexRoom < count) {
        try {
            // The old buffer is released before the new one is made, so the two are not held at
            // once. The room is zeroed with it and set again only when the allocation has
            // succeeded.
            w.index.reset();
            w.indexRoom = 0;
            // The bytes are left unset because the read below fills them and only what it
            // delivered is counted.
            w.index = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(count) * kIndexRecordSize);
            w.indexRoom = count;
        } catch (const std::bad_alloc&) {
            fatalError(s, "Unable to Allocate Memory for Search Buffer");
        }
    }
    const auto bytes = static_cast<std::size_t>(count) * kIndexRecordSize;
    const long n = base->readIndexBytes(first, std::span<std::uint8_t>(w.index.get(), bytes));
    // The division drops a partial record at the end, and a failed read counts as no records.
    const std::size_t got = n > 0 ? static_cast<std::size_t>(n) / kIndexRecordSize : 0;
    // An empty result is not tied to the base, so a later search reads again instead of trusting
    // it.
    w.indexBase = got > 0 ? base : nullptr;
    w.indexFirst = first;
    w.indexCount = got;
    w.indexFilledAtMs = s.clock.monotonicMs();
    m.records = w.index.get();
    return got;
}

// The position counts from the first record of the last chunk and must be below the number
// readIndexChunk returned.
IndexView chunkRecord(const MatchContext& m, std::size_t i) {
    return IndexView{std::span<const std::uint8_t>(m.records + i * kIndexRecordSize, kIndexRecordSize)};
}

}  // namespace

bool findNextMatch(MessageContext& s) {
    ReadingState& r = reading(s);
    // Message numbers start at 1, so the search does not start at 0 when that is the base's low
    // number.
    const std::int32_t low = std::max<std::int32_t>(lowNumber(s), 1);
    const std::int32_t high = highNumber(s);
    // The result is delivered here: on success this is the number of the match, otherwise a number
    // outside the base.
    std::int32_t& n = currentNumber(s);

    // What the window holds may be a second old at most when a search starts.
    // So may the index records it kept.
    MessageFileWindow& w = s.reader.window;
    const std::int64_t now = s.clock.monotonicMs();
    // Either part being too old drops the whole window, so message bytes and index records are
    // renewed together.
    if ((w.valid > 0 && now - w.filledAtMs >= kWindowLifeMs) ||
        (w.indexCount > 0 && now - w.indexFilledAtMs >= kWindowLifeMs))
        w.drop();

    // The expression is taken apart once for all the searches of one text.
    SearchKeep& keep = s.reader.search;
    if (r.textMode && (!keep.expression || keep.expression->text() != r.textExpression)) {
        keep.expression = std::make_unique<SearchExpression>(r.textExpression);
        const SearchExpression& e = *keep.expression;
        keep.required.clear();
        // When the first group is required, a message lacking that group's first term cannot
        // satisfy the expression, so this one term is enough for the quick test.
        if (!e.groups().empty() && e.groups().front().required) {
            keep.required = e.term(e.groups().front().terms.front());
            for (char& c : keep.required)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
    }
    // Outside text mode the expression pointer is null and the term empty, which turns off the
    // text search and its quick test.
    MatchContext m{.s = s,
                   .r = r,
                   .text = r.textMode ? keep.expression.get() : nullptr,
                   .required = r.textMode ? std::string_view(keep.required) : std::string_view()};

    // In a base of 100 to 250 a failed backward search leaves 99 and any other leaves 251, which
    // selectionPass recognises as the end. It returns false so that it can be used directly in a
    // return.
    const auto pastEnd = [&] {
        n = r.direction == ReadDirection::Backward ? lowNumber(s) - 1 : high + 1;
        return false;
    };

    if (r.direction == ReadDirection::None) {
        // Without a direction only the number itself is tested, and no neighbour is looked at.
        if (n < low || n > high) return pastEnd();
        if (readIndexChunk(m, n, 1) == 1 && recordMatches(m, chunkRecord(m, 0))) return true;
        return pastEnd();
    }
    if (r.direction == ReadDirection::Forward) {
        // A start below the base moves up to its first message.
        std::int32_t at = std::max(n, low);
        for (int chunk = kIndexChunk;; chunk = std::min(2 * chunk, kIndexChunkMax)) {
            if (at > high) return pastEnd();
            // The count is held to the records left up to the high number. Fewer may come back,
            // and the search then goes on from the first one not received.
            const std::size_t got = readIndexChunk(m, at, std::min(chunk, high - at + 1), /*part=*/true);
            // Nothing delivered ends the search; going on would ask for the same records again and
            // again.
            if (got == 0) return pastEnd();
            for (std::size_t i = 0; i < got; ++i) {
                if (recordMatches(m, chunkRecord(m, i))) {
                    n = at + static_cast<std::int32_t>(i);
                    return true;
                }
            }
            at += static_cast<std::int32_t>(got);
        }
    }
    std::int32_t at = std::min(n, high);
    for (int chunk = kIndexChunk;; chunk = std::min(2 * chunk, kIndexChunkMax)) {
        if (at < low) return pastEnd();
        // The chunk ends at the current number: from 1,000 with 238 records it starts at 763. Near
        // the low end it is cut to the records that are there.
        const std::int32_t first = std::max(low, at - (chunk - 1));
        // Partial chunks are not asked for, because the search begins at the far end of the chunk
        // and needs that end first.
        const std::size_t got = readIndexChunk(m, first, at - first + 1);
        if (got == 0) return pastEnd();
        // The test comes before the decrement, so the loop reaches record 0 and ends there without
        // the unsigned counter wrapping round.
        for (std::size_t i = got; i-- > 0;) {
            if (recordMatches(m, chunkRecord(m, i))) {
                n = first + static_cast<std::int32_t>(i);
                return true;
            }
        }
        at = first - 1;
    }
}

// The killed test comes first and applies to the sender as well. A public message then needs no
// further right, while a private one is open to its sender, its addressee or a caller with the
// level for private mail.
bool messageVisible(MessageContext& s, bool active, bool isPrivate, std::string_view from, std::string_view to) {
    const int sec = security(s);
    if (!active && sec < s.cfg.securityReadKilled) return false;
    if (!isPrivate) return true;
    return from == callerName(s) || addressedToCaller(to, callerName(s), sec) || sec >= s.cfg.securityReadPrivate;
}

// --- showing a message ------------------------------------------------------------------

namespace {

// One line of coloured pieces, to the screen, or without colours to the
// capture file while capturing.
class LineOut {
public:
    // Where the output goes is fixed when the object is made, so a line cannot be split between
    // the screen and the capture file.
    LineOut(MessageContext& s, bool capture) : s_(s), capture_(capture) {}
    void piece(void (*colour)(Terminal&), std::string_view text) {
        // The capture hook takes whole lines, so pieces are gathered here until end() writes them.
        if (capture_) {
            line_ += text;
            return;
        }
        colour(s_);
        printPlain(s_, 0, text);
    }
    void end() {
        if (capture_)
            s_.reader.hooks.writeCaptureLine(s_, line_);
        else
            newLines(s_, 1);
        // Clears the text so that one object can serve for several lines, as it does in
        // showMessageHeader.
        line_.clear();
    }

private:
    MessageContext& s_;
    bool capture_;
    std::string line_;
};

// A text wider than its column gives a negative count, which becomes no blanks at all.
std::string blanks(std::ptrdiff_t n) { return std::string(static_cast<std::size_t>(std::max<std::ptrdiff_t>(n, 0)), ' '); }

// The length is signed on purpose: 32 less a length of 40 has to be -8 for blanks() to hold at 0,
// where an unsigned result would wrap.
std::ptrdiff_t len(const std::string& t) { return static_cast<std::ptrdiff_t>(t.size()); }

// A newline on the screen, or an empty line in the capture file.
void emptyLine(MessageContext& s) {
    if (reading(s).captureMode)
        s.reader.hooks.writeCaptureLine(s, "");
    else
        newLines(s, 1);
}

// The received mark, set only by the node that finds it unset (under the
// lock), which then sends the receipt the sender asked for.
void markReceived(MessageContext& s) {
    MessageHeader& h = s.messageBase.header;
    // A quick test on the loaded header that saves an update for other readers and for a message
    // already marked.
    if (h.to != callerName(s) || !h.receivedDate.empty()) return;
    const std::int32_t number = h.number;
    const std::string date = s.clock.dateText();
    // Five characters, the same length the message editor allows for a time.
    const std::string time = s.clock.timeText().substr(0, 5);
    bool marked = false;
    // The caller has read the message whether or not the file takes the
    // mark; one it does not take is tried again at the next reading.
    (void)updateMessageHeader(s, number, [&](MessageHeader& fresh) {
        // Tested again on the header handed over by the update, since another node may have set
        // the mark after this one loaded the message. The first date then stands and no second
        // receipt is sent.
        if (!fresh.receivedDate.empty()) return false;
        fresh.receivedDate = date;
        fresh.receivedTime = time;
        marked = true;
        return true;
    });
    // A receipt needs all of these: this node set the mark, the sender asked, the conference is
    // not an echo one, and the hook is there.
    if (!marked || h.returnReceipt == 0 || s.messageBase.echoConference || !s.reader.hooks.sendReturnReceipt) return;
    s.reader.hooks.sendReturnReceipt(s);
    // The receipt is a new message in the files, so what the window holds may be out of date.
    s.reader.window.drop();
    // The receipt's append used the current records: the message read comes
    // back into them, as far as the base still holds it.
    (void)loadMessage(s, number);
    // Sending the receipt may have moved the number, and the reader has to go on from the message
    // being shown.
    currentNumber(s) = number;
}

}  // namespace

void showMessageHeader(MessageContext& s) {
    const MessageHeader& h = s.messageBase.header;
    LineOut out(s, reading(s).captureMode);

    std::string value = h.date + " (" + h.time + ")";
    out.piece(setColourCyan, "Date: ");
    // Date and time with their brackets always fill 32 places: 8 and 5 characters plus three signs
    // and a blank's worth less leave 16 to add. With its label the left column is 38 wide, and the
    // right-hand values on all four lines start after 46 places.
    out.piece(setColourYellow, value + blanks(29 - len(h.time) - len(h.date)));
    out.piece(setColourCyan, "Number: ");
    value = std::to_string(h.number) + " of " + std::to_string(highNumber(s));
    if (h.echo) value += " (Echo)";
    if (!h.active) value += " (Kill)";
    if (h.returnReceipt) value += " (RR)";
    if (h.permanent) value += " (Perm)";
    out.piece(setColourRed, value);
    out.end();

    out.piece(setColourCyan, "From: ");
    out.piece(setColourWhite, h.from + blanks(32 - len(h.from)));
    out.piece(setColourCyan, "Refer#: ");
    // A reference number of 0 means the message refers to no other.
    value = h.referTo == 0 ? std::string("None") : std::to_string(h.referTo);
    if (h.hasReplies) value += " (Has Replies)";
    out.piece(setColourYellow, value);
    out.end();

    const std::string to = shownRecipient(h.to, callerName(s), security(s));
    out.piece(setColourCyan, "  To: ");
    // Padded to 34 instead of 32 because "Rcvd: " is two characters shorter than "Number: " and
    // "Refer#: ", which keeps the values beneath each other.
    out.piece(setColourWhite, to + blanks(34 - len(to)));
    out.piece(setColourCyan, "Rcvd: ");
    out.piece(setColourMagenta, h.receivedDate.empty() ? std::string("No") : h.receivedDate + " (" + h.receivedTime + ")");
    out.end();

    out.piece(setColourCyan, "Subj: ");
    out.piece(setColourWhite, h.subject + blanks(30 - len(h.subject)));
    out.piece(setColourCyan, "Security: ");
    // A password outranks the private flag, so a message with both is shown as "Password".
    out.piece(setColourGreen, !h.password.empty() ? "Password" : h.isPrivate ? "Private" : "Public");
    out.end();
}

void showScanLine(MessageContext& s) {
    const MessageHeader& h = s.messageBase.header;
    // The line starts as 79 blanks and the fields are laid over it at fixed places, so a short or
    // empty field leaves its column blank.
    std::string line(79, ' ');
    const auto place = [&](std::size_t at, std::string_view text, std::size_t width) {
        // Cut to the column first and then to what is left of the line. As many characters are
        // replaced as are put in, so the line keeps its length.
        text = text.substr(0, std::min(width, text.size()));
        line.replace(at, std::min(text.size(), line.size() - at), text.substr(0, line.size() - at));
    };
    // A killed message shows a K right after its number, as in "42K".
    const std::string number = std::to_string(h.number) + (h.active ? "" : "K");
    place(0, number, number.size());
    place(9, h.date, h.date.size());
    place(18, h.from, 15);
    place(34, h.to, 15);
    place(50, h.subject, 15);
    // Trailing blanks are taken off so that they are not sent. The number at the front keeps the
    // line from becoming empty.
    line.erase(line.find_last_not_of(' ') + 1);

    // Half-open ranges that follow on from one another, so each character of the line is printed
    // once and in one colour.
    struct Piece {
        std::size_t from, to;
        void (*colour)(Terminal&);
    };
    constexpr Piece pieces[] = {{0, 9, setColourYellow},  {9, 17, setColourGreen}, {17, 33, setColourMagenta},
                                {33, 49, setColourWhite}, {49, 79, setColourCyan}};
    for (const Piece& p : pieces) {
        // The trimmed line may end before the later columns, and taking a part from beyond its end
        // would throw.
        if (p.from >= line.size()) break;
        p.colour(s);
        printPlain(s, 0, std::string_view(line).substr(p.from, p.to - p.from));
    }
    newLines(s, 1);
    ++s.display.linesSinceMore;
    // The more prompt is asked only if no abort key was pressed. The flag is read by
    // selectionPass, which then ends the scan.
    if (checkAbortKeys(s) || morePrompt(s)) reading(s).scanAborted = true;
}

void showMessage(MessageContext& s, bool scanMode) {
    ReadingState& r = reading(s);
    // Set for scan lines too; readMessages uses it to decide whether to say that nothing was
    // found.
    r.somethingShown = true;
    if (scanMode) {
        showScanLine(s);
        return;
    }
    r.passwordRefused = false;
    const std::int32_t number = s.messageBase.header.number;
    std::int32_t* lastRead = lastReadPointer(s);
    // The pointer only moves up, so rereading an old message does not lower it. Thread and
    // read-only mode leave it alone; a thread jumps over messages that have not been read.
    if (lastRead && number > *lastRead && !r.readOnlyMode && !r.threadMode) {
        *lastRead = number;
        // Only the record in memory has changed so far; leaveReading saves the user when it finds
        // this flag.
        r.lastReadChanged = true;
    }

    // Capturing leaves the screen alone and puts an empty line between messages in the file
    // instead.
    if (s.user.record.clearScreen != 0 && !r.captureMode)
        clearScreens(s);
    else
        emptyLine(s);
    showMessageHeader(s);
    if (r.captureMode) ++r.capturedCount;
    // Works once: offerAgain asks for the header alone, and the flag is cleared so that the next
    // message appears with its text.
    if (r.skipRedisplay) {
        r.skipRedisplay = false;
        newLines(s, 1);
        return;
    }

    markReceived(s);

    const MessageHeader& h = s.messageBase.header;
    // A caller at the level for protected messages is not asked for the password.
    if (!h.password.empty() && security(s) < s.cfg.securityReadProtected) {
        // A capture runs without stopping at messages, so a protected one is passed over instead
        // of asking. Its header is already in the file, and the empty line closes it.
        if (r.captureMode) {
            say(s, setColourCyan, 1, "Message # " + std::to_string(number) + " Skipped Due to Password Protection!");
            s.reader.hooks.writeCaptureLine(s, "");
            return;
        }
        if (!askPassword(s, 1, h.password)) {
            r.passwordRefused = true;
            newLines(s, 1);
            return;
        }
    }

    emptyLine(s);
    DisplayState& d = s.display;
    d.breakAllowed = true;
    d.linesSinceMore = 4;
    d.nonStop = false;
    // The whole text is fetched before the first line goes out, so the prompts during display do
    // not fall between reads of the message.
    const std::vector<std::string> lines = readMessageLines(s);
    for (const std::string& line : lines) {
        // Captured lines go to the file without colours, and neither the more prompt nor the abort
        // keys are looked at.
        if (r.captureMode) {
            s.reader.hooks.writeCaptureLine(s, line);
            continue;
        }
        setColourCyan(s);
        printPlain(s, 1, line);
        ++d.linesSinceMore;
        // The more prompt is left out in non-stop display and in continuous reading.
        if (!d.nonStop && !r.continuous && morePrompt(s)) break;
        if (checkAbortKeys(s)) {
            // Ends continuous reading as well, so selectionPass asks for a command after this same
            // message instead of running on to the next.
            r.continuous = false;
            break;
        }
    }
    emptyLine(s);
    resetDisplayState(s);
    if (s.messageBase.header.fileAttached && s.reader.hooks.offerAttachment) s.reader.hooks.offerAttachment(s);
}

// --- the end-of-message prompt -----------------------------------------------------------

namespace {

// Next lets the selection loop go on, by a step or by a pending jump. Stop returns to the read
// prompt, and SkipConference ends the pass so that an all-conference read goes on to the next one.
enum class AfterMessage { Next, Stop, SkipConference };

bool fromSysop(const MessageContext& s, const MessageHeader& h) { return equalIgnoringCase(h.from, s.cfg.sysopName); }

bool replyOffered(const MessageContext& s, const MessageHeader& h) {
    // Two ways in: the right to write to anyone, or a message from the SysOp together with the
    // plain right to enter messages. A caller limited to the SysOp can thus still answer one.
    return security(s) >= s.cfg.security(CommandSecurity::MessageToAnyone) ||
           (fromSysop(s, h) && security(s) >= s.cfg.securityEnterMessage);
}

bool editAllowed(const MessageContext& s) {
    // Either level opens the editor. Callers who have only the second are held to their own
    // messages where the E word is handled.
    return security(s) >= s.cfg.securityMessageSysop || security(s) >= s.cfg.securityEditOwnMessage;
}

void askEndOfMessage(MessageContext& s) {
    const ReadingState& r = reading(s);
    const MessageHeader& h = s.messageBase.header;
    const int sec = security(s);
    setColourGreen(s);
    // Expert callers get the short prompt without the menu; the words accepted are the same.
    if (s.user.record.expertMode != 0) {
        promptInput(s, {.text = "(?)Help, End of Message Command", .maxLength = 250});
        return;
    }
    const auto built = [&s](std::string_view word) { return endOfMessageWordBuilt(s, word); };
    // The menu only decides what is shown. Most rights are looked at again when a word is acted
    // on, since a caller can type a word that was not listed.
    std::string line = "(Y)es, (N)o, (C)ontinuous, (+), (-), (#), (?)";
    if (replyOffered(s, h) && built("R")) line += ", (R)eply";
    if (sec >= s.cfg.security(CommandSecurity::KillMessage) && built("K")) line += ", (K)ill";
    line += ", (T)hread(+/-)";
    printLine(s, 1, line);
    line = "(RR)Read Refer To #";
    if (editAllowed(s) && built("E")) line += ", (E)dit";
    if (sec >= s.cfg.securityMessageSysop && built("M")) line += ", (M)ove";
    if (r.allConferences) line += ", (S)kip Conf";
    if (h.isPrivate && built("F")) line += ", (F)orward Msg";
    if (sec >= s.cfg.security(CommandSecurity::UserEditor) && built("G")) line += ", (G)oto User";
    printLine(s, 1, line);
    promptInput(s, {.text = "End of Message Command", .maxLength = 250});
}

// After a reply, forward or move the same message is offered again, its
// header shown once more without the text.
void offerAgain(MessageContext& s, std::int32_t number) {
    ReadingState& r = reading(s);
    currentNumber(s) = number;
    // The jump keeps selectionPass from stepping to the next number, so the same message comes
    // round once more.
    r.jumpPending = true;
    r.skipRedisplay = true;
}

void leaveThreadAndAllConferences(ReadingState& r) {
    // Used when the caller picks a place or a direction of their own, which neither a thread nor a
    // run through the conferences would respect.
    r.threadMode = false;
    r.allConferences = false;
}

AfterMessage reply(MessageContext& s) {
    ReadingState& r = reading(s);
    MessageHeader& h = s.messageBase.header;
    const int sec = security(s);
    if (sec < s.cfg.securityEnterMessage) return AfterMessage::Next;
    if (sec < s.cfg.security(CommandSecurity::MessageToAnyone) && !fromSysop(s, h)) return AfterMessage::Next;
    // Copied out because the entry code works with the same shared records, and the number is
    // needed again afterwards.
    const std::int32_t number = h.number;
    // The names are turned round so that the reply goes to the sender. If the caller wrote the
    // message, both names stay, and the new one goes to the same addressee as before.
    if (h.from != callerName(s)) {
        h.to = h.from;
        h.from = callerName(s);
    }
    // The loaded header serves as the pattern for the reply. These assignments change it in memory
    // only, not in the file.
    h.referTo = number;
    // Set just for the length of the hook call, so that a message entered later is not taken for a
    // reply.
    r.replyMark = true;
    s.reader.hooks.enterReply(s);
    r.replyMark = false;
    s.reader.window.drop();
    offerAgain(s, number);
    return AfterMessage::Next;
}

AfterMessage endOfMessagePrompt(MessageContext& s) {
    ReadingState& r = reading(s);
    const int sec = security(s);
    // Words that leave the caller at the same message use continue and come back here; all others
    // return to the selection loop.
    for (;;) {
        // Words left from an earlier answer are used before asking. After "K Y" the K acts on this
        // message, and Y answers the prompt of the next one shown.
        if (!wordLeft(r)) {
            askEndOfMessage(s);
            setWords(r, s.input, 0);
            if (!wordLeft(r)) return AfterMessage::Next;  // Enter
        }
        const std::string word = takeWord(r);
        const MessageHeader& h = s.messageBase.header;
        // Copied by value, because the hooks called below may load another message into the header
        // that h refers to.
        const std::int32_t number = h.number;
        // Has to come before the branches below, which call their hooks without testing them.
        if (!endOfMessageWordBuilt(s, word)) return AfterMessage::Next;  // as an unknown word

        if (word[0] == 'N') {
            leaveThreadAndAllConferences(r);
            // The remaining words were meant for further messages; left in place they would be
            // taken as commands at the read prompt.
            dropWords(r);
            return AfterMessage::Stop;
        }
        if (word == "C") {
            r.continuous = true;
            return AfterMessage::Next;
        }
        if (word == "K") {
            // Without the right the word does nothing, and reading goes on as after Y.
            if (sec >= s.cfg.security(CommandSecurity::KillMessage)) {
                s.reader.hooks.killMessage(s);
                s.reader.window.drop();
                // Puts the number back so that the loop steps on from the message just killed.
                currentNumber(s) = number;
            }
            return AfterMessage::Next;
        }
        if (word == "+" || word == "-") {
            r.direction = word == "+" ? ReadDirection::Forward : ReadDirection::Backward;
            leaveThreadAndAllConferences(r);
            return AfterMessage::Next;
        }
        if (isAsciiDigit(word[0])) {
            leaveThreadAndAllConferences(r);
            applyNumberWord(s, word);
            // Without the jump the loop would step once more and miss the very number that was
            // typed.
            r.jumpPending = true;
            return AfterMessage::Next;
        }
        if (word == "RR") {
            if (h.referTo != 0) {
                leaveThreadAndAllConferences(r);
                // With no direction the message referred to is shown by itself, and the selection
                // then ends at the read prompt.
                r.direction = ReadDirection::None;
                currentNumber(s) = h.referTo;
                r.jumpPending = true;
            }
            return AfterMessage::Next;
        }
        // "T", "T+" and "T-" pass, while a longer word such as "TO" does not. For a bare "T" the
        // search starts at the end of the word and finds nothing.
        if (word[0] == 'T' && word.find_first_not_of("+-", 1) == std::string::npos) {
            r.threadMode = true;
            r.threadSubject = h.subject;
            r.allConferences = false;
            // A plain T keeps the direction already in use, and takes forward only when there is
            // none.
            if (contains(word, '-'))
                r.direction = ReadDirection::Backward;
            else if (contains(word, '+') || r.direction == ReadDirection::None)
                r.direction = ReadDirection::Forward;
            return AfterMessage::Next;
        }
        if (word == "R") return reply(s);
        if (word == "G") {
            if (sec < s.cfg.security(CommandSecurity::UserEditor)) return AfterMessage::Next;
            // The name is copied before the hook runs, since it lies in the shared header.
            const std::string sender = h.from;
            s.reader.hooks.quickUserEditor(s, sender);
            s.reader.window.drop();
            currentNumber(s) = number;
            continue;
        }
        if (word == "S") {
            // Skipping has a meaning only while several conferences are being read; otherwise S
            // acts like Y.
            if (!r.allConferences) return AfterMessage::Next;
            r.threadMode = false;
            return AfterMessage::SkipConference;
        }
        if (word == "M") {
            if (sec < s.cfg.securityMessageSysop) return AfterMessage::Next;
            s.reader.hooks.moveMessage(s);
            s.reader.window.drop();
            offerAgain(s, number);
            return AfterMessage::Next;
        }
        if (word == "F") {
            // Forwarding needs its own level and a private message; a public one is passed as if Y
            // had been typed.
            if (sec < s.cfg.securityForwardMessage || h.isPrivate == 0) return AfterMessage::Next;
            s.reader.hooks.forwardMessage(s);
            s.reader.window.drop();
            offerAgain(s, number);
            return AfterMessage::Next;
        }
        if (word == "E") {
            if (editAllowed(s)) {
                // Below the message SysOp level the caller must also be the sender, compared by
                // exact name.
                if (sec < s.cfg.securityMessageSysop && h.from != callerName(s)) {
                    say(s, setColourRed, 1, "You May Only Edit Messages From You!");
                } else {
                    s.reader.hooks.editMessage(s);
                    s.reader.window.drop();
                    currentNumber(s) = number;
                    newLines(s, 1);
                }
            }
            // Whether edited, refused or not allowed, the same message is offered again.
            continue;
        }
        if (word == "?") {
            showHelpFile(s, "OR");
            continue;
        }
        return AfterMessage::Next;  // Y and anything else
    }
}

// --- the selection loop ----------------------------------------------------------------

enum class Pass { Finished, BackToPrompt, SkipConference };

// Goes through the joined conference once. Each turn settles the number, lets an active search
// move it, tests it against the base, shows the message if it may be seen, and then jumps, stops
// or steps. Finished means the range ran out or a scan was aborted; the other results carry the
// caller's choice.
Pass selectionPass(MessageContext& s) {
    ReadingState& r = reading(s);
    if (r.captureMode) {
        say(s, setColourYellow, 1, "Capturing Messages to Disk ...");
        // Capturing does not wait after each message, so the end-of-message prompt is switched
        // off.
        r.continuous = true;
    }
    if (r.scanMode) {
        say(s, setColourMagenta, 1, "Msg #    Date     From            To              Subject");
        s.display.linesSinceMore = 0;
    }
    r.scanAborted = false;
    std::int32_t& n = currentNumber(s);
    for (;;) {
        // Tested before each message, so the limit itself can still be reached but not passed. The
        // run through the conferences ends with it.
        if (r.captureMode && r.capturedCount >= s.cfg.maxMessagesPerPacket) {
            say(s, setColourRed, 1, "SysOp-Defined Maximum Number of Messages per Capture File Exceeded ...");
            r.allConferences = false;
            return Pass::BackToPrompt;
        }
        // A start outside the base is brought to the end where reading begins. A number without a
        // direction is left alone and ends the pass below.
        if (r.direction == ReadDirection::Forward && n < lowNumber(s)) n = lowNumber(s);
        if (r.direction == ReadDirection::Backward && n > highNumber(s)) n = highNumber(s);
        // The number the search leaves (one past the end when nothing
        // matches) is what the tests below look at.
        if (modeSearchActive(r)) (void)findNextMatch(s);
        // Each direction is tested only at the end it can run out of. With no direction both tests
        // apply, so a single number outside the base finishes the pass.
        if (r.direction != ReadDirection::Forward && n < lowNumber(s)) return Pass::Finished;
        if (r.direction != ReadDirection::Backward && n > highNumber(s)) return Pass::Finished;

        const std::int32_t number = n;
        if (loadMessage(s, number) == MessageLookup::Loaded) {
            const IndexRecord& x = s.messageBase.index;
            // Judged by the index record just loaded. A message the caller may not see is stepped
            // over without a word, and so is one that cannot be loaded.
            if (messageVisible(s, x.active != 0, x.isPrivate != 0, x.from, x.to)) {
                showMessage(s, r.scanMode);
                // Set again because what runs while a message is shown, such as an attachment
                // offer, may have moved the shared number.
                n = number;
                if (!r.scanMode && !r.continuous) {
                    const AfterMessage after = endOfMessagePrompt(s);
                    if (after == AfterMessage::Stop) return Pass::BackToPrompt;
                    if (after == AfterMessage::SkipConference) return Pass::SkipConference;
                }
                if (r.scanMode && r.scanAborted) return Pass::Finished;
            }
        }
        // After a jump the number already names the message to read next, so there is no step,
        // even if the direction has been cleared.
        if (r.jumpPending) {
            r.jumpPending = false;
        } else if (r.direction == ReadDirection::None) {
            return Pass::BackToPrompt;
        } else {
            // Steps over the message just dealt with; otherwise the next search would find it
            // again.
            n += r.direction == ReadDirection::Forward ? 1 : -1;
        }
        // Done before each further turn, as other nodes may be working on the same base.
        waitForMessageBase(s);
    }
}

void reopenHome(MessageContext& s) {
    ReadingState& r = reading(s);
    // Cleared on every way out, since runSelection and the prompts use it to tell whether the run
    // is still on.
    r.allConferences = false;
    // The home conference was open when the read began; should it be gone
    // now, nothing changes: the caller stays where the read came to.
    if (s.conference.currentConferenceNumber != r.homeConference || !s.messageBase.isOpen())
        (void)openConference(s, r.homeConference);
    // The bytes held may belong to the conference that was left.
    s.reader.window.drop();
}

// The next conference of an all-conference read; false when the mode ended.
bool nextConference(MessageContext& s) {
    ReadingState& r = reading(s);
    // Looks only at conferences after the cursor and does not wrap round to the beginning.
    int next = r.scanCursor + 1;
    for (; next < kConferenceCount; ++next) {
        const auto i = static_cast<std::size_t>(next);
        // Both marks are needed: the conference is chosen for scanning and the caller has access
        // to it.
        if (s.user.scanSelection[i] == 'X' && s.user.conferenceAccess[i] == 'X') break;
    }
    if (next >= kConferenceCount) {
        reopenHome(s);
        return false;
    }
    // Moved before the conference is opened, so that the next call starts behind this one.
    r.scanCursor = next;
    s.reader.window.drop();
    if (!openConference(s, next)) {
        reopenHome(s);
        return false;
    }
    setColourRed(s);
    printPlain(s, 1, "Auto Joining " + s.conference.currentConference.name + " Conference ...");
    // An abort key here ends the whole run and not just this conference.
    if (checkAbortKeys(s)) {
        reopenHome(s);
        return false;
    }
    waitForMessageBase(s);
    // Each conference is read upward from the caller's own pointer: with 120 as the last message
    // read, it starts at 121. If there is nothing newer, the next pass finishes at once.
    r.direction = ReadDirection::Forward;
    const std::int32_t* lastRead = lastReadPointer(s);
    currentNumber(s) = (lastRead ? *lastRead : 0) + 1;
    return true;
}

void runSelection(MessageContext& s) {
    ReadingState& r = reading(s);
    // These two flags together let readMessages tell a selection that showed nothing from a return
    // to the prompt without one.
    r.startChosen = true;
    r.somethingShown = false;
    r.continuous = false;  // C lasts for one selection
    for (;;) {
        const Pass pass = selectionPass(s);
        // An ordinary selection is a single pass. The flag is looked at after the pass because a
        // command in it may have ended the run.
        if (!r.allConferences) return;
        // A deliberate return to the prompt stops the run in the conference reached, without
        // reopening the home one.
        if (pass == Pass::BackToPrompt) return;
        if (!nextConference(s)) return;
    }
}

void startAllConferences(MessageContext& s) {
    ReadingState& r = reading(s);
    r.allConferences = true;
    r.homeConference = s.conference.currentConferenceNumber;
    // One before the home conference, so that nextConference considers home first and then those
    // above it.
    r.scanCursor = r.homeConference - 1;
    r.direction = ReadDirection::Forward;
    currentNumber(s) = highNumber(s) + 1;  // the first pass moves on at once
    runSelection(s);
}

// --- the read prompt ---------------------------------------------------------------------

bool switchAllowed(const MessageContext& s) {
    const ReadingState& r = s.reader.reading;
    // The switch goes to the other mode: that mode's security.
    const CommandSecurity other = r.scanMode ? CommandSecurity::ReadMessages : CommandSecurity::ScanMessages;
    return security(s) >= s.cfg.security(other);
}

void showActiveModes(MessageContext& s) {
    const ReadingState& r = reading(s);
    setColourMagenta(s);
    // Thread mode is not listed because readMessages clears it before this prompt is shown.
    if (r.textMode) printPlain(s, 1, "Reading Only Msgs With Text: " + r.textExpression);
    if (r.fromYouMode) printLine(s, 1, "Reading Only Msgs From You");
    if (r.toYouMode) printLine(s, 1, "Reading Only Msgs To You");
    if (r.userMode) printPlain(s, 1, "Reading Only Msgs From/To User: " + r.userModeName);
    if (r.captureMode) printLine(s, 1, "Capturing Messages to Disk");
    if (r.readOnlyMode) printLine(s, 1, "Not Updating Last Message Read Pointers");
    if (r.toYouAllMode) printLine(s, 1, "Reading Only Msgs To You & All");
}

void askReadPrompt(MessageContext& s) {
    const ReadingState& r = reading(s);
    const int sec = security(s);
    // Made from the file header each time, so it shows the range of the conference now joined.
    const std::string range = "(" + std::to_string(lowNumber(s)) + "-" + std::to_string(highNumber(s)) + ")";
    showActiveModes(s);
    setColourGreen(s);
    if (s.user.record.expertMode != 0) {
        promptInput(s, {.text = range + ", (?)Help, (Enter)=quit, Message " + r.readName + " Command",
                        .maxLength = 250});
        return;
    }
    printLine(s, 1, range + ", (S)ince, (F)rom, (Y)our, (U)ser, (T)ext, (N)ormal, (+), (-)");
    std::string line = "(A)ll Confs, (?)Help, Read (O)nly, (YA)You/All, ";
    if (sec >= s.cfg.security(CommandSecurity::Conferences)) line += "(J)oin, ";
    if (sec >= s.cfg.security(CommandSecurity::ResetMessagePointers) && readWordBuilt(s, "RE")) line += "(RE)set Ptr, ";
    if (switchAllowed(s)) line += "sw(I)tch, ";
    printLine(s, 1, line);
    // Left out when scanning, where the C and D words do nothing.
    if (!r.scanMode) {
        std::string capture;
        if (readWordBuilt(s, "C")) capture = "(C)apture to File Mode";
        if (readWordBuilt(s, "D")) {
            // The comma depends on the first part being there, since either feature may be offered
            // without the other.
            if (!capture.empty()) capture += ", ";
            capture += "Compress/(D)ownload Captured Messages";
        }
        if (!capture.empty()) printLine(s, 1, capture);
    }
    promptInput(s, {.text = "Message " + r.readName + " Command, (Enter)=quit", .maxLength = 250});
}

void confirm(MessageContext& s, std::string_view text) { say(s, setColourRed, 2, text); }

void clearNameModes(ReadingState& r) {
    // These modes replace one another, so each word clears them before setting its own. Text mode
    // is kept apart and may be on beside one of them.
    r.fromYouMode = r.toYouMode = r.toYouAllMode = r.userMode = false;
}

void closeCapture(MessageContext& s) {
    ReadingState& r = reading(s);
    // The hook is called only while capturing, so this can be called at any time and a second call
    // does nothing.
    if (r.captureMode) s.reader.hooks.closeCaptureFile(s);
    r.captureMode = false;
}

// J with the words after it as the join's answer; the rest of the answer is
// dropped.
void joinFromReadPrompt(MessageContext& s) {
    ReadingState& r = reading(s);
    InputState& in = s.input;
    std::string answer = "J";
    int count = 1;
    // The input is rebuilt as if the join had been typed at the command prompt: "J 5" becomes two
    // words and the same text as the whole answer.
    in.answerWords[0] = "J";
    // The second test keeps the copied words within the fixed array of the input.
    while (wordLeft(r) && count < InputState::kMaxWords) {
        const std::string word = takeWord(r);
        answer += " " + word;
        in.answerWords[static_cast<std::size_t>(count++)] = word;
    }
    in.inputAnswer = answer;
    in.answerWordCount = count;
    dropWords(r);
    joinConference(s, false);
    // Another base may be open now, so nothing held from the old one may be used.
    s.reader.window.drop();
}

enum class WordResult { NextWord, BackToStart };

// NextWord goes on with the words already typed. BackToStart leaves the inner loop of
// readMessages, which waits for the base again and reports a selection that showed nothing.
WordResult actOnWord(MessageContext& s, const std::string& word) {
    ReadingState& r = reading(s);
    const int sec = security(s);
    // Keeps the tests on the first character below from looking into an empty word.
    if (word.empty()) return WordResult::NextWord;
    if (!readWordBuilt(s, word)) return WordResult::NextWord;  // as an unknown word
    if (isAsciiDigit(word[0])) {
        applyNumberWord(s, word);
        runSelection(s);
        return WordResult::BackToStart;
    }
    if (word == "+" || word == "-") {
        r.direction = word == "+" ? ReadDirection::Forward : ReadDirection::Backward;
        // The current message is passed over: standing at 120, "+" starts at 121 and "-" at 119.
        currentNumber(s) += word == "+" ? 1 : -1;
        runSelection(s);
        return WordResult::BackToStart;
    }
    if (word == "S") {
        // Without a pointer for this conference the count starts from 0, so reading begins at the
        // first message.
        const std::int32_t* lastRead = lastReadPointer(s);
        r.direction = ReadDirection::Forward;
        currentNumber(s) = (lastRead ? *lastRead : 0) + 1;
        runSelection(s);
        return WordResult::BackToStart;
    }
    if (word == "RE") {
        if (sec >= s.cfg.security(CommandSecurity::ResetMessagePointers)) {
            s.reader.hooks.resetLastRead(s);
            s.reader.window.drop();
        }
        return WordResult::NextWord;
    }
    if (word == "J") {
        if (sec < s.cfg.security(CommandSecurity::Conferences)) return WordResult::NextWord;
        joinFromReadPrompt(s);
        // The prompt has to be built anew, because the range and the base are those of another
        // conference.
        return WordResult::BackToStart;
    }
    if (word == "I") {
        if (switchAllowed(s)) {
            r.scanMode = !r.scanMode;
            // The name goes into the prompts, so it has to change together with the mode.
            r.readName = r.scanMode ? "Scan" : "Read";
        }
        return WordResult::NextWord;
    }
    if (word == "F") {
        clearNameModes(r);
        r.fromYouMode = true;
        confirm(s, "Now In \"Messages From You\" Mode!");
        return WordResult::NextWord;
    }
    if (word == "C") {
        if (r.scanMode) return WordResult::NextWord;
        if (r.captureMode) {
            confirm(s, "Already in \"Message Capturing\" Mode!");
        } else {
            r.captureMode = true;
            // The limit on captured messages counts from here, so starting again after a cancelled
            // capture begins a new count.
            r.capturedCount = 0;
            s.reader.hooks.openCaptureFile(s);
            confirm(s, "Now In \"Capturing Messages to Disk\" Mode!");
        }
        return WordResult::NextWord;
    }
    if (word == "U") {
        setColourMagenta(s);
        promptInput(s, {.text = "User Name to Search To/From, (Enter)=abort", .maxLength = 25, .fieldWidth = 25});
        const std::string name = toUpper(trimBlanks(s.input.inputAnswer));
        if (s.input.answerWordCount == 0 || name.empty()) {
            r.textMode = false;
            dropWords(r);
            return WordResult::BackToStart;
        }
        clearNameModes(r);
        r.userMode = true;
        r.userModeName = name.substr(0, 25);
        confirm(s, "Now In \"Messages To/From That User\" Mode!");
        return WordResult::NextWord;
    }
    if (word == "T") {
        setColourMagenta(s);
        promptInput(s, {.text = "Text to Scan for, (&, (), | Allowed), (Enter)=abort", .maxLength = 100});
        // Capitals only, no trimming as for a user name, so blanks at the ends stay part of the
        // expression.
        const std::string text = toUpper(s.input.inputAnswer);
        // An empty answer also ends a text mode that was on before.
        if (s.input.answerWordCount == 0 || text.empty()) {
            r.textMode = false;
            return WordResult::NextWord;
        }
        r.textMode = true;
        r.textExpression = text.substr(0, 100);
        confirm(s, "Now In \"Messages Containing Selected Text\" Mode!");
        return WordResult::NextWord;
    }
    if (word == "YA") {
        clearNameModes(r);
        r.toYouAllMode = true;
        confirm(s, "Now In \"Messages To You & All\" Mode!");
        return WordResult::NextWord;
    }
    if (word == "Y") {
        clearNameModes(r);
        r.toYouMode = true;
        confirm(s, "Now In \"Messages To You\" Mode!");
        return WordResult::NextWord;
    }
    if (word == "O") {
        r.readOnlyMode = true;
        confirm(s, "No Longer Updating Last Message Read Pointers!");
        return WordResult::NextWord;
    }
    if (word == "N") {
        // Closed first, because closeCapture needs captureMode still set to know that there is a
        // file to close.
        closeCapture(s);
        clearNameModes(r);
        r.textMode = r.threadMode = r.readOnlyMode = false;
        confirm(s, "Now Displaying All Messages - Any Active Modes Cancelled.");
        return WordResult::NextWord;
    }
    if (word == "D") {
        if (r.scanMode) return WordResult::NextWord;
        s.reader.hooks.downloadCaptureFile(s);
        r.captureMode = false;
        confirm(s, "Capture File Deleted, No Longer Capturing Messages to Disk.");
        return WordResult::NextWord;
    }
    if (word == "A") {
        // The run joins other conferences, so it asks for the same level as J does.
        if (sec < s.cfg.security(CommandSecurity::Conferences)) {
            confirm(s, "Insufficient Security to Auto Join Conferences!");
            return WordResult::NextWord;
        }
        startAllConferences(s);
        return WordResult::BackToStart;
    }
    if (word == "?") {
        showHelpFile(s, "R");
        return WordResult::NextWord;
    }
    return WordResult::NextWord;
}

// The scratch directory as a Linux directory; empty when it is not set, not
// a directory, or one that holds the system's data (nothing else is ever
// emptied).
std::string scratchDirectory(MessageContext& s) {
    // Every failure gives an empty path, which leaveReading takes to mean that there is nothing to
    // look for and nothing to delete.
    if (trimBlanks(s.cfg.scratchDir).empty()) return {};
    const PathResult p = resolveDosPath(s.cfg.scratchDir);
    if (!p.ok() || !mayEmpty(s, p.path)) return {};
    return p.path;
}

void leaveReading(MessageContext& s) {
    ReadingState& r = reading(s);
    newLines(s, 1);
    const std::string scratch = scratchDirectory(s);
    bool captureFile = false;
    if (!scratch.empty()) {
        // The file is looked for even when capture mode is off, because the N word closes a
        // capture without deleting its file.
        const PathResult p = resolveDosPath(s.cfg.scratchDir + "\\" + std::string(kCaptureFileName));
        captureFile = p.ok() && fileExists(p.path);
    }
    if (r.captureMode || captureFile) {
        say(s, setColourRed, 1, "Capture File Deleted!");
        // Closed before the files in the directory are removed below.
        closeCapture(s);
    }
    // Its files only: a directory there is not the reader's.
    if (!scratch.empty()) removeDirectoryEntries(scratch, EmptyWhat::FilesOnly);
    // Pointers the file does not take are read again from the old ones next
    // call; the read is over either way.
    if (r.lastReadChanged) (void)saveUser(s);
    s.reader.window.drop();
}

}  // namespace

void readMessages(MessageContext& s, bool scanMode) {
    ReadingState& r = reading(s);
    // Starts from a clean state, so modes, words and flags of an earlier read do not carry over.
    r = ReadingState{};
    r.scanMode = scanMode;
    r.readName = scanMode ? "Scan" : "Read";
    // Starts at word 1 because word 0 is the command that led here. Words typed after it are acted
    // on before any prompt is shown.
    setWords(r, s.input, 1);
    s.reader.window.drop();

    for (;;) {
        waitForMessageBase(s);
        // Said only if a selection was started since the last prompt and nothing was shown; a join
        // or an aborted question leaves the first flag unset.
        if (r.startChosen && !r.somethingShown) say(s, setColourRed, 2, "No Messages Found ...");
        r.startChosen = false;
        for (;;) {
            if (!wordLeft(r)) {
                // A thread lasts until the caller is asked again, while the other modes stay on.
                r.threadMode = false;
                askReadPrompt(s);
                setWords(r, s.input, 0);
                // An answer without words is the one way out of the reader, and leaveReading does
                // the cleaning up and the saving.
                if (!wordLeft(r)) {
                    leaveReading(s);
                    return;
                }
            }
            // Words are taken one at a time, so "F S" first sets the mode for the caller's own
            // messages and then reads with it.
            if (actOnWord(s, takeWord(r)) == WordResult::BackToStart) break;
        }
    }
}

}  // namespace varn
