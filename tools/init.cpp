// varnelle-init: creates a complete working system in a directory.
//
//   varnelle-init DIR [--bbs-name NAME] [--sysop NAME] [--password PW] [--nodes N]
//                     [--telnet-base-port PORT] [--force]
//
// The settings use drive C: for the system directory, so the whole system can
// be moved: the node's batch file sets VARN_DRIVE_C to the directory.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/names.h"

namespace {

using Settings = std::map<std::string, std::string>;

struct Options {
    std::string dir;
    std::string bbsName = "Varnelle Demo BBS";
    std::string sysop = "SYSOP";
    std::string password;
    int nodes = 1;
    int telnetBasePort = 2323;
    bool force = false;
};

void usage() {
    std::fprintf(stderr,
                 "usage: varnelle-init DIR [--bbs-name NAME] [--sysop NAME] [--password PW] [--nodes N]\n"
                 "                     [--telnet-base-port PORT] [--force]\n");
}

bool makeDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
    std::fprintf(stderr, "varnelle-init: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

bool writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    out.close();
    if (!out) {
        std::fprintf(stderr, "varnelle-init: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

std::string generatePassword() {
    static const char letters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
    std::string pw;
    for (int i = 0; i < 10; ++i) pw += letters[pick(rd)];
    return pw;
}

// The settings every node shares; the node number and port are added per node.
Settings systemSettings(const Options& o) {
    Settings s;
    auto sec = [&](const std::string& name, int level) { s[name] = std::to_string(level); };
    s["maxMessagesPerPacket"] = "500";
    for (int i = 0; i < 3; ++i) s["eventUploadBlockMinutes[" + std::to_string(i) + "]"] = "10";
    sec("securityEditOwnMessage", 20);
    s["biosVideo"] = "0";
    sec("securityQuickFileEditor", 100);
    s["bbsListFile"] = "C:\\DATA\\BBSLIST.DAT";
    sec("securityBbsList", 10);
    s["callersLogBrief"] = "0";
    s["callerNumberFile"] = "C:\\DATA\\CALLERS.NUM";
    s["ringsToAnswer"] = "1";
    s["quickLogonPassword"] = "";
    s["event2Enabled"] = "0";
    s["event3Enabled"] = "0";
    s["event2Time"] = "03:00";
    s["event3Time"] = "05:00";
    sec("securityDropNode", 100);
    sec("securityTimeBank", 10);
    s["timeBankMaxMinutes"] = "120";
    s["verifyMessageRecipient"] = "1";
    s["deleteUserLogonFile"] = "1";
    s["birthdayFile"] = "C:\\DISPLAY\\BIRTHDAY";
    sec("securityLevels[0]", 100);
    s["sysopStartTime"] = "08:00";
    s["sysopEndTime"] = "22:00";
    s["holdDir"] = "C:\\FILES\\HOLD";
    s["scratchDir"] = "C:\\WORK\\SCRATCH";
    s["noNewUsersFile"] = "C:\\DISPLAY\\NONEWUSR";
    s["fileBaseName"] = "C:\\DATA\\FILEBASE";
    s["helpFilePrefix"] = "C:\\HELP\\HELP";
    s["conferenceFile"] = "C:\\DATA\\CONFS.DAT";
    s["conferenceListFile"] = "C:\\DISPLAY\\CONFLIST";
    s["callersLogBase"] = "C:\\LOGS\\CALLERS";
    s["nodeChatFile"] = "C:\\DATA\\NODECHAT.DAT";
    s["welcomeFile"] = "C:\\DISPLAY\\WELCOME";
    s["goodbyeFile"] = "C:\\DISPLAY\\GOODBYE";
    s["limitsFile"] = "C:\\DATA\\LIMITS.DAT";
    s["nodeInfoFile"] = "C:\\DATA\\NODES.DAT";
    s["protocolFile"] = "C:\\DATA\\PROTOCOL.DAT";
    s["userFileBase"] = "C:\\DATA\\USERS";
    s["newUserRefusedFile"] = "C:\\DISPLAY\\REFUSED";
    s["uploadSecurityFile"] = "C:\\DATA\\UPSEC.DAT";
    s["limitedNodeFile"] = "C:\\DISPLAY\\LIMITED";
    s["newUserInfoFile"] = "C:\\DISPLAY\\NEWUSER";
    s["remoteDosCommand"] = "/bin/sh -i";
    s["aliasesFile"] = "C:\\DATA\\ALIASES.TXT";
    s["securityScreenDir"] = "C:\\DISPLAY\\SECURITY";
    s["event1Time"] = "04:00";
    s["bbsName"] = o.bbsName;
    s["sysopName"] = varn::toUpper(o.sysop);
    s["modemInitString"] = "ATZ";
    s["modemAnswerString"] = "ATA";
    s["modemExitString"] = "ATZ";
    s["batchDir"] = "C:\\WORK\\BATCH";
    s["newUserConferences"] = "XXX";
    s["newUserQuestionnaire"] = "C:\\DISPLAY\\NEWUSERQ";
    s["newUserAnswers"] = "C:\\DATA\\NEWUSERQ.ANS";
    s["expiredFile"] = "C:\\DISPLAY\\EXPIRED";
    s["compressionFile"] = "C:\\DATA\\COMPRESS.DAT";
    s["uploadBatchFile"] = "C:\\WORK\\UPLOAD.SH";
    s["newUsersAllowed"] = "1";
    sec("securityOverwriteUpload", 100);
    s["hardwareFlowControl"] = "1";
    s["testUploads"] = "1";
    sec("securityMultiSave", 50);
    sec("securityReadKilled", 100);
    sec("securityMessageSysop", 100);
    sec("securityKillAny", 100);
    sec("securityReadProtected", 50);
    sec("securityEnterMessage", 10);
    s["lockedBaudRate"] = "38400";
    s["pageTuneFile"] = "C:\\DISPLAY\\PAGETUNE";
    s["privateUploadDirId"] = "PRIV";
    sec("logoffExitSecurity", 100);
    s["nodeCount"] = std::to_string(o.nodes);
    sec("limitedNodeSecurity", 0);
    sec("securityChooseUploadDir", 20);
    s["runUploadBatch"] = "0";
    s["newUserSecurity"] = "10";
    s["welcomeSkippable"] = "1";
    s["minimumBaudRate"] = "300";
    s["newUserSeconds"] = "900";
    sec("securityReadPrivate", 100);
    s["nodeCheckInterval"] = "5";
    sec("securitySysopMenu", 100);
    s["uploadTimeCredit"] = "1.0";
    s["keyboardIdleLimit"] = "300";
    sec("securityEditAnyDescription", 100);
    sec("securityFileImport", 100);
    s["lockBaudRate"] = "1";
    s["allow7E1"] = "1";
    s["event1Enabled"] = "0";
    s["doorInProcess"] = "1";
    s["remoteDosWatchdog"] = "1";
    s["remoteDosInProcess"] = "1";
    // The command table: ordinary callers (10) use the everyday commands; the
    // SysOp functions need 100.
    const int commandLevels[42] = {
        100, 10, 10, 10, 10, 0,  10, 10, 10, 20,   // 0-9
        10,  10, 10, 10, 10, 10, 10, 10, 10, 100,  // 10-19
        100, 100, 100, 100, 0,   100, 100, 10, 10, 20,  // 20-29
        10,  10, 10, 10, 10, 10, 5,  50, 10, 10,   // 30-39
        10,  100,                                  // 40-41
    };
    for (int i = 0; i < 42; ++i) s["securityLevels[" + std::to_string(i) + "]"] = std::to_string(commandLevels[i]);
    sec("securityReturnReceipt", 20);
    sec("securityForwardMessage", 20);
    s["uploadInfoFile"] = "C:\\DISPLAY\\UPLOAD";
    s["qwkPacketName"] = "VARNDEMO";
    s["bbsLocation"] = "Anytown, USA";
    s["bbsPhone"] = "000-000-0000";
    s["qwkMenuFile"] = "C:\\DISPLAY\\QMENU";
    s["attachDir"] = "C:\\FILES\\ATTACH";
    s["allowOneWordNames"] = "0";
    s["ignoreModemInitFailure"] = "0";
    return s;
}

std::string renderConfiguration(const Settings& s) {
    std::string out;
    for (const varn::ConfigLine& line : varn::kConfigLines) {
        auto it = s.find(line.name);
        std::string value = it == s.end() ? std::string() : it->second;
        if (it == s.end() && line.type != varn::ConfigLineType::Text && line.type != varn::ConfigLineType::Raw)
            value = "0";
        out += value + "\r\n";
    }
    return out;
}

int run(const Options& o) {
    const std::string& d = o.dir;
    for (const char* sub : {"", "/DATA", "/DISPLAY", "/DISPLAY/SECURITY", "/HELP", "/LOGS", "/MSGS", "/FILES",
                            "/FILES/HOLD", "/FILES/ATTACH", "/WORK", "/WORK/SCRATCH", "/WORK/BATCH"})
        if (!makeDir(d + sub)) return 1;

    Settings base = systemSettings(o);
    for (int n = 1; n <= o.nodes; ++n) {
        std::string nodeDir = d + "/NODE" + std::to_string(n);
        if (!makeDir(nodeDir)) return 1;
        Settings s = base;
        s["nodeNumber"] = std::to_string(n);
        s["comPort"] = "1";
        if (!writeFile(nodeDir + "/VARN.DAT", renderConfiguration(s))) return 1;
    }
    std::printf("Created the system in %s with %d node%s.\n", d.c_str(), o.nodes, o.nodes == 1 ? "" : "s");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--bbs-name") o.bbsName = value();
        else if (a == "--sysop") o.sysop = value();
        else if (a == "--password") o.password = value();
        else if (a == "--nodes") o.nodes = std::atoi(value().c_str());
        else if (a == "--telnet-base-port") o.telnetBasePort = std::atoi(value().c_str());
        else if (a == "--force") o.force = true;
        else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            usage();
            return 2;
        } else if (o.dir.empty()) o.dir = a;
        else {
            usage();
            return 2;
        }
    }
    if (o.dir.empty() || o.nodes < 1 || o.nodes > 99) {
        usage();
        return 2;
    }
    return run(o);
}
