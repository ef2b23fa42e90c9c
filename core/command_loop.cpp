/*
 * Runs the caller's command session as an endless cycle of prompt and dispatch. The prompt stores
 * the answer twice in the session: as typed, and in upper case split into words. Dispatch looks up
 * the first word in a constant table whose rows pair command words with a required security level
 * and a handler; an unlisted word goes to a door hook instead. The handlers are thin adapters
 * around feature routines and read further words from the same input state. The AfterCommand they
 * return, together with the caller's expert mode, decides whether a pause comes before the next
 * prompt.
 */
#include "core/command_loop.h"

#include <string>

#include "common/config.h"
#include "common/names.h"
#include "core/session.h"
#include "core/callers_log_view.h"
#include "community/bbs_list.h"
#include "community/questionnaire.h"
#include "community/quick_user_editor.h"
#include "community/user_list.h"
#include "community/user_settings.h"
#include "community/voting_booth.h"
#include "doors/bulletins.h"
#include "doors/doors.h"
#include "files/file_editors.h"
#include "files/file_listing.h"
#include "files/protocol_choice.h"
#include "offline/offline_menu.h"
#include "transfers/archive_viewer.h"
#include "transfers/bidirectional.h"
#include "transfers/downloads.h"
#include "transfers/uploads.h"
#include "messages/conference_join.h"
#include "messages/mail_scan.h"
#include "messages/message_entry.h"
#include "messages/message_maintenance.h"
#include "messages/message_reader.h"
#include "chat/node_chat.h"
#include "nodes/node_record.h"
#include "console/node_requests.h"
#include "nodes/who_is_on.h"
#include "call/call_guards.h"
#include "displays/display_file.h"
#include "line/input.h"
#include "line/output.h"
#include "chat/sysop_page.h"
#include "logon/logon.h"
#include "logon/time_bank.h"
#include "platform/ascii.h"

