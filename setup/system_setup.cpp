/*
 * Builds a complete bulletin board system in one directory. createSystem checks the options, makes
 * the directory tree, writes the shared text and data files by their real paths, then opens a
 * session on node 1's settings to add the SysOp, the welcome messages and the demo file base
 * through DOS paths, and writes the node directories' files last. The configuration, conference,
 * limits, protocol and compression functions only return values, which createSystem writes out.
 * Failures travel as a false return with a one-line error text, and the first one ends the run,
 * leaving what was already written in place.
 */
#include "setup/system_setup.h"

#include "doors/doors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "common/dates.h"
#include "common/names.h"
#include "core/session.h"
#include "core/config_reader.h"
#include "messages/message_base_fixture.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/private_file.h"
#include "users/user_file.h"

namespace varn {

namespace {

namespace fs = std::filesystem;

// Levels of the limits file besides the two the system's accounts have.
constexpr std::int16_t kValidatedSecurity = 20;
constexpr std::int16_t kTrustedSecurity = 50;

// The index is not checked, so n must be a conference number from 0 to kSetupConferenceCount - 1.
// The result is a DOS path without extension: conferenceBase(1) gives C:\MSGS\LINUX.
std::string conferenceBase(int n) { return std::string("C:\\MSGS\\") + kSetupConferences[n].baseName; }
std::string menuFile(int n) { return "C:\\DISPLAY\\MENU" + std::to_string(n); }
// Conference 0 shows the news file as its intro, so there is no INTRO0; introFile(2) gives
// C:\DISPLAY\INTRO2.
std::string introFile(int n) { return n == 0 ? std::string("C:\\DISPLAY\\NEWS") : "C:\\DISPLAY\\INTRO" + std::to_string(n); }

// The directories of the system, relative to it; the nodes' own come on top.
const char* const kDirectories[] = {
    "BIN",   "DATA",       "DISPLAY",       "DISPLAY/SECURITY", "HELP",         "LOGS",  "MSGS",
    "FILES", "FILES/HOLD", "FILES/ATTACH", "FILES/UPLOADS",    "FILES/GENERAL", "FILES/LINUX", "FILES/RETRO",
};

// Until the scope ends, VARN_DRIVE_C is the system directory, so the DOS
// paths of the settings resolve as they will on the node.
class DriveMapping {
public:
    // The environment belongs to the whole process, so the mapping holds for everything that runs
    // before the scope ends, not just for the code that made it.
    explicit DriveMapping(const std::string& dir) {
        // The old value is copied into a string because the pointer from getenv may become invalid
        // once setenv changes the variable.
        if (const char* old = std::getenv("VARN_DRIVE_C")) previous_ = old;
        ::setenv("VARN_DRIVE_C", dir.c_str(), 1);
    }
    // Runs on every way out of the scope, early returns included. A variable that was not set
    // before is removed again rather than left as an empty string.
    ~DriveMapping() {
        if (previous_) ::setenv("VARN_DRIVE_C", previous_->c_str(), 1);
        else ::unsetenv("VARN_DRIVE_C");
    }
    // A copy would restore the variable a second time, or while the first object's scope still
    // needs the mapping.
    DriveMapping(const DriveMapping&) = delete;
    DriveMapping& operator=(const DriveMapping&) = delete;

private:
    // Empty means the variable was not set, which differs from being set to an empty string.
    std::optional<std::string> previous_;
};

// Replaces a file of the same name and takes a real path, not a DOS path. The directory must exist
// already, since opening a stream does not create one.
bool writeFile(const std::string& path, const std::string& bytes, bool executable, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes the buffer, so a full disk that only shows at the last write
    // is still reported. A failed open ends in the same test, because writing to a failed stream
    // does nothing and leaves it failed.
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    if (executable && ::chmod(path.c_str(), 0755) != 0) {
        error = "cannot make " + path + " executable: " + std::strerror(errno);
        return false;
    }
    return true;
}

// Creates missing parents too, so NODE1/SCRATCH also brings NODE1 into being. A directory that
// already exists is not an error.
bool makeDirectory(const std::string& path, std::string& error) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        error = "cannot create " + path + ": " + ec.message();
        return false;
    }
    return true;
}

