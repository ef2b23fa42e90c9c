// The settings of VARN.DAT for the SysOp's tool (their table and checks are
// the node's, core/settings.h) and the settings page of the documentation.
#pragma once

#include <string>

#include "core/settings.h"

namespace varn {

// The settings page of the documentation (Markdown): every line with its
// name, meaning, unit, rule and the value varnelle-init writes for node 1.
std::string settingsDocument();

}  // namespace varn