namespace varn {

namespace {

// Shows a menu file non-stop, with aborting allowed; true when it was shown
// to its end.
bool showMenuFile(Session& s, const std::string& file) {
    // Both flags are set again for each file, so the SysOp menu and the conference menu start
    // under the same conditions whatever the previous display left behind.
    s.display.nonStop = true;
    s.display.breakAllowed = true;
    return showDisplayFile(s, file) == DisplayResult::Complete;
}

bool seesSysopMenu(const Session& s) { return s.user.record.securityLevel >= s.cfg.securitySysopMenu; }

// The menu shown before the prompt and by the ? command. False when the
// caller gets the SysOp menu and it was not shown to its end: then the menu
// is not shown either.
bool showMenus(Session& s) {
    const ConferenceRecord& conf = s.conference.currentConference;
    // A caller at or above the SysOp menu level gets two menus in a row, the SysOp menu first and
    // then the conference's own. Stopping the first one skips the second.
    if (seesSysopMenu(s)) {
        const bool complete = showMenuFile(s, conf.sysopMenuFile);
        newLines(s, 1);
        if (!complete) return false;
    }
    // The result is dropped on purpose of the return value: true means that the SysOp menu did not
    // stop the display, so a conference menu broken off halfway still counts as shown.
    showMenuFile(s, conf.menuFile);
    newLines(s, 1);
    return true;
}

// The second word of the answer, or empty.
std::string_view secondWord(const Session& s) {
    // The view points into the input state, so it holds only until another prompt replaces the
    // answer words. Copy the text if it is needed after asking the caller something.
    return s.input.answerWordCount > 1 ? std::string_view(s.input.answerWords[1]) : std::string_view();
}

// --- The commands -----------------------------------------------------------

AfterCommand returnToMain(Session& s) {
    // A and J share one routine and one security entry; the flag is the only difference between
    // the two handlers.
    joinConference(s, true);
    return AfterCommand::PressAnyKey;
}

AfterCommand terminalType(Session& s) {
    newLines(s, 1);
    askTerminalType(s, TerminalTypeAsked::ByCommand);
    newLines(s, 1);
    return AfterCommand::PressAnyKey;
}

// A command that is a feature's routine alone, followed by the usual pause.
template <auto Routine>
AfterCommand thenPressAnyKey(Session& s) {
    Routine(s);
    return AfterCommand::PressAnyKey;
}

// No AfterCommand is returned here, so this relies on goodbyeCommand ending the call. Running off
// the end of this function would be undefined behaviour.
AfterCommand goodbye(Session& s) { goodbyeCommand(s); }

AfterCommand join(Session& s) {
    joinConference(s, false);
    return AfterCommand::PressAnyKey;
}

// T: the word after T is taken as it is, whether or not such a protocol exists.
AfterCommand defaultProtocol(Session& s) {
    // A reference into the user record, so either branch below changes the caller's setting
    // directly.
    char& protocol = s.user.record.defaultProtocol;
    const std::string_view word = secondWord(s);
    if (!word.empty()) {
        // Only the first character counts: "T ZX" sets the protocol to Z.
        protocol = asciiUpper(word[0]);
    } else {
        // Whatever comes back is stored unconditionally, so Enter leaves the setting alone only if
        // chooseProtocol returns the letter already set.
        protocol = chooseProtocol(s, "Default Transfer Protocol, (Enter)=no change", false);
    }
    setColourRed(s);
    printLine(s, 2, std::string("Default Protocol Set To (") + protocol + ").");
    return AfterCommand::PressAnyKey;
}

AfterCommand toggleExpertMode(Session& s) {
    std::int16_t& expert = s.user.record.expertMode;
    // Any nonzero value counts as on, so a stored 5 becomes 0 and the next toggle gives 1.
    // dispatchCommand reads the field after this handler: switching expert mode on drops the pause
    // at once, switching it off brings it back.
    expert = expert != 0 ? 0 : 1;
    newLines(s, 1);
    setColourWhite(s);
    printLine(s, 2, expert != 0 ? "Expert Mode On ..." : "Expert Mode Off ...");
    return AfterCommand::PressAnyKey;
}

// 5: the toggle is stored in the node record at once. The record is written
// whole, so the own record first takes up what other nodes may have posted
// into it (after the node's own fields are written), and no request is lost.
AfterCommand togglePageBell(Session& s) {
    s.node.pageBell = !s.node.pageBell;
    newLines(s, 1);
    setColourWhite(s);
    printLine(s, 2, s.node.pageBell ? "Page Bell On ..." : "Page Bell Off ...");
    writeOwnNodeRecord(s, /*whole=*/false);
    rereadOwnNodeRecord(s);
    // This has to follow the reread, which would otherwise put the stored bell setting back over
    // the new one before the whole record is written.
    storeLocalToggles(s);
    writeOwnNodeRecord(s, /*whole=*/true);
    return AfterCommand::PressAnyKey;
}

AfterCommand doorCommand(Session& s) {
    openDoor(s, 0, false);
    return AfterCommand::PressAnyKey;
}

AfterCommand remoteDosCommand(Session& s) {
    // The security check has already passed at this point. A local logon is refused with a message
    // even though the table marks this command's security refusal as silent.
    if (s.call.localLogon) {
        newLines(s, 1);
        setColourRed(s);
        printLine(s, 2, "Remote DOS is for Remote Users Only!");
        return AfterCommand::PressAnyKey;
    }
    remoteDos(s);
    return AfterCommand::PressAnyKey;
}

AfterCommand dosCommandLine(Session& s) {
    // Passes the answer saved before the upper-casing, so the case of the caller's command line is
    // kept.
    dosCommand(s, s.command.answerAsTyped);
    return AfterCommand::PressAnyKey;
}

AfterCommand readCommand(Session& s) {
    // R and S use the same reader; false here and true in scanCommand select between them.
    readMessages(s, false);
    return AfterCommand::PressAnyKey;
}

AfterCommand scanCommand(Session& s) {
    readMessages(s, true);
    return AfterCommand::PressAnyKey;
}

AfterCommand recoverCommand(Session& s) {
    recoverMessage(s, secondWord(s));
    return AfterCommand::PressAnyKey;
}

AfterCommand resetPointerCommand(Session& s) {
    resetLastRead(s, secondWord(s));
    return AfterCommand::PressAnyKey;
}

// A file command that ends with a new line before the usual pause.
template <auto Routine>
AfterCommand thenNewLine(Session& s) {
    Routine(s);
    newLines(s, 1);
    return AfterCommand::PressAnyKey;
}

// A command guarded by an entry of the command security table.
template <CommandSecurity Entry>
std::int16_t tableSecurity(const Config& c) {
    // Each table entry gets its own instantiation, a plain function that fits in the constant
    // table beside the captureless lambdas. The table holds no levels itself; they are read from
    // the configuration when a command is dispatched.
    return c.security(Entry);
}

// Later features add their row here, in the order of the menu's command table.
constexpr CommandEntry kCommands[] = {
    {{"A"}, tableSecurity<CommandSecurity::Conferences>, returnToMain},
    {{"BB"}, [](const Config& c) { return c.securityBbsList; }, thenPressAnyKey<bbsListCommand>},
    {{"BI"}, tableSecurity<CommandSecurity::BidirectionalTransfer>, thenPressAnyKey<bidirectionalCommand>},
    {{"B"}, tableSecurity<CommandSecurity::Bulletins>, thenPressAnyKey<bulletins>},
    {{"CH", "NO", "CHAT", "NODE"}, tableSecurity<CommandSecurity::NodeChat>, thenPressAnyKey<enterNodeChat>},
    {{"C"}, nullptr, terminalType},
    {{"DO", "OP", "DOOR", "OPEN"}, [](const Config& c) { return c.securityLevels[4]; }, doorCommand},
    {{"D"}, tableSecurity<CommandSecurity::Download>, thenPressAnyKey<downloadCommand>},
    {{"ED"}, tableSecurity<CommandSecurity::EditFileDescription>, thenPressAnyKey<editDescriptionCommand>},
    {{"E"}, [](const Config& c) { return c.securityEnterMessage; }, thenPressAnyKey<enterMessageCommand>},
    {{"FL"}, tableSecurity<CommandSecurity::FlagFiles>, thenPressAnyKey<editFlaggedList>},
    {{"F"}, tableSecurity<CommandSecurity::FileList>, thenPressAnyKey<listDirectoriesCommand>},
    {{"G"}, tableSecurity<CommandSecurity::Goodbye>, goodbye},
    {{"I"}, tableSecurity<CommandSecurity::WelcomeAndNews>, thenPressAnyKey<viewWelcomeOrNews>},
    {{"J"}, tableSecurity<CommandSecurity::Conferences>, join},
    {{"K"}, tableSecurity<CommandSecurity::KillMessage>, thenPressAnyKey<killCommand>},
    {{"L"}, tableSecurity<CommandSecurity::LocateFile>, thenNewLine<locateFileCommand>},
    {{"M"}, tableSecurity<CommandSecurity::ScanSelectionAndSettings>, thenPressAnyKey<scanSelectionCommand>},
    {{"N"}, tableSecurity<CommandSecurity::NewFiles>, thenNewLine<newFilesCommand>},
    {{"O"}, tableSecurity<CommandSecurity::OfflineMail>, thenPressAnyKey<offlineMailMenu>},
    {{"?"}, nullptr, commandHelp},
    {{"P"}, tableSecurity<CommandSecurity::PageSysop>, thenPressAnyKey<pageCommand>},
    {{"Q"}, tableSecurity<CommandSecurity::Questionnaires>, thenPressAnyKey<questionnaireCommand>},
    {{"RE"}, tableSecurity<CommandSecurity::ResetMessagePointers>, resetPointerCommand},
    {{"R"}, tableSecurity<CommandSecurity::ReadMessages>, readCommand},
    {{"S"}, tableSecurity<CommandSecurity::ScanMessages>, scanCommand},
    {{"TI"}, [](const Config& c) { return c.securityTimeBank; }, thenPressAnyKey<timeBank>},
    {{"T"}, nullptr, defaultProtocol},
    {{"US"}, tableSecurity<CommandSecurity::UserList>, thenPressAnyKey<userList>},
    {{"U"}, tableSecurity<CommandSecurity::Upload>, thenPressAnyKey<uploadCommand>},
    {{"VI"}, tableSecurity<CommandSecurity::ViewCompressedFile>, thenPressAnyKey<viewCompressedCommand>},
    {{"V"}, tableSecurity<CommandSecurity::Voting>, thenPressAnyKey<votingCommand>},
    {{"WH", "WHO"}, tableSecurity<CommandSecurity::WhoIsOn>, thenPressAnyKey<whoIsOnCommand>},
    {{"W"}, tableSecurity<CommandSecurity::ScanSelectionAndSettings>, thenPressAnyKey<userSettings>},
    {{"X"}, tableSecurity<CommandSecurity::ExpertMode>, toggleExpertMode},
    {{"Y"}, tableSecurity<CommandSecurity::MailScan>, thenPressAnyKey<mailScanCommand>},
    {{"Z"}, tableSecurity<CommandSecurity::FileTextSearch>, thenNewLine<textSearchCommand>},
    {{"11"}, [](const Config& c) { return c.securityDropNode; }, thenPressAnyKey<dropNodeToDos>},
    {{"10"}, tableSecurity<CommandSecurity::SearchCallersLog>, thenPressAnyKey<searchCallersLog>},
    {{"1"}, tableSecurity<CommandSecurity::ViewCallersLog>, thenPressAnyKey<viewCallersLog>},
    {{"2"}, tableSecurity<CommandSecurity::DosCommand>, dosCommandLine},
    {{"3"}, tableSecurity<CommandSecurity::RecoverMessage>, recoverCommand},
    {{"4"}, tableSecurity<CommandSecurity::ViewTextFile>, thenPressAnyKey<viewTextFile>},
    {{"5"}, tableSecurity<CommandSecurity::PageBell>, togglePageBell},
    {{"6"}, [](const Config& c) { return c.securityQuickFileEditor; }, thenPressAnyKey<quickFileEditorCommand>,
     Refusal::Silent},
    {{"7"}, tableSecurity<CommandSecurity::RemoteDos>, remoteDosCommand, Refusal::Silent},
    {{"8"}, tableSecurity<CommandSecurity::LogOffNode>, thenPressAnyKey<logOffOrLockOutNode>},
    {{"9"}, tableSecurity<CommandSecurity::UserEditor>, thenPressAnyKey<quickUserEditorCommand>},
};

}  // namespace

// The span covers a constant array with static lifetime, so entries found through it stay valid
// for the whole run.
std::span<const CommandEntry> commandTable() { return kCommands; }

// Words must match in full and in upper case: "CHAT" finds the node chat, "CHA" finds nothing.
// With exact matching and no word listed twice, the order of the rows does not affect the result,
// so "1" cannot catch "10". Empty words in an entry are skipped, which means an empty search word
// gives a null pointer.
const CommandEntry* findCommand(std::span<const CommandEntry> table, std::string_view word) {
    for (const CommandEntry& entry : table)
        for (std::string_view w : entry.words)
            if (!w.empty() && w == word) return &entry;
    return nullptr;
}

void showCommandPrompt(Session& s) {
    InputState& in = s.input;
    for (;;) {
        // In expert mode the menus are left out. The result of showMenus is ignored here, because
        // the prompt must follow even when the caller breaks off the menu.
        if (s.user.record.expertMode == 0) showMenus(s);
        setColourCyan(s);
        // The time is checked again on each pass, so an empty answer brings a fresh minute count
        // as well as the menus.
        const int minutesLeft = checkTimeLeft(s);
        printLine(s, 0, "(" + std::to_string(minutesLeft) + " mins left) ");
        setColourRed(s);
        const ConferenceState& c = s.conference;
        printPlain(s, 0, c.currentConference.name + " (" + std::to_string(c.currentConferenceNumber) + ")");
        setColourYellow(s);
        promptInput(s, {.text = " Conference Command", .maxLength = 250});
        // An empty answer never leaves this loop; dispatchCommand depends on that when it takes
        // word 0 without checking the count.
        if (in.answerWordCount > 0) break;
    }
    // This copy must be taken before the next line, which overwrites the typed case.
    s.command.answerAsTyped = in.inputAnswer;
    in.inputAnswer = toUpper(in.inputAnswer);
    // The words are stored apart from the full answer, so they need their own conversion; without
    // it "b" would not match the table's "B".
    for (int i = 0; i < in.answerWordCount; ++i)
        in.answerWords[static_cast<std::size_t>(i)] = toUpper(in.answerWords[static_cast<std::size_t>(i)]);
}

void dispatchCommand(Session& s) {
    // A reference to the live input word, which a handler's own prompts can overwrite. It is used
    // only before a handler runs.
    const std::string& word = s.input.answerWords[0];
    const CommandEntry* command = findCommand(commandTable(), word);
    AfterCommand after = AfterCommand::PressAnyKey;
    if (command == nullptr) {
        // This local name hides the openDoor function that doorCommand calls. The hook may be
        // unset, and then an unknown word is reported as invalid straight away. Whether or not a
        // door takes the word, there is no pause afterwards.
        const auto& openDoor = s.command.hooks.openDoorByName;
        if (!openDoor || !openDoor(s, word)) {
            setColourRed(s);
            printLine(s, 2, "Invalid Command Selection!");
        }
        return;
    }
    // A null security function leaves the command open to everyone, as for C, T and ?. Otherwise
    // the required level itself is enough: with 20 required, 20 passes and 19 is refused.
    if (command->security != nullptr && s.user.record.securityLevel < command->security(s.cfg)) {
        // A silent refusal prints nothing but still reaches the usual pause, while a refusal with
        // a message returns at once without one.
        if (command->refusal == Refusal::Silent) {
            after = AfterCommand::PressAnyKey;
        } else {
            newLines(s, 1);
            setColourRed(s);
            printLine(s, 2, "Insufficient Security for Command!");
            return;
        }
    } else {
        after = command->run(s);
    }
    // Expert mode is read after the handler has run, so a change made by the command already
    // applies to this pause.
    if (after == AfterCommand::Prompt || s.user.record.expertMode != 0) return;
    pressAnyKey(s);
}

AfterCommand commandHelp(Session& s) {
    // When the SysOp menu was broken off, the help question is dropped too, and Prompt suppresses
    // the pause.
    if (!showMenus(s)) return AfterCommand::Prompt;
    setColourGreen(s);
    // Two characters are the limit here, so help for a command with longer words has to be
    // requested by a short form, such as CH for CHAT.
    promptInput(s, {.text = "Command to Request Help On, (Enter)=abort", .maxLength = 2, .fieldWidth = 2});
    if (s.input.answerWordCount == 0) {
        newLines(s, 1);
        return AfterCommand::PressAnyKey;
    }
    showHelpFile(s, toUpper(s.input.answerWords[0]));
    return AfterCommand::PressAnyKey;
}

// The loop has no exit of its own: the call ends inside one of the routines called from it.
// continueCall, which is declared as not returning, depends on this.
void commandLoop(Session& s) {
    for (;;) {
        showCommandPrompt(s);
        dispatchCommand(s);
    }
}

}  // namespace varn