// Looks for DATA/USERS.DAT, or a VARN.DAT exactly one level down, whatever that subdirectory is
// called. A missing or empty directory gives false. A run that stopped before either file was made
// is therefore not refused when it is repeated in the same directory.
bool holdsSystem(const std::string& dir) {
    std::error_code ec;
    if (fs::exists(dir + "/DATA/USERS.DAT", ec)) return true;
    if (!fs::is_directory(dir, ec)) return false;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
        if (fs::exists(e.path() / "VARN.DAT", ec)) return true;
    return false;
}

// Refuses control characters and DEL only. Bytes from 0x80 up pass, so accented letters are
// accepted; the unsigned char keeps those bytes from comparing as negative numbers. An empty
// string passes, so callers test for that themselves.
bool printableText(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// The SysOp's record: every conference of the system, in expert mode off,
// with the protocol and editor questions left to the first logon. Its last
// call is the making of the system (date, and time HH:MM), so the first logon
// shows when the system was made as the previous call.
UserRecord sysopRecord(const SystemSetupOptions& o, const std::string& password, const TimeOfDay& made) {
    // The year is cut to two digits, so 2031 becomes 31.
    const std::string today = formatDate(DateParts{made.month, made.day, made.year % 100});
    char time[8];
    // The remainders keep each number to two digits and at most a sign, so the text always fits
    // the eight bytes with its closing null. Five minutes past nine gives 09:05.
    std::snprintf(time, sizeof time, "%02d:%02d", made.hour % 100, made.minute % 100);
    UserRecord r;
    r.name = toUpper(trimBlanks(o.sysopName));
    r.password = password;
    r.securityLevel = kSysopSecurity;
    r.cityState = "SYSOP'S DESK";
    r.lastDateOn = today;
    r.lastTimeOn = time;
    r.lastFileCheckDate = today;
    r.pageLength = 24;
    r.voicePhone = "000-000-0000";
    r.dataPhone = "000-000-0000";
    r.defaultProtocol = kNoProtocol;
    r.expirationDate = "00/00/00";
    r.expirationSecurity = kSysopSecurity;
    r.autoPage = AutoPage::Off;
    r.clearScreen = 1;
    return r;
}

// Needs the C: mapping in force and s.cfg filled in, because the user file is found through the
// DOS path in the settings. addUser gets nothing but the session, so the record, the caller's name
// and the conference flags must all be in place before the call.
bool addSysop(Session& s, const SystemSetupOptions& o, const std::string& password, std::string& error) {
    if (!openUserFile(s)) {
        error = "cannot open the user file";
        return false;
    }
    s.user.record = sysopRecord(o, password, s.clock.localTime());
    s.call.callerName = s.user.record.name;
    // Starts from cleared flags and marks conferences 0 to 2, so conference numbers beyond those
    // set up stay unmarked. The same set serves for access, scanning and access after expiry,
    // which leaves the SysOp's conferences unchanged by an expiry.
    ConferenceFlags all = emptyConferenceFlags();
    for (int n = 0; n < kSetupConferenceCount; ++n) all[static_cast<std::size_t>(n)] = 'X';
    s.user.conferenceAccess = all;
    s.user.scanSelection = all;
    s.user.expiredAccess = all;
    if (addUser(s) != AddUserResult::Added) {
        error = "cannot add the SysOp to the user file";
        return false;
    }
    // The session lets go of the user file here, before the permissions are changed by path.
    s.userFile.reset();
    // The user file holds the passwords: only its owner reads it.
    PathResult data = resolveDosPath(userDataFileName(s.cfg.userFileBase));
    if (!data.ok() || !makeFilePrivate(data.path)) {
        error = "cannot make the user file private";
        return false;
    }
    return true;
}

// One welcome message from the SysOp in each conference.
bool writeWelcomeMessages(Clock& clock, const SystemSetupOptions& o, std::string& error) {
    // Built by the same steps as the name in sysopRecord, so the sender of the messages matches
    // the SysOp's account exactly.
    const std::string sysop = toUpper(trimBlanks(o.sysopName));
    for (int n = 0; n < kSetupConferenceCount; ++n) {
        FixtureMessage m;
        m.header.from = sysop;
        m.header.to = std::string(kRecipientAll);
        // Subjects are stored in upper case, as callers' typed subjects are, so searches find them.
        m.header.subject = toUpper(n == 0 ? std::string("Welcome!") : std::string("About ") + kSetupConferences[n].name);
        m.header.active = 1;
        // The main board gets a greeting with the system's name. The other conferences build their
        // text from kSetupConferences, so a conference added there needs no new text here.
        if (n == 0) {
            m.lines = {
                "Welcome to " + o.bbsName + "!",
                "",
                "This is the main board. Say hello, ask questions and read the",
                "news here; the other conferences are one J command away.",
                "",
                "Please keep it friendly.",
                "",
                "    " + mixedCase(sysop) + ", your SysOp",
            };
        } else {
            m.lines = {
                "Welcome to " + std::string(kSetupConferences[n].name) + ".",
                "",
                std::string(kSetupConferences[n].description) + ": this is the place.",
                "",
                "    " + mixedCase(sysop),
            };
        }
        // The base is given as a DOS path, so this too must run while C: is mapped. Each call
        // writes a base holding just this one message.
        if (!writeMessageBase(conferenceBase(n), {m}, clock)) {
            error = std::string("cannot write the message base of ") + kSetupConferences[n].name;
            return false;
        }
    }
    return true;
}

std::string aliasesText() {
    // Names nobody may register: they would pass for the system or its staff.
    return "SYSOP\r\nSYSTEM OPERATOR\r\nTHE SYSOP\r\nCO SYSOP\r\nADMINISTRATOR\r\nADMIN\r\nROOT\r\nGUEST\r\nEVERYONE\r\n";
}

}  // namespace

