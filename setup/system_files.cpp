// The file directories a new system starts with: a few real text files in
// each conference's directories, catalogued in the file base with their
// descriptions, and the directory list each conference shows for "(L)ist".
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/session.h"
#include "files/file_index.h"
#include "files/file_record.h"
#include "platform/dos_path.h"
#include "platform/run_program.h"
#include "platform/shared_file.h"
#include "platform/work_directory.h"
#include "setup/system_setup.h"

namespace varn {

namespace {

// One entry serves two uses: `text` becomes the file on disk, `description` goes into the file
// base. Archives join the catalogue in this form too, with `text` empty. The pointers are to
// string literals, so copies of an entry may share them.
struct DemoFile {
    const char* directoryId;
    const char* folder;  // under FILES
    const char* name;
    std::vector<std::string> description;
    std::vector<std::string> text;
};

// Built on each call because the welcome text carries the board's name. setupFileAreaFiles() and
// writeDemoFileBase() both start from this list, which keeps the files on disk and the catalogue
// in step.
std::vector<DemoFile> demoFiles(const SystemSetupOptions& o) {
    return {
        {"GEN", "GENERAL", "README.1ST",
         {"Start here: what the file areas hold and how", "to list, search, flag and download files."},
         {"Welcome to the file areas of " + o.bbsName + ".", "",
          "F lists a directory, N the files new since your last look, L finds",
          "files by name (wildcards allowed), Z searches names and descriptions",
          "for text. Flag files with FL or at the More prompts, then download",
          "them all at once."}},
        {"GEN", "GENERAL", "RULES.TXT",
         {"The house rules of this board: be kind, no", "pirated software, keep uploads virus free."},
         {"House rules", "", "1. Be kind to other callers.", "2. Upload only what you may share.",
          "3. Describe your uploads so others can find them.", "4. One account per person."}},
        {"GEN", "GENERAL", "BBSLIST.TXT",
         {"Other boards worth a call, with their", "numbers and telnet addresses."},
         {"Boards worth a call", "", "Varnelle demo board      telnet localhost",
          "Add yours: leave the SysOp a message."}},
        {"LNX", "LINUX", "SHELLTIP.TXT",
         {"Twenty small tips for the Bourne shell and", "bash: quoting, loops, redirections, traps."},
         {"Shell tips", "", "Quote every expansion: \"$file\", not $file.",
          "Use set -eu at the top of scripts.", "A trap on EXIT cleans up temporary files.",
          "Read files line by line with: while IFS= read -r line; do ...; done < file"}},
        {"LNX", "LINUX", "VIMKEYS.TXT",
         {"The vi keys everybody should know, on one", "page."},
         {"vi keys", "", "i a o     insert, append, open a line", "x dd yy p delete, delete line, yank, put",
          ":w :q    write, quit", "/text    search forward, n for the next"}},
        {"RETR", "RETRO", "MODEMAT.TXT",
         {"The Hayes AT command set: dialling,", "answering, registers and result codes."},
         {"Hayes AT commands", "", "ATDT number   dial (tone)", "ATA           answer",
          "ATH0          hang up", "ATS0=1        answer on the first ring", "+++           escape to command mode"}},
        {"RETR", "RETRO", "DOSCMDS.TXT",
         {"DOS commands for those who never typed them:", "DIR, COPY, DEL, CD and the rest."},
         {"DOS commands", "", "DIR /W        the names across the screen", "COPY A.TXT B: copy to drive B",
          "DEL *.BAK     remove backup files", "CD \\GAMES     change directory"}},
    };
}

// The directories of conference n as the "(L)ist" file shows them.
std::vector<std::string> directoryList(int n) {
    // The default case answers for 2 and anything above it, so a further conference would show the
    // Retro Computing list until it has a case of its own.
    switch (n) {
        case 0:
            return {"{Y}  File directories of the Main Board", "{b}  {-*60}",
                    "{W}  1  {c}General files        {w}readme, rules, board list",
                    "{W}  2  {c}New uploads          {w}waiting for the SysOp", "{b}  {-*60}"};
        case 1:
            return {"{Y}  File directories of Linux & Unix", "{b}  {-*60}",
                    "{W}  1  {c}Linux and Unix       {w}shell tips, editor keys", "{b}  {-*60}"};
        default:
            return {"{Y}  File directories of Retro Computing", "{b}  {-*60}",
                    "{W}  1  {c}Retro computing      {w}modems, DOS and BBS lore", "{b}  {-*60}"};
    }
}

std::string withCrLf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

// The demo archives: made from demo text files with the real archivers when
// they are installed (a system without them simply has none).
struct DemoArchive {
    const char* directoryId;
    const char* folder;
    const char* name;
    const char* program;  // the archiver that must be on the PATH
    const char* command;  // in the folder: ARCHIVE, then the member names
    // Plain names from demoFiles(); they are looked for in each folder under FILES, not just in
    // `folder`.
    std::vector<std::string> members;
    std::vector<std::string> description;
};

std::vector<DemoArchive> demoArchives() {
    return {
        {"GEN", "GENERAL", "STARTER.ZIP", "zip", "zip -j -q", {"README.1ST", "RULES.TXT", "BBSLIST.TXT"},
         {"The starter kit in one ZIP archive: the readme,", "the rules and the board list (try VI on it)."}},
        {"RETR", "RETRO", "DOSKIT.ARJ", "arj", "arj a -e -y", {"MODEMAT.TXT", "DOSCMDS.TXT"},
         {"The retro texts packed the old way, with ARJ:", "the AT commands and the DOS commands."}},
    };
}

// `command -v` is the shell's own lookup and exits with 0 when it finds the name, so the archiver
// itself is not started.
bool programOnPath(const std::string& program) {
    return runCommandLine("command -v " + shellQuote(program) + " >/dev/null 2>&1") == 0;
}

// Builds the archive in its folder from the members (copied there from the
// other demo folders first when needed); true when it exists afterwards.
bool buildDemoArchive(const DemoArchive& a) {
    namespace fs = std::filesystem;
    if (!programOnPath(a.program)) return false;
    // The DOS paths are turned into host paths here because the shell and std::filesystem work on
    // those.
    const PathResult folder = resolveDosPath(std::string("C:\\FILES\\") + a.folder);
    const PathResult files = resolveDosPath("C:\\FILES");
    if (!folder.ok() || !files.ok()) return false;
    // The archiver's work directory, emptied through the one routine that
    // never empties the file directory itself nor follows a link.
    const fs::path work = fs::path(folder.path) / ".archive";
    // The link test comes first because whyNotToEmpty() sees through links: a .archive linked to
    // some unrelated directory would pass its check, and that directory would be emptied. The
    // archive folder and FILES are given as kept, and .archive may still be emptied because it
    // lies below them. When there is no .archive, both steps do nothing.
    auto removeWork = [&] {
        std::error_code ec;
        if (!fs::is_symlink(work, ec) && whyNotToEmpty(work.string(), {folder.path, files.path}).empty())
            removeDirectoryEntries(work.string());
        fs::remove(work, ec);  // a link goes as a link; a directory only once empty
    };
    std::error_code ec;
    // Clears what an interrupted run left, or a link of that name, so that the directory made next
    // is a new one inside the folder.
    removeWork();
    fs::create_directory(work, ec);
    // With `&&` the archiver runs only if the cd worked. The paths are quoted for the shell, but
    // the command is not, so that its options split into words. For STARTER.ZIP the line reads: cd
    // to .archive, then zip -j -q, the full path of the archive, and the three member names.
    std::string line = "cd " + shellQuote(work.string()) + " && " + a.command + " " +
                       shellQuote((fs::path(folder.path) / a.name).string());
    for (const std::string& m : a.members) {
        // Looks one level down, in every folder under FILES. If two folders held the same name,
        // the one visited later would win, and the order of visits is unspecified. A member found
        // nowhere is still named on the command line.
        for (const auto& dir : fs::directory_iterator(files.path, ec)) {
            const fs::path source = dir.path() / m;
            if (fs::is_regular_file(source, ec)) fs::copy_file(source, work / m, fs::copy_options::overwrite_existing, ec);
        }
        line += " " + shellQuote(m);
    }
    // Input comes from /dev/null, so an archiver that asks a question meets end of file instead of
    // holding up the setup. The exit status is not used; the test for the archive file below
    // decides.
    runCommandLine(line + " >/dev/null 2>&1 </dev/null");
    removeWork();
    return fs::is_regular_file(fs::path(folder.path) / a.name, ec);
}

}  // namespace

// Writes nothing itself: it returns relative paths with their contents, such as
// FILES/GENERAL/README.1ST.
std::vector<SetupTextFile> setupFileAreaFiles(const SystemSetupOptions& o) {
    std::vector<SetupTextFile> files;
    for (const DemoFile& f : demoFiles(o))
        files.push_back({std::string("FILES/") + f.folder + "/" + f.name, withCrLf(f.text)});
    for (int n = 0; n < kSetupConferenceCount; ++n) {
        // Each list is rendered twice from the same lines, without colour for DIRS0 and with it
        // for DIRS0G, and likewise for the other conferences.
        std::string plain, colour;
        for (const std::string& l : directoryList(n)) {
            plain += screenLine(l, false) + "\r\n";
            colour += screenLine(l, true) + "\r\n";
        }
        files.push_back({"DISPLAY/DIRS" + std::to_string(n), plain});
        files.push_back({"DISPLAY/DIRS" + std::to_string(n) + "G", colour});
    }
    return files;
}

// The demo text files must be on disk before this runs, because the archives are packed from
// copies of them. A failure part way leaves the records already added in the file base.
bool writeDemoFileBase(Session& s, const SystemSetupOptions& o, const std::string& uploadedBy,
                       std::string& error) {
    const PathResult dataPath = resolveDosPath(s.cfg.fileBaseName + ".DAT");
    // A path that does not resolve gives a null file, so it ends in the same error as a failed
    // open.
    auto data = dataPath.ok() ? SharedFile::open(dataPath.path, Access::ReadWrite, Sharing::DenyNone, true) : nullptr;
    if (!data) {
        error = "cannot write the file base";
        return false;
    }
    std::vector<DemoFile> catalogue = demoFiles(o);
    // Only archives that exist are catalogued; without the archiver the entry is left out and the
    // setup goes on.
    for (const DemoArchive& a : demoArchives())
        if (buildDemoArchive(a)) catalogue.push_back({a.directoryId, a.folder, a.name, a.description, {}});
    for (const DemoFile& f : catalogue) {
        FileRecord r;
        r.fileName = f.name;
        r.uploadedBy = uploadedBy;
        r.location = std::string("C:\\FILES\\") + f.folder + "\\" + f.name;
        r.lastDownloadDate = "00/00/00";
        r.uploadDate = s.clock.dateText();
        r.directoryId = f.directoryId;
        // The description is one string of fixed-width lines: line k starts at k *
        // kDescriptionLineWidth, so the second line of README.1ST starts at kDescriptionLineWidth.
        // Each replace puts in as many characters as it takes out, which keeps the later lines in
        // their columns. Longer lines are cut, and lines past kDescriptionLines are dropped.
        for (std::size_t k = 0; k < f.description.size() && k < static_cast<std::size_t>(kDescriptionLines); ++k)
            r.description.replace(k * kDescriptionLineWidth, std::min(f.description[k].size(), kDescriptionLineWidth),
                                  f.description[k].substr(0, kDescriptionLineWidth));
        // The record is appended first because its index entry needs the record number this
        // returns.
        const std::int32_t n = appendFileRecord(*data, s.clock, r);
        // The index file is chosen by the first letter of the name: R for README.1ST, B for
        // BBSLIST.TXT. The test below checks `index` before using it, and stores no entry when the
        // append failed.
        const auto index = indexFilePath(s.cfg.fileBaseName, r.fileName[0]);
        if (n < 0 || !index || storeIndexEntry(*index, s.clock, indexEntryOf(r, n)) < 0) {
            error = "cannot write the file base";
            return false;
        }
    }
    return true;
}

}  // namespace varn
