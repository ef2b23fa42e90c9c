/*
 * Lets a caller pick numbered bulletins, and the welcome or news screen, from command words or
 * from prompts, and shows them as display files. The size of the conference's data file gives the
 * count that bounds each number; the number then selects a fixed-size record, whose security level
 * and password decide whether its display file is shown. Numbers must pass the range check before
 * a record is read, since the read offset is computed straight from them.
 */
#include "doors/bulletins.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "call/callers_log.h"
#include "displays/display_file.h"
#include "line/input.h"
#include "line/output.h"
#include "logon/logon.h"
#include "logon/logon_context.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"

namespace varn {

namespace {

// Parses the digits at the start and ignores what follows, so "12abc" gives 12. Text without a
// leading number, or one too large for a long, gives 0, which the range check in bulletins()
// rejects.
long leadingNumber(std::string_view text) {
    long n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() ? n : 0;
}

// Expects n between 1 and the record count. The code after each fatalError call relies on that
// call not returning.
void showBulletin(LogonContext& s, const std::string& path, long n) {
    newLines(s, 1);
    auto file = SharedFile::open(path, Access::Read, Sharing::DenyNone, /*create=*/false);
    if (!file) fatalError(s, "Cannot Open Bulletin Data File");
    BulletinRecordBytes bytes{};
    // Bulletin 3 starts at byte 128. A short read, as when the file has shrunk since it was
    // counted, ends in the fatal error.
    if (file->read((n - 1) * static_cast<std::int64_t>(kBulletinRecordSize), bytes) !=
        static_cast<long>(kBulletinRecordSize))
        fatalError(s, "Cannot Open Bulletin Data File");
    // Closed here so the file isn't held open through a password prompt or a long display.
    file.reset();
    const BulletinRecord b = decodeBulletinRecord(bytes);
    // The level is tested first, so a caller below it is not asked for the password.
    if (s.user.record.securityLevel < b.bulletinSecurity ||
        (!b.bulletinPassword.empty() && !checkPassword(s, 1, b.bulletinPassword))) {
        const std::string text = "Insufficient Security to View Bulletin # " + std::to_string(n) + "!";
        setColourRed(s);
        printLine(s, 0, text);
        logCaller(s, LogFlag::Detail, text);
        return;
    }
    // Logged before the display starts, so the entry stands even if the caller stops the text.
    logCaller(s, LogFlag::Detail, "Viewed Bulletin # " + std::to_string(n));
    showDisplayFile(s, b.bulletinDisplayFile);
}

}  // namespace

BulletinRecordBytes encodeBulletinRecord(const BulletinRecord& r) {
    namespace f = bulletinfield;
    BulletinRecordBytes out{};
    putText(out, f::bulletinDisplayFile, r.bulletinDisplayFile);
    putText(out, f::bulletinPassword, r.bulletinPassword);
    putI16(out, f::bulletinSecurity.offset, r.bulletinSecurity);
    return out;
}

BulletinRecord decodeBulletinRecord(std::span<const std::uint8_t, kBulletinRecordSize> in) {
    namespace f = bulletinfield;
    BulletinRecord r;
    r.bulletinDisplayFile = getText(in, f::bulletinDisplayFile);
    r.bulletinPassword = getText(in, f::bulletinPassword);
    r.bulletinSecurity = getI16(in, f::bulletinSecurity.offset);
    return r;
}

// Truncates first, so old contents are lost even if a later write fails. A failed open makes the
// writes do nothing and the result false.
bool writeBulletinFile(const std::string& path, std::span<const BulletinRecord> list) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const BulletinRecord& b : list) {
        const BulletinRecordBytes bytes = encodeBulletinRecord(b);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Buffered data may fail only on reaching the disk; flushing first lets the returned state
    // include that.
    out.flush();
    return static_cast<bool>(out);
}

void bulletins(LogonContext& s) {
    const ConferenceRecord& conf = s.conference.currentConference;
    s.display.breakAllowed = true;
    if (s.input.answerWordCount <= 1) {
        newLines(s, 1);
        showDisplayFile(s, conf.bulletinListFile);
    }
    PathResult p = resolveDosPath(conf.bulletinFile);
    std::error_code ec;
    const auto size = p.ok() && fileExists(p.path) ? std::filesystem::file_size(p.path, ec) : 0;
    // Division drops an incomplete last record: 200 bytes give 3 bulletins.
    const long count = ec ? 0 : static_cast<long>(size / kBulletinRecordSize);
    if (count == 0) {
        setColourRed(s);
        printLine(s, 2, "Sorry, no Bulletins are Available!");
        return;
    }
    // The words of the command first, then those of each answer to the prompt.
    std::vector<std::string> words;
    // Starts at 1 to skip the command word itself; a prompt's answer has none and is taken from 0.
    for (int i = 1; i < s.input.answerWordCount; ++i) words.push_back(s.input.answerWords[static_cast<std::size_t>(i)]);
    for (;;) {
        if (words.empty()) {
            newLines(s, 1);
            setColourGreen(s);
            promptInput(s, {.text = "View Bulletins: (1-" + std::to_string(count) + "), (L)ist, (Enter)=quit",
                            .maxLength = 250});
            if (s.input.answerWordCount == 0) {
                newLines(s, 1);
                return;
            }
            for (int i = 0; i < s.input.answerWordCount; ++i)
                words.push_back(s.input.answerWords[static_cast<std::size_t>(i)]);
        }
        for (const std::string& word : words) {
            if (word[0] == 'L' || word[0] == 'l') {
                newLines(s, 1);
                showDisplayFile(s, conf.bulletinListFile);
                continue;
            }
            const long n = leadingNumber(word);
            if (n < 1 || n > count) {
                setColourRed(s);
                printLine(s, 1, "Invalid Bulletin Number!");
                continue;
            }
            showBulletin(s, p.path, n);
        }
        // Emptying the list brings up the prompt next; otherwise the same words would be handled
        // again endlessly.
        words.clear();
    }
}

void viewWelcomeOrNews(LogonContext& s) {
    char choice = 0;
    if (s.input.answerWordCount > 1) choice = s.input.answerWords[1][0];
    for (;;) {
        // Only the first letter counts, in either case. The initial 0 matches neither choice and
        // so leads to the prompt.
        choice = static_cast<char>(std::toupper(static_cast<unsigned char>(choice)));
        if (choice == 'W' || choice == 'N') break;
        setColourGreen(s);
        promptInput(s, {.text = "View: (W)elcome, (N)ews, (Enter)=abort", .maxLength = 1});
        if (s.input.answerWordCount == 0) {
            newLines(s, 1);
            return;
        }
        choice = s.input.inputAnswer[0];
    }
    if (choice == 'W') {
        // Needs no clearing here, because showDisplayFile resets the display state when it ends.
        s.display.nonStop = true;
        setColourRed(s);
        newLines(s, 1);
        printLine(s, 1, s.cfg.bbsName + " (Node " + s.cfg.nodeNumberText + ")");
        printLine(s, 2, "Varnelle v2.09");
        showDisplayFile(s, s.cfg.welcomeFile);
    } else {
        newLines(s, 1);
        s.display.breakAllowed = true;
        showDisplayFile(s, s.conference.currentConference.introFile);
    }
    newLines(s, 1);
}

}  // namespace varn
