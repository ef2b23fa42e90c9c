#include "platform/read_ahead.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/user_fixture.h"

using namespace varn;

namespace {

using userfix::TempDir;

constexpr std::size_t kBlock = 4096;

// A file whose every byte tells its offset apart (a 251-periodic pattern).
struct PatternFile {
    TempDir dir;
    std::string path = dir.file("DATA");
    int fd = -1;
    explicit PatternFile(std::size_t bytes) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        append(0, bytes);
    }
    ~PatternFile() {
        if (fd >= 0) ::close(fd);
    }
    static std::uint8_t at(std::int64_t offset) { return static_cast<std::uint8_t>(offset % 251); }
    void append(std::int64_t from, std::size_t bytes) {
        std::vector<std::uint8_t> b(bytes);
        for (std::size_t i = 0; i < bytes; ++i) b[i] = at(from + static_cast<std::int64_t>(i));
        ASSERT_EQ(::pwrite(fd, b.data(), b.size(), from), static_cast<ssize_t>(b.size()));
    }
};

// What the scan saw: each block's offset and size, and whether its bytes and
// its scan's result were right.
struct Seen {
    std::int64_t offset;
    std::size_t bytes;
    bool right;
};

// The scan's result: the sum of the block's bytes, and the thread it ran on.
struct Sum {
    std::uint64_t sum = 0;
    std::thread::id thread;
    bool signalsBlocked = false;
};

void sumBlock(std::span<const std::uint8_t> block, Sum& r) {
    r.sum = std::accumulate(block.begin(), block.end(), std::uint64_t{0});
    r.thread = std::this_thread::get_id();
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    r.signalsBlocked = sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGHUP) == 1;
}

bool rightBytes(std::int64_t offset, std::span<const std::uint8_t> block, const Sum& r) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (block[i] != PatternFile::at(offset + static_cast<std::int64_t>(i))) return false;
        sum += block[i];
    }
    return sum == r.sum;
}

class ReadAheadTest : public ::testing::TestWithParam<bool> {
protected:
    BlockScanOptions options() const { return {.blockBytes = kBlock, .helper = GetParam()}; }
};

TEST_P(ReadAheadTest, EveryBlockOnceInOrderWithItsScan) {
    // A short last block, and a file of whole blocks (no empty block visited).
    for (const std::size_t bytes : {kBlock * 40 + kBlock / 3, kBlock * 16, std::size_t{0}}) {
        PatternFile f(bytes);
        std::vector<Seen> seen;
        const auto end = scanFileBlocks<Sum>(f.fd, options(), sumBlock,
                                             [&](std::int64_t offset, std::span<const std::uint8_t> block, const Sum& r) {
            seen.push_back({offset, block.size(), rightBytes(offset, block, r)});
            return false;
        });
        EXPECT_EQ(end, BlocksEnd::EndOfFile);
        ASSERT_EQ(seen.size(), (bytes + kBlock - 1) / kBlock) << bytes;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].offset, static_cast<std::int64_t>(i * kBlock));
            EXPECT_EQ(seen[i].bytes, std::min(kBlock, bytes - i * kBlock));
            EXPECT_TRUE(seen[i].right) << i;
        }
    }
}

TEST_P(ReadAheadTest, StartsAtTheOffsetGiven) {
    PatternFile f(kBlock * 5);
    std::vector<std::int64_t> offsets;
    BlockScanOptions o = options();
    o.start = 100;
    scanFileBlocks<Sum>(f.fd, o, sumBlock, [&](std::int64_t offset, std::span<const std::uint8_t> block, const Sum& r) {
        EXPECT_TRUE(rightBytes(offset, block, r));
        offsets.push_back(offset);
        return false;
    });
    EXPECT_EQ(offsets, (std::vector<std::int64_t>{100, 100 + 4096, 100 + 2 * 4096, 100 + 3 * 4096, 100 + 4 * 4096}));
}

TEST_P(ReadAheadTest, AVisitThatStopsEndsTheScan) {
    PatternFile f(kBlock * 30);
    int visits = 0;
    const auto end = scanFileBlocks<Sum>(f.fd, options(), sumBlock,
                                         [&](std::int64_t, std::span<const std::uint8_t>, const Sum&) {
        return ++visits == 4;
    });
    EXPECT_EQ(end, BlocksEnd::Stopped);
    EXPECT_EQ(visits, 4);
}

