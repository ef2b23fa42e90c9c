// Paging the SysOp: the P command, the auto page at logon and the page of a
// questionnaire. The node plays the page tune on the console's speaker
// until the SysOp answers with the space bar (which opens the SysOp chat),
// the caller aborts with Ctrl-X, or the tune is over. Other nodes see the
// page in the sysopPaged field of this node's record.
#pragma once

#include <string_view>

namespace varn {

class ChatContext;

// Who pages, and how the page shows.
enum class PageType {
    ByCaller,         // command P
    InvisibleAuto,    // auto page at logon, shown only at the console
    VisibleAuto,      // auto page at logon, the caller sees it
    ByQuestionnaire,  // a questionnaire's page
};

// What a page came to.
enum class PageOutcome {
    Unanswered,  // the tune ended (or the SysOp was not available)
    Aborted,     // the caller aborted it with Ctrl-X
    Answered,    // the SysOp answered: the chat is over
};

struct SysopPageState {
    // The page tune is playing: keys the caller sends meanwhile are dropped.
    bool pageSounding = false;
    // Chats held during this run; a page that sees the count move was
    // answered (the SysOp may also open the chat with Alt-C while the tune
    // plays).
    int chatsEntered = 0;
};

// True when the time of day lies within the SysOp's paging hours
// (sysopStartTime to sysopEndTime, HH:MM, both minutes included). Hours
// whose start is later than their end run past midnight (22:00 to 02:00).
bool sysopAvailable(ChatContext& s);
// The same test for a minute of the day (hours x 60 + minutes).
bool withinPagingHours(std::string_view start, std::string_view end, int minuteOfDay);

// The page; returns when it is over (after the chat when the SysOp answered).
PageOutcome pageSysop(ChatContext& s, PageType pageType);

// Command P: the caller's page; refused during a local logon.
void pageCommand(ChatContext& s);

// Opens the SysOp chat on Alt-C.
void installSysopPage(ChatContext& s);

}  // namespace varn
