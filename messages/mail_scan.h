// The mail scan: where new mail waits for the caller. At logon, and with the
// Y command, a table of the conferences with the new messages since the
// caller's last-read pointer and how many of them are addressed to the
// caller; with Y, also the list of the messages of the joined conference
// addressed to the caller by name and not yet received.
#pragma once

namespace varn {

class MessageContext;

// The logon form: asks whether to scan, then the table over the selected
// conferences.
void mailScanAtLogon(MessageContext& s);
// The Y command. The words typed after Y answer its two questions (a word
// beginning with Y asks for the unreceived list; then a word beginning
// with N scans every conference the caller may join).
void mailScanCommand(MessageContext& s);

// The table of new messages, over the selected conferences or every one the
// caller may join. The caller ends in the conference they were in.
void scanConferencesForMail(MessageContext& s, bool selectedOnly);
// The numbers of the joined conference's messages to the caller that are
// not yet received.
void listUnreceivedMail(MessageContext& s);

}  // namespace varn
