// The user data file and its name index files.
//
// The data file (`userFileBase` + ".DAT") holds UserRecord n at n x 1170 and
// stays open for the whole run (s.userFile). Names are found through one index
// file per first character of the name (`userFileBase` + "." + the character),
// 30-byte entries in the order the users registered. Existing records are
// read and rewritten without locks; appends of new users are serialised among
// nodes by a record lock on a reserved byte of the data file, held while the
// new record number is chosen, the record written and its index entry added.
// The record is written before its entry, so a node killed in between leaves
// a last record that no name reaches; the next append, under the same lock,
// completes that record's entry first (or, when the same name registers
// again, puts the new record in its place).
//
// Only whole records and whole index entries count: bytes after the last
// whole one (a file cut short) are never taken for a user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "users/user_record.h"

namespace varn {

class UserContext;

// Record numbers run from 0 to this; a file that already holds this many
// more records is full.
constexpr std::int32_t kMaxUserRecordNumber = 999999;
// Index entries a lookup reads per block.
constexpr std::size_t kUserIndexEntriesPerRead = 2048;

// The byte of the user data file locked while a user is appended (far past any
// record, below the range the sharing modes use).
constexpr std::int64_t kUserAppendLockOffset = std::int64_t{1} << 61;
// How long addUser waits for another node's append before it gives up.
constexpr std::int64_t kUserAppendWaitMs = 10000;

// File names in the form of the setting (DOS form, not yet resolved).
std::string userDataFileName(std::string_view userFileBase);
std::string userIndexFileName(std::string_view userFileBase, char firstCharacter);

// True when a name beginning with c can have an index file: not a control
// character (NUL included), blank, '.', '/', '\\' or DEL. A name that begins
// with anything else is unknown at every call and cannot be registered.
bool isIndexableFirstCharacter(char c);

// Opens the user data file into s.userFile (read/write, deny none, created
// when missing). False when it cannot be opened; start-up then stops with
// "Cannot Open User File".
[[nodiscard]] bool openUserFile(UserContext& s);

// Number of whole records in the user data file (0 when it is not open).
std::int32_t userRecordCount(UserContext& s);

// Looks the name up (exact, case-sensitive) in the index of its first
// character. On success sets s.call.userRecordNumber and returns true; the
// first entry of the name whose record the data file holds wins. False (and
// userRecordNumber unchanged) when the name is not there, its first character
// cannot have an index, or the index cannot be opened.
[[nodiscard]] bool findUser(UserContext& s, std::string_view name);

// Reads record s.call.userRecordNumber into s.user.record, sets callerName
// from its name, expands the three conference sets into conferenceAccess,
// scanSelection and expiredAccess, and sets this node's status letter in
// s.node.own ('d' or 'e', chatStatusLetter). False, changing nothing, when
// the number is negative or the file does not hold that record whole.
[[nodiscard]] bool loadUser(UserContext& s);

// With s.call.userRecordNumber not negative: copies callerName into the
// record's name, packs the three flag sets into the record and writes it at
// its place. With a negative number, or while the caller has not given the
// record's password (call.recordClaim), nothing is written and the result is
// true.
// False when the write failed (or would leave a gap past the end of the file).
[[nodiscard]] bool saveUser(UserContext& s);

enum class AddUserResult {
    Added,        // userRecordNumber is the new record's number
    FileFull,     // already 1,000,000 records: nothing written
    UnsafeName,   // empty name, or a first character that cannot have an index
    NameTaken,    // the index already holds the name (a registration on another node won)
    Busy,         // another node's append held the lock for kUserAppendWaitMs
    WriteFailed,  // a file could not be written; nothing was added
};

// Appends the caller's record (s.user.record with callerName and the flag
// sets) as a new record and its index entry. A last record that an append cut
// short left without its entry gets that entry first; when it bears the
// caller's own name the new record takes its place instead. On anything but
// Added nothing is added (a partial record at the end of the file, or such a
// record of the caller's name, may be dropped) and userRecordNumber is
// unchanged. The messages ("Sorry, the
// User File is Full!" and the end of the call) are the caller's.
[[nodiscard]] AddUserResult addUser(UserContext& s);

// Plain record access for the SysOp's editors and the user list: only records
// the file holds whole. They do not touch the caller's record.
[[nodiscard]] bool readUserRecord(UserContext& s, std::int32_t number, UserRecord& out);
[[nodiscard]] bool writeUserRecord(UserContext& s, std::int32_t number, const UserRecord& record);

// The node status after logon and after each activity: 'd' (available for
// node chat) when nodeChatAvailable is set and the caller's level is at least
// the node chat security, else 'e'.
char chatStatusLetter(const UserContext& s);

}  // namespace varn
