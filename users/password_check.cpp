/*
 * Repeats the masked password prompt until an answer matches or the tries are used up.
 */
#include "users/password_check.h"

#include "platform/ascii.h"
#include "common/call_services.h"
#include "common/names.h"
#include "line/input.h"
#include "line/output.h"
#include "users/user_context.h"

namespace varn {

bool askPassword(UserContext& s, int tries, std::string_view password, bool withData) {
    InputState& in = s.input;
    for (int i = 0; i < tries; ++i) {
        setColourCyan(s);
        if (withData)
            promptInput(s, {.text = "Enter Password (No Echo)/Other Data (Separated by ~)",
                            .maxLength = 250, .mask = true});
        else
            promptInput(s, {.text = "Enter Password (No Echo)", .maxLength = 20, .fieldWidth = 20, .mask = true});
        // The word count is tested first because an empty answer has no first word to compare.
        // Such an answer still costs a try, and with an empty password every answer does, so the
        // loop runs out and gives false.
        if (in.answerWordCount > 0 && !password.empty() && equalIgnoringCase(toUpper(in.answerWords[0]), password))
            return true;
        setColourRed(s);
        ringBell(s);
        printLine(s, 1, "Wrong Password!");
        if (!s.call.quickLogon) logCaller(s, LogFlag::Detail, "Wrong Password!");
    }
    return false;
}

}  // namespace varn
