// A node writing to or reading from one message base, for the tests of
// appends by several nodes at once.
//
//   append_messages append BASE SENDER COUNT GO_FILE [report]
//       waits until GO_FILE exists, then stores COUNT sample messages from
//       SENDER (serials 0 to COUNT-1) one after the other, as message entry
//       does. With "report" it prints "NUMBER SERIAL" once each message is
//       stored. Exits 0 when all were stored, 2 when one was not.
//
//   append_messages read BASE TARGET GO_FILE
//       waits until GO_FILE exists, then reads the file header over and over
//       until the high message number reaches TARGET, and each time checks
//       that the highest message and one more are wholly there: index
//       record, header and text. Prints "checked N" and exits 0; prints
//       "unwritten NUMBER" and exits 3 at the first message that is not;
//       exits 4 when the number stops growing for 30 seconds.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/session.h"
#include "messages/message_base.h"
#include "messages/message_base_fixture.h"
#include "platform/clock.h"
#include "platform/console.h"

using namespace varn;

namespace {

void waitForGo(Clock& clock, const char* goFile) {
    while (::access(goFile, F_OK) != 0) clock.sleepMs(1);
}

int append(Session& s, const std::string& sender, int count, bool report) {
    for (int i = 0; i < count; ++i) {
        const FixtureMessage m = sampleMessage(sender, i);
        StoreRequest r;
        r.header = m.header;
        r.lines = m.lines;
        const StoreOutcome out = storeMessage(s, r);
        if (!out.stored()) {
            std::printf("failed %d status %d\n", i, static_cast<int>(out.status));
            return 2;
        }
        if (report) {
            std::printf("%d %d\n", out.number, i);
            std::fflush(stdout);
        }
    }
    return 0;
}

// Message `number` is there and is the sample message its subject names.
bool whole(Session& s, std::int32_t number) {
    if (loadMessage(s, number) != MessageLookup::Loaded) return false;
    const MessageHeader& h = s.messageBase.header;
    const std::size_t blank = h.subject.rfind(' ');
    if (blank == std::string::npos) return false;
    const FixtureMessage m = sampleMessage(h.subject.substr(0, blank), std::atoi(h.subject.c_str() + blank + 1));
    return h.from == m.header.from && readMessageLines(s) == m.lines;
}

int read(Session& s, std::int32_t target) {
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    long checks = 0;
    std::int32_t lastHigh = -1;
    std::int64_t lastGrowth = s.clock.monotonicMs();
    for (;;) {
        if (readFileHeader(s) == FileHeaderRead::Locked) continue;  // an append is under way
        const MessageFileHeader h = s.messageBase.fileHeader;
        if (h.highMessageNumber != lastHigh) {
            lastHigh = h.highMessageNumber;
            lastGrowth = s.clock.monotonicMs();
        } else if (s.clock.monotonicMs() - lastGrowth > 30000) {
            std::printf("stalled at %d\n", lastHigh);
            return 4;
        }
        if (h.highMessageNumber >= 1) {
            std::uniform_int_distribution<std::int32_t> pick(h.lowMessageNumber, h.highMessageNumber);
            for (std::int32_t n : {h.highMessageNumber, pick(random)}) {
                if (!whole(s, n)) {
                    std::printf("unwritten %d\n", n);
                    return 3;
                }
                ++checks;
            }
        }
        if (h.highMessageNumber >= target) break;
    }
    std::printf("checked %ld\n", checks);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool appendMode = argc >= 6 && std::strcmp(argv[1], "append") == 0;
    const bool readMode = argc == 5 && std::strcmp(argv[1], "read") == 0;
    if (!appendMode && !readMode) {
        std::fprintf(stderr,
                     "usage: append_messages append BASE SENDER COUNT GO_FILE [report]\n"
                     "       append_messages read BASE TARGET GO_FILE\n");
        return 1;
    }
    SystemClock clock;
    HeadlessConsole console;
    Session s(clock, console);
    s.call.localLogon = true;
    s.guards.suspendTimeChecks = true;
    if (openMessageBaseFiles(s, 0, "MAIN", argv[2], false) != MessageBaseOpen::Ok) {
        std::fprintf(stderr, "cannot open the message base\n");
        return 1;
    }
    if (appendMode) {
        waitForGo(clock, argv[5]);
        return append(s, argv[3], std::atoi(argv[4]), argc > 6 && std::strcmp(argv[6], "report") == 0);
    }
    waitForGo(clock, argv[4]);
    return read(s, std::atoi(argv[3]));
}
