// The users commands of varnelle-sysop: list, show, change and add user
// records under the rules the node program keeps. Existing records are
// read and rewritten at their place as the SysOp's editors do; a new user is
// appended under the user file's append lock with its name index entry, so
// the tool is safe while nodes run. A user who is on line at a node is not
// changed (that node writes the record back when the call ends).
#pragma once

#include <string>
#include <string_view>

#include "admin/sysop_command.h"
#include "users/user_record.h"

namespace varn {

SysopCommands userCommands(const char* program);

// A conference list ("0,2,5-9", "all" or "none") as the 200 flags; false
// when it is no such list.
bool parseConferenceList(std::string_view text, ConferenceFlags& out);

// A record's conference set as a list in that form ("0-2,7"; "none").
std::string conferenceList(const ConferenceSetBits& bits);

// Changes one field of the record as `users set` does: empty when done,
// otherwise why not (the record is then unchanged). newPassword receives a
// generated password when the field is password and the value empty.
std::string setUserField(UserRecord& r, std::string_view field, std::string_view value, std::string& newPassword);

}  // namespace varn