TEST_P(ReadAheadTest, AFileShortenedDuringTheScanEndsItWhereTheReadsEnd) {
    // Cut to 3.5 blocks while block 1 is visited: block 2 may have been read
    // ahead whole, block 3 only as it is now, nothing after it.
    PatternFile f(kBlock * 20);
    std::vector<Seen> seen;
    const auto end = scanFileBlocks<Sum>(f.fd, options(), sumBlock,
                                         [&](std::int64_t offset, std::span<const std::uint8_t> block, const Sum& r) {
        seen.push_back({offset, block.size(), rightBytes(offset, block, r)});
        if (seen.size() == 2) {
            EXPECT_EQ(::ftruncate(f.fd, kBlock * 3 + kBlock / 2), 0);
        }
        return false;
    });
    EXPECT_EQ(end, BlocksEnd::EndOfFile);
    ASSERT_EQ(seen.size(), 4u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].offset, static_cast<std::int64_t>(i * kBlock));
        EXPECT_TRUE(seen[i].right);
    }
    EXPECT_EQ(seen[3].bytes, kBlock / 2);
}

TEST_P(ReadAheadTest, AFileGrownDuringTheScanIsReadToItsNewEnd) {
    // Grown while block 0 is visited: no block after the next one has been
    // read yet, so the scan goes on to the new end.
    PatternFile f(kBlock * 2 + kBlock / 2);
    std::vector<Seen> seen;
    scanFileBlocks<Sum>(f.fd, options(), sumBlock,
                        [&](std::int64_t offset, std::span<const std::uint8_t> block, const Sum& r) {
        seen.push_back({offset, block.size(), rightBytes(offset, block, r)});
        if (seen.size() == 1) f.append(kBlock * 2 + kBlock / 2, kBlock * 2);
        return false;
    });
    ASSERT_EQ(seen.size(), 5u);
    for (const Seen& s : seen) EXPECT_TRUE(s.right);
    EXPECT_EQ(seen[2].bytes, kBlock);
    EXPECT_EQ(seen[4].bytes, kBlock / 2);
}

TEST_P(ReadAheadTest, AReadErrorEndsTheScanAsAnError) {
    // pread of a pipe fails (ESPIPE).
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    int visits = 0;
    const auto end = scanFileBlocks<Sum>(pipeEnds[0], options(), sumBlock,
                                         [&](std::int64_t, std::span<const std::uint8_t>, const Sum&) {
        ++visits;
        return false;
    });
    EXPECT_EQ(end, BlocksEnd::ReadError);
    EXPECT_EQ(visits, 0);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST_P(ReadAheadTest, ExceptionsOfTheVisitAndOfTheScanReachTheCaller) {
    PatternFile f(kBlock * 20);
    EXPECT_THROW(scanFileBlocks<Sum>(f.fd, options(), sumBlock,
                                     [&](std::int64_t offset, std::span<const std::uint8_t>, const Sum&) -> bool {
        if (offset == static_cast<std::int64_t>(kBlock * 5)) throw std::runtime_error("visit");
        return false;
    }),
                 std::runtime_error);
    EXPECT_THROW(scanFileBlocks<Sum>(
                     f.fd, options(),
                     [](std::span<const std::uint8_t> block, Sum& r) {
                         sumBlock(block, r);
                         if (block.front() == PatternFile::at(kBlock * 7)) throw std::runtime_error("scan");
                     },
                     [](std::int64_t, std::span<const std::uint8_t>, const Sum&) { return false; }),
                 std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutHelper, ReadAheadTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("Helper") : std::string("Alone"); });

TEST(ReadAheadHelperTest, TheHelperRunsWithSignalsBlockedAndReadsThroughItsOwnDescriptor) {
    // The caller closes its descriptor in the first visit (as the end of a
    // call closes the files): the scan still reads every block. Blocks the
    // helper scanned were scanned with every signal blocked, and the
    // caller's own signal mask is as it was.
    PatternFile f(kBlock * 64);
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    const std::thread::id caller = std::this_thread::get_id();
    int visits = 0;
    bool allRight = true;
    const auto end = scanFileBlocks<Sum>(f.fd, {.blockBytes = kBlock, .helper = true}, sumBlock,
                                         [&](std::int64_t offset, std::span<const std::uint8_t> block, const Sum& r) {
        if (++visits == 1) {
            ::close(f.fd);
            f.fd = -1;
        }
        allRight = allRight && rightBytes(offset, block, r) && (r.thread == caller || r.signalsBlocked);
        return false;
    });
    EXPECT_EQ(end, BlocksEnd::EndOfFile);
    EXPECT_EQ(visits, 64);
    EXPECT_TRUE(allRight);
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&before, SIGTERM));
}

}  // namespace
