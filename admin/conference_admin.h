// The conferences commands of varnelle-sysop: list the conference file and
// add a conference to a running system. A new conference is a copy of
// conference 0 with its own name and message base (created as a node creates
// one) and no intro file, appended under a lock on the conference file so
// two tools never give out the same number; nodes read the file without
// locks and see the new record once it is whole.
#pragma once

#include <cstdint>

#include "admin/sysop_command.h"

namespace varn {

// The byte of the conference file locked while a conference is appended.
constexpr std::int64_t kConferenceAppendLockOffset = std::int64_t{1} << 61;

SysopCommands conferenceCommands(const char* program);

}  // namespace varn
