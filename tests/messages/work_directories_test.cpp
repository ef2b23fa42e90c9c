// A work directory set by mistake to a directory of the system's data (the
// system directory, the node's, a conference's message base or upload path,
// a directory of the file base) is never emptied; one of its own is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "files/file_record.h"
#include "messages/conference_record.h"
#include "messages/work_directories.h"
#include "support/system_fixture.h"

using namespace varn;
using sysfix::Board;
namespace fs = std::filesystem;

namespace {

// Drive C: is the system's directory for the life of the object.
struct DriveC {
    // Empty when the variable was not set at all, which differs from set but blank; the destructor
    // reads this to choose between restoring the value and unsetting it.
    std::optional<std::string> previous;
    explicit DriveC(const std::string& dir) {
        // The text is copied into a string before setenv runs, since the pointer from getenv may
        // not survive a change to the variable.
        if (const char* v = std::getenv("VARN_DRIVE_C")) previous = v;
        ::setenv("VARN_DRIVE_C", dir.c_str(), 1);
    }
    ~DriveC() {
        if (previous)
            ::setenv("VARN_DRIVE_C", previous->c_str(), 1);
        else
            ::unsetenv("VARN_DRIVE_C");
    }
};

TEST(WorkDirectories, OnlyADirectoryOfItsOwnIsEmptied) {
    Board b;
    const std::string sys = b.dir.path();
    DriveC drive(sys);
    ConferenceRecord second = b.writeConference(0, "Main Board");
    second = b.writeConference(1, "Second");
    // The last part is a base name for the message files, not a directory: the cases below treat
    // AREAS/SECOND as the directory to protect, and AREAS above it too.
    second.messageBasePath = b.path("AREAS/SECOND/MSGS");
    second.uploadDir = "C:\\FILES\\UPLOADS";
    ASSERT_TRUE(writeConferenceRecord(b.s.cfg.conferenceFile, 1, second));
    FileRecord f;
    f.fileName = "README.TXT";
    f.location = "C:\\FILES\\GENERAL\\README.TXT";
    // The temporary stream closes at the end of this statement, so the record is on disk before
    // emptyWorkDirectory is called. The encoded bytes also live just that long, which is enough
    // for the write.
    std::ofstream(b.s.cfg.fileBaseName + ".DAT", std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(encodeFileRecord(f).data()), kFileRecordSize);
    b.s.call.startDirectory = b.path("NODE1");

    struct Case {
        const char* what;
        std::string dir;
        bool emptied;
    };
    const std::vector<Case> cases = {
        {"the system directory", sys, false},
        {"the node directory", b.path("NODE1"), false},
        {"a conference's message base directory", b.path("AREAS/SECOND"), false},
        {"the directory above it", b.path("AREAS"), false},
        {"a conference's upload path", b.path("FILES/UPLOADS"), false},
        {"a directory of the file base", b.path("FILES/GENERAL"), false},
        {"the directory of the data files", b.path("DATA"), false},
        {"the hold directory", b.s.cfg.holdDir, false},
        {"a link to the message bases", b.path("WORK/LINK"), false},
        {"the scratch directory", b.s.cfg.scratchDir, true},
        {"a directory in the node's", b.path("NODE1/BATCH"), true},
    };
    // For the link only its parent is made, because creating the symlink on the next line would
    // fail if WORK/LINK already existed.
    for (const Case& c : cases) fs::create_directories(c.dir == b.path("WORK/LINK") ? b.path("WORK") : c.dir);
    fs::create_directory_symlink(b.path("MSGS"), b.path("WORK/LINK"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path keep = fs::path(c.dir) / "KEEP.TXT";
        std::ofstream(keep) << "kept";
        // Counted before the call so that a refusal must add exactly one log line, and that line
        // must be the last.
        const std::size_t lines = b.logTexts().size();
        EXPECT_EQ(emptyWorkDirectory(b.s, c.dir), c.emptied);
        EXPECT_EQ(fs::exists(keep), !c.emptied);
        const std::vector<std::string> log = b.logTexts();
        const bool logged = log.size() == lines + 1 && log.back().starts_with("Work Directory Not Emptied: ");
        EXPECT_EQ(logged, !c.emptied) << (log.empty() ? "" : log.back());
        // A refused directory still holds the marker, so it is removed before the next case. In an
        // emptied one it is already gone.
        if (!c.emptied) fs::remove(keep);
    }
    EXPECT_TRUE(fs::exists(b.path("MSGS"))) << "the link went, not what it points at";
}

}  // namespace
