// Node records put into and taken from the node information file directly:
// put whole through the file a session has open, as another node's whole
// write (or a file left by an older run) leaves it, without touching the
// session's own record; taken from the file on disk, as it is after the
// program has closed it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "nodes/node_context.h"
#include "nodes/node_record.h"

namespace varn::nodefix {

inline bool putNodeRecord(const NodeContext& s, int index, const NodeRecord& r) {
    return s.nodeFile &&
           s.nodeFile->write(static_cast<std::int64_t>(index) * static_cast<std::int64_t>(kNodeRecordSize),
                             encodeNodeRecord(r));
}

// Bytes the file does not hold read as the initial state.
inline NodeRecord nodeRecordOnDisk(const std::string& path, int index) {
    NodeRecordBytes b = encodeNodeRecord(NodeRecord{});
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(index) * static_cast<std::streamoff>(kNodeRecordSize));
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return decodeNodeRecord(b);
}

}  // namespace varn::nodefix
