/*
 * Guards the emptying of work directories against wrong settings. It gathers the directories that
 * hold the system's data from the configuration, the joined conference, the conference file and
 * the file base, then checks the requested directory against that list. Only a directory that
 * passes has its entries removed. The list is built anew for each check, so both data files are
 * read every time and nothing is cached.
 */
#include "messages/work_directories.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <system_error>

#include "common/call_services.h"
#include "common/codec.h"
#include "common/config.h"
#include "common/names.h"
#include "files/file_record.h"
#include "messages/conference_record.h"
#include "messages/message_context.h"
#include "platform/dos_path.h"

namespace varn {

namespace fs = std::filesystem;

namespace {

// A blank setting and one that does not resolve both give an empty string, which callers treat as
// no directory.
std::string linuxPathOf(const std::string& setting) {
    if (trimBlanks(setting).empty()) return {};
    const PathResult p = resolveDosPath(setting);
    return p.ok() ? p.path : std::string();
}

// The directory of the file (or base name) a setting names.
std::string directoryOfSetting(const std::string& setting) {
    const std::string path = linuxPathOf(setting);
    if (path.empty()) return {};
    std::error_code ec;
    // Made absolute first, because a bare file name has an empty parent path; this way it yields
    // the current directory.
    return fs::absolute(path, ec).parent_path().string();
}

// A file that cannot be opened gives an empty vector, so the record loops over it run zero times.
std::vector<std::uint8_t> wholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::vector<std::string> keptDirectories(MessageContext& s) {
    const Config& c = s.cfg;
    std::set<std::string> kept;
    // Drops empty paths, so the calls below need not check whether a setting was blank; the set
    // removes duplicates.
    auto add = [&](std::string dir) {
        if (!dir.empty()) kept.insert(std::move(dir));
    };
    add(linuxPathOf("C:\\"));
    add(s.call.startDirectory);
    std::error_code ec;
    add(fs::current_path(ec).string());
    for (const std::string* setting :
         {&c.userFileBase, &c.conferenceFile, &c.nodeInfoFile, &c.nodeChatFile, &c.callersLogBase, &c.fileBaseName,
          &c.limitsFile, &c.protocolFile, &c.callerNumberFile, &c.compressionFile, &c.aliasesFile, &c.welcomeFile,
          &c.helpFilePrefix, &c.uploadSecurityFile, &c.bbsListFile, &c.goodbyeFile, &c.conferenceListFile,
          &c.newUserInfoFile, &c.newUserRefusedFile, &c.noNewUsersFile, &c.birthdayFile, &c.limitedNodeFile,
          &c.expiredFile, &c.pageTuneFile, &c.uploadInfoFile, &c.qwkMenuFile})
        add(directoryOfSetting(*setting));
    for (const std::string* dir : {&c.holdDir, &c.attachDir, &c.securityScreenDir}) add(linuxPathOf(*dir));
    // The joined conference is taken from memory, in addition to its record in the conference file
    // read below.
    add(directoryOfSetting(s.conference.currentConference.messageBasePath));
    add(linuxPathOf(s.conference.currentConference.uploadDir));

    const std::string conferences = linuxPathOf(c.conferenceFile);
    if (!conferences.empty()) {
        const std::vector<std::uint8_t> bytes = wholeFile(conferences);
        // The bound admits whole records only, so a partial record at the end of the file is
        // ignored.
        for (std::size_t at = 0; at + kConferenceRecordSize <= bytes.size(); at += kConferenceRecordSize) {
            const std::span<const std::uint8_t, kConferenceRecordSize> rec(bytes.data() + at, kConferenceRecordSize);
            add(linuxPathOf(getText(rec, conffield::uploadDir)));
            for (const FieldSpec& file :
                 {conffield::messageBasePath, conffield::menuFile, conffield::sysopMenuFile, conffield::introFile,
                  conffield::doorListFile, conffield::doorFile, conffield::bulletinListFile, conffield::bulletinFile,
                  conffield::questionnaireListFile, conffield::questionnaireFile, conffield::fileAreaListFile,
                  conffield::votingListFile, conffield::votingFile})
                add(directoryOfSetting(getText(rec, file)));
        }
    }
    const std::string files = linuxPathOf(trimBlanks(c.fileBaseName).empty() ? std::string() : c.fileBaseName + ".DAT");
    if (!files.empty()) {
        const std::vector<std::uint8_t> bytes = wholeFile(files);
        // Many files share a directory, so the stored locations are reduced to distinct ones first
        // and each is resolved just once.
        std::set<std::string> locations;
        for (std::size_t at = 0; at + kFileRecordSize <= bytes.size(); at += kFileRecordSize) {
            const std::span<const std::uint8_t, kFileRecordSize> rec(bytes.data() + at, kFileRecordSize);
            std::string location = getText(rec, filefield::location);
            // Cuts the file name off at the last separator of either kind: "C:\FILES\A.ZIP" gives
            // "C:\FILES". A location without a separator, or with its only one at the very start,
            // adds nothing.
            const std::size_t cut = location.find_last_of("\\/");
            if (cut != std::string::npos && cut > 0) locations.insert(location.substr(0, cut));
        }
        for (const std::string& dir : locations) add(linuxPathOf(dir));
    }
    return {kept.begin(), kept.end()};
}

bool mayEmpty(MessageContext& s, const std::string& dir) {
    if (dir.empty()) return false;
    // An empty reason means the directory may be emptied; otherwise the text goes into the log
    // line.
    const std::string why = whyNotToEmpty(dir, keptDirectories(s));
    if (why.empty()) return true;
    std::error_code ec;
    // Logged only when the directory exists, so a missing one is refused without a line in the
    // log.
    if (fs::is_directory(dir, ec)) logCaller(s, LogFlag::Main, "Work Directory Not Emptied: " + dir + " (" + why + ")");
    return false;
}

bool emptyWorkDirectory(MessageContext& s, const std::string& dir, EmptyWhat what) {
    if (!mayEmpty(s, dir)) return false;
    std::error_code ec;
    // The path is resolved only after the check has passed; canonical follows links and dot parts
    // in dir itself, so the removal works on the real directory.
    return removeDirectoryEntries(fs::canonical(dir, ec).string(), what);
}

}  // namespace varn
