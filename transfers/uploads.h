// Uploads: the U command (protocol, names and descriptions in advance in
// SCRATCH2.FIL, the run into the batch directory) and the processing of
// what arrived (testing, duplicates, the hold directory, overwrites,
// cataloguing, time and K credit, descriptions afterwards). The
// bidirectional transfer uses the same pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.h"
#include "transfers/transfer_queue.h"

namespace varn {

class LogonContext;

constexpr const char* kUploadInfoFile = "SCRATCH2.FIL";
constexpr std::size_t kUploadInfoRecordSize = 243;

namespace uploadfield {
constexpr FieldSpec name{0, 13};
constexpr FieldSpec description{13, 225};
constexpr FieldSpec directoryId{238, 5};
}  // namespace uploadfield
static_assert(checkLayout(kUploadInfoRecordSize,
                          {uploadfield::name, uploadfield::description, uploadfield::directoryId}));

struct UploadInfoRecord {
    std::string name;
    std::string description = std::string(225, ' ');  // five lines of 45 characters
    std::string directoryId;
    bool operator==(const UploadInfoRecord&) const = default;
};
using UploadInfoRecordBytes = std::array<std::uint8_t, kUploadInfoRecordSize>;
UploadInfoRecordBytes encodeUploadInfoRecord(const UploadInfoRecord& r);
UploadInfoRecord decodeUploadInfoRecord(std::span<const std::uint8_t, kUploadInfoRecordSize> in);

// SCRATCH2.FIL in the start directory, as a Linux path.
std::string uploadInfoPath(const LogonContext& s);
std::vector<UploadInfoRecord> readUploadInfo(const std::string& path);

// The upload security check: true (with the message, also logged) when the
// caller may not upload the name.
bool uploadRefused(LogonContext& s, std::string_view name);
// Whether the event block restricts uploads now.
bool uploadsBlockedByEvent(LogonContext& s);
// "%ldK of Disk Space is Available for Uploading." for the upload path and
// the batch directory.
void showUploadSpace(LogonContext& s);
// The transfer screen of an upload: "    Transfer Mode: " and the mode, the
// protocol (left out when empty: local mode), the file (for a single-file
// upload, else empty), then "Begin Transfer Now, (Ctrl-X) Aborts.".
void showUploadHeader(LogonContext& s, std::string_view mode, std::string_view protocol, std::string_view file);

// Copies the file to a temporary name beside the destination and renames it
// into place: a failed copy leaves the destination as it was. Fatal on a
// failure, with the system's messages.
void copyUploadedFile(LogonContext& s, const std::string& fromLinux, const std::string& toLinux);

// The directory id for the file whose description is in the current record.
std::string chooseUploadDirectory(LogonContext& s);

// The batch name entry: names, descriptions and directories into
// SCRATCH2.FIL (created anew, or appended to with edit).
void batchNameEntry(LogonContext& s, struct StackedWords& words, bool edit);

// Processes the files in the batch directory after a run (at most 99) and
// logs the caller off when goodbye is set.
void processUploads(LogonContext& s, std::string_view protocolName, bool goodbye);

// Deletes every file in the batch directory (made when missing). False, and
// nothing deleted, when the directory is or holds one of the system's data
// (a line in the callers log says so): nothing may be received there.
bool emptyBatchDirectory(LogonContext& s);
// The caller's line when emptyBatchDirectory refused.
inline constexpr const char* kUploadsNotAvailable = "Uploads are Not Available.";

// The U command.
void uploadCommand(LogonContext& s);

// The upload of one message attachment: the protocol, the name for a
// single-file one, "Last Chance!  Start Transfer" and the run into
// batchDir; the Linux path of the file that arrived, or empty.
std::string uploadAttachment(LogonContext& s);

}  // namespace varn
