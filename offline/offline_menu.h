// The O command: the offline mail menu, the download of a QWK packet built
// in the scratch directory, and the upload and import of a REP packet.
#pragma once

namespace varn {

class CommunityContext;

void offlineMailMenu(CommunityContext& s);
// The menu's D and U.
void buildPacket(CommunityContext& s);
void uploadReplies(CommunityContext& s);

}  // namespace varn
