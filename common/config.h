// The configuration of one node, read once at start-up from VARN.DAT.
// Every setting keeps the name other modules use for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace varn {

// The entries of the command security table (Config::securityLevels): what
// each one guards. Entries 5 and 24 are not in the file and guard nothing.
enum class CommandSecurity : std::size_t {
    SearchCallersLog = 0,        // command 10
    NodeChat = 1,                // NODE, CH, NO, CHAT; also whether the node shows as available for node chat
    Bulletins = 2,               // B
    ScanSelectionAndSettings = 3,  // M and W
    Doors = 4,                   // DO, OP, DOOR and OPEN
    Goodbye = 6,                 // G; also the log-off-after-transfer choice
    WelcomeAndNews = 7,          // I
    Conferences = 8,             // A and J
    KillMessage = 9,             // K, and (K)ill while reading
    OfflineMail = 10,            // O
    PageSysop = 11,              // P
    Questionnaires = 12,         // Q
    ReadMessages = 13,           // R
    ScanMessages = 14,           // S
    UserList = 15,               // US
    Voting = 16,                 // V
    ExpertMode = 17,             // X
    MailScan = 18,               // Y; also the mail scan at logon
    ViewCallersLog = 19,         // command 1
    DosCommand = 20,             // command 2
    RecoverMessage = 21,         // command 3
    ViewTextFile = 22,           // command 4
    PageBell = 23,               // command 5
    RemoteDos = 25,              // command 7
    LogOffNode = 26,             // command 8 (log off or lock out a node)
    BidirectionalTransfer = 27,  // BI
    Download = 28,               // D
    EditFileDescription = 29,    // ED
    Upload = 30,                 // U
    FileTextSearch = 31,         // Z
    ViewCompressedFile = 32,     // VI
    ResetMessagePointers = 33,   // RE
    FileList = 34,               // F
    NewFiles = 35,               // N
    MessageToAnyone = 36,        // below it, new messages and replies go to the SysOp only
    ChatWithUnavailable = 37,    // node chat with a node marked unavailable
    WhoIsOn = 38,                // WHO
    LocateFile = 39,             // L
    FlagFiles = 40,              // FL
    UserEditor = 41,             // command 9 (quick user editor); also (G)oto User while reading
};

