// `varnelle-sysop check`: reads the data files of the system with the
// node's own codecs and reports what is damaged: the node's VARN.DAT (as
// config check), the user file and its name index (records cut short, index
// entries that point past the file or at a record of another name, records
// no entry reaches, a user file readable by every user of the machine,
// last-read pointers past a base's high message), the conference file, each
// conference's message base (a file cut short, counters that disagree with
// the file, headers whose text runs past the file, index records that point
// at the wrong header or disagree with it), the node information file
// (records cut short or holding values no node writes) and the node chat
// file (records cut short or of no kind a node writes); the file base's
// data file (records cut short or without a usable name, stored files that
// are gone) and its per-character index files (entries cut short, pointing
// past the data file or at a record of another name, in the file of another
// first character, listed twice or disagreeing with their record, and
// records no entry reaches); each conference's upload directory and list
// files; the protocol and compression method files (records cut short,
// letters or extensions that cannot be chosen or are listed twice); the
// questionnaire files (scripts that are missing, answer files that cannot
// be used), the voting booth and vote files (records cut short, votes for a
// choice past the booth's) and the BBS list (records cut short).
//
// With repair it rebuilds what can be rebuilt from the primary data, under
// the lock the nodes take for the same files, so running nodes are safe: the
// name index from the user file (under the user append lock), a message
// index from the message file's headers (under the message base lock) and
// the file base's index files from its data file (under the data file's
// append lock and each index file's own). A
// file is rewritten in place, only when its bytes change, after a copy of it
// is kept beside it (NAME.before-repair-YYYYMMDD-HHMMSS). Nothing else is
// changed, and no message or user is ever deleted.
#pragma once

#include <string>
#include <vector>

#include "admin/node_system.h"
#include "admin/sysop_command.h"

namespace varn {

struct CheckResult {
    std::vector<std::string> problems;  // one line each, naming the file
    std::vector<std::string> repaired;  // what a repair rewrote, and the copies it kept
};

// Checks the system of the settings loaded into n; with repair, rebuilds the
// indexes as above (stamp names the copies kept).
CheckResult checkSystem(NodeSystem& n, bool repair = false, const std::string& stamp = {});

SysopCommands checkCommands(const char* program);

}  // namespace varn
