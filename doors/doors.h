// Doors (external programs listed per conference), remote DOS, the DOS
// command and the text view. Doors and remote DOS run RUNDOOR.BAT, either
// from within the node or, after an exit with code 2, from the node's batch
// file, which starts the node again to resume the call from VARN.SYS.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.h"

namespace varn {

class LogonContext;

// The door data file: door n (from 1) is record n - 1.
constexpr std::size_t kDoorRecordSize = 98;

namespace doorfield {
constexpr FieldSpec doorName{0, 21};
constexpr FieldSpec doorCommand{21, 41};
constexpr FieldSpec doorSecurity{62, 2};
constexpr FieldSpec doorPassword{64, 21};
constexpr FieldSpec dropFileType{85, 11};
constexpr FieldSpec doorWatchdog{96, 2};
}  // namespace doorfield

static_assert(checkLayout(kDoorRecordSize, {doorfield::doorName, doorfield::doorCommand, doorfield::doorSecurity,
                                            doorfield::doorPassword, doorfield::dropFileType,
                                            doorfield::doorWatchdog}));

struct DoorRecord {
    std::string doorName;
    std::string doorCommand;
    std::int16_t doorSecurity = 0;
    std::string doorPassword;  // empty = none
    std::string dropFileType;  // CONVERT's argument
    std::int16_t doorWatchdog = 0;

    bool operator==(const DoorRecord&) const = default;
};

using DoorRecordBytes = std::array<std::uint8_t, kDoorRecordSize>;
DoorRecordBytes encodeDoorRecord(const DoorRecord& r);
DoorRecord decodeDoorRecord(std::span<const std::uint8_t, kDoorRecordSize> in);

// Writes the records as a whole door data file (the setup tool, tests).
bool writeDoorFile(const std::string& path, std::span<const DoorRecord> doors);

// The DOOR command (door 0: the caller chooses) and the logon door (logon:
// no list, no security check, no password).
void openDoor(LogonContext& s, int door, bool logon);
// The number of the first door of the joined conference whose name, in upper
// case, contains the text in upper case; 0 when none does or there is no
// door data file.
int findDoorByName(LogonContext& s, std::string_view text);
// A command word that is no command: opens the door it names with the usual
// checks; false when no door has such a name.
bool openDoorByName(LogonContext& s, std::string_view word);

void remoteDos(LogonContext& s);      // command 7
void dosCommand(LogonContext& s, std::string_view answerAsTyped);  // command 2
void viewTextFile(LogonContext& s);   // command 4

}  // namespace varn
