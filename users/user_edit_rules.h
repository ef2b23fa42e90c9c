// What the SysOp may change in a user record, and the checks a new value
// must pass: one set of rules for the node's quick user editor and for
// `varnelle-sysop users`. A value that fails leaves the record as it was and
// says why in one line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "users/user_record.h"

namespace varn {

class NodeContext;

// The fields the SysOp edits, by what they hold.
enum class UserField {
    Security,            // 0-255
    ExpirationSecurity,  // 0-255
    ExpirationDate,      // a real MM/DD/YY date, or 00/00/00 / "never" for none
    MinutesUsedToday,    // 0-32767
    Password,            // 1-20 printable characters without blanks, upper-cased
    SysopComment,        // at most 60 printable characters (empty clears it)
    CityState,           // at most 20 printable characters, upper-cased
    VoicePhone,          // at most 13 printable characters, upper-cased
    DataPhone,           // likewise
    BirthDate,           // a real MM/DD/YY date, or empty
    AutoPage,            // N, I or V, either case
    DeleteFlag,          // Y or N, either case
    Downloads,           // 0-32767
    Uploads,             // 0-32767
    DownloadK,           // a number of kilobytes, 0 or more
    UploadK,             // likewise
    UserLogonFile,       // at most 40 printable characters, upper-cased (empty: none)
};

constexpr std::size_t kUserNameLength = 25;
constexpr std::size_t kUserPasswordLength = 20;
constexpr std::size_t kUserCommentLength = 60;

// Sets the field from the value as typed. Empty when done; otherwise the
// reason, with the record unchanged.
std::string editUserField(UserRecord& r, UserField field, std::string_view value);

// The node (0-based index in the node information file) where a user of that
// name is on line, other than skipIndex (-1: skip none); -1 when none is.
int nodeOfUserOnLine(const NodeContext& s, std::string_view name, int skipIndex);

}  // namespace varn
