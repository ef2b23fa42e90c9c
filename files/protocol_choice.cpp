#include "files/protocol_choice.h"

#include <string>
#include <vector>

#include "console/console_context.h"
#include "files/protocol_file.h"
#include "line/input.h"
#include "line/output.h"
#include "platform/ascii.h"

namespace varn {

char chooseProtocol(ConsoleContext& s, std::string_view prompt, bool transfer) {
    const char current = s.user.record.defaultProtocol;
    const std::vector<std::string> lines = protocolMenuLines(
        readProtocolFile(s), current, transfer ? ProtocolMenu::Transfer : ProtocolMenu::SetDefault);
    setColourCyan(s);
    // The names come from the protocol file, not from the SysOp's display
    // text: they are shown as they are.
    for (const std::string& line : lines) printPlain(s, 1, line);

    // The current default is offered only when it is a character that can
    // be typed; a record that holds none (0) offers N.
    std::string def(1, kNoProtocol);
    if (!transfer && static_cast<unsigned char>(current) > ' ') def.assign(1, current);
    setColourYellow(s);
    promptInput(s, {.text = prompt, .maxLength = 1, .fieldWidth = 1, .defaultAnswer = def.c_str()});
    const std::string& answer = s.input.inputAnswer;
    return answer.empty() ? kNoProtocol : asciiUpper(answer[0]);
}

}  // namespace varn
