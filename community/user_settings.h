// The caller's own settings: command W (the status display, then changes
// one item at a time, written when W ends) and the scan selection of
// command M and W's S.
#pragma once

namespace varn {

class CommunityContext;

// Command W.
void userSettings(CommunityContext& s);
// The status display: two columns of the record and the call.
void showUserStatus(CommunityContext& s);
// W's I: the conferences the caller may join and those selected for scans.
void showConferenceSets(CommunityContext& s);
// The two ways of choosing the conferences to scan: a grid of marks, and
// one question per conference the caller may join.
void selectScanGrid(CommunityContext& s);
void selectScanYesNo(CommunityContext& s);
// Command M: asks which of the two ways, then runs it.
void scanSelectionCommand(CommunityContext& s);

}  // namespace varn