std::string generatePassword() {
    // 24 letters and 8 digits make 32 characters, so ten draws give 32^10, or 2^50, possible
    // passwords. All letters are capitals, so the later change to upper case in createSystem does
    // not alter a generated password.
    static constexpr char kLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    // Both bounds are inclusive. sizeof counts the 32 characters and the closing null, 33 in all,
    // so taking away 2 gives 31, the index of the last character.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
    std::string pw;
    for (int i = 0; i < 10; ++i) pw += kLetters[pick(rd)];
    return pw;
}

// Blanks and punctuation are dropped before the length counts: "The C-64 Den" gives THEC64DE. The
// result is never empty, as a name without ASCII letters or digits falls back to the fixed one.
std::string packetNameFor(const std::string& bbsName) {
    std::string name;
    for (char c : bbsName) {
        if (name.size() == 8) break;
        if (isAsciiLetter(c) || isAsciiDigit(c)) name += asciiUpper(c);
    }
    return name.empty() ? "VARNELLE" : name;
}

// Reports only the first problem found. Names are judged after trimming, in the same way as they
// are later stored, while the password is taken as typed. Lengths count bytes, so an accented
// letter in UTF-8 takes more than one.
std::string checkSetupOptions(const SystemSetupOptions& o) {
    if (o.directory.empty()) return "no directory given";
    const std::string bbs = trimBlanks(o.bbsName);
    if (bbs.empty() || !printableText(bbs) || bbs.size() > 60) return "the BBS name must be 1 to 60 printable characters";
    const std::string sysop = trimBlanks(o.sysopName);
    // The first and the last blank must be the same one, so the name has exactly two words: "Ann
    // Lee" passes, while "Ann" and "Ann May Lee" do not. Passing this also proves the name is not
    // empty, which the look at its first character below relies on.
    if (!printableText(sysop) || sysop.size() > 25 || sysop.find(' ') == std::string::npos ||
        sysop.find(' ') != sysop.rfind(' ') || sysop.find(';') != std::string::npos)
        return "the SysOp's name must be a first and a last name, at most 25 characters";
    if (!isIndexableFirstCharacter(sysop[0])) return "the SysOp's name cannot begin with that character";
    // An empty password is valid here and asks createSystem to generate one.
    if (!o.password.empty()) {
        if (o.password.size() > kMaxPasswordLength || !printableText(o.password) ||
            o.password.find(' ') != std::string::npos)
            return "the password must be 1 to 20 printable characters without blanks";
    }
    if (o.nodes < 1 || o.nodes > kMaxSetupNodes) return "the number of nodes must be 1 to 99";
    // The last node's port is the base plus nodes - 1. With base 65500, 36 nodes end at 65535 and
    // pass, while 37 are refused.
    if (o.telnetBasePort < 1 || o.telnetBasePort + o.nodes - 1 > 65535) return "the telnet ports must lie in 1-65535";
    return {};
}

