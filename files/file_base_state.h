// The file base's state of one call: the current record, where the last
// index lookup stopped, the listing type, the directories chosen for a
// search, the flagged files, the date new files are counted from, and the
// hooks of the features above (downloads, the compressed-file viewer).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "files/file_directory_entry.h"
#include "files/file_record.h"
#include "files/flagged_files.h"

namespace varn {

class FileContext;

constexpr int kFileDirectorySlots = 300;

enum class ListingType { Standard, Extended };

// The joined conference's file directories as the file base sees them.
struct FileAreas {
    std::span<const FileDirectoryEntry> directories;  // directories 1 to the count
    int defaultDirectory = 0;                        // the conference's uploadArea
    std::string listFile;                            // display file of "(L)ist"
    int count() const { return static_cast<int>(directories.size()); }
};

// What the listings reach in features above them. Empty until the feature is
// built; what would reach an empty hook is neither offered nor taken.
struct FileHooks {
    // The download command (it takes the flagged files first); the
    // directory prompt's (D)ownload marks the node as transferring around it.
    std::function<void(FileContext&)> download;
    // The compressed-file viewer for a name the caller gives.
    std::function<void(FileContext&)> viewCompressed;
    // The compressed-file viewer for the file shown (the current record).
    std::function<void(FileContext&)> viewCompressedCurrent;
};

struct FileBaseState {
    FileRecord current;                    // the record read last, changed in place by the editors
    std::int32_t indexSearchPosition = -1;  // position of the entry the last index lookup matched
    ListingType listing = ListingType::Standard;
    std::array<bool, kFileDirectorySlots> selected{};  // directory k is selected[k - 1]
    FlaggedFiles flagged;
    std::string newSinceDate;  // MM/DD/YY: files uploaded on or after it are new
    FileHooks hooks;
};

}  // namespace varn
