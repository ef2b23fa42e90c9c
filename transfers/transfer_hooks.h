// What the transfers lend to the layers below: the download command of the
// file listings and the upload of a message attachment.
#pragma once

namespace varn {

class LogonContext;

void installTransfers(LogonContext& s);

}  // namespace varn
