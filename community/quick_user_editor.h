// The SysOp's editor of one user record from inside a call (command 9, and
// (G)oto User while reading): the record on one screen, single fields
// changed by letter under the same rules as `varnelle-sysop users`
// (users/user_edit_rules.h), stored when the SysOp leaves. A user on line at
// another node is not edited; the caller's own record is edited live.
#pragma once

#include <string_view>

namespace varn {

class CommunityContext;

// With an empty name the SysOp is asked for one.
void quickUserEditor(CommunityContext& s, std::string_view name = {});

// Command 9.
void quickUserEditorCommand(CommunityContext& s);

}  // namespace varn
