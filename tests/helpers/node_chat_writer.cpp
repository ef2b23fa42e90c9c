// A node typing in node chat, for the test of concurrent chat appends: waits
// until GO_FILE exists, then appends COUNT character records to the main
// channel as node NODE, reading what the others wrote between its keys, and
// reads on until the file holds NODES x COUNT records (or 30 seconds have
// passed). What the node showed its caller (a Non ANSI caller, so every
// change of speaker is marked " (N<node>) ") is written to OUT_FILE.
//
//   node_chat_writer CHAT_FILE NODE NODES COUNT GO_FILE OUT_FILE
//
// The character of the i-th record of node n is chatWriterChar(n, i) below.
// Exits 0 when done, 1 on bad arguments, 2 when an append failed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/session.h"
#include "chat/node_chat.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"

using namespace varn;

namespace {

char chatWriterChar(int node, int i) { return static_cast<char>('a' + (i * 7 + node) % 26); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: node_chat_writer CHAT_FILE NODE NODES COUNT GO_FILE OUT_FILE\n");
        return 1;
    }
    SystemClock clock;
    HeadlessConsole console;
    Session s(clock, console);
    s.cfg.nodeNumber = static_cast<std::int16_t>(std::atoi(argv[2]));
    s.cfg.nodeCount = static_cast<std::int16_t>(std::atoi(argv[3]));
    const int count = std::atoi(argv[4]);
    s.cfg.noModem = false;
    auto port = std::make_unique<FakePort>();
    FakePort* line = port.get();
    s.port = std::move(port);
    s.display.terminalMode = TerminalMode::NonAnsi;
    s.nodeChatFile = SharedFile::open(argv[1], Access::ReadWrite, Sharing::DenyNone, false);
    if (!s.nodeChatFile || s.cfg.nodeNumber < 1 || s.cfg.nodeNumber > 99 || count < 0) {
        std::fprintf(stderr, "cannot open the chat file or bad numbers\n");
        return 1;
    }
    // Everyone starts at the beginning of the empty file.
    s.nodeChat.chatChannel = 0;
    s.nodeChat.readPosition = 0;
    s.nodeChat.inNodeChat = true;
    while (::access(argv[5], F_OK) != 0) clock.sleepMs(1);

    for (int i = 0; i < count; ++i) {
        const ChatRecord r{0, static_cast<std::uint8_t>(s.cfg.nodeNumber),
                           static_cast<std::uint8_t>(chatWriterChar(s.cfg.nodeNumber, i))};
        if (!appendChatRecord(s, r, false)) {
            std::printf("append %d failed\n", i);
            return 2;
        }
        if (i % 3 == 0) readNodeChat(s);
    }
    const std::int64_t all = static_cast<std::int64_t>(s.cfg.nodeCount) * count * 3;
    const std::int64_t deadline = clock.monotonicMs() + 30000;
    while (s.nodeChatFile->size() < all && clock.monotonicMs() < deadline) {
        readNodeChat(s);
        clock.sleepMs(1);
    }
    readNodeChat(s);
    std::ofstream out(argv[6], std::ios::binary | std::ios::trunc);
    out << line->sent();
    return out ? 0 : 1;
}
