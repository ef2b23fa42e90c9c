// NEWFILES.DAT of an offline packet: the files of the joined conference's
// directories the caller may see, uploaded on or after the caller's last
// file check.
#pragma once

#include <string>

namespace varn {

class LogonContext;

// Writes NEWFILES.DAT in the directory (a Linux path). The caller's
// lastFileCheckDate is left as it is: it becomes today once the packet has
// arrived. A failed write is the fatal error "Disk Full".
void writeNewFilesList(LogonContext& s, const std::string& dir);

// One entry as the list shows it: the first line built in 85 columns (name
// from column 0, size right-aligned to end in column 22, date at 24, the
// first description line at 33) without its trailing blanks, then up to four
// further description lines after 33 blanks, up to the first empty one.
std::string newFilesEntry(const std::string& name, long long size, const std::string& date,
                          const std::string& description);

}  // namespace varn
