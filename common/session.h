// The state of one call: the configuration, the platform services and every
// per-call variable, in one object that a test can build fresh with a fake
// port, a headless console and a virtual clock. Routines take it by reference;
// there is no global state.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/config.h"
#include "common/conference_set.h"
#include "core/command_loop.h"
#include "messages/conference_state.h"
#include "messages/message_base.h"
#include "messages/message_entry.h"
#include "messages/message_reader.h"
#include "nodes/node_chat_state.h"
#include "nodes/node_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/port.h"
#include "platform/shared_file.h"
#include "terminal/local_console.h"
#include "terminal/local_screen.h"
#include "terminal/exit_program.h"
#include "terminal/input_state.h"
#include "terminal/call_time.h"
#include "terminal/display_file_state.h"
#include "terminal/output_state.h"
#include "terminal/sysop_keys.h"
#include "terminal/sysop_page.h"
#include "terminal/wait_state.h"
#include "users/logon_state.h"
#include "users/user_state.h"

namespace varn {

// Per-call state of the start-up and call driver.
struct CallState {
    bool localLogon = false;
    bool snoopLogon = false;
    bool eightN1 = true;
    std::int32_t connectSpeed = 0;
    std::int32_t portSpeed = 0;
    std::string speedText;
    bool callActive = false;
    std::int64_t callStart = 0;       // epoch seconds
    std::string logonTime;            // HH:MM
    std::string logonDate;            // MM/DD/YY
    std::int32_t allowedToday = 200;  // seconds
    std::int32_t userRecordNumber = -1;
    bool nodeChatAvailable = true;
    std::string callerName;           // upper case
    std::string callerNameMixed;
    std::string callerFirstName;
    std::int32_t usedBeforeCall = 0;  // seconds
    std::string startDirectory;       // where the program started
    std::string sysopNameMixed;
    ConferenceFlags conferenceIntroShown{};
    bool ctrlBreakHooked = false;
};

// State of the caller's line.
struct PortState {
    bool remoteOutputSuspended = false;
    bool remoteKeyboardLocked = false;
    bool modemScreenMode = false;
    std::function<void(std::uint8_t)> modemWindowEcho;  // shows a received byte in the waiting screen's modem window
    std::int32_t programmedSpeed = 0;  // the speed last given to the driver (0: none yet)
};

struct Session {
    Session(Clock& clock, Console& console) : clock(clock), console(console) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Config cfg;
    Clock& clock;
    Console& console;
    std::unique_ptr<Port> port;  // null until a driver is chosen; always null for noModem
    LocalScreen screen;
    LocalConsoleState local;  // interpreter state, screen save slots, local sound

    CallState call;
    PortState line;
    DisplayState display;
    NodeState node;    // the node-record buffer and the page-bell toggle
    ExitState ending;  // the fatal-error and program-end paths in progress
    InputState input;       // the last answer, stacked answers, prompt flags, editor lines
    CallGuardState guards;  // the time model of the call and what its end needs
    UserState user;         // the caller's record, conference flags and limits
    SysopConsoleState sysop;  // status-line page, drop indicator, music state, console hooks
    SysopPageState paging;    // the page tune sounding, the SysOp chats held
    LogonState logon;       // how the caller logged on, the logon line, the previous logon
    ConferenceState conference;  // the joined conference: its number and record
    MessageBaseState messageBase;  // the base's counters, the current header and index record, the lock
    CommandState command;   // the command answer as typed and the dispatcher's hooks
    DisplayFileState displayFiles;  // the variant shown last, the macro switch and value sources
    WaitState wait;         // the event schedule, the modem dialogue, the waiting screen
    NodeChatState nodeChat;  // the chat channel, the read position in the chat file, who spoke last
    ReaderState reader;      // the read command's run, the hooks of the features it reaches, its search window
    MessageEntryState entry;  // the message being entered: its header, the choices, the attachment

    // Files held open for the whole run.
    std::unique_ptr<SharedFile> callersLog;
    std::unique_ptr<SharedFile> userFile;
    std::unique_ptr<SharedFile> nodeChatFile;
    std::unique_ptr<SharedFile> fileBase;
    std::unique_ptr<SharedFile> nodeFile;
    std::int32_t callersLogLineNumber = 0;
};

}  // namespace varn
