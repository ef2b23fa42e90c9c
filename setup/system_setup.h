// Setting up a complete system in one directory: what the SysOp's setup tool
// (varnelle-init) does. The directory gets the shared data files (users with
// the SysOp's account, conferences with their message bases, limits,
// protocols, compression methods), the display and help files, the helper
// programs in BIN, and one directory per node with its VARN.DAT and its
// batch file.
//
// Every path in the settings and records is a DOS path on drive C:, and the
// node's batch file maps C: to the system directory (VARN_DRIVE_C), so the
// whole system can be moved or copied as one directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/config.h"
#include "messages/conference_record.h"
#include "users/limits_file.h"
#include "files/protocol_file.h"
#include "files/compression_method.h"

namespace varn {

class Session;

// Security levels of the accounts the system starts with.
constexpr std::int16_t kNewUserSecurity = 10;
constexpr std::int16_t kSysopFeatureSecurity = 100;  // every SysOp command and option
constexpr std::int16_t kSysopSecurity = 110;         // the SysOp's own account

constexpr int kSetupConferenceCount = 3;
constexpr int kMaxSetupNodes = 99;
constexpr std::size_t kMaxPasswordLength = 20;

// The conferences a new system has: conference n's message base is
// MSGS\<baseName>, its menu DISPLAY\MENU<n>, its intro file DISPLAY\INTRO<n>
// (DISPLAY\NEWS for the main board, the news the I command shows).
struct SetupConferenceInfo {
    const char* name;
    const char* baseName;
    const char* description;
};
inline constexpr SetupConferenceInfo kSetupConferences[kSetupConferenceCount] = {
    {"Main Board", "MAIN", "News, announcements and general talk"},
    {"Linux & Unix", "LINUX", "Shells, kernels, distributions and scripts"},
    {"Retro Computing", "RETRO", "Old machines, DOS, modems and BBS lore"},
};

struct SystemSetupOptions {
    std::string directory;  // where the system goes; created when missing
    std::string bbsName = "Varnelle BBS";
    std::string sysopName = "System Operator";  // first and last name
    std::string password;   // the SysOp's password; empty = one is generated
    int nodes = 1;
    int telnetBasePort = 2323;  // node n listens on this port + n - 1
    std::string programPath;    // the node program the batch files start
    std::string exampleDoorPath;  // the example door program; empty = no door in the door file
};

struct SystemSetupResult {
    bool ok = false;
    std::string error;          // why not, when not ok
    std::string directory;      // the absolute path of the system
    std::string password;       // the SysOp's password (generated or given), upper case
    bool passwordGenerated = false;
};

// Empty when the options can make a system; otherwise the reason, as one line.
std::string checkSetupOptions(const SystemSetupOptions& o);

// Creates the system. Refuses a directory that already holds one (a user
// file or a node's VARN.DAT), so no caller's data is ever overwritten.
[[nodiscard]] SystemSetupResult createSystem(const SystemSetupOptions& o);

// A password of ten letters and digits from the system's random source,
// without the look-alikes 0/O and 1/I.
std::string generatePassword();

// The pieces of the system, for the tool and its tests.
Config nodeConfiguration(const SystemSetupOptions& o, int nodeNumber);
std::vector<ConferenceRecord> setupConferences();
std::vector<LimitsRecord> setupLimits();
std::vector<ProtocolRecord> setupProtocols();
std::vector<CompressionMethodRecord> setupCompressionMethods();

// A text file of the system: its path relative to the system directory
// (with '/'), its bytes, and whether it is a program (mode 0755).
struct SetupTextFile {
    std::string path;
    std::string bytes;
    bool executable = false;
};

// The display files, the help files and the page tune, in code page 437
// with CR LF line ends: each screen as a plain file for "Non ANSI" callers
// and a colour variant (the name followed by G) for ANSI callers.
std::vector<SetupTextFile> setupDisplayFiles(const SystemSetupOptions& o);

// The demo files of the file directories (under FILES) and each
// conference's directory list (DISPLAY/DIRS<n>, plain and colour).
std::vector<SetupTextFile> setupFileAreaFiles(const SystemSetupOptions& o);
// Catalogues the demo files in the file base of s.cfg (records and index
// entries), uploaded today by `uploadedBy`. False, with error, on a failure.
bool writeDemoFileBase(Session& s, const SystemSetupOptions& o, const std::string& uploadedBy, std::string& error);

// The shell programs in BIN (CONVERT, the transfer and archive wrappers)
// and the node's batch file.
std::vector<SetupTextFile> setupPrograms();
std::string nodeBatchFile(const SystemSetupOptions& o, int nodeNumber);

// Turns the markup the screens are written in into a display file line:
// {r} {g} {y} {b} {m} {c} {w} set a colour, upper case the bright one, {0}
// resets; {=} {|} {tl} {tr} {bl} {br} {-} {#} {:} {.} {>} are the glyphs of
// code page 437 boxes and marks, "{=*78}" one repeated. The colour form
// keeps colours and glyphs; the plain form drops the colours and draws the
// glyphs in ASCII.
std::string screenLine(const std::string& markup, bool colour);

// The base name of offline packets from the system's name: its letters and
// digits, upper case, at most eight; "VARNELLE" when it has none.
std::string packetNameFor(const std::string& bbsName);

}  // namespace varn
