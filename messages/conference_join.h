// Joining conferences: opening a conference and its message base, the Join
// dialogue with its refusals, and the first conference of a call.
#pragma once

namespace varn {

class MessageContext;

// Loads conference n into the session's joined conference, sets the current
// message number to 0 and opens its message base ("%s.DAT" and "%s.NDX" from
// messageBasePath, created empty when missing). True on success; false when
// conference n does not exist, and nothing changes then. Fatal when the
// conference file or a message base file cannot be opened. No access check and no messages: the features that visit other
// conferences use it directly.
[[nodiscard]] bool openConference(MessageContext& s, int n);

// The Join command. With toMain it joins conference 0 without a prompt.
// Otherwise the words typed after the command word are the answer, or the
// conference list is shown and the caller is asked. Refusals are shown in
// red; a join is logged and announced, and shows the conference's intro file
// the first time in the call.
void joinConference(MessageContext& s, bool toMain);

// What joinLowestConference did.
enum class FirstConference {
    Joined,        // the lowest conference the caller may join is open
    NoneAllowed,   // no conference access flag is set
    NotAvailable,  // the lowest allowed conference does not exist
};

// For the logon: opens the lowest-numbered conference whose access flag is
// set, without messages (the logon shows and logs its own refusals).
[[nodiscard]] FirstConference joinLowestConference(MessageContext& s);

}  // namespace varn
