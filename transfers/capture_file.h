// The message capture file of the read command and its compressed
// download, and the download of a message's attached file.
#pragma once

#include <string_view>

namespace varn {

class LogonContext;

// Creates MESSAGES.TXT in the scratch directory with its first line
// ("Cannot Open Capture File", fatal, when it cannot be created).
void openCaptureFile(LogonContext& s);
// Appends one line (CR LF) to the capture file.
void writeCaptureLine(LogonContext& s, std::string_view line);
// The capture file is written line by line and holds nothing open.
void closeCaptureFile(LogonContext& s);
// The read prompt's D: compress (or not) and download the capture file,
// which is deleted in every case.
void downloadCaptureFile(LogonContext& s);
// After a message with an attached file: its name and size, and the offer
// to download it (in capture mode the line goes into the capture file).
void offerAttachment(LogonContext& s);

// Fills the reader's capture and attachment hooks.
void installCaptureFile(LogonContext& s);

}  // namespace varn
