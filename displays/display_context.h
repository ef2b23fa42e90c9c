// A call as the display files see it: the call, and the variant shown last,
// the macro switch and the sources of macro values kept by features above.
#pragma once

#include "call/call.h"
#include "displays/display_file_state.h"

namespace varn {

class DisplayContext : public Call {
public:
    using Call::Call;

    DisplayFileState displayFiles;

protected:
    ~DisplayContext() = default;
};

}  // namespace varn
