// The callers log of this node (79-byte lines), and the caller number file.
#pragma once

#include <cstdint>
#include <string_view>

namespace varn {

struct Session;

constexpr int logDetail = 0;
constexpr int logMain = 1;

void logCaller(Session& s, int flag, std::string_view text);
void logCallEnd(Session& s, int reason);
// Adds increment to the system's call total (when not 0) and returns the total.
std::uint32_t countCall(Session& s, std::uint32_t increment);
// Sets the output colour for one callers-log line.
void colourLogLine(Session& s, std::string_view line);

}  // namespace varn