// Returns the settings of one node without touching the disk. Only the scratch and batch
// directories and the node number, as number and as text, depend on the node; everything else is
// the same on all nodes, so they share one set of data files. The file names must agree with those
// createSystem and setupConferences use, or a node would look for files that were never written.
Config nodeConfiguration(const SystemSetupOptions& o, int node) {
    const std::string nodeDir = "C:\\NODE" + std::to_string(node);
    Config c;
    c.maxMessagesPerPacket = 500;
    c.eventUploadBlockMinutes = {10, 10, 10};
    c.securityEditOwnMessage = kNewUserSecurity;
    c.biosVideo = 0;
    c.securityQuickFileEditor = kSysopFeatureSecurity;
    c.bbsListFile = "C:\\DATA\\BBSLIST.DAT";
    c.securityBbsList = kNewUserSecurity;
    c.callersLogBrief = 0;
    c.callerNumberFile = "C:\\DATA\\CALLERS.NUM";
    c.ringsToAnswer = 1;
    c.quickLogonPassword = "";  // no quick logon
    c.event2Enabled = 0;
    c.event3Enabled = 0;
    c.event2Time = "04:30";
    c.event3Time = "05:00";
    c.securityDropNode = kSysopFeatureSecurity;
    c.securityTimeBank = kNewUserSecurity;
    c.timeBankMaxMinutes = 60;
    c.verifyMessageRecipient = 1;
    c.deleteUserLogonFile = 1;
    c.birthdayFile = "C:\\DISPLAY\\BIRTHDAY";
    c.sysopStartTime = "08:00";
    c.sysopEndTime = "22:00";
    c.holdDir = "C:\\FILES\\HOLD";
    c.scratchDir = nodeDir + "\\SCRATCH";  // emptied by the commands that use it: one per node
    c.noNewUsersFile = "C:\\DISPLAY\\NONEWUSR";
    c.fileBaseName = "C:\\DATA\\FILES";
    c.helpFilePrefix = "C:\\HELP\\";
    c.conferenceFile = "C:\\DATA\\CONFS.DAT";
    c.conferenceListFile = "C:\\DISPLAY\\CONFLIST";
    c.callersLogBase = "C:\\LOGS\\CALLERS";
    c.nodeChatFile = "C:\\DATA\\NODECHAT.DAT";
    c.welcomeFile = "C:\\DISPLAY\\WELCOME";
    c.goodbyeFile = "C:\\DISPLAY\\GOODBYE";
    c.limitsFile = "C:\\DATA\\LIMITS.DAT";
    c.nodeInfoFile = "C:\\DATA\\NODES.DAT";
    c.protocolFile = "C:\\DATA\\PROTOCOL.DAT";
    c.userFileBase = "C:\\DATA\\USERS";
    c.newUserRefusedFile = "C:\\DISPLAY\\REFUSED";
    c.uploadSecurityFile = "C:\\DATA\\UPSEC.DAT";
    c.limitedNodeFile = "C:\\DISPLAY\\LIMITED";
    c.newUserInfoFile = "C:\\DISPLAY\\NEWUSER";
    c.remoteDosCommand = "/bin/sh -i";
    c.aliasesFile = "C:\\DATA\\ALIASES.TXT";
    c.securityScreenDir = "C:\\DISPLAY\\SECURITY";
    c.event1Time = "04:00";
    c.bbsName = trimBlanks(o.bbsName);
    c.sysopName = toUpper(trimBlanks(o.sysopName));
    c.modemInitString = "ATZ";
    c.modemAnswerString = "ATA";
    c.modemExitString = "ATZ";
    c.batchDir = nodeDir + "\\BATCH";  // uploads arrive here: one per node
    // All flags are cleared first, then conferences 0 to 2 are marked, so a new caller may enter
    // the same conferences as the SysOp.
    c.newUserConferences.fill('\0');
    for (int n = 0; n < kSetupConferenceCount; ++n) c.newUserConferences[static_cast<std::size_t>(n)] = 'X';
    c.newUserQuestionnaire = "C:\\DATA\\NEWUSER.QUE";
    c.newUserAnswers = "C:\\DATA\\NEWUSER.ANS";
    c.expiredFile = "C:\\DISPLAY\\EXPIRED";
    c.compressionFile = "C:\\DATA\\COMPRESS.DAT";
    c.uploadBatchFile = "sh ./UPLOAD.SH";  // run in the node's directory when runUploadBatch is 1
    c.nodeNumber = static_cast<std::int16_t>(node);
    c.nodeNumberText = std::to_string(node);
    c.comPort = 0;  // COM1: VARN_COM1 names the driver
    c.noModem = false;
    c.newUsersAllowed = 1;
    c.securityOverwriteUpload = kSysopFeatureSecurity;
    c.hardwareFlowControl = 1;
    c.testUploads = 1;
    c.securityMultiSave = kValidatedSecurity;
    c.securityReadKilled = kSysopFeatureSecurity;
    c.securityMessageSysop = kSysopFeatureSecurity;
    c.securityKillAny = kSysopFeatureSecurity;
    c.securityReadProtected = kNewUserSecurity;
    c.securityEnterMessage = kNewUserSecurity;
    c.lockedBaudRate = 38400;
    c.pageTuneFile = "C:\\DATA\\PAGETUNE.TXT";
    c.privateUploadDirId = "PRIV";
    c.logoffExitSecurity = kSysopFeatureSecurity;
    // The node count fits the narrower type because checkSetupOptions allows at most
    // kMaxSetupNodes.
    c.nodeCount = static_cast<std::int16_t>(o.nodes);
    c.limitedNodeSecurity = 0;
    c.securityChooseUploadDir = kValidatedSecurity;
    c.runUploadBatch = 0;
    c.newUserSecurity = kNewUserSecurity;
    c.welcomeSkippable = 1;
    c.minimumBaudRate = 300;
    c.newUserSeconds = 900;
    c.securityReadPrivate = kSysopFeatureSecurity;
    c.nodeCheckInterval = 5;
    c.securitySysopMenu = kSysopFeatureSecurity;
    c.uploadTimeCredit = 1.0f;
    c.keyboardIdleLimit = 300;
    c.securityEditAnyDescription = kSysopFeatureSecurity;
    c.securityFileImport = kSysopFeatureSecurity;  // reads files of the node's disk
    c.lockBaudRate = 1;
    c.allow7E1 = 1;
    c.event1Enabled = 0;
    // Doors and remote DOS by exit code 2 through the node's batch file; a
    // telnet caller's line is kept meanwhile by the program's line keeper.
    c.doorInProcess = 0;
    c.remoteDosWatchdog = 1;
    c.remoteDosInProcess = 0;
    c.securityReturnReceipt = kValidatedSecurity;
    c.securityForwardMessage = kValidatedSecurity;
    c.uploadInfoFile = "C:\\DISPLAY\\UPLOAD";
    c.qwkPacketName = packetNameFor(o.bbsName);
    c.bbsLocation = "Anytown, USA";
    c.bbsPhone = "000-000-0000";
    c.qwkMenuFile = "C:\\DISPLAY\\QMENU";
    c.attachDir = "C:\\FILES\\ATTACH";
    c.allowOneWordNames = 0;
    c.ignoreModemInitFailure = 0;

    // The command table: everyday commands for every registered caller, the
    // SysOp's commands (callers logs, DOS, recovery, nodes, editors) for the
    // SysOp only. Entries 5 and 24 are not in the file.
    using enum CommandSecurity;
    auto& l = c.securityLevels;
    // The fill must come before the exceptions below, which overwrite single entries. A command
    // not named there stays at level 10, so a command that should be the SysOp's alone needs its
    // own line.
    l.fill(kNewUserSecurity);
    l[5] = 0;
    l[24] = 0;
    c.security(SearchCallersLog) = kSysopFeatureSecurity;
    c.security(Goodbye) = 0;  // anyone may log off
    c.security(ViewCallersLog) = kSysopFeatureSecurity;
    c.security(DosCommand) = kSysopFeatureSecurity;
    c.security(RecoverMessage) = kSysopFeatureSecurity;
    c.security(ViewTextFile) = kSysopFeatureSecurity;
    c.security(PageBell) = kSysopFeatureSecurity;
    c.security(RemoteDos) = kSysopFeatureSecurity;
    c.security(LogOffNode) = kSysopFeatureSecurity;
    c.security(BidirectionalTransfer) = kValidatedSecurity;
    // Level 5 lies below kNewUserSecurity, so every level in the limits table reaches it.
    c.security(MessageToAnyone) = 5;
    c.security(ChatWithUnavailable) = kSysopFeatureSecurity;
    c.security(UserEditor) = kSysopFeatureSecurity;
    return c;
}

