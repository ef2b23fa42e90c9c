/*
 * Connects the file and message layers' hooks to the transfer commands, so those layers can start
 * transfers through callbacks.
 */
#include "transfers/transfer_hooks.h"

#include "logon/logon_context.h"
#include "transfers/archive_viewer.h"
#include "transfers/capture_file.h"
#include "transfers/downloads.h"
#include "transfers/uploads.h"

namespace varn {

// The callbacks hold s by reference, so it must outlive them; the context they are passed is
// ignored.
void installTransfers(LogonContext& s) {
    s.files.hooks.download = [&s](FileContext&) { downloadCommand(s); };
    s.files.hooks.viewCompressed = [&s](FileContext&) { viewCompressedFile(s, false); };
    s.files.hooks.viewCompressedCurrent = [&s](FileContext&) { viewCompressedFile(s, true); };
    installCaptureFile(s);
    s.entry.hooks.uploadAttachment = [&s](MessageContext&) { return uploadAttachment(s); };
}

}  // namespace varn
