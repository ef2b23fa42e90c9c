// The file listings as a caller sees them: the standard and the extended
// layout, the directory listing, the name, new-files and text searches, the
// flagged list from every place it is offered, and the editors of a record.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "doors/drop_file.h"
#include "files/file_base.h"
#include "files/file_editors.h"
#include "files/file_index.h"
#include "files/file_listing.h"
#include "files/file_record.h"
#include "line/output.h"
#include "nodes/node_record.h"
#include "platform/shared_file.h"
#include "support/system_fixture.h"

using namespace varn;
using sysfix::Board;

namespace {

std::string description(std::initializer_list<std::string> lines) {
    std::string d(kDescriptionSize, ' ');
    std::size_t k = 0;
    for (const std::string& l : lines) d.replace(k++ * kDescriptionLineWidth, l.size(), l);
    return d;
}

// Conference 0 with directories 1 GEN, 2 UTIL and 3 SYSOP (level 100), and a
// file base of six files, one of them in a directory no conference holds.
struct FileBoard : Board {
    FileBoard() {
        s.fileBase = SharedFile::open(s.cfg.fileBaseName + ".DAT", Access::ReadWrite, Sharing::DenyNone, true);
        ConferenceRecord& c = s.conference.currentConference;
        c.fileAreaCount = 3;
        c.fileAreas[0] = {"GEN", 0};
        c.fileAreas[1] = {"UTIL", 10};
        c.fileAreas[2] = {"SYS", 100};
        c.uploadArea = 2;
        s.files.newSinceDate = "12/01/26";
        s.user.record.expertMode = 1;
        add("README.TXT", "GEN", "12/05/26", 1234, {"A text file", "Second line"});
        add("READ.ME", "GEN", "11/02/26", 10, {"Read me first"});
        add("ZIPPER.ZIP", "UTIL", "11/20/26", 99999, {"Archive tool"});
        add("SECRET.TXT", "SYS", "12/10/26", 5, {"Only for the SysOp"});
        add("READY.TXT", "GONE", "12/10/26", 7, {"Not in this conference"});
        add("1STEP.ZIP", "UTIL", "12/02/26", 42, {});
    }
    void add(const std::string& name, const std::string& dir, const std::string& date, std::uint32_t size,
             std::initializer_list<std::string> lines, const std::string& by = "JOHN DOE") {
        FileRecord r;
        r.fileName = name;
        r.directoryId = dir;
        r.uploadDate = date;
        r.fileSize = size;
        r.uploadedBy = by;
        r.description = description(lines);
        const std::int32_t n = appendFileRecord(*s.fileBase, clock, r);
        ASSERT_TRUE(writeIndexEntry(s, r, n + 1));
    }
    // Runs a command with its words as the dispatcher leaves them and the
    // keys typed; what the caller saw.
    template <typename F>
    std::string run(const std::string& command, const std::string& keys, F&& routine) {
        InputState& in = s.input;
        in.inputAnswer = command;
        in.answerWordCount = 0;
        for (std::size_t at = 0; at < command.size();) {
            const std::size_t end = std::min(command.find(' ', at), command.size());
            in.answerWords[static_cast<std::size_t>(in.answerWordCount++)] = command.substr(at, end - at);
            at = end + 1;
        }
        type(keys);
        clearSent();
        routine(s);
        EXPECT_EQ(port->input.size(), 0u) << "keys left over";
        return seen();
    }
    std::string indexBytes(char c) const {
        std::ifstream in(s.cfg.fileBaseName + "." + c, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

const std::string kReadmeLine = "README.TXT         1234 12/05/26*A text file\r\n";
const std::string kReadmeMore = std::string(33, ' ') + "Second line\r\n";

}  // namespace

TEST(FileListing, TheStandardLayoutInItsColumnsAndColours) {
    FileBoard b;
    ASSERT_GE(findFileByName(b.s, 0, "README.TXT"), 0);
    b.clearSent();
    EXPECT_FALSE(showCurrentEntry(b.s));
    EXPECT_EQ(b.seen(), kReadmeLine + kReadmeMore);
    EXPECT_EQ(b.s.display.linesSinceMore, 2);

    // A colour caller gets the pieces in their colours; "*" in magenta.
    b.s.display.terminalMode = TerminalMode::ColorAnsi;
    b.clearSent();
    EXPECT_FALSE(showCurrentEntry(b.s));
    EXPECT_EQ(b.sent(),
              "\x1b[31;1mREADME.TXT   \x1b[36;1m      1234 \x1b[32;1m12/05/26\x1b[35;1m*\x1b[33;1mA text file\r\n"
              "\x1b[33;1m" + kReadmeMore);
    EXPECT_EQ(b.sent().find("\x1b[32;1m11/02/26"), std::string::npos);

    // Old file: no "*", the description follows the date's blank.
    ASSERT_GE(findFileByName(b.s, 0, "READ.ME"), 0);
    b.s.display.terminalMode = TerminalMode::NonAnsi;
    b.clearSent();
    showCurrentEntry(b.s);
    EXPECT_EQ(b.seen(), "READ.ME              10 11/02/26 Read me first\r\n");
    // No description: the line ends after the date.
    ASSERT_GE(findFileByName(b.s, 0, "1STEP.ZIP"), 0);
    b.clearSent();
    showCurrentEntry(b.s);
    EXPECT_EQ(b.seen(), "1STEP.ZIP            42 12/02/26*\r\n");
}

TEST(FileListing, TheExtendedLayoutWithItsMorePrompt) {
    FileBoard b;
    b.s.files.listing = ListingType::Extended;
    ASSERT_GE(findFileByName(b.s, 0, "README.TXT"), 0);
    b.s.files.current.freeFile = 1;
    b.s.files.current.timesDownloaded = 3;
    // F flags the file and asks again; N stops.
    b.type("FN");
    b.clearSent();
    EXPECT_TRUE(showCurrentEntry(b.s));
    const std::string more = "More: (Y)es, (N)o, (C)ontinuous, (F)lag File? ";
    EXPECT_EQ(b.seen().substr(0, b.seen().find(more)),
              "File: README.TXT  Size: 1234  Uploaded By: JOHN DOE\r\n"
              "Uploaded: 12/05/26 (New)  Times Downloaded: 3  Last Download: Never  (Free)\r\n" +
                  std::string(16, ' ') + "A text file\r\n" + std::string(16, ' ') + "Second line\r\n\r\n");
    EXPECT_NE(b.seen().find("README.TXT Flagged for Later Download.\r\n"), std::string::npos);
    EXPECT_EQ(sysfix::count(b.seen(), more), 2u);
    EXPECT_EQ(b.s.files.flagged.names(), std::vector<std::string>{"README.TXT"});

    // Without the flag security the prompt has no (F)lag File, and F goes on.
    b.s.cfg.security(CommandSecurity::FlagFiles) = 200;
    b.type("F");
    b.clearSent();
    EXPECT_FALSE(showCurrentEntry(b.s));
    EXPECT_NE(b.seen().find("More: (Y)es, (N)o, (C)ontinuous? "), std::string::npos);
    // C: no prompt for the rest of the listing.
    b.type("C");
    EXPECT_FALSE(showCurrentEntry(b.s));
    b.clearSent();
    EXPECT_FALSE(showCurrentEntry(b.s));
    EXPECT_EQ(b.seen().find("More:"), std::string::npos);
}

TEST(FileListing, ListingDirectoriesWordByWord) {
    FileBoard b;
    logCaller(b.s, LogFlag::Detail, "start");
    std::string out = b.run("F S", "2 9 3 1 L\r\r", listDirectoriesCommand);
    const std::string prompt = "List Directories: (1-3), (L)ist, (F)lag, (Enter)=quit? ";
    EXPECT_EQ(sysfix::count(out, prompt), 2u);
    const std::size_t two = out.find("Listing File Directory # 2");
    const std::size_t invalid = out.find("Invalid Directory Number!");
    const std::size_t refused = out.find("Insufficient Security to List File Directory # 3");
    const std::size_t one = out.find("Listing File Directory # 1");
    ASSERT_NE(two, std::string::npos);
    EXPECT_LT(two, out.find("ZIPPER.ZIP"));
    EXPECT_LT(out.find("1STEP.ZIP"), invalid);
    EXPECT_LT(invalid, refused);
    EXPECT_LT(refused, one);
    EXPECT_LT(one, out.find(kReadmeLine));
    EXPECT_NE(out.find(kReadmeMore), std::string::npos);
    EXPECT_EQ(out.find("SECRET.TXT"), std::string::npos);
    EXPECT_EQ(out.find("READY.TXT"), std::string::npos);
    const auto log = b.logTexts();
    EXPECT_TRUE(sysfix::hasLine(log, "Listing File Directory # 2"));
    EXPECT_TRUE(sysfix::hasLine(log, "Insufficient Security to List File Directory # 3"));

    // With downloads built, D runs the download with the node shown as
    // transferring and ends the answer.
    int downloads = 0;
    b.s.files.hooks.download = [&](FileContext& s) {
        ++downloads;
        EXPECT_EQ(s.node.own.nodeStatus, nodeTransferring);
    };
    out = b.run("F S", "1 D 2\r\r", listDirectoriesCommand);
    EXPECT_NE(out.find("List Directories: (1-3), (L)ist, (D)ownload, (F)lag, (Enter)=quit? "), std::string::npos);
    EXPECT_EQ(downloads, 1);
    EXPECT_NE(out.find("Listing File Directory # 1"), std::string::npos);
    EXPECT_EQ(out.find("Listing File Directory # 2"), std::string::npos);
    EXPECT_NE(b.s.node.own.nodeStatus, nodeTransferring);

    // No directories in the conference.
    b.s.conference.currentConference.fileAreaCount = 0;
    EXPECT_EQ(b.run("F", "", listDirectoriesCommand), "\r\nSorry, no File Directories are Available!\r\n");
}

TEST(FileListing, NameSearchCompletesThePatternAndShowsOnlyVisibleFiles) {
    FileBoard b;
    EXPECT_EQ(completePattern("READ"), "READ*.*");
    EXPECT_EQ(completePattern("LONGNAME"), "LONGNAME.*");
    EXPECT_EQ(completePattern("A.*"), "A.*");
    EXPECT_EQ(completePattern("AB*"), "AB*.*");
    EXPECT_EQ(completePattern("ABC."), "ABC");

    std::string out = b.run("L S read", "\r", locateFileCommand);
    EXPECT_NE(out.find("Dir Numbers to Search: (1-3), (D)efault, (Enter)=all? "), std::string::npos);
    EXPECT_NE(out.find(kReadmeLine), std::string::npos);
    EXPECT_NE(out.find("READ.ME "), std::string::npos);
    EXPECT_EQ(out.find("READY.TXT"), std::string::npos);  // its directory is in no table here
    EXPECT_TRUE(sysfix::hasLine(b.logTexts(), "Searching for File (READ)"));

    // N: only new files; the directory chosen by number.
    out = b.run("L N S READ", "1\r", locateFileCommand);
    EXPECT_NE(out.find(kReadmeLine), std::string::npos);
    EXPECT_EQ(out.find("READ.ME"), std::string::npos);
    // An exact name in a directory not chosen, or no file at all.
    out = b.run("L S README.TXT", "D\r", locateFileCommand);
    EXPECT_NE(out.find("No Files Found!"), std::string::npos);
    out = b.run("L", "S\r*.TXT\r", locateFileCommand);
    EXPECT_NE(out.find("Wildcard Specification too Generic!"), std::string::npos);
    out = b.run("L S [X", "\r", locateFileCommand);
    EXPECT_NE(out.find("No Files Found!"), std::string::npos);
}

TEST(FileListing, NewFilesFromADateThroughEveryIndexFile) {
    FileBoard b;
    std::string out = b.run("N S 12/01/26", "\r", newFilesCommand);
    EXPECT_NE(out.find(kReadmeLine), std::string::npos);
    EXPECT_NE(out.find("1STEP.ZIP"), std::string::npos);
    EXPECT_EQ(out.find("READ.ME"), std::string::npos);
    EXPECT_EQ(out.find("ZIPPER.ZIP"), std::string::npos);
    EXPECT_EQ(out.find("SECRET.TXT"), std::string::npos);  // above the caller's level
    EXPECT_TRUE(sysfix::hasLine(b.logTexts(), "Search for New Files from Date (12/01/26)"));
    // The date of 7 or 9 characters does nothing and prints nothing.
    EXPECT_EQ(b.run("N S 12/1/26", "", newFilesCommand), "");
    EXPECT_EQ(b.run("N S 12/01/2026", "", newFilesCommand), "");
    // The date typed at its prompt, or its default (the new-since date) taken.
    out = b.run("N S", "121026\r\r", newFilesCommand);
    EXPECT_NE(out.find("Enter the Date to Search from? "), std::string::npos);
    EXPECT_EQ(out.find("README.TXT"), std::string::npos);
    EXPECT_EQ(out.find("1STEP.ZIP"), std::string::npos);
    EXPECT_EQ(out.find("SECRET.TXT"), std::string::npos);
    EXPECT_NE(out.find("No Files Found!"), std::string::npos);
    out = b.run("N S", "\r\r", newFilesCommand);
    EXPECT_NE(out.find(kReadmeLine), std::string::npos);
    out = b.run("N S 12/31/26", "\r", newFilesCommand);
    EXPECT_NE(out.find("No Files Found!"), std::string::npos);
}

TEST(FileListing, TextSearchOverDescriptionsAndNames) {
    FileBoard b;
    std::string out = b.run("Z S", "text & second\r\r", textSearchCommand);
    EXPECT_NE(out.find("Enter the Text to Search for, (&, (), | Allowed), (Enter)=abort? "), std::string::npos);
    EXPECT_NE(out.find(kReadmeLine), std::string::npos);
    EXPECT_EQ(out.find("READ.ME"), std::string::npos);
    EXPECT_TRUE(sysfix::hasLine(b.logTexts(), "Searching for Text (TEXT & SECOND)"));
    // The name is searched too; Z N shows new files only.
    out = b.run("Z S", "zipper|read me\r\r", textSearchCommand);
    EXPECT_NE(out.find("ZIPPER.ZIP"), std::string::npos);
    EXPECT_NE(out.find("READ.ME"), std::string::npos);
    out = b.run("Z N S", "zipper|read me\r\r", textSearchCommand);
    EXPECT_NE(out.find("No Files Found!"), std::string::npos);
    // A description full of control bytes is shown without them.
    b.add("CTRL.TXT", "GEN", "12/20/26", 1, {std::string("bad\x1b[2J\x07text")});
    out = b.run("Z S", "bad\r\r", textSearchCommand);
    EXPECT_NE(out.find("bad [2J text"), std::string::npos);
    EXPECT_EQ(b.sent().find('\x1b'), std::string::npos);
}

TEST(FileListing, FlaggingFromTheListAndTheMorePrompt) {
    FileBoard b;
    b.run("FL", "a.zip b.zip\r", editFlaggedList);
    std::string out = b.run("FL", "\r", editFlaggedList);
    EXPECT_NE(out.find("Flagged Files: A.ZIP B.ZIP \r\n\r\nFiles to Flag, (D)elete All, (Enter)=abort? "),
              std::string::npos);
    b.run("FL", "d\r", editFlaggedList);
    EXPECT_TRUE(b.s.files.flagged.empty());
    // F at the directory prompt edits the list too.
    b.run("F S", "F\rc.zip\r\r", listDirectoriesCommand);
    EXPECT_EQ(b.s.files.flagged.names(), std::vector<std::string>{"C.ZIP"});

    // The More prompt's hooks: (F)lag Files with the flag security, no view
    // while no viewer is built.
    installFileHooks(b.s);
    DisplayHooks& h = b.s.display.hooks;
    EXPECT_TRUE(h.mayFlagFiles(b.s));
    EXPECT_FALSE(h.mayViewFile(b.s));
    b.type("d.zip e.zip\r");
    h.flagFiles(b.s);
    EXPECT_EQ(b.s.files.flagged.names(), (std::vector<std::string>{"C.ZIP", "D.ZIP", "E.ZIP"}));
    b.s.cfg.security(CommandSecurity::FlagFiles) = 200;
    EXPECT_FALSE(h.mayFlagFiles(b.s));

    // The flagged list travels in VARN.SYS.
    const DropFile d = dropFileOfCall(b.s);
    EXPECT_EQ(d.flaggedFiles, b.s.files.flagged.names());
    sysfix::Board other;
    restoreCallState(other.s, decodeDropFile(encodeDropFile(d)));
    EXPECT_EQ(other.s.files.flagged.names(), b.s.files.flagged.names());
}

TEST(FileEditors, DescriptionEditOnlyOfOwnFilesBelowTheLevel) {
    FileBoard b;
    b.s.cfg.securityEditAnyDescription = 50;
    b.add("THEIRS.ZIP", "GEN", "12/05/26", 1, {"Old"}, "SOMEONE ELSE");
    std::string out = b.run("ED THEIRS.ZIP", "", editDescriptionCommand);
    EXPECT_NE(out.find("You may only Edit the Descriptions of Files that you have Uploaded."), std::string::npos);
    EXPECT_NE(out.find("You did not Upload that File!"), std::string::npos);
    out = b.run("ED SECRET.TXT", "", editDescriptionCommand);
    EXPECT_NE(out.find("No Matching Files Found!"), std::string::npos);

    // The caller's own file: the old lines, then five new ones at most.
    out = b.run("ED", "readme.txt\rNew first line\rNew second\r\r", editDescriptionCommand);
    EXPECT_NE(out.find("Old Description of File:\r\nA text file" + std::string(34, ' ') + "\r\n"), std::string::npos);
    EXPECT_NE(out.find("   Enter Description of README.TXT.  (Enter) alone to end.  (5 lines)."), std::string::npos);
    FileRecord r;
    ASSERT_TRUE(readFileRecord(*b.s.fileBase, 0, r));
    EXPECT_EQ(r.description, description({"New first line", "New second"}));
    EXPECT_TRUE(sysfix::hasLine(b.logTexts(), "Edited Description of File (README.TXT)"));
    // An empty first line leaves the description blank.
    b.run("ED README.TXT", "\r", editDescriptionCommand);
    ASSERT_TRUE(readFileRecord(*b.s.fileBase, 0, r));
    EXPECT_EQ(r.description, std::string(kDescriptionSize, ' '));
}

TEST(FileEditors, QuickFileEditorRewritesTheIndexOnlyWhenItMust) {
    FileBoard b;
    const std::string before = b.indexBytes('Z');
    std::string out = b.run("6", "zipper.zip\rF\rY\r\r", quickFileEditorCommand);
    EXPECT_NE(out.find("Name: ZIPPER.ZIP  File Size: 99999  Upload Date: 11/20/26  Dir ID: UTIL\r\n"
                       "Uploaded By: JOHN DOE  Free: No  Delete: No\r\n"),
              std::string::npos);
    FileRecord r;
    ASSERT_TRUE(readFileRecord(*b.s.fileBase, 2, r));
    EXPECT_EQ(r.freeFile, 1);
    EXPECT_EQ(b.indexBytes('Z'), before);

    b.run("6", "ZIPPER.ZIP\rD\rgen\r\r", quickFileEditorCommand);
    ASSERT_TRUE(readFileRecord(*b.s.fileBase, 2, r));
    EXPECT_EQ(r.directoryId, "GEN");
    const std::string after = b.indexBytes('Z');
    ASSERT_EQ(after.size(), kFileIndexEntrySize);
    EXPECT_EQ(decodeFileIndexEntry(std::span<const std::uint8_t, kFileIndexEntrySize>(
                  reinterpret_cast<const std::uint8_t*>(after.data()), kFileIndexEntrySize)),
              (FileIndexEntry{"ZIPPER.ZIP", "GEN", 2, 261120}));
    out = b.run("6", "NOPE.ZIP\r", quickFileEditorCommand);
    EXPECT_NE(out.find("File Name Not Found!"), std::string::npos);
    EXPECT_TRUE(sysfix::hasLine(b.logTexts(), "Quick File Editor Activated"));
}

TEST(FileListing, TextSearchOverALargeBaseFindsEveryMatchInOrderAndStopsWhenAsked) {
    // Over 8 MB of records: read with the helper thread. Every 97th record
    // holds the term (in mixed case), a third of those in a directory the
    // caller may not see.
    FileBoard b;
    constexpr int kRecords = 26000;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> expected;
    for (int i = 0; i < kRecords; ++i) {
        FileRecord r;
        r.fileName = "F" + std::to_string(i) + ".ZIP";
        r.directoryId = i % 3 == 0 ? "SYS" : "GEN";
        r.uploadDate = "12/05/26";
        const bool term = i % 97 == 5;
        r.description = description({"Archive " + std::to_string(i), term ? "a Modem-Cable tester" : "a sample"});
        if (term && i % 3 != 0) expected.push_back(r.fileName);
        const FileRecordBytes e = encodeFileRecord(r);
        bytes.insert(bytes.end(), e.begin(), e.end());
    }
    ASSERT_TRUE(b.s.fileBase->write(b.s.fileBase->size(), bytes));
    ASSERT_GT(b.s.fileBase->size(), 8 << 20);
    b.s.files.selected.fill(true);
    const SearchExpression expression("MODEM-CABLE&TESTER");
    std::vector<std::string> shown;
    EXPECT_FALSE(scanTextSearch(b.s, expression, false, [&](FileContext& c) {
        shown.push_back(c.files.current.fileName);
        return false;
    }));
    EXPECT_EQ(shown, expected);
    shown.clear();
    EXPECT_TRUE(scanTextSearch(b.s, expression, false, [&](FileContext& c) {
        shown.push_back(c.files.current.fileName);
        return shown.size() == 50;
    }));
    ASSERT_EQ(shown.size(), 50u);
    EXPECT_EQ(shown.back(), expected[49]);
}
