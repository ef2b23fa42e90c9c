#include "transfers/transfer_hooks.h"

#include "logon/logon_context.h"
#include "transfers/downloads.h"
#include "transfers/uploads.h"

namespace varn {

void installTransfers(LogonContext& s) {
    s.files.hooks.download = [&s](FileContext&) { downloadCommand(s); };
    s.entry.hooks.uploadAttachment = [&s](MessageContext&) { return uploadAttachment(s); };
}

}  // namespace varn
