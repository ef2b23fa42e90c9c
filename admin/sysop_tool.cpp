/*
 * Parses the command line of varnelle-sysop, finds the command in a two-level table (group, then
 * action) and runs it; the config commands are implemented here as well. runSysopTool works in a
 * fixed order: options, group, action, help, argument count, change into the node directory, run.
 * The directory change has to come before the command runs, because nodeConfigPath looks for
 * VARN.DAT in the current directory. DirectoryGuard restores the old directory on each way out.
 * Commands report through two streams and return one of the kSysop exit codes.
 */
#include "admin/sysop_tool.h"

#include <filesystem>
#include <functional>
#include <map>
#include <system_error>

#include "admin/atomic_file.h"
#include "admin/backup.h"
#include "admin/conference_admin.h"
#include "admin/node_admin.h"
#include "admin/settings.h"
#include "admin/system_check.h"
#include "admin/sysop_command.h"
#include "admin/user_admin.h"
#include "platform/dos_path.h"

namespace varn {

namespace {

namespace fs = std::filesystem;

using Args = std::vector<std::string>;

using Command = SysopCommand;

// The command table and the functions it holds keep this pointer for the whole run; a string
// literal lives that long.
const char* kProgram = "varnelle-sysop";

// Puts the current directory back however the command ends.
class DirectoryGuard {
public:
    // If the current directory cannot be read, ec_ stays set and the destructor leaves the
    // directory alone, as there is nothing valid to return to.
    DirectoryGuard() { saved_ = fs::current_path(ec_); }
    ~DirectoryGuard() {
        std::error_code ignored;
        if (!ec_) fs::current_path(saved_, ignored);
    }

private:
    std::error_code ec_;
    fs::path saved_;
};

}  // namespace

// The result depends on the current directory at the time of the call, so a command must call it
// only after runSysopTool has entered the directory given with --node. If the DOS name does not
// resolve, the plain name VARN.DAT is made absolute instead, which still gives messages a file to
// name.
std::string nodeConfigPath() {
    PathResult p = resolveDosPath("VARN.DAT");
    std::error_code ec;
    fs::path abs = fs::absolute(p.ok() ? p.path : std::string("VARN.DAT"), ec);
    return ec ? p.path : abs.lexically_normal().string();
}

namespace {

// Prints the error itself, so callers just return kSysopProblem. path is set before the read and
// holds the file's name either way.
bool readConfig(std::string& path, std::string& bytes, std::ostream& err) {
    path = nodeConfigPath();
    std::string error;
    if (!readWholeFile(path, bytes, error)) {
        err << kProgram << ": " << error << "\n";
        return false;
    }
    return true;
}

void showOne(const Setting& s, const ConfigFileLines& lines, std::ostream& out) {
    // Setting lines count from 1 and the vector from 0. A file that is too short is still shown,
    // with the value marked as missing.
    const std::size_t i = static_cast<std::size_t>(s.line - 1);
    out << "line " << s.line << ": " << s.name() << "\n";
    if (i < lines.text.size()) {
        out << "  value:   " << lines.text[i] << "\n";
        const std::string read = valueAsRead(s, lines.text[i]);
        // An empty answer from valueAsRead means there is nothing to add to the raw text, so the
        // extra line is left out.
        if (!read.empty()) out << "  read as: " << read << "\n";
    } else {
        out << "  value:   (missing: the file has " << lines.text.size() << " lines)\n";
    }
    out << "  unit:    " << settingUnit(s) << "\n"
        << "  rule:    " << settingRule(s) << "\n"
        << "  meaning: " << s.meaning << "\n";
    if (i < lines.text.size()) {
        std::string problem = valueProblem(s, lines.text[i]);
        // The path is looked at only when the value itself passed, so at most one problem is
        // shown.
        if (problem.empty()) problem = pathProblem(s, lines.text[i]);
        if (!problem.empty()) out << "  problem: " << problem << "\n";
    }
}

int configShow(const Args& a, std::ostream& out, std::ostream& err) {
    std::string path, bytes;
    const Setting* one = nullptr;
    if (!a.empty()) {
        // The name is looked up before VARN.DAT is read, so a mistyped name gives the usage exit
        // code even where there is no VARN.DAT.
        one = findSetting(a[0]);
        if (!one) {
            err << kProgram << ": no setting " << a[0] << " (config show lists them)\n";
            return kSysopUsage;
        }
    }
    if (!readConfig(path, bytes, err)) return kSysopProblem;
    const ConfigFileLines lines = splitConfigFile(bytes);
    if (one) {
        showOne(*one, lines, out);
        return kSysopOk;
    }
    out << path << "\n";
    for (const Setting& s : settings()) {
        const std::size_t i = static_cast<std::size_t>(s.line - 1);
        std::string value = i < lines.text.size() ? lines.text[i] : std::string("(missing)");
        const std::string read = i < lines.text.size() ? valueAsRead(s, lines.text[i]) : std::string();
        if (!read.empty()) value += "  (read as " + read + ")";
        std::string name(s.name());
        // Pads the name to 28 columns; the max keeps a longer name whole instead of cutting it.
        name.resize(std::max<std::size_t>(name.size(), 28), ' ');
        std::string line = std::to_string(s.line);
        // Right-aligns the number in three columns: 7 gets two spaces in front and 147 none. The
        // min keeps the unsigned subtraction from wrapping.
        line.insert(0, 3 - std::min<std::size_t>(line.size(), 3), ' ');
        out << line << "  " << name << " " << value << "  [" << settingUnit(s) << "]\n";
    }
    return kSysopOk;
}

int configSet(const Args& a, std::ostream& out, std::ostream& err) {
    const Setting* s = findSetting(a[0]);
    if (!s) {
        err << kProgram << ": no setting " << a[0] << " (config show lists them)\n";
        return kSysopUsage;
    }
    std::string path, bytes;
    if (!readConfig(path, bytes, err)) return kSysopProblem;
    const std::string where = path + " line " + std::to_string(s->line) + " (" + std::string(s->name()) + ")";
    // The value is tested before anything is written, so a refused value leaves the file
    // untouched.
    if (std::string problem = valueProblem(*s, a[1]); !problem.empty()) {
        err << kProgram << ": " << where << ": refused: " << problem << "\n";
        return kSysopProblem;
    }
    const ConfigFileLines lines = splitConfigFile(bytes);
    // This must precede the indexing below, which would read past the vector in a short file.
    if (lines.text.size() < 147) {
        err << kProgram << ": " << path << ": has " << lines.text.size()
            << " lines, the node needs 147; nothing changed\n";
        return kSysopProblem;
    }
    const std::string old = lines.text[static_cast<std::size_t>(s->line - 1)];
    std::optional<std::string> changed = replaceConfigLine(bytes, s->line, a[1]);
    std::string error;
    // error is empty when replaceConfigLine gave no result, and the message then falls back to the
    // file and line held in where.
    if (!changed || !replaceFileAtomically(path, *changed, error)) {
        err << kProgram << ": " << (error.empty() ? where : error) << "\n";
        return kSysopProblem;
    }
    out << "line " << s->line << " " << s->name() << ": " << old << " -> " << a[1] << "\n";
    // A path that does not resolve or exist yet is only a warning: the new value is already
    // written and the command still succeeds, so a path can be set before its directory is made.
    if (std::string problem = pathProblem(*s, a[1]); !problem.empty())
        err << kProgram << ": warning: " << where << ": " << problem << "\n";
    return kSysopOk;
}

// Finding a problem makes the exit code 1 even though the check itself ran well, so scripts can
// test for it.
int configCheck(const Args&, std::ostream& out, std::ostream& err) {
    std::string path, bytes;
    if (!readConfig(path, bytes, err)) return kSysopProblem;
    const std::vector<SettingProblem> problems = checkConfigFile(bytes);
    for (const SettingProblem& p : problems) out << path << ":" << p.line << ": " << p.name << ": " << p.problem << "\n";
    if (problems.empty()) out << path << ": no problems\n";
    return problems.empty() ? kSysopOk : kSysopProblem;
}

int configDoc(const Args&, std::ostream& out, std::ostream&) {
    out << settingsDocument();
    return kSysopOk;
}

const std::map<std::string, SysopCommands>& commands() {
    // Built on the first call and kept, so iterators from find stay valid. A group holding an
    // action with an empty name is a command of one word, such as check; runSysopTool tests for
    // that key.
    static const std::map<std::string, SysopCommands> table = {
        {"config",
         {
             {"show", {"config show [NAME]",
                       "Every line of VARN.DAT with its name, value and unit; with NAME (a name or a line\n"
                       "number) that line's value, unit, rule, meaning and any problem.",
                       0, 1, configShow}},
             {"set", {"config set NAME VALUE",
                      "Changes one line after checking the value's type and range; every other byte of\n"
                      "the file stays as it is, and the file is replaced in one step.",
                      2, 2, configSet}},
             {"check", {"config check",
                        "Lists every value out of range or unusable with its line number (exit 1 when\n"
                        "there is one): junk after a number, a speed that is no port speed, a path that\n"
                        "does not resolve, a drive without a mapping, a missing file or directory.",
                        0, 0, configCheck}},
             {"doc", {"config doc", "The settings page of the documentation (Markdown) on standard output.", 0,
                      0, configDoc}},
         }},
        {"users", userCommands(kProgram)},
        {"conferences", conferenceCommands(kProgram)},
        {"nodes", nodeCommands(kProgram)},
        {"logs", logCommands(kProgram)},
        {"backup", backupCommands(kProgram)},
        {"check", checkCommands(kProgram)},
    };
    return table;
}

void usage(std::ostream& to) {
    to << "usage: " << kProgram << " [--node DIR] COMMAND ...\n"
       << "Works on the system of the node whose VARN.DAT is in DIR (default: the current\n"
       << "directory); every other file is found through its settings and VARN_DRIVE_<letter>.\n"
       << "Commands (each takes --help):\n";
    for (const auto& [group, actions] : commands())
        for (const auto& [name, c] : actions) to << "  " << c.usage << "\n";
    to << "Exit codes: 0 all is well, 1 a problem was found or met, 2 a wrong command line.\n";
}

bool isHelp(const std::string& a) { return a == "--help" || a == "-h"; }

}  // namespace

int runSysopTool(const Args& args, std::ostream& out, std::ostream& err) {
    DirectoryGuard guard;
    std::size_t i = 0;
    std::string nodeDir;
    // Only options in front of the command are taken here. A repeated --node overrides the earlier
    // one, and --node as the last word has no value and ends up as an unknown option. A help
    // option stops the loop and is handled below.
    while (i < args.size() && args[i].rfind("--", 0) == 0 && !isHelp(args[i])) {
        if (args[i] == "--node" && i + 1 < args.size()) {
            nodeDir = args[i + 1];
            i += 2;
        } else if (args[i].rfind("--node=", 0) == 0) {
            // 7 is the length of "--node=".
            nodeDir = args[i].substr(7);
            ++i;
        } else {
            err << kProgram << ": unknown option " << args[i] << "\n";
            usage(err);
            return kSysopUsage;
        }
    }
    if (i < args.size() && isHelp(args[i])) {
        usage(out);
        return kSysopOk;
    }
    if (i >= args.size()) {
        usage(err);
        return kSysopUsage;
    }
    const auto group = commands().find(args[i]);
    if (group == commands().end()) {
        err << kProgram << ": unknown command " << args[i] << "\n";
        usage(err);
        return kSysopUsage;
    }
    auto groupUsage = [&](std::ostream& to) {
        to << "usage:\n";
        for (const auto& [name, c] : group->second) to << "  " << kProgram << " [--node DIR] " << c.usage << "\n";
    };
    // A command of one word (check) takes its arguments right after it.
    const bool oneWord = group->second.count("") != 0;
    // A group alone is a usage error and prints to err; a group followed by --help prints the same
    // text to out and succeeds.
    if (!oneWord && (i + 1 >= args.size() || isHelp(args[i + 1]))) {
        groupUsage(i + 1 >= args.size() ? err : out);
        return i + 1 >= args.size() ? kSysopUsage : kSysopOk;
    }
    const auto action = group->second.find(oneWord ? std::string() : args[i + 1]);
    if (action == group->second.end()) {
        err << kProgram << ": unknown command " << args[i] << " " << args[i + 1] << "\n";
        groupUsage(err);
        return kSysopUsage;
    }
    const Command& c = action->second;
    // For "nodes add 3" the arguments start two words after i and leave "3"; for "check --repair"
    // they start one word after it and leave "--repair".
    const Args rest(args.begin() + static_cast<std::ptrdiff_t>(i + (oneWord ? 1 : 2)), args.end());
    // Help counts at any position and is tested before the number of arguments, so "config set
    // --help" works without a name and value.
    for (const std::string& a : rest)
        if (isHelp(a)) {
            out << "usage: " << kProgram << " [--node DIR] " << c.usage << "\n" << c.help << "\n";
            return kSysopOk;
        }
    if (rest.size() < c.minArgs || rest.size() > c.maxArgs) {
        err << "usage: " << kProgram << " [--node DIR] " << c.usage << "\n";
        return kSysopUsage;
    }
    Args given = rest;
    // Must happen before the directory changes below, or a relative path would be taken from the
    // node directory instead of the place the user typed it in.
    if (c.firstArgIsLocalPath && !given.empty()) {
        std::error_code ec;
        const fs::path abs = fs::absolute(given[0], ec);
        if (!ec) given[0] = abs.string();
    }
    if (!nodeDir.empty()) {
        std::error_code ec;
        // Every relative name used from here on is taken from the node directory; guard undoes the
        // change when the function returns.
        fs::current_path(nodeDir, ec);
        if (ec) {
            err << kProgram << ": " << nodeDir << ": cannot enter the node directory (" << ec.message() << ")\n";
            return kSysopProblem;
        }
    }
    try {
        return c.run(given, out, err);
    } catch (const std::exception& e) {
        err << kProgram << ": " << e.what() << "\n";
        return kSysopProblem;
    }
}

}  // namespace varn
