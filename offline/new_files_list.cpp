/*
 * Writes the list of new files that goes into an offline packet. The index files are walked
 * character by character, entries with a recent enough date key are gathered, and those in a
 * directory open to the caller are read and formatted. The text is built in memory and written in
 * one go at the end, so the order of the list is that of the index files, not of dates.
 */
#include "offline/new_files_list.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/call_services.h"
#include "files/file_base.h"
#include "files/file_index.h"
#include "files/file_record.h"
#include "line/output.h"
#include "logon/logon_context.h"
#include "transfers/archive_methods.h"
#include "messages/work_directories.h"

namespace varn {

namespace {

constexpr std::size_t kDescriptionLine = 45;

std::string trimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// Overwrites what stands at that position and lengthens the line with blanks if needed; it does
// not shift the text behind it.
void place(std::string& line, std::size_t at, const std::string& text) {
    if (line.size() < at + text.size()) line.resize(at + text.size(), ' ');
    line.replace(at, text.size(), text);
}

}  // namespace

std::string newFilesEntry(const std::string& name, long long size, const std::string& date,
                          const std::string& description) {
    std::string line(85, ' ');
    // A name that reaches the size's columns pushes the rest along rather
    // than being overwritten.
    place(line, 0, name);
    const std::string sizeText = std::to_string(size);
    // Right-aligns the size: 123456 has 6 digits and starts at 23 - 6 = 17, so it ends in column
    // 22.
    const std::size_t sizeAt = 23 > sizeText.size() ? 23 - sizeText.size() : 0;
    place(line, std::max(sizeAt, name.size() + 1), sizeText);
    place(line, 24, date);
    const auto descriptionLine = [&](std::size_t k) {
        // The test comes first because substr throws when its start lies past the end. A
        // description of 100 characters is cut into 45, 45 and 10.
        return k * kDescriptionLine < description.size()
                   ? trimRight(description.substr(k * kDescriptionLine, kDescriptionLine))
                   : std::string();
    };
    place(line, 33, descriptionLine(0));
    std::string out = trimRight(line) + "\r\n";
    // With the first line this makes five pieces, so at most 225 characters of a description are
    // shown.
    for (std::size_t k = 1; k < 5; ++k) {
        const std::string more = descriptionLine(k);
        if (more.empty()) break;
        out += std::string(33, ' ') + more + "\r\n";
    }
    return out;
}

void writeNewFilesList(LogonContext& s, const std::string& dir) {
    setColourGreen(s);
    printPlain(s, 0, "Creating New File List ...");
    const std::string start = s.user.record.lastFileCheckDate;
    const std::int32_t startKey = uploadDateKey(start);
    std::string out = "New Files on " + s.cfg.bbsName + " from " + start + " to " + s.clock.dateText() + "\r\n\r\n";
    const FileAreas areas = s.fileAreas();
    // Runs through the printable ASCII characters after the blank; those that are not allowed or
    // have no index path are passed over.
    for (int c = 0x21; c < 0x7F; ++c) {
        if (!indexCharacterAllowed(static_cast<char>(c))) continue;
        const std::optional<std::string> path = indexFilePath(s.cfg.fileBaseName, static_cast<char>(c));
        if (!path) continue;
        // Matches are collected first, so records are read only after the walk through this index
        // has ended.
        std::vector<FileIndexEntry> found;
        (void)forEachIndexEntry(*path, false, [&](std::int32_t, const FileIndexEntry& e) {
            if (e.uploadDateKey >= startKey) found.push_back(e);
            return true;
        });
        for (const FileIndexEntry& e : found) {
            const int k = findDirectoryById(s, e.directoryId);
            // k counts from 1, hence the k - 1 below. Entries whose directory is not among the
            // areas are left out.
            if (k <= 0 || k > areas.count()) continue;
            if (s.user.record.securityLevel < areas.directories[static_cast<std::size_t>(k - 1)].security) continue;
            if (!readFileRecord(s, e.recordNumber)) continue;
            // A reference to the current record, which the next pass reads anew, so the entry has
            // to be built within this pass.
            const FileRecord& r = s.files.current;
            out += newFilesEntry(r.fileName, storedFileSize(s), r.uploadDate, r.description);
        }
    }
    std::ofstream f(std::filesystem::path(dir) / "NEWFILES.DAT", std::ios::binary | std::ios::trunc);
    f << out;
    // Closed before the test, because a full disk may show only when the buffered text is flushed.
    f.close();
    if (!f) {
        emptyWorkDirectory(s, dir);
        fatalError(s, "Disk Full");
    }
    printLine(s, 1, " Finished.");
}

}  // namespace varn
