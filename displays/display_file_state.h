// The state of display files and macros during a call: the variant shown
// last, the switch that turns every macro off, and the sources of the macro
// values whose owners keep them outside the caller's record and the call
// state. A source is empty until its feature fills it; the macro of an empty
// one gives an empty text.
#pragma once

#include <functional>
#include <string>

namespace varn {

class DisplayContext;

struct MacroSources {
    // The caller's lastDateOn and lastTimeOn as they were before this call
    // updated them ($LASTDATE$, $LASTTIME$), kept by the logon.
    std::function<std::string(DisplayContext&)> previousDateOn;
    std::function<std::string(DisplayContext&)> previousTimeOn;
    // The name of the conference the caller has joined ($CONFNAME$).
    std::function<std::string(DisplayContext&)> conferenceName;
};

struct DisplayFileState {
    // The name (as built from the base name, in DOS form) of the variant
    // shown last; the logon deletes a user's logon file by it.
    std::string lastDisplayFile;
    // Set for the rest of the call when the caller fails the password check
    // at logon: no macro of any kind is expanded afterwards.
    bool macrosDisabled = false;
    MacroSources sources;
};

}  // namespace varn