// A record's position in the result is its conference number, and createSystem writes it to
// CONFS.DAT under that number. The door paths must match the files writeExampleDoor makes.
std::vector<ConferenceRecord> setupConferences() {
    // Each conference's file directories: an id and the level that sees it.
    const std::vector<std::vector<FileDirectoryEntry>> areas = {
        {{"GEN", kNewUserSecurity}, {"UPLD", kSysopFeatureSecurity}},
        {{"LNX", kNewUserSecurity}},
        {{"RETR", kNewUserSecurity}},
    };
    std::vector<ConferenceRecord> out;
    for (int n = 0; n < kSetupConferenceCount; ++n) {
        ConferenceRecord r;
        r.name = kSetupConferences[n].name;
        r.aliasesAllowed = 0;
        r.echoConference = 0;
        r.escapeAllowed = 0;
        r.messageBasePath = conferenceBase(n);
        r.menuFile = menuFile(n);
        r.sysopMenuFile = "C:\\DISPLAY\\SYSMENU";
        r.introFile = introFile(n);
        r.uploadDir = "C:\\FILES\\UPLOADS";
        r.uploadArea = 1;
        const std::string k = std::to_string(n);
        r.doorListFile = "C:\\DISPLAY\\DOORS" + k;
        r.doorFile = "C:\\DATA\\DOORS" + k + ".DAT";
        r.bulletinListFile = "C:\\DISPLAY\\BULLETS" + k;
        r.bulletinFile = "C:\\DATA\\BULLETS" + k + ".DAT";
        r.questionnaireListFile = "C:\\DISPLAY\\QUEST" + k;
        r.questionnaireFile = "C:\\DATA\\QUEST" + k + ".DAT";
        r.fileAreaListFile = "C:\\DISPLAY\\DIRS" + k;
        r.votingListFile = "C:\\DISPLAY\\VOTES" + k;
        r.votingFile = "C:\\DATA\\VOTES" + k + ".DAT";
        r.uploadsAllowed = 1;
        const auto& a = areas[static_cast<std::size_t>(n)];
        // The count comes from the same row as the entries, so the two cannot disagree: the main
        // board gets 2, the others 1 each.
        r.fileAreaCount = static_cast<std::int16_t>(a.size());
        for (std::size_t i = 0; i < a.size(); ++i) r.fileAreas[i] = a[i];
        out.push_back(std::move(r));
    }
    return out;
}

