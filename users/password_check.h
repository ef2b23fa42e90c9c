// The password prompt: the logon's, and that of a password-protected message.
#pragma once

#include <string_view>

namespace varn {

class UserContext;

// Asks up to `tries` times; true as soon as the first word of an answer is
// the password (letter case aside). An empty password is never right. Each
// wrong answer rings, says "Wrong Password!" and logs it (not after a quick
// logon). withData: the prompt takes 250 characters so that answers for the
// following prompts can be stacked after a '~'.
[[nodiscard]] bool askPassword(UserContext& s, int tries, std::string_view password, bool withData = false);

}  // namespace varn
