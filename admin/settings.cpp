/*
 * Builds the settings page as Markdown text: a fixed introduction, then one table row for each
 * entry of settings(). The defaults are taken from a configuration generated in memory, so no
 * VARN.DAT is read and the page does not depend on the system it is made on.
 */
#include "admin/settings.h"

#include "core/config_reader.h"
#include "setup/system_setup.h"

namespace varn {

std::string settingsDocument() {
    // Formatting the default configuration and splitting it again gives the values by line
    // position, as they would stand in a file.
    const ConfigFileLines defaults = splitConfigFile(formatConfiguration(nodeConfiguration(SystemSetupOptions{}, 1)));
    // A bare | would end the Markdown table cell, so "a|b" becomes "a\|b".
    auto cell = [](std::string_view text) {
        std::string out;
        for (char c : text) {
            if (c == '|') out += "\\|";
            else out += c;
        }
        return out;
    };
    std::string out =
        "# The settings of VARN.DAT\n"
        "\n"
        "<!-- Made by `varnelle-sysop config doc`; a test keeps this page equal to its output. -->\n"
        "\n"
        "Each node reads its `VARN.DAT` once, when it starts: 147 lines, one value\n"
        "per line, the meaning of a line given by its position. `varnelle-sysop\n"
        "config show NAME` shows a line by the name below, `config set NAME VALUE`\n"
        "changes it (checked by the rule below, every other byte of the file kept),\n"
        "and `config check` lists every value that breaks its rule. Paths are DOS\n"
        "paths, resolved through the drive mappings (`VARN_DRIVE_<letter>`) as the\n"
        "node resolves them. The default is what `varnelle-init` writes for node 1\n"
        "of a system made with its default options.\n"
        "\n"
        "| Line | Name | Meaning | Unit | Rule | Default |\n"
        "|---|---|---|---|---|---|\n";
    for (const Setting& s : settings()) {
        const std::size_t i = static_cast<std::size_t>(s.line - 1);
        // A setting past the end of the defaults gets an empty cell instead of a read outside the
        // vector.
        std::string def = i < defaults.text.size() ? defaults.text[i] : std::string();
        while (!def.empty() && def.back() == ' ') def.pop_back();
        // An empty default is left without backticks, since an empty code span would show as two
        // stray marks.
        out += "| " + std::to_string(s.line) + " | `" + std::string(s.name()) + "` | " + cell(s.meaning) + " | " +
               cell(settingUnit(s)) + " | " + cell(settingRule(s)) + " | " +
               (def.empty() ? std::string() : "`" + cell(def) + "`") + " |\n";
    }
    return out;
}

}  // namespace varn
