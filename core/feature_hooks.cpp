/*
 * Connects the lower parts of the program to the features built on top of them: hooks held in the
 * Session are filled with small functions that call the feature, so the parts that own the hooks
 * need not know it. Some are set here directly, others by the install function of the feature
 * concerned. The functions set here hold a reference to the Session and not a copy, so it must
 * stay where it is for as long as a hook may be called. A second function lists hooks by name and
 * tells which are filled, without calling them.
 */
#include "core/feature_hooks.h"

#include "core/session.h"
#include "messages/message_entry.h"
#include "messages/mail_scan.h"
#include "messages/message_maintenance.h"
#include "messages/return_receipt.h"
#include "chat/node_chat.h"
#include "call/node_signals.h"
#include "displays/display_file.h"
#include "displays/macros.h"
#include "console/ring_monitor.h"
#include "chat/sysop_page.h"
#include "doors/doors.h"
#include "community/questionnaire.h"
#include "community/quick_user_editor.h"
#include "files/file_listing.h"
#include "transfers/transfer_hooks.h"

namespace varn {

// Assigning a hook replaces what it held before. The functions set here ignore the context they
// are handed and work on the captured session instead.
void installFeatureHooks(Session& s) {
    // The file name is read from the settings when the hook runs, not now, so a configuration
    // loaded after this call is still the one used.
    s.guards.hooks.showGoodbyeFile = [&s](Call&) { showDisplayFile(s, s.cfg.goodbyeFile); };
    s.sysop.hooks.ringMonitor = [&s](ConsoleContext&) { monitorRings(s); };
    installMacroExpansion(s);
    // The caller's previous logon as the logon keeps it, and the joined
    // conference.
    s.displayFiles.sources.previousDateOn = [&s](DisplayContext&) { return s.logon.previousDateOn; };
    s.displayFiles.sources.previousTimeOn = [&s](DisplayContext&) { return s.logon.previousTimeOn; };
    // Asked anew at each call, so after the caller has joined another conference it gives the new
    // name.
    s.displayFiles.sources.conferenceName = [&s](DisplayContext&) { return s.conference.currentConference.name; };
    installNodeSignals(s);
    installNodeChat(s);
    installSysopPage(s);
    installMessageEntry(s);
    installMessageMaintenance(s);
    installReturnReceipt(s);
    s.logon.hooks.mailScanAtLogon = [&s](LogonContext&) { mailScanAtLogon(s); };
    installFileHooks(s);
    installTransfers(s);
    // The logon knows only whether the page is to be visible; here that flag is turned into one of
    // the two automatic page types.
    s.logon.hooks.pageSysop = [&s](LogonContext&, bool visible) {
        pageSysop(s, visible ? PageType::VisibleAuto : PageType::InvisibleAuto);
    };
    s.logon.hooks.passwordFailureMessage = [&s](LogonContext&) { enterPasswordFailureMessage(s); };
    // The true marks the door as opened by the logon, which the hook's own arguments do not say.
    s.logon.hooks.openLogonDoor = [&s](LogonContext&, int door) { openDoor(s, door, /*logon=*/true); };
    s.logon.hooks.runQuestionnaire = [&s](LogonContext&, const std::string& script, const std::string& answers,
                                          const std::string& name) { runQuestionnaire(s, script, answers, name); };
    s.reader.hooks.quickUserEditor = [&s](MessageContext&, std::string_view name) { quickUserEditor(s, name); };
    // The result is passed through because the dispatcher needs it: false means that no door was
    // opened and the word is treated as an invalid command.
    s.command.hooks.openDoorByName = [&s](Session&, std::string_view word) { return openDoorByName(s, word); };
}

// Gives the state at the moment of the call: an entry is true once its hook has been filled, so
// the list is of use only after installFeatureHooks has run.
std::vector<FeatureHook> featureHooks(const Session& s) {
    // References, so that no hook is copied; they also give the rows below short owner names.
    const DisplayHooks& display = s.display.hooks;
    const CallGuardHooks& guards = s.guards.hooks;
    const MacroSources& sources = s.displayFiles.sources;
    const SysopConsoleHooks& sysop = s.sysop.hooks;
    const MessageEntryHooks& entry = s.entry.hooks;
    const ReaderHooks& reader = s.reader.hooks;
    const FileHooks& files = s.files.hooks;
    const LogonHooks& logon = s.logon.hooks;
    const CommandHooks& command = s.command.hooks;
// The name comes from the words as written in the row: CommandHooks and openDoorByName give
// "CommandHooks::openDoorByName". The compiler checks the owner and the member, but not that the
// struct name fits them. The cast is needed because a std::function converts to bool only
// explicitly.
#define VARN_HOOK(structName, owner, member) FeatureHook{#structName "::" #member, static_cast<bool>(owner.member)}
    // The list is kept by hand: a hook added to one of the structs is not reported until it gets a
    // row here.
    return {
        VARN_HOOK(DisplayHooks, display, checkNodeSignals),
        VARN_HOOK(DisplayHooks, display, expandMacros),
        VARN_HOOK(DisplayHooks, display, updateStatusLine),
        VARN_HOOK(DisplayHooks, display, mayFlagFiles),
        VARN_HOOK(DisplayHooks, display, flagFiles),
        VARN_HOOK(DisplayHooks, display, mayViewFile),
        VARN_HOOK(DisplayHooks, display, viewFile),
        VARN_HOOK(LocalConsoleState, s.local, musicPlayer),
        VARN_HOOK(CallGuardHooks, guards, saveCallerRecord),
        VARN_HOOK(CallGuardHooks, guards, timeBankMinutes),
        VARN_HOOK(CallGuardHooks, guards, emptyTimeBank),
        VARN_HOOK(CallGuardHooks, guards, showGoodbyeFile),
        VARN_HOOK(CallGuardHooks, guards, leaveNodeChat),
        VARN_HOOK(MacroSources, sources, previousDateOn),
        VARN_HOOK(MacroSources, sources, previousTimeOn),
        VARN_HOOK(MacroSources, sources, conferenceName),
        VARN_HOOK(SysopConsoleHooks, sysop, sysopChat),
        VARN_HOOK(SysopConsoleHooks, sysop, applyLimits),
        VARN_HOOK(SysopConsoleHooks, sysop, ringMonitor),
        VARN_HOOK(SysopConsoleHooks, sysop, runShell),
        VARN_HOOK(FileHooks, files, download),
        VARN_HOOK(FileHooks, files, viewCompressed),
        VARN_HOOK(FileHooks, files, viewCompressedCurrent),
        VARN_HOOK(MessageEntryHooks, entry, uploadAttachment),
        VARN_HOOK(ReaderHooks, reader, enterReply),
        VARN_HOOK(ReaderHooks, reader, killMessage),
        VARN_HOOK(ReaderHooks, reader, resetLastRead),
        VARN_HOOK(ReaderHooks, reader, moveMessage),
        VARN_HOOK(ReaderHooks, reader, forwardMessage),
        VARN_HOOK(ReaderHooks, reader, editMessage),
        VARN_HOOK(ReaderHooks, reader, quickUserEditor),
        VARN_HOOK(ReaderHooks, reader, sendReturnReceipt),
        VARN_HOOK(ReaderHooks, reader, openCaptureFile),
        VARN_HOOK(ReaderHooks, reader, writeCaptureLine),
        VARN_HOOK(ReaderHooks, reader, closeCaptureFile),
        VARN_HOOK(ReaderHooks, reader, downloadCaptureFile),
        VARN_HOOK(ReaderHooks, reader, offerAttachment),
        VARN_HOOK(LogonHooks, logon, passwordFailureMessage),
        VARN_HOOK(LogonHooks, logon, mailScanAtLogon),
        VARN_HOOK(LogonHooks, logon, pageSysop),
        VARN_HOOK(LogonHooks, logon, openLogonDoor),
        VARN_HOOK(LogonHooks, logon, runQuestionnaire),
        VARN_HOOK(CommandHooks, command, openDoorByName),
    };
#undef VARN_HOOK
}

}  // namespace varn