struct Config {
    int16_t maxMessagesPerPacket = 0;  // line 1: Most messages that one offline packet may hold ("SysOp-Defined Maximum Number of Messages per Packet Exceeded").
    int16_t securityEditOwnMessage = 0;  // line 5: Security to edit a message written by oneself while reading.
    int16_t biosVideo = 0;  // line 6: 1 = the local screen is written through the video BIOS instead of directly into screen memory.
    int16_t securityQuickFileEditor = 0;  // line 7: Security for command 6 (quick file editor).
    std::string bbsListFile;  // line 8: BBS listing data file.
    int16_t securityBbsList = 0;  // line 9: Security for command BB (BBS listing).
    int16_t callersLogBrief = 0;  // line 10: 1 = detail lines are left out of the callers log, except those beginning with "Event".
    std::string callerNumberFile;  // line 11: Caller number file (total number of calls).
    int16_t ringsToAnswer = 0;  // line 12: Number of RING messages from the modem before it is told to answer.
    std::string quickLogonPassword;  // line 13: Password of the quick logon ('=' after the terminal type at logon); empty = no quick logon.
    int16_t event2Enabled = 0;  // line 14: 1 = event 2 is active.
    int16_t event3Enabled = 0;  // line 15: 1 = event 3 is active.
    std::string event2Time;  // line 16: Time of event 2, HH:MM.
    std::string event3Time;  // line 17: Time of event 3, HH:MM.
    int16_t securityDropNode = 0;  // line 18: Security for command 11 (drop or lock out another node).
    int16_t securityTimeBank = 0;  // line 19: Security for command TI (time bank).
    int16_t timeBankMaxMinutes = 0;  // line 20: Most minutes a caller may keep in the time bank.
    int16_t verifyMessageRecipient = 0;  // line 21: 1 = in a conference without echo, the addressee of a new message must be a known user (" Not a User: (R)eenter, (G)o ahead, (A)bort").
    int16_t deleteUserLogonFile = 0;  // line 22: 1 = a user-specific logon file is deleted after it was shown, and the user record's field is cleared.
    std::string birthdayFile;  // line 23: Display file shown at logon on the caller's birthday.
    std::string sysopStartTime;  // line 25: Start of the SysOp's paging hours, HH:MM ($SYSOPSTART$).
    std::string sysopEndTime;  // line 26: End of the SysOp's paging hours, HH:MM ($SYSOPEND$).
    std::string holdDir;  // line 27: Hold directory for uploads that duplicate an existing file.
    std::string scratchDir;  // line 28: Scratch directory: offline packets are built and unpacked here, capture files and compressed-file views are made here; it is emptied by the features that use it.
    std::string noNewUsersFile;  // line 29: Display file shown to an unknown caller when newUsersAllowed is 0.
    std::string fileBaseName;  // line 30: Path and base name of the file base (data file and index files).
    std::string helpFilePrefix;  // line 31: Prefix of the command help display files: the file shown is this value followed directly by the command word.
    std::string conferenceFile;  // line 32: Conference data file.
    std::string conferenceListFile;  // line 33: Display file shown before the join prompt.
    std::string callersLogBase;  // line 34: Path and base name of the callers logs; node n's log is this value followed by n.
    std::string nodeChatFile;  // line 35: Node chat file.
    std::string welcomeFile;  // line 36: Welcome display file: shown at logon, by the I command, and put into offline packets.
    std::string goodbyeFile;  // line 37: Display file shown when a call ends, and put into offline packets.
    std::string limitsFile;  // line 38: Limits file (time and ratios per security level).
    std::string nodeInfoFile;  // line 39: Node information file.
    std::string protocolFile;  // line 40: Transfer protocol data file.
    std::string userFileBase;  // line 41: Path and base name of the user file: this value followed by ".DAT" holds the records; this value, a dot and a first letter name the name index files.
    std::string newUserRefusedFile;  // line 42: Display file shown when an unknown caller declines to register.
    std::string uploadSecurityFile;  // line 43: Upload security file (security needed per file name pattern).
    std::string limitedNodeFile;  // line 44: Display file shown before a caller is refused by limitedNodeSecurity.
    std::string newUserInfoFile;  // line 45: Display file shown to an unknown caller before "Would you like to register".
    std::string remoteDosCommand;  // line 46: The line written into RUNDOOR.BAT for remote DOS.
    std::string aliasesFile;  // line 47: Aliases file: names an unknown caller may not register.
    std::string securityScreenDir;  // line 48: Directory of the per-security-level logon screens (file name = the level in decimal).
    std::string event1Time;  // line 49: Time of event 1, HH:MM.
    std::string bbsName;  // line 50: Name of the system ($BBSNAME$; banner; offline packets).
    std::string sysopName;  // line 51: Name of the SysOp ($SYSOPNAME$; messages to the SysOp).
    std::string modemInitString;  // line 52: Modem initialisation string.
    std::string modemAnswerString;  // line 53: String sent to the modem (followed by CR) to answer a call.
    std::string modemExitString;  // line 54: String sent to the modem (followed by CR) when the program stops waiting or a call ends.
    std::string batchDir;  // line 55: Batch directory: uploads arrive here, and local transfers copy files here.
    std::array<char, 200> newUserConferences{};  // line 56: Conference map of a new user: character n (0-199) of the line is X for each conference the new user is registered in; also used as the new user's scan set and expired set.
    std::string newUserQuestionnaire;  // line 57: Questionnaire script run for new users when the file exists.
    std::string newUserAnswers;  // line 58: Answer file of the new-user questionnaire.
    std::string expiredFile;  // line 59: Display file shown when the caller's expiration date has been reached.
    std::string compressionFile;  // line 60: Compression methods data file.
    std::string uploadBatchFile;  // line 61: Command run through the command interpreter after uploads when runUploadBatch is 1.
    int16_t nodeNumber = 0;  // line 62: Number of this node, 1-99.
    int16_t comPort = 0;  // line 63: COM port number (1 = COM1), or X for a node without a serial port (noModem).
    int16_t newUsersAllowed = 0;  // line 64: 0 = unknown callers may not register ("No New Users are Allowed!").
    int16_t securityOverwriteUpload = 0;  // line 65: Security to replace an existing file by an upload of the same name.
    int16_t hardwareFlowControl = 0;  // line 66: 1 = CTS/RTS flow control.
    int16_t testUploads = 0;  // line 67: 1 = uploaded archives are tested and deleted when they contain errors.
    int16_t securityMultiSave = 0;  // line 68: Security to save a message with copies to further addressees ("(M)ult Save").
    int16_t securityReadKilled = 0;  // line 69: Security to read killed messages.
    int16_t securityMessageSysop = 0;  // line 70: Security for the SysOp functions while reading: edit any message, move a message, and the full header editor.
    int16_t securityKillAny = 0;  // line 71: Security to kill any message.
    int16_t securityReadProtected = 0;  // line 72: Below it, password-protected messages are skipped by scans and offline packets.
    int16_t securityEnterMessage = 0;  // line 73: Security for command E (enter a message) and for replies.
    int32_t lockedBaudRate = 0;  // line 74: Port speed in bps when the speed is locked; also the speed while waiting and for local logons.
    std::string pageTuneFile;  // line 75: Tune file played when the SysOp is paged.
    std::string privateUploadDirId;  // line 76: Directory id given to an upload whose description starts with "/" (private to the SysOp).
    int16_t logoffExitSecurity = 0;  // line 77: Security for G followed by X: log off and stop the node (exit code 4).
    int16_t nodeCount = 0;  // line 78: Number of nodes of the system.
    int16_t limitedNodeSecurity = 0;  // line 79: Lowest security allowed to log on at this node ("Sorry, this is a Limited Access Node!").
    int16_t securityChooseUploadDir = 0;  // line 80: Security to choose the directory of an upload ("Place This File in Which Directory"); below it the conference's default directory is used.
    int16_t runUploadBatch = 0;  // line 81: 1 = run uploadBatchFile after uploads ("Running Upload Batch File, Please Wait ...").
    int16_t newUserSecurity = 0;  // line 82: Security level given to a new user.
    int16_t welcomeSkippable = 0;  // line 83: 1 = the welcome file at logon may be skipped (Q added to the terminal type answer) and its display may be aborted.
    int32_t minimumBaudRate = 0;  // line 84: Lowest connect speed accepted ("Sorry, at least %ld bps is required!").
    int16_t newUserSeconds = 0;  // line 85: Seconds allowed to an unknown caller for registration, counted on top of the time already used.
    int16_t securityReadPrivate = 0;  // line 86: Security to read private messages of others.
    int16_t nodeCheckInterval = 0;  // line 87: Seconds between re-reads of this node's record (0 = never).
    int16_t securitySysopMenu = 0;  // line 88: Security from which the conference's SysOp menu file is shown before its menu file.
    float uploadTimeCredit = 0;  // line 89: Factor by which the estimated transfer time of each uploaded file is credited back to the caller's time.
    int16_t keyboardIdleLimit = 0;  // line 90: Keyboard idle limit in seconds.
    int16_t securityEditAnyDescription = 0;  // line 91: Security to edit descriptions of files uploaded by others.
    int16_t securityFileImport = 0;  // line 92: Security for "(F)ile Import" in message entry.
    int16_t lockBaudRate = 0;  // line 93: 1 = the port stays at lockedBaudRate after a connect.
    int16_t allow7E1 = 0;  // line 94: 1 = callers with 7E1 framing are accepted.
    int16_t event1Enabled = 0;  // line 95: 1 = event 1 is active.
    int16_t doorInProcess = 0;  // line 96: 1 = a door is run from within the program through the command interpreter; 0 = the program ends with exit code 2 to run it.
    int16_t remoteDosWatchdog = 0;  // line 97: 1 = the FOSSIL watchdog is switched on while a remote caller is in remote DOS.
    int16_t remoteDosInProcess = 0;  // line 98: As doorInProcess, for remote DOS.
    int16_t securityReturnReceipt = 0;  // line 136: Security to ask for a return receipt (not for messages to "ALL", not in echo conferences).
    int16_t securityForwardMessage = 0;  // line 137: Security to forward a message while reading.
    std::string uploadInfoFile;  // line 138: Display file shown before uploads.
    std::string qwkPacketName;  // line 139: Base name of offline packets: the packet is this name followed by ".QWK", the reply packet this name followed by ".REP".
    std::string bbsLocation;  // line 140: City and state of the system (written into offline packets).
    std::string bbsPhone;  // line 141: Telephone number of the system (written into offline packets).
    std::string qwkMenuFile;  // line 142: Menu display file put into offline packets as QMENU (with its variants).
    std::string attachDir;  // line 144: Base directory of message attachments.
    int16_t allowOneWordNames = 0;  // line 145: 1 = the name given at logon need not have two words.
    int16_t ignoreModemInitFailure = 0;  // line 146: 1 = a modem that does not confirm the initialisation is accepted.

    // Lines 2-4: minutes before events 1-3 during which uploads are refused.
    std::array<int16_t, 3> eventUploadBlockMinutes{};
    // The command security table, entries 0-41; 5 and 24 are not in the file and stay 0.
    std::array<int16_t, 42> securityLevels{};
    // The entry that guards `entry`.
    int16_t security(CommandSecurity entry) const { return securityLevels[static_cast<std::size_t>(entry)]; }
    int16_t& security(CommandSecurity entry) { return securityLevels[static_cast<std::size_t>(entry)]; }

    // Derived values.
    std::string nodeNumberText;   // the text of line 62, for file names
    std::string callersLogName;   // callersLogBase followed by nodeNumberText
    bool noModem = false;         // line 63 begins with a capital X

    friend bool operator==(const Config&, const Config&) = default;
};

enum class ConfigLineType { Int, Long, Real, Text, Raw, IntText, Port };

struct ConfigLine {
    int number;              // 1-147
    ConfigLineType type;
    const char* name;        // the setting's name
};

// The 147 lines in file order.
extern const std::array<ConfigLine, 147> kConfigLines;

}  // namespace varn
