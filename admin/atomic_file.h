// Replacing a whole file so that a reader sees either the old bytes or the
// new ones, never a part: the new bytes go into a temporary file beside it,
// which is flushed to disk and renamed over the old one.
#pragma once

#include <string>
#include <string_view>

namespace varn {

// The file keeps its permission bits. False with error set (naming the file
// and the reason) when anything failed; the old file is then untouched and
// no temporary file is left.
bool replaceFileAtomically(const std::string& path, std::string_view bytes, std::string& error);

// The whole file, or false with error set (naming the file and the reason:
// missing, a directory, unreadable).
bool readWholeFile(const std::string& path, std::string& bytes, std::string& error);

}  // namespace varn