// One row for each security level this setup hands out or names, in rising order from 10 to 110.
// The SysOp's 1440 minutes are a full day, 24 times 60.
std::vector<LimitsRecord> setupLimits() {
    // level, minutes a day, K ratio, file ratio, logon door, K a day
    return {
        {kNewUserSecurity, 60, 10, 10, 0, 5000},
        {kValidatedSecurity, 90, 10, 10, 0, 10000},
        {kTrustedSecurity, 120, 0, 0, 0, 50000},
        {kSysopFeatureSecurity, 480, 0, 0, 0, 9999999},
        {kSysopSecurity, 1440, 0, 0, 0, 9999999},
    };
}

// Xmodem carries a single file and sends no file name, so it is not marked as a batch protocol and
// takes no list file. The bidirectional entry receives just as Zmodem does and differs only in its
// send command.
std::vector<ProtocolRecord> setupProtocols() {
    // letter, kind (M = batch, B = bidirectional), receive command, send command, name, list file, DSZLOG
    return {
        // varnelle-xfer is the transfer driver installed beside the node
        // program; it runs lrzsz and writes a DSZLOG line per file.
        {'Z', 'M', "varnelle-xfer receive zmodem", "varnelle-xfer send zmodem", "Zmodem (batch)", 1, 1},
        {'Y', 'M', "varnelle-xfer receive ymodem", "varnelle-xfer send ymodem", "Ymodem (batch)", 1, 1},
        {'X', 'S', "varnelle-xfer receive xmodem", "varnelle-xfer send xmodem", "Xmodem", 0, 1},
        // Sends the queued files, then receives into the batch directory.
        {'B', 'B', "varnelle-xfer receive zmodem", "varnelle-xfer bidirectional zmodem", "Zmodem Bidirectional",
         1, 1},
    };
}

