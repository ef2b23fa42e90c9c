/*
 * Checks path translation, shared file opens, program launching and signal handling against the
 * real file system, environment and kernel. Path tests map a DOS drive onto a directory through
 * VARN_DRIVE_ variables and compare the Linux path that comes out. Sharing and locking need a
 * second process, so Holder starts a helper, waits for its one-line reply and keeps it alive while
 * the test tries the same file. Environment variables, the file size limit and signal handlers
 * belong to the whole process, so a test that changes them puts them back before it ends.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_path.h"
#include "platform/run_program.h"
#include "platform/shared_file.h"
#include "platform/signals.h"
#include "support/user_fixture.h"

using namespace varn;
namespace fs = std::filesystem;

namespace {

using userfix::TempDir;

// Sets (or unsets) one environment variable for the life of the object.
struct ScopedEnv {
    std::string name;
    // Empty means the variable was not set at all, which the destructor must tell apart from one
    // set to an empty string.
    std::optional<std::string> old;
    // A null value unsets the variable. The old value is copied into a string first, because the
    // pointer getenv returns may no longer hold it after setenv.
    ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    // Two objects for the same variable must end in reverse order of creation, as nested scopes
    // do, or the wrong value is left behind.
    ~ScopedEnv() {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

void touch(const std::string& path, const std::string& content = "") {
    std::ofstream(path, std::ios::binary) << content;
}

// The environment variable wins; without it the helper is looked for beside the running test
// binary, which Linux names through /proc/self/exe.
std::string helperDir() {
    if (const char* d = std::getenv("VARN_TEST_HELPERS")) return d;
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

// The share_holder helper as a child process: it holds its open (and lock)
// until released or killed.
class Holder {
public:
    // Returns once the helper has answered, so the caller can rely on the file being held when
    // reply() is "ready". With lockRange the helper also gets a start and a length, in that order.
    Holder(const std::string& path, const char* access, const char* sharing,
           std::optional<std::pair<long, long>> lockRange = std::nullopt) {
        int in[2], out[2];
        // Close-on-exec drops the original pipe ends in the helper, while the dup2 copies on 0 and
        // 1 survive. Without it the helper would hold the write end of its own input and never see
        // it end.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        std::string prog = helperDir() + "/share_holder";
        std::vector<std::string> args = {prog, path, access, sharing};
        if (lockRange) {
            args.push_back(std::to_string(lockRange->first));
            args.push_back(std::to_string(lockRange->second));
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            // The pointers refer to the strings in args, which stay alive up to execv; the list
            // must end in a null pointer.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(prog.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // Closing this end later is the signal to let go: the helper then reads end of file on its
        // standard input.
        toChild_ = in[1];
        // A child stuck in its open must fail the test, not hang it.
        pollfd pfd{out[0], POLLIN, 0};
        // The limit is 10 seconds for each byte, not for the whole reply. A helper that exits
        // early ends the loop too, since the parent has closed its own copy of the write end and
        // read returns 0.
        char c;
        while (::poll(&pfd, 1, 10000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') reply_ += c;
        // Killing here keeps the destructor from waiting forever on a helper that never answered.
        if (reply_.empty()) {
            reply_ = "no reply";
            kill();
        }
        ::close(out[0]);
    }
    ~Holder() {
        release();
    }
    const std::string& reply() const { return reply_; }
    // Closes the pipe before waiting; the other way round both processes would wait for each
    // other. Calling it again, or after kill(), does no harm, as both members are then -1.
    void release() {
        if (toChild_ >= 0) ::close(toChild_);
        toChild_ = -1;
        reap();
    }
    void kill() {
        // The guard matters: after reaping pid_ is -1, and kill with -1 signals every process the
        // user may reach. SIGKILL cannot be caught, so the helper gets no chance to unlock
        // anything itself.
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        reap();
    }

private:
    // Waits until the child is really gone, so its open file and locks are gone as well when this
    // returns. A wait broken by a signal is repeated.
    void reap() {
        if (pid_ > 0) {
            int st;
            while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
            }
        }
        // Forgetting the number prevents a later signal to an unrelated process that was given the
        // same one.
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int toChild_ = -1;
    std::string reply_;
};

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

// ---- DOS paths ----

TEST(DosPath, TranslatesDrivesAndSeparators) {
    ScopedEnv c("VARN_DRIVE_C", "/srv/bbs");
    // One mapping ends in a slash and the other does not; both must join with exactly one, so
    // D:\UPLOADS\NEW.ZIP gives /mnt/files/UPLOADS/NEW.ZIP.
    ScopedEnv d("VARN_DRIVE_D", "/mnt/files/");
    struct Case {
        const char* dos;
        const char* linux;
    } cases[] = {
        {"C:\\VARN\\MAIN\\USERS", "/srv/bbs/VARN/MAIN/USERS"},
        {"c:\\varn\\main\\", "/srv/bbs/varn/main/"},
        {"C:\\", "/srv/bbs"},
        {"C:", "/srv/bbs"},
        {"C:VARN.DAT", "/srv/bbs/VARN.DAT"},
        {"D:\\UPLOADS\\NEW.ZIP", "/mnt/files/UPLOADS/NEW.ZIP"},
        {"GEN\\WELCOME", "GEN/WELCOME"},
        {"/var/lib/varn/USERS", "/var/lib/varn/USERS"},
        {"relative/path.txt", "relative/path.txt"},
    };
    // The translation changes only drive and separators: letter case stays as given, a trailing
    // separator after a directory is kept, and a name right after the colon, as in C:VARN.DAT,
    // counts from the mapped directory.
    for (const auto& tc : cases) {
        PathResult r = translateDosPath(tc.dos);
        EXPECT_TRUE(r.ok()) << tc.dos << ": " << r.error;
        EXPECT_EQ(r.path, tc.linux) << tc.dos;
    }
}

TEST(DosPath, DriveWithoutMappingNamesTheVariable) {
    ScopedEnv q("VARN_DRIVE_Q", nullptr);
    // A variable set to nothing must count as no mapping; otherwise e:\X would turn into /X at the
    // root of the file system.
    ScopedEnv e("VARN_DRIVE_E", "");
    for (auto [dos, msg] : {std::pair{"Q:\\VARN\\USERS", "Drive Q: has no mapping: set VARN_DRIVE_Q"},
                            std::pair{"e:\\X", "Drive E: has no mapping: set VARN_DRIVE_E"}}) {
        // The drive letter is reported in upper case even when given as e:, and the path stays
        // empty so that a caller cannot go on with half a result.
        PathResult r = resolveDosPath(dos);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error, msg);
        EXPECT_TRUE(r.path.empty());
    }
}

TEST(DosPath, ComponentsAreFoundWhateverTheirCase) {
    TempDir t;
    fs::create_directories(t.file("Varn/Main"));
    fs::create_directories(t.file("Varn/Gen"));
    touch(t.file("Varn/Main/USERS"));
    touch(t.file("Varn/Gen/Welcome.Ans"));
    // Two names that differ only in case can both exist here, so the temporary directory must be
    // on a case-sensitive file system.
    touch(t.file("Varn/Gen/data"));
    touch(t.file("Varn/Gen/DATA"));
    ScopedEnv c("VARN_DRIVE_C", t.path().c_str());
    struct Case {
        const char* dos;
        std::string want;
    } cases[] = {
        {"C:\\VARN\\MAIN\\USERS", t.file("Varn/Main/USERS")},
        {"c:\\varn\\main\\users", t.file("Varn/Main/USERS")},
        {"C:\\VARN\\GEN\\WELCOME.ANS", t.file("Varn/Gen/Welcome.Ans")},
        {"C:\\VARN\\GEN\\", t.file("Varn/Gen/")},
        // An exact match wins over the other spelling.
        {"C:\\Varn\\Gen\\data", t.file("Varn/Gen/data")},
        {"C:\\Varn\\Gen\\DATA", t.file("Varn/Gen/DATA")},
        // Missing names keep the spelling given, below the part that exists.
        {"C:\\VARN\\MAIN\\NEWFILE.DAT", t.file("Varn/Main/NEWFILE.DAT")},
        {"C:\\varn\\NewDir\\Sub\\X.TXT", t.file("Varn/NewDir/Sub/X.TXT")},
    };
    for (const auto& tc : cases) {
        PathResult r = resolveDosPath(tc.dos);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.path, tc.want) << tc.dos;
    }
    // Linux paths get the same lookup.
    EXPECT_EQ(resolveCase(t.file("VARN/MAIN/users")), t.file("Varn/Main/USERS"));

    EXPECT_TRUE(fileExists(t.file("Varn/Main/USERS")));
    EXPECT_TRUE(fileExists(t.file("varn/main/users")));
    EXPECT_FALSE(fileExists(t.file("Varn/Main")));  // a directory is not a file
    EXPECT_FALSE(fileExists(t.file("Varn/Main/NOPE")));

    EXPECT_GT(freeDiskSpace(t.path()), 0);
    // Neither NotYet nor the file exists; the space must still be found, as a caller asks before
    // it creates them.
    EXPECT_GT(freeDiskSpace(t.file("Varn/NotYet/FILE.DAT")), 0);
}

TEST(DosPath, WildcardsMatchAsDosDid) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "README", true},         {"*.*", "FILE.ZIP", true},       {"*.*", "a.tar.gz", true},
        {"*", "FILE.ZIP", true},         {"*.ZIP", "file.zip", true},     {"*.ZIP", "file.zip.bak", false},
        {"*.ZIP", "ZIP", false},         {"*.", "README", true},          {"*.", "READ.ME", false},
        {"F?LE.TXT", "file.txt", true},  {"F?LE.TXT", "fle.txt", false},  {"A??.TXT", "A.TXT", true},
        {"A??.TXT", "ABCD.TXT", false},  {"VARN*.DAT", "varn.dat", true}, {"VARN*.DAT", "VARNELLE.DAT", true},
        {"*.D?T", "users.dat", true},    {"*.D?T", "users.dot", true},    {"*.D?T", "users.dat2", false},
        {"NEWS", "news", true},          {"NEWS", "NEWS2", false},        {"*X*", "abc", false},
        {"FILE.*", "FILE", true},        {"FILE.*", "FILES", false},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(wildcardMatch(tc.pattern, tc.name), tc.match) << tc.pattern << " vs " << tc.name;
}

TEST(DosPath, FindFilesReturnsStoredNamesSortedAndSkipsDirectories) {
    TempDir t;
    // A directory whose name fits *.TXT, to show that it is left out of the result.
    fs::create_directories(t.file("Files/Sub.TXT"));
    for (const char* n : {"beta.txt", "Alpha.TXT", "Gamma.DAT", "README"}) touch(t.file(std::string("Files/") + n));
    ScopedEnv c("VARN_DRIVE_C", t.path().c_str());

    EXPECT_EQ(findFiles("C:\\FILES\\*.TXT"), (std::vector<std::string>{"Alpha.TXT", "beta.txt"}));
    // The order is by byte value, capitals before small letters, which is why README comes before
    // beta.txt.
    EXPECT_EQ(findFiles("C:\\files\\*.*"), (std::vector<std::string>{"Alpha.TXT", "Gamma.DAT", "README", "beta.txt"}));
    // A pattern without wildcards works as a lookup: readme finds the file and returns the name as
    // stored.
    EXPECT_EQ(findFiles(t.file("Files/readme")), (std::vector<std::string>{"README"}));
    EXPECT_TRUE(findFiles("C:\\FILES\\*.ZIP").empty());
    EXPECT_TRUE(findFiles("C:\\NOWHERE\\*.*").empty());
}

// ---- Shared files ----

TEST(SharedFile, OpenCreateReadWriteAppendTruncate) {
    TempDir t;
    // Starts with a value the first open must not leave in place, so the check for NotFound proves
    // that open sets it.
    OpenError err = OpenError::Other;
    EXPECT_EQ(SharedFile::open(t.file("MISSING"), Access::Read, Sharing::DenyNone, false, &err), nullptr);
    EXPECT_EQ(err, OpenError::NotFound);
    // Asking to create makes the file but not the directory it should be in.
    EXPECT_EQ(SharedFile::open(t.file("NODIR/X"), Access::ReadWrite, Sharing::DenyNone, true, &err), nullptr);
    EXPECT_NE(err, OpenError::None);

    auto f = SharedFile::open(t.file("DATA.DAT"), Access::ReadWrite, Sharing::DenyNone, true, &err);
    ASSERT_TRUE(f);
    EXPECT_EQ(err, OpenError::None);
    EXPECT_TRUE(::fcntl(f->fd(), F_GETFD) & FD_CLOEXEC);
    // Writing at offset 4 of an empty file leaves a gap of four zero bytes, so the size becomes 4
    // + 4 = 8 and the append brings it to 10.
    EXPECT_TRUE(f->write(4, bytes("WXYZ")));
    EXPECT_EQ(f->size(), 8);
    EXPECT_TRUE(f->append(bytes("!!")));
    EXPECT_EQ(userfix::fileText(t.file("DATA.DAT")), std::string("\0\0\0\0WXYZ!!", 10));

    std::vector<std::uint8_t> buf(16);
    EXPECT_EQ(f->read(6, buf), 4);  // short at the end of the file
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "YZ!!");
    // Reading past the end gives 0 bytes, not an error.
    EXPECT_EQ(f->read(100, buf), 0);
    EXPECT_TRUE(f->truncate(5));
    EXPECT_EQ(f->size(), 5);

    // A read-only open can read but never write.
    auto r = SharedFile::open(t.file("DATA.DAT"), Access::Read, Sharing::DenyNone, false);
    ASSERT_TRUE(r);
    // The file was cut to 5 bytes through the other open, so from offset 4 a single byte is left.
    EXPECT_EQ(r->read(4, buf), 1);
    EXPECT_FALSE(r->write(0, bytes("A")));
    EXPECT_FALSE(r->append(bytes("A")));
    EXPECT_EQ(f->size(), 5);
}

TEST(SharedFile, SharingModesAreEnforcedBetweenProcesses) {
    TempDir t;
    std::string path = t.file("NODES.DAT");
    touch(path, "x");
    struct Case {
        const char* holdAccess;
        const char* holdSharing;
        Access access;
        Sharing sharing;
        bool allowed;
    } cases[] = {
        {"readwrite", "denynone", Access::ReadWrite, Sharing::DenyNone, true},
        {"readwrite", "denynone", Access::Read, Sharing::DenyNone, true},
        {"readwrite", "denynone", Access::Read, Sharing::DenyWrite, false},  // a writer is open
        {"readwrite", "denynone", Access::Read, Sharing::Exclusive, false},
        {"read", "denynone", Access::ReadWrite, Sharing::DenyWrite, true},
        {"read", "denynone", Access::ReadWrite, Sharing::Exclusive, false},
        {"read", "denywrite", Access::Read, Sharing::DenyNone, true},
        {"read", "denywrite", Access::Read, Sharing::DenyWrite, true},
        {"read", "denywrite", Access::ReadWrite, Sharing::DenyNone, false},
        {"readwrite", "denywrite", Access::ReadWrite, Sharing::DenyNone, false},
        {"readwrite", "exclusive", Access::Read, Sharing::DenyNone, false},
        {"read", "exclusive", Access::Read, Sharing::DenyNone, false},
    };
    // An open succeeds only if neither side's sharing mode forbids the other side's access. The
    // mode limits others, not its owner: ReadWrite with DenyWrite passes while the holder only
    // reads, but fails once the holder can write.
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.holdAccess) + "/" + tc.holdSharing + " then access " +
                     std::to_string(int(tc.access)) + " sharing " + std::to_string(int(tc.sharing)));
        // A new helper for each row; its destructor waits for the child to exit, so the next row
        // starts with the file free.
        Holder h(path, tc.holdAccess, tc.holdSharing);
        ASSERT_EQ(h.reply(), "ready");
        OpenError err = OpenError::None;
        auto f = SharedFile::open(path, tc.access, tc.sharing, false, &err);
        EXPECT_EQ(bool(f), tc.allowed);
        EXPECT_EQ(err, tc.allowed ? OpenError::None : OpenError::SharingViolation);
    }

    // The other way round: the child is refused while this process holds the file.
    {
        auto mine = SharedFile::open(path, Access::ReadWrite, Sharing::Exclusive, false);
        ASSERT_TRUE(mine);
        // The temporary lives to the end of the statement, so the reply is compared before the
        // helper is released.
        EXPECT_EQ(Holder(path, "read", "denynone").reply(), "refused");
    }
    // Once the holder is gone the file opens exclusively again.
    { Holder h(path, "readwrite", "exclusive"); }
    EXPECT_TRUE(SharedFile::open(path, Access::ReadWrite, Sharing::Exclusive, false));
}

TEST(SharedFile, RecordLocksConflictAndDieWithTheirProcess) {
    TempDir t;
    std::string path = t.file("MSGS.DAT");
    touch(path, std::string(300, 'm'));
    auto f = SharedFile::open(path, Access::ReadWrite, Sharing::DenyNone, false);
    ASSERT_TRUE(f);

    // The pair is start and length, so the helper holds bytes 0 to 149, and byte 150 is the first
    // free one.
    Holder h(path, "readwrite", "denynone", std::pair{0L, 150L});
    ASSERT_EQ(h.reply(), "ready");
    EXPECT_TRUE(f->lockedByOther(0, 150));
    EXPECT_TRUE(f->lockedByOther(149, 1));
    EXPECT_FALSE(f->lockedByOther(150, 10));
    // Bytes 100 to 199 overlap the helper's range in 100 to 149, and a partial overlap refuses the
    // whole lock.
    EXPECT_FALSE(f->lock(100, 100));
    EXPECT_TRUE(f->lock(150, 50));
    // A reader's lock keeps the writer out too.
    EXPECT_EQ(Holder(path, "read", "denynone", std::pair{160L, 1L}).reply(), "nolock");

    h.kill();  // a crashed node leaves no lock behind
    EXPECT_FALSE(f->lockedByOther(0, 150));
    EXPECT_TRUE(f->lock(0, 150));
    // One unlock may span several locks: this frees both 0 to 149 and 150 to 199.
    EXPECT_TRUE(f->unlock(0, 200));
    EXPECT_FALSE(f->lock(0, 0));  // no "to the end of the file" lock

    // A lock of everything stays clear of the sharing modes of other opens.
    EXPECT_TRUE(f->lock(0, INT64_MAX));
    // The helper gets no lock range here, so the reply depends on its open alone.
    EXPECT_EQ(Holder(path, "readwrite", "denynone").reply(), "ready");
    EXPECT_TRUE(f->unlock(0, INT64_MAX));

    // Locks taken in this process are seen by another open of the same file.
    auto g = SharedFile::open(path, Access::Read, Sharing::DenyNone, false);
    ASSERT_TRUE(g);
    EXPECT_TRUE(f->lock(10, 5));
    // Conflicts count per open, not per process. Classic POSIX record locks would not show this
    // one, since they belong to the process as a whole.
    EXPECT_TRUE(g->lockedByOther(12, 1));
    EXPECT_FALSE(f->lockedByOther(12, 1));  // its own lock is no obstacle
    // Bytes 0 to 19 include 10 to 14, which f holds.
    EXPECT_FALSE(g->lock(0, 20));
    f.reset();  // close releases
    // Succeeds although g was opened for reading only, and shows that closing f freed its lock
    // without touching g.
    EXPECT_TRUE(g->lock(0, 20));
}

TEST(SharedFile, ShortWritesAreReportedAsDiskFull) {
    {
        // On Linux this device opens normally and fails each write with ENOSPC, a full disk
        // without filling one.
        auto full = SharedFile::open("/dev/full", Access::ReadWrite, Sharing::DenyNone, false);
        ASSERT_TRUE(full);
        EXPECT_FALSE(full->write(0, bytes("lost")));
        EXPECT_EQ(full->lastErrno(), ENOSPC);
        EXPECT_FALSE(full->append(bytes("lost")));
        EXPECT_EQ(full->lastErrno(), ENOSPC);
    }

    // A file size limit cuts the write short part of the way.
    TempDir t;
    auto f = SharedFile::open(t.file("BIG.DAT"), Access::ReadWrite, Sharing::DenyNone, true);
    ASSERT_TRUE(f);
    struct sigaction ign {}, oldAct {};
    // Writing beyond the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
    // lets the write return an error instead.
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ign, &oldAct);
    rlimit oldLimit{};
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);
    rlimit small = oldLimit;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
    // without privileges.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The results go into variables and are checked after the limit is lifted, because it applies
    // to the whole process, including any file the test output goes to.
    bool wrote = f->write(0, std::vector<std::uint8_t>(250, 'a'));
    int e = f->lastErrno();
    bool appended = f->append(std::vector<std::uint8_t>(10, 'b'));
    int e2 = f->lastErrno();
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    ::sigaction(SIGXFSZ, &oldAct, nullptr);

    EXPECT_FALSE(wrote);
    EXPECT_EQ(e, ENOSPC);
    // Of the 250 bytes the first 100 were stored and stay there: a failed write is not rolled
    // back. The append then found the file already at the limit.
    EXPECT_EQ(f->size(), 100);
    EXPECT_FALSE(appended);
    EXPECT_EQ(e2, ENOSPC);
    // An earlier failure does not spoil the open; it can be written again as soon as there is
    // room.
    EXPECT_TRUE(f->write(0, bytes("ok")));
}

// ---- Running programs ----

TEST(RunProgram, ExitStatusAndInterpreter) {
    TempDir t;
    ScopedEnv none("COMSPEC", nullptr);
    EXPECT_EQ(runCommandLine("exit 0"), 0);
    EXPECT_EQ(runCommandLine("exit 7"), 7);
    // The shell kills itself, and death by a signal is reported the way shells do, as 128 plus its
    // number, here 137.
    EXPECT_EQ(runCommandLine("kill -9 $$"), 128 + 9);

    // COMSPEC names the interpreter, which gets "-c LINE".
    std::string shell = t.file("myshell");
    touch(shell, "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > \"$(dirname \"$0\")/args\"\nexit 3\n");
    fs::permissions(shell, fs::perms::owner_all);
    {
        ScopedEnv cs("COMSPEC", shell.c_str());
        EXPECT_EQ(runCommandLine("DSZ portx 1 sz FILE"), 3);
        EXPECT_EQ(userfix::fileText(t.file("args")), "-c|DSZ portx 1 sz FILE");
    }
    {
        ScopedEnv cs("COMSPEC", t.file("no-such-shell").c_str());
        // An interpreter that cannot be started gives -1, which no exit status (0 to 255) can be
        // mistaken for.
        EXPECT_EQ(runCommandLine("exit 0"), -1);
    }
}

TEST(RunProgram, HostileValuesStayOneLiteralWord) {
    TempDir t;
    ScopedEnv none("COMSPEC", nullptr);
    const std::string pwned = t.file("pwned");
    // Where a value holds a touch command, the file pwned would appear if the shell ran any part
    // of it.
    const std::vector<std::string> values = {
        "plain",
        "",
        "two words",
        "$(touch " + pwned + ")",
        "`touch " + pwned + "`",
        "x; touch " + pwned,
        "x && touch " + pwned + " || true",
        "it's",
        "'; touch " + pwned + "; '",
        "\"double\" \\back\\slash $HOME ${PATH} *",
        "line one\ntouch " + pwned + "\nline three",
        "-n",
        "| > < & #",
    };
    for (const auto& v : values) {
        std::string out = t.file("out");
        // printf with %s adds no newline and takes -n as plain text, so the output file must equal
        // the value byte for byte.
        std::string line = "printf '%s' " + shellQuote(v) + " > " + shellQuote(out);
        EXPECT_EQ(runCommandLine(line), 0) << line;
        EXPECT_EQ(userfix::fileText(out), v) << line;
        EXPECT_FALSE(fs::exists(pwned)) << line;
    }
    // A NUL cannot travel in a command line; it is dropped, never cutting the quote short.
    std::string out = t.file("out");
    // The length 10 is given because a plain literal would stop at the NUL: a, NUL, semicolon,
    // space, the five letters of touch and a space.
    std::string withNul = std::string("a\0; touch ", 10) + pwned;
    EXPECT_EQ(runCommandLine("printf '%s' " + shellQuote(withNul) + " > " + shellQuote(out)), 0);
    EXPECT_EQ(userfix::fileText(out), "a; touch " + pwned);
    EXPECT_FALSE(fs::exists(pwned));
}

TEST(RunProgram, PlainFileNames) {
    for (const char* ok : {"FILE.ZIP", "readme", "A B.TXT", "x-1_2.tar.gz", ".hidden"})
        EXPECT_TRUE(isPlainFileName(ok)) << ok;
    // Both kinds of separator, a drive colon, control characters and two dots in a row are refused
    // wherever they stand. A dash is refused only in front, where a program would take the name
    // for an option; x-1_2.tar.gz passes.
    for (const char* bad : {"", ".", "..", "../USERS", "a/b", "DIR\\FILE", "C:FILE", "-rf", "a..b",
                            "bell\x07", "new\nline", "del\x7f"})
        EXPECT_FALSE(isPlainFileName(bad)) << bad;
    // One more than the 255 bytes Linux file systems usually allow for a name.
    EXPECT_FALSE(isPlainFileName(std::string(256, 'a')));
}

// ---- Signals ----

TEST(Signals, BreakKeysIgnoredHangupFlaggedChildrenGetDefaults) {
    struct sigaction before {};
    ::sigaction(SIGINT, nullptr, &before);
    ScopedEnv none("COMSPEC", nullptr);

    installSignalHandlers();
    // The flag is shared by the whole process, so the test starts and ends with it cleared.
    clearHangupRequest();
    ::raise(SIGINT);
    ::raise(SIGQUIT);
    ::raise(SIGTSTP);
    ::raise(SIGPIPE);
    // Getting here is part of the check: by default these signals would have ended or stopped the
    // test process.
    EXPECT_FALSE(hangupRequested());
    // The program run for the caller is not deaf to Ctrl-C and broken pipes.
    EXPECT_EQ(runCommandLine("kill -INT $$"), 128 + SIGINT);
    // An ignored signal stays ignored across exec, so the child needs the defaults set again
    // before its program starts. Otherwise the shell would survive its own kill and the result
    // would be 0.
    EXPECT_EQ(runCommandLine("kill -PIPE $$"), 128 + SIGPIPE);
    ::raise(SIGTERM);
    EXPECT_TRUE(hangupRequested());
    // Cleared in between so that the next check proves SIGHUP sets the flag by itself.
    clearHangupRequest();
    ::kill(::getpid(), SIGHUP);
    EXPECT_TRUE(hangupRequested());
    clearHangupRequest();
    restoreSignalHandlers();

    struct sigaction after {};
    ::sigaction(SIGINT, nullptr, &after);
    // Compared with the handler saved at the start, not with the default, since a test runner may
    // have its own setting for SIGINT.
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
}
