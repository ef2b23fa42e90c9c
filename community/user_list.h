// Command US: the users who may join the joined conference, optionally only
// those whose name holds a search text. It walks the name index files, one
// per first character, so the list comes out grouped by first character and
// in the order of registration within each.
#pragma once

namespace varn {

class CommunityContext;

void userList(CommunityContext& s);

}  // namespace varn