// The words between dollar signs are placeholders, not shell variables set here. In the ARJ test,
// the echo runs only when arj reports failure, and its text equals the record's last field. The
// parentheses send the output of both commands to the same file; without them the redirection
// would cover the echo alone.
std::vector<CompressionMethodRecord> setupCompressionMethods() {
    return {
        {"ZIP", "varn-arc list $FILE$ >$OUT$ 2>&1", "varn-arc add $FILE$ $LIST$", "varn-arc extract $FILE$ $DIR$ $LIST$",
         "varn-arc test $FILE$ >$OUT$ 2>&1", "ARCHIVE DAMAGED"},
        // arj itself: e and -e keep no paths, -y answers every question.
        {"ARJ", "arj l -y $FILE$ >$OUT$ 2>&1", "arj a -e -y $FILE$ $LIST$", "arj e -y $FILE$ $DIR$ $LIST$",
         "(arj t -y $FILE$||echo ARCHIVE DAMAGED)>$OUT$ 2>&1", "ARCHIVE DAMAGED"},
    };
}

// The example door, door 1 of every conference: BIN/EXAMPLE starts the program (a door
// command holds only 40 characters), the door file lists it, the door list
// names it.
static bool writeExampleDoor(const std::string& dir, const std::string& program, std::string& error) {
    // The path goes between single quotes so that blanks and shell characters in it stay literal.
    // A quote inside closes the string, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    std::string quoted = "'";
    for (char c : program) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // exec puts the door program in the shell's place, so its exit code is what the node sees, and
    // the quoted "$@" hands on the arguments unchanged.
    if (!writeFile(dir + "/BIN/EXAMPLE", "#!/bin/sh\n# The example door (written by varnelle-init).\nexec " + quoted + " \"$@\"\n",
                   true, error))
        return false;
    DoorRecord door;
    door.doorName = "EXAMPLE";
    door.doorCommand = "EXAMPLE";
    door.doorSecurity = kNewUserSecurity;
    door.dropFileType = "VARNSYS";
    door.doorWatchdog = 1;
    const DoorRecord doors[] = {door};
    // Every conference has its own door file and door list, so the same single door is written
    // three times, as DOORS0 to DOORS2.
    for (int n = 0; n < kSetupConferenceCount; ++n) {
        const std::string k = std::to_string(n);
        if (!writeDoorFile(dir + "/DATA/DOORS" + k + ".DAT", doors)) {
            error = "cannot write the door file";
            return false;
        }
        if (!writeFile(dir + "/DISPLAY/DOORS" + k,
                       "\r\n  Doors\r\n\r\n   1  EXAMPLE   greets you and notes the visit in your record\r\n", false,
                       error))
            return false;
    }
    return true;
}

