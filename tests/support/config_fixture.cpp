/*
 * Supplies the settings the test fixtures start from, and writes a configuration out as a file.
 * testConfig only fills in a Config: it joins dir to fixed relative paths and creates nothing on
 * disk, so the directories must come from the caller. Board and LogonSystem take its result and
 * then change single fields, while writeConfigFile turns a Config, changed or not, into text
 * through formatConfiguration.
 */
#include "support/config_fixture.h"

#include <fstream>
#include <stdexcept>

#include "core/config_reader.h"

namespace varn {

// Each path adds its own slash, so dir is given without one at the end: "/tmp/t" gives
// "/tmp/t/DATA/CONF.DAT".
Config testConfig(const std::string& dir) {
    Config c;
    c.maxMessagesPerPacket = 500;
    c.securityEditOwnMessage = 10;
    c.securityQuickFileEditor = 100;
    c.bbsListFile = dir + "/DATA/BBSLIST.DAT";
    c.securityBbsList = 10;
    c.callerNumberFile = dir + "/DATA/CALLNUM.DAT";
    c.ringsToAnswer = 1;
    c.event2Time = "04:00";
    c.event3Time = "05:00";
    c.securityDropNode = 100;
    c.securityTimeBank = 10;
    c.timeBankMaxMinutes = 60;
    c.birthdayFile = dir + "/DISPLAY/BIRTHDAY";
    // Board's clock starts at 12:00, inside this range and after the three event times of 03:00,
    // 04:00 and 05:00.
    c.sysopStartTime = "08:00";
    c.sysopEndTime = "22:00";
    c.holdDir = dir + "/FILES/HOLD";
    c.scratchDir = dir + "/WORK/SCRATCH";
    c.noNewUsersFile = dir + "/DISPLAY/NONEW";
    c.fileBaseName = dir + "/DATA/FILES";
    c.helpFilePrefix = dir + "/HELP/HLP";
    c.conferenceFile = dir + "/DATA/CONF.DAT";
    c.conferenceListFile = dir + "/DISPLAY/CONFLIST";
    c.callersLogBase = dir + "/LOGS/CALLERS";
    c.nodeChatFile = dir + "/DATA/NODECHAT.DAT";
    c.welcomeFile = dir + "/DISPLAY/WELCOME";
    c.goodbyeFile = dir + "/DISPLAY/GOODBYE";
    c.limitsFile = dir + "/DATA/LIMITS.DAT";
    c.nodeInfoFile = dir + "/DATA/NODES.DAT";
    c.protocolFile = dir + "/DATA/PROTOCOL.DAT";
    c.userFileBase = dir + "/DATA/USERS";
    c.newUserRefusedFile = dir + "/DISPLAY/REFUSED";
    c.uploadSecurityFile = dir + "/DATA/UPSEC.DAT";
    c.limitedNodeFile = dir + "/DISPLAY/LIMITED";
    c.newUserInfoFile = dir + "/DISPLAY/NEWINFO";
    c.remoteDosCommand = "/bin/sh";
    c.aliasesFile = dir + "/DATA/ALIASES.DAT";
    c.securityScreenDir = dir + "/DISPLAY/SECURITY";
    c.event1Time = "03:00";
    c.bbsName = "Test Board";
    c.sysopName = "SYSOP";
    c.modemInitString = "ATZ";
    c.modemAnswerString = "ATA";
    c.modemExitString = "ATH0";
    c.batchDir = dir + "/WORK/BATCH";
    // Clears the whole array before marking slot 0, so conference 0 is the one marked for new
    // users.
    c.newUserConferences.fill('\0');
    c.newUserConferences[0] = 'X';
    c.newUserQuestionnaire = dir + "/DATA/NEWUSER.Q";
    c.newUserAnswers = dir + "/DATA/NEWUSER.ANS";
    c.expiredFile = dir + "/DISPLAY/EXPIRED";
    c.compressionFile = dir + "/DATA/COMPRESS.DAT";
    c.uploadBatchFile = dir + "/WORK/UPLOAD.BAT";
    // The number and its text are separate fields, and callersLogName below is built from the
    // text; a test for another node has to change them together.
    c.nodeNumber = 1;
    c.nodeNumberText = "1";
    // Board and LogonSystem set this back to false, because they put a port of their own into the
    // session.
    c.noModem = true;
    c.newUsersAllowed = 1;
    c.securityOverwriteUpload = 100;
    c.securityMultiSave = 100;
    c.securityReadKilled = 100;
    c.securityMessageSysop = 100;
    c.securityKillAny = 100;
    c.securityReadProtected = 100;
    c.securityEnterMessage = 10;
    c.lockedBaudRate = 38400;
    c.pageTuneFile = dir + "/DATA/PAGE.TUN";
    c.privateUploadDirId = "0";
    c.logoffExitSecurity = 100;
    c.nodeCount = 2;
    c.securityChooseUploadDir = 10;
    c.newUserSecurity = 10;
    c.welcomeSkippable = 1;
    c.minimumBaudRate = 300;
    c.newUserSeconds = 900;
    c.securityReadPrivate = 100;
    c.nodeCheckInterval = 5;
    c.securitySysopMenu = 100;
    c.uploadTimeCredit = 1.0f;
    c.keyboardIdleLimit = 300;
    c.securityEditAnyDescription = 100;
    c.securityFileImport = 100;
    c.allow7E1 = 1;
    c.doorInProcess = 1;
    c.remoteDosInProcess = 1;
    c.securityReturnReceipt = 10;
    c.securityForwardMessage = 100;
    c.uploadInfoFile = dir + "/DISPLAY/UPLOAD";
    c.qwkPacketName = "TESTBRD";
    c.bbsLocation = "Springfield, XX";
    c.bbsPhone = "555-0100";
    c.qwkMenuFile = dir + "/DISPLAY/QMENU";
    c.attachDir = dir + "/FILES/ATTACH";
    c.securityLevels.fill(10);
    // The two zeros must come after the fill, which would overwrite them with 10. A slot that
    // VARN.DAT does not carry could not bring a 10 back when the file is read.
    c.securityLevels[5] = 0;   // not in the file
    c.securityLevels[24] = 0;  // not in the file
    // These four are set to 100, above the level 20 that Board and knownCaller give their callers;
    // a test of such a command has to raise the caller or lower the setting.
    c.security(CommandSecurity::ViewCallersLog) = 100;
    c.security(CommandSecurity::DosCommand) = 100;
    c.security(CommandSecurity::RemoteDos) = 100;
    c.security(CommandSecurity::UserEditor) = 100;
    // Joined last, from two fields set above: base "/LOGS/CALLERS" under dir and text "1" give
    // "/LOGS/CALLERS1". Changing either field later does not update it.
    c.callersLogName = c.callersLogBase + c.nodeNumberText;
    return c;
}

std::string writeConfigFile(const std::string& dir, const Config& cfg) {
    std::string path = dir + "/VARN.DAT";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << formatConfiguration(cfg);
    // Flushing pushes the buffered text out while an error can still be reported. The test also
    // catches a file that did not open, since the stream is then already in a failed state.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
    return path;
}

}  // namespace varn
