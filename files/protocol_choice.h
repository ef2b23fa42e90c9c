// Choosing a transfer protocol from the protocol menu.
#pragma once

#include <string_view>

namespace varn {

class ConsoleContext;

// Shows the protocol menu in cyan (the caller's default marked with "->"),
// its closing line and a blank line, then asks the yellow one-key prompt.
// With transfer set the closing line is "(N) None (Abort)" and the default
// answer N; otherwise (setting the default protocol) it is "(N) No Default"
// and the default answer is the caller's current default letter. Returns the
// first character of the answer, upper-cased ('N' for an empty answer
// without a default).
char chooseProtocol(ConsoleContext& s, std::string_view prompt, bool transfer);

}  // namespace varn
