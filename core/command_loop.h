// The command dispatcher: the menu and the command prompt, the command
// table with the security each command needs, and the loop a logged-on
// caller spends the call in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace varn {

struct Config;
class Session;

// What the loop does once a command has run.
enum class AfterCommand {
    PressAnyKey,  // "Press (Any Key) To Continue" unless the caller is in expert mode
    Prompt,       // straight back to the prompt
};

// Whether a caller below the command's security is told so.
enum class Refusal { Shown, Silent };

// One row of the command table. The command word must equal one of the words
// as a whole. security is null for a command everyone may use.
struct CommandEntry {
    std::array<std::string_view, 4> words;
    std::int16_t (*security)(const Config&);
    AfterCommand (*run)(Session&);
    Refusal refusal = Refusal::Shown;
};

// The command table in the order it is searched; the first match wins.
std::span<const CommandEntry> commandTable();
// The first row of table with the word; null when none has it.
const CommandEntry* findCommand(std::span<const CommandEntry> table, std::string_view word);

// What the dispatcher calls in features built on top of it.
struct CommandHooks {
    // A command word that is no command: opens the joined conference's door
    // of that name with its own checks. False when the conference has no door
    // of that name, or its door file cannot be read. The doors feature puts
    // its lookup here; while it is empty every such word is an invalid command.
    std::function<bool(Session&, std::string_view word)> openDoorByName;
};

struct CommandState {
    // The last command answer as typed, before it was upper-cased (the DOS
    // command passes it on).
    std::string answerAsTyped;
    CommandHooks hooks;
};

// Shows the menu (unless the caller is in expert mode) and asks for a
// command until the answer has a word; leaves it upper-cased in the input
// state.
void showCommandPrompt(Session& s);
// Runs the command in the input state: the security check, the command, and
// the pause after it.
void dispatchCommand(Session& s);
// The ? command: Prompt when the caller may see the SysOp menu and it was
// not shown completely (the loop then asks again at once), otherwise
// PressAnyKey.
AfterCommand commandHelp(Session& s);
// Asks for and runs commands until the call ends inside one.
[[noreturn]] void commandLoop(Session& s);

}  // namespace varn
