// A complete node configuration for tests, and VARN.DAT written from one.
#pragma once

#include <string>

#include "common/config.h"

namespace varn {

// A configuration that works as it is: node 1 of 2 without a modem, every
// file and directory under dir (a Linux path), security levels of 10 for
// every command and the usual switches. Reading it back from VARN.DAT gives
// the same settings.
Config testConfig(const std::string& dir);

// Writes cfg as VARN.DAT (147 lines in file order, CR LF) into dir and
// returns the file's path.
std::string writeConfigFile(const std::string& dir, const Config& cfg);

}  // namespace varn
