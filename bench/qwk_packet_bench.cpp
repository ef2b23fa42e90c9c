// An offline mail packet of 10,000 messages for a caller to whom every
// message is new: the packet files written in the scratch directory
// (DOOR.ID, CONTROL.DAT, MESSAGES.DAT, the index files) and packed with the
// ZIP method varnelle-init installs ("varn-arc add", which runs zip -j -q),
// through the same routines the O command uses. Beside it, in the same run,
// the floor: zip -j -q of the very files the packet left, run directly.
// Reported: the packet's wall time, the floor's, their ratio, and how the
// packet's time splits between writing the files and packing them.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "messages/conference_join.h"
#include "messages/message_base_fixture.h"
#include "offline/qwk_packet.h"
#include "platform/work_directory.h"
#include "setup/system_setup.h"
#include "support/system_fixture.h"
#include "transfers/archive_methods.h"

extern char** environ;

using namespace varn;
namespace fs = std::filesystem;
using Wall = std::chrono::steady_clock;

namespace {

constexpr int kMessages = 10000;
constexpr int kToCaller = 50;  // one message in fifty is to the caller (PERSONAL.NDX)

double seconds(Wall::time_point from, Wall::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// The programs varnelle-init installs under BIN (varn-arc among them), with
// BIN first on the path as the node's batch file puts it.
void installPrograms(const std::string& root) {
    for (const SetupTextFile& f : setupPrograms()) {
        const fs::path p = fs::path(root) / f.path;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << f.bytes;
        if (f.executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }
    const char* path = std::getenv("PATH");
    const std::string bin = root + "/BIN";
    ::setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
}

// zip -j -q archive files..., waited for; its exit code.
int zipDirectly(const std::string& archive, const std::vector<std::string>& files) {
    std::vector<std::string> words{"zip", "-j", "-q", archive};
    words.insert(words.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "zip", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct PacketSystem : sysfix::Board {
    fs::path scratch;
    CompressionMethodRecord zip;
    PacketSystem() {
        s.cfg.bbsName = "BENCH BBS";
        s.cfg.qwkPacketName = "BENCHBBS";
        s.cfg.maxMessagesPerPacket = kMessages * 2;
        writeConference(0, "MAIN BOARD");
        s.user.scanSelection[0] = 'X';
        std::vector<FixtureMessage> all;
        all.reserve(kMessages);
        for (int i = 0; i < kMessages; ++i) {
            FixtureMessage m = sampleMessage("BENCH", i);
            if (i % kToCaller == 0) m.header.to = "JOHN DOE";
            all.push_back(std::move(m));
        }
        if (!writeMessageBase(path("MSGS/CONF0"), all, clock)) throw std::runtime_error("cannot build the base");
        if (!openConference(s, 0)) throw std::runtime_error("cannot join conference 0");
        installPrograms(dir.path());
        for (const CompressionMethodRecord& m : setupCompressionMethods())
            if (m.extension == "ZIP") zip = m;
        if (zip.compressCommand.empty()) throw std::runtime_error("varnelle-init has no ZIP method");
        scratch = path("WORK/SCRATCH");
        fs::create_directories(scratch);
    }
};

void QwkPacketOfTenThousand(benchmark::State& state) {
    PacketSystem sys;
    const std::string packet = (sys.scratch / "BENCHBBS.QWK").string();
    const fs::path floorDir = sys.path("WORK/FLOOR");
    fs::create_directories(floorDir);
    const std::string floorArchive = (floorDir / "BENCHBBS.QWK").string();
    double writeSeconds = 0, packSeconds = 0, floorSeconds = 0;
    std::uintmax_t packetBytes = 0, filesBytes = 0;

    for (auto _ : state) {
        removeDirectoryEntries(sys.scratch.string());
        sys.clearSent();
        // The packet as the O command makes it (the caller's pointers stay
        // where they are, so every message is new each time).
        const auto t0 = Wall::now();
        writeControlFiles(sys.s, sys.scratch);
        copyPacketTextFiles(sys.s, sys.scratch);
        PacketState packetState;
        if (writePacketMessages(sys.s, sys.scratch, PacketChoice{}, packetState) != PacketOutcome::Written ||
            packetState.packetCount != kMessages) {
            state.SkipWithError("the packet does not hold every message");
            break;
        }
        const auto t1 = Wall::now();
        const std::vector<std::string> files = filesInDirectory(sys.scratch.string());
        if (!compressFiles(sys.s, sys.zip, packet, files)) {
            state.SkipWithError("the packet was not packed");
            break;
        }
        const auto t2 = Wall::now();

        // The floor: the same files, the same zip options, run directly.
        fs::remove(floorArchive);
        const auto t3 = Wall::now();
        if (zipDirectly(floorArchive, files) != 0) {
            state.SkipWithError("zip failed");
            break;
        }
        const auto t4 = Wall::now();

        writeSeconds += seconds(t0, t1);
        packSeconds += seconds(t1, t2);
        floorSeconds += seconds(t3, t4);
        state.SetIterationTime(seconds(t0, t2));
        packetBytes = fs::file_size(packet);
        filesBytes = 0;
        for (const std::string& f : files) filesBytes += fs::file_size(f);
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["write_files_ms"] = writeSeconds * 1000 / n;
    state.counters["pack_ms"] = packSeconds * 1000 / n;
    state.counters["floor_ms"] = floorSeconds * 1000 / n;
    state.counters["x floor"] = floorSeconds > 0 ? (writeSeconds + packSeconds) / floorSeconds : 0;
    state.counters["packet_files_MB"] = static_cast<double>(filesBytes) / (1 << 20);
    state.counters["packet_MB"] = static_cast<double>(packetBytes) / (1 << 20);
}

}  // namespace

BENCHMARK(QwkPacketOfTenThousand)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
