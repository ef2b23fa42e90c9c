// A call as the file base sees it: the console's view of the call and the
// file base's own state. The joined conference (which directories the caller
// sees) is a question the context answers from above, where conferences are
// known.
#pragma once

#include "console/console_context.h"
#include "files/file_base_state.h"

namespace varn {

class FileContext : public virtual ConsoleContext {
public:
    FileContext(Clock& clock, Console& console) : ConsoleContext(clock, console) {}

    FileBaseState files;

    // The current conference's file directories, default directory and list file.
    virtual FileAreas fileAreas() = 0;

protected:
    ~FileContext() = default;
};

}  // namespace varn