SystemSetupResult createSystem(const SystemSetupOptions& options) {
    SystemSetupResult result;
    if (std::string why = checkSetupOptions(options); !why.empty()) {
        result.error = why;
        return result;
    }
    SystemSetupOptions o = options;
    // A reference into the result, so whatever a helper writes here is already in place when the
    // result is returned. result.ok stays false until the very end.
    std::string& error = result.error;

    // The directory has to exist before canonical can turn it into an absolute path without links.
    if (!makeDirectory(o.directory, error)) return result;
    std::error_code ec;
    const std::string dir = fs::canonical(o.directory, ec).string();
    if (ec) {
        error = "cannot use " + o.directory + ": " + ec.message();
        return result;
    }
    // Comes before anything is written into the directory, since the writes below replace files of
    // the same name.
    if (holdsSystem(dir)) {
        error = dir + " already holds a system";
        return result;
    }
    result.directory = dir;
    // The copy of the options now carries the absolute path, so the functions called below do not
    // depend on the current directory.
    o.directory = dir;

    for (const char* sub : kDirectories)
        if (!makeDirectory(dir + "/" + sub, error)) return result;
    for (int n = 1; n <= o.nodes; ++n) {
        const std::string node = dir + "/NODE" + std::to_string(n);
        if (!makeDirectory(node + "/SCRATCH", error) || !makeDirectory(node + "/BATCH", error)) return result;
    }

    // The directories made above must exist by now. A later file with the same path replaces an
    // earlier one, so the order of these steps decides which text remains.
    for (const SetupTextFile& f : setupDisplayFiles(o))
        if (!writeFile(dir + "/" + f.path, f.bytes, f.executable, error)) return result;
    for (const SetupTextFile& f : setupFileAreaFiles(o))
        if (!writeFile(dir + "/" + f.path, f.bytes, f.executable, error)) return result;
    for (const SetupTextFile& f : setupPrograms())
        if (!writeFile(dir + "/" + f.path, f.bytes, f.executable, error)) return result;
    if (!writeFile(dir + "/DATA/ALIASES.TXT", aliasesText(), false, error)) return result;
    if (!o.exampleDoorPath.empty() && !writeExampleDoor(dir, o.exampleDoorPath, error)) return result;
    if (!writeCommunityDemo(dir, error)) return result;

    const std::vector<ConferenceRecord> conferences = setupConferences();
    for (int n = 0; n < static_cast<int>(conferences.size()); ++n)
        if (!writeConferenceRecord(dir + "/DATA/CONFS.DAT", n, conferences[static_cast<std::size_t>(n)])) {
            error = "cannot write the conference file";
            return result;
        }
    const auto limits = setupLimits();
    const auto protocols = setupProtocols();
    const auto methods = setupCompressionMethods();
    if (!writeLimitsFile(dir + "/DATA/LIMITS.DAT", limits) ||
        !writeProtocolFile(dir + "/DATA/PROTOCOL.DAT", protocols) ||
        !writeCompressionMethodFile(dir + "/DATA/COMPRESS.DAT", methods)) {
        error = "cannot write the limits, protocol or compression methods file";
        return result;
    }

    result.passwordGenerated = o.password.empty();
    // Upper case applies to a typed password too: "secret" is stored and returned as SECRET. The
    // caller needs the returned text to show a generated password, which is not kept anywhere else
    // in the result.
    result.password = toUpper(result.passwordGenerated ? generatePassword() : o.password);

    {
        // Declared first in the block and so destroyed last: C: stays mapped until the session is
        // gone. The early returns below also restore the old value.
        DriveMapping drive(dir);
        SystemClock clock;
        HeadlessConsole console;
        Session s(clock, console);
        // Node 1 stands in for all nodes, because the user file, message and file base paths are
        // the same in each node's settings.
        s.cfg = nodeConfiguration(o, 1);
        if (!addSysop(s, o, result.password, error)) return result;
        if (!writeWelcomeMessages(clock, o, error)) return result;
        if (!writeDemoFileBase(s, o, toUpper(trimBlanks(o.sysopName)), error)) return result;
    }

    // The nodes last: a directory with a VARN.DAT counts as a system.
    for (int n = 1; n <= o.nodes; ++n) {
        const std::string node = dir + "/NODE" + std::to_string(n);
        if (!writeFile(node + "/node.sh", nodeBatchFile(o, n), true, error) ||
            !writeFile(node + "/VARN.DAT", formatConfiguration(nodeConfiguration(o, n)), false, error))
            return result;
        // The settings hold the quick logon password.
        if (!makeFilePrivate(node + "/VARN.DAT")) {
            error = "cannot make " + node + "/VARN.DAT private";
            return result;
        }
    }
    // Reached only when every step succeeded, so a caller may rely on ok alone.
    result.ok = true;
    return result;
}

}  // namespace varn
