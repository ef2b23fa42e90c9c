/*
 * Runs the voting booths of the joined conference on two kinds of fixed-size record files: one
 * list of booths per conference, and a vote file named by the booth record. votingCommand picks a
 * booth, checks the caller's level and password, and hands the decoded record to boothMenu, which
 * calls vote or showVoteResults until the caller leaves. Those two open the vote file anew on each
 * call and read it through scanVotes. Reading goes on without a lock; storing a vote looks the
 * caller up again and writes under ChangeLock, so that order must be kept.
 */
#include "community/voting_booth.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>

#include "call/callers_log.h"
#include "common/call_services.h"
#include "common/leading_number.h"
#include "common/names.h"
#include "community/change_lock.h"
#include "community/community_context.h"
#include "displays/display_file.h"
#include "line/input.h"
#include "line/output.h"
#include "logon/logon.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"
#include "users/user_file.h"

namespace varn {

namespace {

// Vote records are read in blocks of this many.
constexpr std::size_t kVoteBlockRecords = 512;

// The last argument creates a missing file, so the first voter finds an empty one. DenyNone lets
// other nodes hold the file open as well; writers are kept apart by ChangeLock in vote. Callers
// use the result without a null test and so rely on fatalError not returning.
std::unique_ptr<SharedFile> openVoteFile(CommunityContext& s, const VotingBoothRecord& booth) {
    PathResult p = resolveDosPath(booth.voteFile);
    std::unique_ptr<SharedFile> file;
    if (p.ok() && !p.path.empty()) file = SharedFile::open(p.path, Access::ReadWrite, Sharing::DenyNone, true);
    if (!file) fatalError(s, "Cannot Open Voting Booth Vote File");
    return file;
}

// Calls f(recordNumber, vote) for every whole record until it returns true;
// the number of the record it stopped at, or nothing.
template <typename F>
std::optional<std::int64_t> scanVotes(SharedFile& file, F&& f) {
    // One buffer of 512 * 27 = 13824 bytes serves the whole scan, so a large vote file costs no
    // more memory than a small one.
    std::vector<std::uint8_t> block(kVoteBlockRecords * kVoteRecordSize);
    // Integer division leaves out a cut record at the end: 2710 bytes hold 100 records, and the
    // last 10 bytes are ignored. The size is taken once, so records added during the scan are not
    // visited.
    const std::int64_t records = file.size() / static_cast<std::int64_t>(kVoteRecordSize);
    for (std::int64_t first = 0; first < records; first += static_cast<std::int64_t>(kVoteBlockRecords)) {
        const long got = file.read(first * static_cast<std::int64_t>(kVoteRecordSize), block);
        if (got <= 0) break;
        // Limited by what was read and by what remains. With 1000 records the second block starts
        // at 512 and yields 488.
        const std::int64_t whole = std::min<std::int64_t>(got / static_cast<long>(kVoteRecordSize), records - first);
        for (std::int64_t i = 0; i < whole; ++i) {
            // A view into the buffer, which the next read overwrites; f gets a decoded record
            // instead of these bytes.
            const std::span<const std::uint8_t, kVoteRecordSize> bytes(
                block.data() + static_cast<std::size_t>(i) * kVoteRecordSize, kVoteRecordSize);
            // Record numbers count from 0 over the whole file, so index 3 of the second block is
            // 515. vote multiplies this number by the record size to find the place to write.
            if (f(first + i, decodeVoteRecord(bytes))) return first + i;
        }
    }
    return std::nullopt;
}

// Stops at the first record with this name and leaves choice untouched when there is none. The
// comparison is exact, so a name has to come back unchanged from its 26-byte field to be found
// again.
std::optional<std::int64_t> findVote(SharedFile& file, const std::string& voter, int& choice) {
    return scanVotes(file, [&](std::int64_t, const VoteRecord& v) {
        if (v.voter != voter) return false;
        choice = v.choice;
        return true;
    });
}

void showTopic(CommunityContext& s, const VotingBoothRecord& booth) {
    setColourRed(s);
    printLine(s, 0, "Voting Booth Topic: ");
    setColourCyan(s);
    printPlain(s, 2, booth.topic);
}

// The booth menu; returns when the caller leaves it.
void boothMenu(CommunityContext& s, const VotingBoothRecord& booth) {
    for (;;) {
        setColourRed(s);
        promptInput(s, {.text = "Voting Function: (V)ote on Topic, (R)esults of Vote, (Enter)=quit",
                        .maxLength = 1, .fieldWidth = 1});
        newLines(s, 1);
        // An empty answer has no first character to read, so it becomes '\0', which takes the same
        // exit as a letter other than V or R.
        const char c = s.input.inputAnswer.empty() ? '\0' : asciiUpper(s.input.inputAnswer[0]);
        if (c == 'V') {
            vote(s, booth);
        } else if (c == 'R') {
            showVoteResults(s, booth);
        } else {
            return;
        }
    }
}

}  // namespace

int VotingBoothRecord::choiceCount() const {
    // The bound is tested before the element, so a full list of 18 stops without reading past the
    // array. A gap hides what follows it: "Yes", "No", "", "Maybe" counts 2.
    int n = 0;
    while (n < kBoothChoices && !choices[static_cast<std::size_t>(n)].empty()) ++n;
    return n;
}

VotingBoothRecordBytes encodeVotingBoothRecord(const VotingBoothRecord& r) {
    namespace f = boothfield;
    // Starts as zeros, so bytes that no field writes have a fixed value in the file.
    VotingBoothRecordBytes out{};
    putText(out, f::topic, r.topic);
    putText(out, f::voteFile, r.voteFile);
    putI16(out, f::security.offset, r.security);
    putText(out, f::password, r.password);
    // Choice k starts at 110 + k * 71, so the third (k = 2) is at byte 252 and the last ends at
    // 1388, the record size. The decoder below uses the same steps; change both together.
    for (std::size_t k = 0; k < r.choices.size(); ++k)
        putText(out, f::choices.offset + k * kChoiceTextSize, kChoiceTextSize, r.choices[k]);
    return out;
}

VotingBoothRecord decodeVotingBoothRecord(std::span<const std::uint8_t, kVotingBoothRecordSize> in) {
    namespace f = boothfield;
    VotingBoothRecord r;
    r.topic = getText(in, f::topic);
    r.voteFile = getText(in, f::voteFile);
    r.security = getI16(in, f::security.offset);
    r.password = getText(in, f::password);
    for (std::size_t k = 0; k < r.choices.size(); ++k)
        r.choices[k] = getText(in, f::choices.offset + k * kChoiceTextSize, kChoiceTextSize);
    return r;
}

VoteRecordBytes encodeVoteRecord(const VoteRecord& r) {
    VoteRecordBytes out{};
    putText(out, votefield::voter, r.voter);
    putU8(out, votefield::choice.offset, r.choice);
    return out;
}

VoteRecord decodeVoteRecord(std::span<const std::uint8_t, kVoteRecordSize> in) {
    return {getText(in, votefield::voter), getU8(in, votefield::choice.offset)};
}

bool writeVotingBoothFile(const std::string& path, std::span<const VotingBoothRecord> list) {
    // Replaces an existing file. If the open fails, the writes do nothing and the function returns
    // false; an empty list leaves an empty file and returns true.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const VotingBoothRecord& b : list) {
        const VotingBoothRecordBytes bytes = encodeVotingBoothRecord(b);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Buffered output may fail only when it reaches the file, so the stream is flushed before its
    // state becomes the result.
    out.flush();
    return static_cast<bool>(out);
}

void vote(CommunityContext& s, const VotingBoothRecord& booth) {
    showTopic(s, booth);
    std::unique_ptr<SharedFile> file = openVoteFile(s, booth);
    const std::string& voter = s.call.callerName;
    int current = 0;
    // This lookup runs without the lock and serves the display and the default answer. The place
    // to write is determined later, under the lock.
    const bool voted = findVote(*file, voter, current).has_value();

    const int choices = booth.choiceCount();
    setColourMagenta(s);
    for (int k = 1; k <= choices; ++k)
        printPlain(s, 1, "(" + std::to_string(k) + ") " + (k < 10 ? " " : "") +
                             booth.choices[static_cast<std::size_t>(k - 1)]);
    newLines(s, 1);
    setColourYellow(s);
    printLine(s, 1, voted ? "Your current vote is (" + std::to_string(current) + ")."
                          : std::string("You have not voted on this yet."));
    // With no choices, no number could pass the range test of the loop below.
    if (choices == 0) return;

    const std::string def = voted ? std::to_string(current) : std::string();
    int choice = 0;
    for (;;) {
        setColourCyan(s);
        promptInput(s, {.text = "Vote for Which Choice #", .maxLength = 2, .fieldWidth = 2, .defaultAnswer = def});
        const std::string& answer = s.input.inputAnswer;
        // A caller who has voted leaves the vote as it is by giving no answer or the same number,
        // and nothing is written. One who has not voted is asked until a listed number comes.
        if (voted && (answer.empty() || answer == def)) return;
        // The whole answer must be digits before its number is used, so "2x" becomes 0 and is
        // asked again instead of being taken as 2.
        const bool digits = !answer.empty() && std::all_of(answer.begin(), answer.end(), isAsciiDigit);
        choice = digits ? leadingInteger(answer, 0, 99) : 0;
        if (choice >= 1 && choice <= choices) break;
    }

    // The vote is looked up again and stored under the lock: another node of
    // the same caller's name may have voted meanwhile.
    const VoteRecordBytes bytes = encodeVoteRecord({voter, static_cast<std::uint8_t>(choice)});
    {
        // Held for the lookup, the size and the write together. Without that, two nodes could both
        // find no vote and append one each, or pick the same end of the file and overwrite each
        // other.
        ChangeLock lock(*file, s.clock);
        if (!lock.held()) {
            setColourRed(s);
            printLine(s, 1, "The Voting Booth is Busy!  Try Later ...");
            return;
        }
        int ignored = 0;
        const std::optional<std::int64_t> at = findVote(*file, voter, ignored);
        const std::int64_t records = file->size() / static_cast<std::int64_t>(kVoteRecordSize);
        // A record cut short at the end is written over by the new one.
        const std::int64_t n = at.value_or(records);
        if (!file->write(n * static_cast<std::int64_t>(kVoteRecordSize), bytes))
            fatalError(s, "Cannot Write Voting Booth Vote File");
    }
    newLines(s, 1);
}

void showVoteResults(CommunityContext& s, const VotingBoothRecord& booth) {
    showTopic(s, booth);
    std::unique_ptr<SharedFile> file = openVoteFile(s, booth);
    const std::int64_t votes = file->size() / static_cast<std::int64_t>(kVoteRecordSize);
    const std::int64_t users = userRecordCount(s);
    // Multiplied before the integer division, which drops the fraction: 7 votes from 40 users give
    // 700 / 40 = 17. With no users the share is 0 instead of a division by zero.
    const std::int64_t share = users > 0 ? votes * 100 / users : 0;
    setColourYellow(s);
    printLine(s, 2, "Percentage of Users that have Voted: " + std::to_string(share) + "%");

    setColourGreen(s);
    const std::string scanning = "Scanning ...";
    printLine(s, 0, scanning);
    // Indexed by the choice number itself, 1 to 18; element 0 stays unused.
    std::array<std::int64_t, kBoothChoices + 1> counts{};
    std::int64_t total = 0;
    scanVotes(*file, [&](std::int64_t, const VoteRecord& v) {
        // Keeps a choice byte outside 1 to 18 from indexing past the array. Such a record is also
        // left out of total, though it does count in the share printed above.
        if (v.choice >= 1 && v.choice <= kBoothChoices) {
            ++counts[v.choice];
            ++total;
        }
        // False keeps scanVotes going to the end instead of stopping at a match.
        return false;
    });
    eraseLine(s, static_cast<int>(scanning.size()));

    setColourRed(s);
    printLine(s, 1, "Choice                                                             Votes    %");
    setColourCyan(s);
    const int choices = booth.choiceCount();
    for (int k = 1; k <= choices; ++k) {
        // A blank line of 79 characters is filled in place: the text takes columns 1 to 66, the
        // count starts at 68 and the percentage at 77. The widest percentage, 100, just fits the
        // last three columns.
        std::string line(79, ' ');
        const std::string text = booth.choices[static_cast<std::size_t>(k - 1)].substr(0, 66);
        line.replace(0, text.size(), text);
        const std::string count = std::to_string(counts[static_cast<std::size_t>(k)]);
        line.replace(67, std::min<std::size_t>(count.size(), 9), count.substr(0, 9));
        // The part of the counted votes, not of the users, rounded down: three choices with one
        // vote each show 33, which adds up to 99.
        const std::int64_t pct = total > 0 ? counts[static_cast<std::size_t>(k)] * 100 / total : 0;
        const std::string p = std::to_string(pct);
        line.replace(76, p.size(), p);
        printPlain(s, 1, trimRight(line));
    }
    newLines(s, 1);
}

void votingCommand(CommunityContext& s) {
    const ConferenceRecord& conf = s.conference.currentConference;
    const bool numberGiven = s.input.answerWordCount > 1;
    // A copy, since later prompts replace the words in s.input. A number given with the command
    // skips the opening list and the first prompt.
    std::string word = numberGiven ? s.input.answerWords[1] : std::string();
    if (!numberGiven) {
        newLines(s, 1);
        s.display.breakAllowed = true;
        showDisplayFile(s, conf.votingListFile);
    }
    PathResult p = resolveDosPath(conf.votingFile);
    // Existence is tested first because the open below is told to create the file, which would
    // leave an empty one for a conference without booths.
    if (!p.ok() || p.path.empty() || !fileExists(p.path)) {
        setColourRed(s);
        printLine(s, 1, "Sorry, no Voting Booths are Available");
        return;
    }
    auto file = SharedFile::open(p.path, Access::Read, Sharing::DenyNone, /*create=*/true);
    if (!file) fatalError(s, "Cannot Open Voting Booths Data File");
    // Taken once per command, so the range offered stays fixed while the loop runs. The booth
    // record itself is read afresh for each selection.
    const long count = static_cast<long>(file->size() / static_cast<std::int64_t>(kVotingBoothRecordSize));
    if (count == 0) {
        setColourRed(s);
        printLine(s, 1, "Sorry, no Voting Booths are Available!");
        return;
    }
    for (;;) {
        if (word.empty()) {
            newLines(s, 1);
            setColourGreen(s);
            promptInput(s, {.text = "Voting Booths: (1-" + std::to_string(count) + "), (L)ist, (Enter)=quit",
                            .maxLength = 2, .fieldWidth = 2});
            if (s.input.answerWordCount == 0) return;
            word = s.input.answerWords[0];
            if (asciiUpper(word[0]) == 'L') {
                newLines(s, 1);
                showDisplayFile(s, conf.votingListFile);
                word.clear();
                continue;
            }
        }
        const long n = leadingInteger(word, -100000, 100000);
        // Cleared as soon as its number is taken, so each later pass, after a refusal or after the
        // booth menu, asks for a new booth instead of repeating this one.
        word.clear();
        if (n < 1 || n > count) {
            setColourRed(s);
            printLine(s, 1, "Invalid Voting Booth Number!");
            continue;
        }
        VotingBoothRecordBytes bytes{};
        // Booth numbers start at 1 and records at 0, so booth 3 is read from byte 2776. A short
        // read is fatal, since a partly filled record must not be decoded.
        if (file->read((n - 1) * static_cast<std::int64_t>(kVotingBoothRecordSize), bytes) !=
            static_cast<long>(kVotingBoothRecordSize))
            fatalError(s, "Cannot Open Voting Booths Data File");
        const VotingBoothRecord booth = decodeVotingBoothRecord(bytes);
        // The level is tested first, so a caller below it is refused without a password question;
        // an equal level passes. An empty password means none is asked. Both refusals give the
        // same text on screen and in the log.
        if (s.user.record.securityLevel < booth.security ||
            (!booth.password.empty() && !checkPassword(s, 1, booth.password))) {
            const std::string text = "Insufficient Security to Vote on Booth # " + std::to_string(n) + "!";
            setColourRed(s);
            printLine(s, 1, text);
            logCaller(s, LogFlag::Detail, text);
            continue;
        }
        boothMenu(s, booth);
    }
}

}  // namespace varn
