/*
 * Fills a directory with the files of an offline mail packet and, in a separate step, records in
 * the message bases and the user record what the packet held. writePacketMessages walks the
 * selected conferences by index, reads messages through a MessageWindow and hands them to a
 * MessageWriter, which appends to MESSAGES.DAT and the index files. PacketState carries the result
 * across: the last number packed in each conference and the messages to mark received.
 * applyPacketSent works from that state, so building a packet moves no last-read pointer by
 * itself. A failed packet write empties the directory and ends in fatalError.
 */
#include "offline/qwk_packet.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "common/call_services.h"
#include "common/names.h"
#include "displays/display_file.h"
#include "displays/macros.h"
#include "line/output.h"
#include "messages/conference_join.h"
#include "messages/conference_record.h"
#include "messages/message_base.h"
#include "messages/message_base_state.h"
#include "messages/message_context.h"
#include "messages/message_entry.h"
#include "messages/message_text.h"
#include "messages/return_receipt.h"
#include "offline/qwk_format.h"
#include "platform/dos_path.h"
#include "transfers/archive_methods.h"
#include "messages/work_directories.h"

namespace varn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBanner = "Produced by Varnelle v2.09 - Offline Mail Packet";
constexpr std::string_view kNetBanner = "Net Status Packet produced by Varnelle v2.09";
// Index records read per look at the index.
constexpr int kScanChunk = 178;
constexpr std::int32_t kHighestStart = 1000000;

int security(const MessageContext& s) { return s.user.record.securityLevel; }
// A net node's packet differs: it has NETFLAGS.DAT in place of CONTROL.DAT, another banner and no
// index files.
bool netNode(const MessageContext& s) { return s.user.record.qwkNetNode != 0; }

// Bytes of a packet file gathered before one write to the file.
constexpr std::size_t kPacketBuffer = 256 * 1024;
// Bytes of the message file read at once while the packet is filled.
constexpr std::size_t kMessageWindow = 256 * 1024;

// An output file whose every write is checked, written in large blocks.
// The position is counted here (the file is only ever appended to), so
// asking for it costs no system call.
class PacketFile {
public:
    // setvbuf has to come before any other operation on the stream. In append mode the count
    // starts at the file's present end; if that cannot be found it is -1, and later writes fail
    // rather than leave wrong positions.
    PacketFile(const fs::path& path, const char* mode) : file_(std::fopen(path.c_str(), mode)) {
        if (!file_) return;
        // The stream's own buffer would be the file system's block size.
        buffer_ = std::make_unique<char[]>(kPacketBuffer);
        std::setvbuf(file_, buffer_.get(), _IOFBF, kPacketBuffer);
        if (mode[0] == 'a') position_ = std::fseek(file_, 0, SEEK_END) == 0 ? std::ftell(file_) : -1;
    }
    ~PacketFile() { close(); }
    PacketFile(const PacketFile&) = delete;
    PacketFile& operator=(const PacketFile&) = delete;
    bool open() const { return file_ != nullptr; }
    bool write(std::span<const std::uint8_t> bytes) {
        if (!file_ || position_ < 0 || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return false;
        position_ += static_cast<long>(bytes.size());
        return true;
    }
    bool write(std::string_view text) {
        return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    long position() const { return file_ ? position_ : -1; }
    // Buffered bytes may reach the disk only here, so a full disk can show first as a failed
    // fclose. A caller that needs to know must call this itself, because the destructor drops the
    // result. A second call does nothing and returns true.
    bool close() {
        if (!file_) return true;
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }

private:
    std::unique_ptr<char[]> buffer_;  // outlives the stream: closed in the destructor's body
    std::FILE* file_;
    long position_ = 0;
};

// The message file read ahead in large blocks: a message's header and text
// are taken from the block that holds them whole, so a scan costs one read
// per block and not two per message. Where the block cannot serve (a read
// error, the end of the file inside the message) the caller reads the
// message as a reader would.
class MessageWindow {
public:
    // The header record and textBlocks text records from headerRecord on,
    // all wholly in the file; empty when the window cannot give them.
    std::span<const std::uint8_t> records(MessageBase& base, std::int32_t headerRecord, int textBlocks) {
        if (headerRecord < 1 || textBlocks < 0 || textBlocks > kMaxTextBlocks) return {};
        const std::int64_t from = std::int64_t{headerRecord} * static_cast<std::int64_t>(kMessageRecordSize);
        const std::size_t size = static_cast<std::size_t>(1 + textBlocks) * kMessageRecordSize;
        // Both ends of the message must lie in the block already read. If not, a new block is read
        // starting at this header: record 10 with 3 text blocks needs records 10 to 13, so the
        // read begins at 10 times the record size. A message that still does not fit gives an
        // empty span.
        if (from < start_ || from + static_cast<std::int64_t>(size) > start_ + static_cast<std::int64_t>(length_)) {
            if (bytes_.empty()) bytes_.resize(kMessageWindow);
            const long n = base.readMessageBytes(from, bytes_);
            start_ = from;
            length_ = n > 0 ? static_cast<std::size_t>(n) : 0;
            if (length_ < size) return {};
        }
        // The span points into bytes_, which the next call may overwrite, so it has to be used or
        // copied before then.
        return std::span<const std::uint8_t>(bytes_).subspan(static_cast<std::size_t>(from - start_), size);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::int64_t start_ = 0;
    std::size_t length_ = 0;
};

[[noreturn]] void diskFull(MessageContext& s, const fs::path& dir) {
    emptyWorkDirectory(s, dir.string());
    fatalError(s, "Disk Full");
}

// failure is the text for a file that cannot be created. A write or close that fails counts as a
// full disk and empties the file's directory.
void writeWhole(MessageContext& s, const fs::path& path, std::string_view bytes, std::string_view failure) {
    PacketFile f(path, "wb");
    if (!f.open()) fatalError(s, failure);
    if (!f.write(bytes) || !f.close()) diskFull(s, path.parent_path());
}

// The conferences the caller may join, as CONTROL.DAT lists them.
std::vector<ControlConference> joinableConferences(MessageContext& s) {
    const int count = conferenceCount(s);
    if (count < 0) fatalError(s, "Cannot Open Conference Data File");
    std::vector<ControlConference> out;
    for (int n = 0; n < count && n < kConferenceCount; ++n) {
        if (s.user.conferenceAccess[static_cast<std::size_t>(n)] != 'X') continue;
        ConferenceRecord r;
        const ConferenceRead read = readConferenceRecord(s, n, r);
        if (read == ConferenceRead::CannotOpen) fatalError(s, "Cannot Open Conference Data File");
        // An unreadable record only leaves its conference off the list, while a data file that
        // cannot be opened is fatal.
        if (read != ConferenceRead::Ok) continue;
        out.push_back({n, r.name});
    }
    return out;
}

// --- text files -------------------------------------------------------------------------

std::string existingFile(std::string_view dosName) {
    const PathResult p = resolveDosPath(dosName);
    std::error_code ec;
    if (!p.ok() || p.path.empty() || !fs::is_regular_file(p.path, ec)) return {};
    return p.path;
}

// The first existing variant of a display file; the G variants first,
// whatever the caller's terminal.
std::string displayVariant(const MessageContext& s, const std::string& name) {
    if (name.empty()) return {};
    const std::string level = std::to_string(security(s));
    // For a file named INTRO at level 50 the order is INTROG.50, INTRO.50, INTROG, INTRO.
    for (const std::string& candidate : {name + "G." + level, name + "." + level, name + "G", name}) {
        std::string found = existingFile(candidate);
        if (!found.empty()) return found;
    }
    return {};
}

// copyTextFile drops these before expandMacros sees the line. After an erase the search resumes at
// the same place, where the rest of the line has moved up.
std::string withoutControlMacros(std::string line) {
    for (std::string_view macro : {"$CLS$", "$MOREOFF$", "$MOREON$", "$MORE$", "$BREAKOFF$", "$BREAKON$", "$ANYKEY$"}) {
        for (std::size_t at = line.find(macro); at != std::string::npos; at = line.find(macro, at))
            line.erase(at, macro.size());
    }
    return line;
}

// A missing source is not an error: the packet goes without that file. Lines are gathered in
// memory and written in one go, ended by CR LF whether the source had CR LF or a bare LF.
void copyTextFile(MessageContext& s, const std::string& source, const fs::path& target, bool expand) {
    if (source.empty()) return;
    std::ifstream in(source, std::ios::binary);
    if (!in) return;
    std::string out;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 500) line.resize(500);
        if (expand) line = expandMacros(s, withoutControlMacros(line));
        out += line;
        out += "\r\n";
    }
    writeWhole(s, target, out, "Disk Full");
}

// --- messages -------------------------------------------------------------------------------

struct ScanCounts {
    long conferenceCount = 0;
    long toYouCount = 0;
};

// Opens MESSAGES.DAT at construction and the index files on demand. It holds choice and state by
// reference, so both must outlive it. The order of calls is open() to check, banner() once,
// classify() conference by conference, then close().
class MessageWriter {
public:
    MessageWriter(MessageContext& s, const fs::path& dir, const PacketChoice& choice, PacketState& state)
        : s_(s), dir_(dir), choice_(choice), state_(state), messages_(dir / "MESSAGES.DAT", "wb") {}

    bool open() const { return messages_.open(); }
    // Must come before the first message: it fills block 1, and the header block numbers count
    // from it.
    void banner() {
        const QwkBlock b = bannerBlock(netNode(s_) ? kNetBanner : kBanner);
        if (!messages_.write(b)) diskFull(s_, dir_);
    }
    // Needed at the end of a packet, since the destructors would close the files without noticing
    // a full disk.
    void close() {
        closeIndex();
        if (!messages_.close()) diskFull(s_, dir_);
        if (personal_ && !personal_->close()) diskFull(s_, dir_);
    }
    // The message whose index record and header are given: counted and
    // packed as its addressee and privacy say. stored is its text as read
    // ahead with the header (empty: read when the message is packed).
    void classify(int conference, std::int32_t number, const IndexRecord& index, const MessageHeader& h,
                  std::span<const std::uint8_t> stored, ScanCounts& counts) {
        const std::string& caller = s_.call.callerName;
        if (addressedToCaller(h.to, caller, security(s_))) {
            ++counts.toYouCount;
            ++counts.conferenceCount;
            write(conference, number, index, h, stored, true);
        } else if (h.isPrivate == 0) {
            ++counts.conferenceCount;
            if (!choice_.personalOnly) write(conference, number, index, h, stored, false);
        } else if ((security(s_) >= s_.cfg.securityReadPrivate && !choice_.personalOnly) || h.from == caller) {
            // Private mail between others needs the reading level and a choice that is not
            // personal only. Private mail the caller wrote goes in under either choice.
            write(conference, number, index, h, stored, false);
        }
    }

private:
    void write(int conference, std::int32_t number, const IndexRecord& index, const MessageHeader& h,
               std::span<const std::uint8_t> readAhead, bool personal) {
        // Skipped before state_ is touched: the message is not counted in the packet, not noted as
        // received and does not itself move lastIncluded. Mail to the caller is skipped too if the
        // level is too low.
        if (!h.password.empty() && security(s_) < s_.cfg.securityReadProtected) {
            setColourCyan(s_);
            printLine(s_, 1, "\rMessage # " + std::to_string(number) + " Skipped due to Password Protection!");
            setColourRed(s_);
            printPlain(s_, 0, "Scanning ...");
            return;
        }
        // Only noted here; applyPacketSent sets the mark in the message base. Mail that already
        // has a received date is not noted again.
        if (personal && h.receivedDate.empty() && h.to != kRecipientUserName)
            state_.toMarkReceived.push_back({conference, number});
        state_.lastIncluded[static_cast<std::size_t>(conference)] = number;

        std::vector<std::uint8_t> readHere;
        if (readAhead.empty() && h.textBlocks > 0) readHere = readMessageText(s_, index.headerRecord, h.textBlocks);
        const std::span<const std::uint8_t> stored =
            readAhead.empty() ? std::span<const std::uint8_t>(readHere) : readAhead;
        std::string attachment;
        // A missing file is given as 0 bytes, as is one whose size cannot be read, so a lost
        // attachment does not stop the packet.
        if (h.fileAttached != 0) {
            const std::string file = storedAttachment(s_, number);
            std::error_code ec;
            const auto size = file.empty() ? 0 : fs::file_size(file, ec);
            attachment = "File Attached to Message: " + (file.empty() ? std::string() : fs::path(file).filename().string()) +
                         ".  " + std::to_string(ec ? 0 : size) + " bytes.";
        }
        std::vector<std::uint8_t> text = packetText(stored, attachment);
        const std::size_t blocks = qwkBlockCount(text.size());
        // blocks includes the header, so the text is padded to one block less: 300 bytes give 4
        // blocks and a text of 384 bytes.
        text.resize((blocks - 1) * kQwkBlockSize, ' ');

        QwkHeader q;
        const bool received = !h.receivedDate.empty();
        // Private mail is '*' until received and then '+'; public mail is ' ' and then '-'. The
        // mark shows the state before this packet.
        q.status = h.isPrivate ? (received ? '+' : '*') : (received ? '-' : ' ');
        q.number = std::to_string(number);
        q.date = h.date;
        for (char& c : q.date)
            if (c == '/') c = '-';
        q.time = h.time;
        q.to = shownRecipient(h.to, s_.call.callerName, security(s_));
        q.from = h.from;
        q.subject = h.subject;
        // The password that protects the message never leaves the system:
        // readers have no use for it, and the packet is a file the caller keeps.
        q.password.clear();
        q.referTo = std::to_string(h.referTo);
        q.blockCount = std::to_string(blocks);
        q.activeFlag = h.active ? kQwkActive : kQwkKilled;
        q.conference = static_cast<std::uint16_t>(conference);

        const long at = messages_.position();
        if (at < 0 || !messages_.write(encodeQwkHeader(q)) || !messages_.write(text)) diskFull(s_, dir_);
        // Blocks count from 1 and the banner is the first: position 128 gives 2, and if that
        // message takes 4 blocks the next starts at 640, giving 6.
        const auto headerBlock = static_cast<std::int32_t>(at / static_cast<long>(kQwkBlockSize) + 1);
        ++state_.packetCount;

        if (netNode(s_)) return;
        const auto entry = encodeQwkIndexEntry(headerBlock, conference);
        // An index file is opened at a conference's first packed message, so a conference with
        // none gets no file; conference 5 gives 005.NDX. Conferences come one after the other, so
        // one open index is enough.
        if (indexConference_ != conference) {
            closeIndex();
            char name[16];
            std::snprintf(name, sizeof name, "%03d.NDX", conference);
            index_ = std::make_unique<PacketFile>(dir_ / name, "ab");
            indexConference_ = conference;
        }
        if (!index_->write(entry)) diskFull(s_, dir_);
        // The same entry also goes to PERSONAL.NDX, which stays open across conferences.
        if (personal) {
            if (!personal_) personal_ = std::make_unique<PacketFile>(dir_ / "PERSONAL.NDX", "ab");
            if (!personal_->write(entry)) diskFull(s_, dir_);
        }
    }

    void closeIndex() {
        if (index_ && !index_->close()) diskFull(s_, dir_);
        index_.reset();
        indexConference_ = -1;
    }

    MessageContext& s_;
    fs::path dir_;
    const PacketChoice& choice_;
    PacketState& state_;
    PacketFile messages_;
    std::unique_ptr<PacketFile> index_;
    std::unique_ptr<PacketFile> personal_;
    int indexConference_ = -1;
};

std::string column(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// Reads the open conference from s.messageBase, so it has to run before another one is opened.
// lastRead is the pointer as it stood before this packet.
void showRow(MessageContext& s, const ScanCounts& counts, std::int32_t lastRead) {
    const MessageFileHeader& fh = s.messageBase.fileHeader();
    eraseLine(s, 79);
    setColourYellow(s);
    printPlain(s, 0, column(s.messageBase.conferenceName.substr(0, 20), 21));
    setColourRed(s);
    printPlain(s, 0, column(std::to_string(counts.conferenceCount), 9));
    setColourMagenta(s);
    printPlain(s, 0, column(std::to_string(counts.toYouCount), 8));
    setColourGreen(s);
    printPlain(s, 0, column(std::to_string(lastRead), 11));
    setColourWhite(s);
    printPlain(s, 0, column(std::to_string(fh.highMessageNumber), 11));
    setColourCyan(s);
    printPlain(s, 0, column(std::to_string(fh.lowMessageNumber), 11));
    setColourBlue(s);
    printPlain(s, 1, s.messageBase.echoConference ? "Yes" : "No");
}

}  // namespace

void writeControlFiles(MessageContext& s, const fs::path& dir) {
    writeWhole(s, dir / "DOOR.ID", doorIdText(), "Cannot Create DOOR.ID in the Scratch Directory");
    if (netNode(s)) {
        writeWhole(s, dir / "NETFLAGS.DAT", std::string(kNetFlagsSize, '\x01'),
                   "Cannot Create NETFLAGS.DAT in the Scratch Directory");
        return;
    }
    ControlData d;
    d.bbsName = s.cfg.bbsName;
    d.bbsLocation = s.cfg.bbsLocation;
    d.bbsPhone = s.cfg.bbsPhone;
    d.sysopName = s.cfg.sysopName;
    d.packetName = s.cfg.qwkPacketName;
    d.date = s.clock.dateText();
    d.time = s.clock.timeText();
    d.callerName = s.call.callerName;
    d.conferences = joinableConferences(s);
    writeWhole(s, dir / "CONTROL.DAT", controlDatText(d), "Cannot Create CONTROL.DAT in the Scratch Directory");
}

// The target names must match those controlDatText lists. NEWS is taken from the current
// conference, so this has to run while the caller's own one is joined.
void copyPacketTextFiles(MessageContext& s, const fs::path& dir) {
    copyTextFile(s, existingFile(s.cfg.qwkMenuFile), dir / "QMENU", false);
    copyTextFile(s, displayVariant(s, s.cfg.welcomeFile), dir / "WELCOME", true);
    copyTextFile(s, displayVariant(s, s.conference.currentConference.introFile), dir / "NEWS", true);
    copyTextFile(s, displayVariant(s, s.cfg.goodbyeFile), dir / "GOODBYE", true);
}

// Conferences and their messages are taken in ascending order under two limits, maxPacket over the
// whole packet and perConferenceLimit within a conference. state is refilled from nothing, and the
// last-read pointers are left alone. An aborted packet leaves its files in dir and what was packed
// so far in state.
PacketOutcome writePacketMessages(MessageContext& s, const fs::path& dir, const PacketChoice& choice,
                                  PacketState& state) {
    state.lastIncluded.fill(0);
    state.packetCount = 0;
    state.toMarkReceived.clear();
    MessageWriter writer(s, dir, choice, state);
    if (!writer.open()) fatalError(s, "Cannot Open MESSAGES.DAT in Scratch Directory");
    writer.banner();

    const int joined = s.conference.currentConferenceNumber;
    DisplayState& d = s.display;
    d.nonStop = false;
    d.breakAllowed = true;
    setColourMagenta(s);
    printLine(s, 1, "                              # Msgs    Last                           Echo");
    printLine(s, 1, "Conference           New Msgs To You  Msg Read   High Msg # Low Msg #  Conf?");
    printLine(s, 1, "-------------------- -------- ------- ---------- ---------- ---------- -----");

    const long maxPacket = s.cfg.maxMessagesPerPacket;
    bool aborted = false;
    for (int n = 0; n < kConferenceCount && !aborted; ++n) {
        if (state.packetCount >= maxPacket) {
            setColourRed(s);
            printLine(s, 1, "SysOp-Defined Maximum Number of Messages per Packet Exceeded");
            break;
        }
        const auto i = static_cast<std::size_t>(n);
        if (s.user.scanSelection[i] != 'X' || s.user.conferenceAccess[i] != 'X') continue;
        if (!openConference(s, n)) break;
        const std::int32_t lastRead = s.user.record.lastReadMessage[i];
        // A last-read value of 40 starts the scan at 41. A value of kHighestStart or more starts
        // it at kHighestStart, which also keeps the addition from overflowing.
        std::int32_t start = lastRead < kHighestStart ? lastRead + 1 : kHighestStart;
        waitForMessageBase(s);
        MessageBase& base = *s.messageBase.base;
        // This is a copy, so messages that arrive during the scan lie past its high number and are
        // not taken.
        const MessageFileHeader fh = base.fileHeader();
        if (start < fh.lowMessageNumber) start = fh.lowMessageNumber;
        ScanCounts counts;
        setColourRed(s);
        printPlain(s, 0, "Scanning ...\r");
        bool full = false;
        // Each conference gets a fresh window, because the positions in it belong to that
        // conference's message file.
        MessageWindow window;
        for (std::int32_t at = start; at <= fh.highMessageNumber && !full;) {
            const std::vector<IndexRecord> chunk = base.readIndexRecords(at, kScanChunk);
            if (chunk.empty()) break;
            // Index record k stands for message number at + k, unused records included, so at
            // moves on by the chunk's size and no number is passed over.
            for (std::size_t k = 0; k < chunk.size(); ++k) {
                if (state.packetCount >= maxPacket || counts.conferenceCount >= choice.perConferenceLimit) {
                    full = true;
                    break;
                }
                const IndexRecord& r = chunk[k];
                if (r.headerRecord == 0 || r.active == 0) continue;
                const std::int32_t number = at + static_cast<std::int32_t>(k);
                std::optional<MessageHeader> h;
                std::span<const std::uint8_t> stored;
                // The header is asked for alone first, since it tells how many text blocks to
                // request. The second request may move the window and overwrite what header points
                // to, but h is a decoded copy by then.
                const std::span<const std::uint8_t> header = window.records(base, r.headerRecord, 0);
                if (!header.empty()) {
                    h = decodeMessageHeader(header.first<kMessageRecordSize>());
                    if (h->number == number && h->active != 0) {
                        const auto whole = window.records(base, r.headerRecord, h->textBlocks);
                        if (!whole.empty()) stored = whole.subspan(kMessageRecordSize);
                    }
                } else {
                    h = base.readMessageHeader(r.headerRecord);
                }
                // The header's number must agree with the index, so a record that holds another
                // message is passed over. A good header with an empty stored is allowed; write()
                // then reads the text itself.
                if (!h || h->number != number || h->active == 0) continue;
                writer.classify(n, number, r, *h, stored, counts);
            }
            at += static_cast<std::int32_t>(chunk.size());
        }
        showRow(s, counts, lastRead);
        // Keys are looked at after a conference's row is shown, so an abort never cuts a
        // conference in the middle.
        if (checkAbortKeys(s)) aborted = true;
    }
    if (aborted) {
        setColourRed(s);
        printLine(s, 1, "Packet Aborted!");
    }
    (void)openConference(s, joined);
    if (!aborted) newLines(s, 1);
    writer.close();
    resetDisplayState(s);
    return aborted ? PacketOutcome::Aborted : PacketOutcome::Written;
}

// Pointers only move forward: a last-read value of 40 with 57 packed becomes 57. A conference that
// gave no message has 0 in lastIncluded and keeps its pointer.
void applyPacketPointers(MessageContext& s, const PacketState& state) {
    for (std::size_t n = 0; n < state.lastIncluded.size(); ++n) {
        if (s.user.scanSelection[n] != 'X' || s.user.conferenceAccess[n] != 'X') continue;
        if (state.lastIncluded[n] > s.user.record.lastReadMessage[n])
            s.user.record.lastReadMessage[n] = state.lastIncluded[n];
    }
}

// The notes in toMarkReceived come grouped by conference, so one opening serves a whole group. If
// a conference cannot be opened its notes are passed over and the others still go through. The
// caller's conference is put back before the pointers are moved.
void applyPacketSent(MessageContext& s, const PacketState& state) {
    const int joined = s.conference.currentConferenceNumber;
    int open = joined;
    const std::string date = s.clock.dateText();
    const std::string time = s.clock.timeText().substr(0, 5);
    for (const PacketState::Received& r : state.toMarkReceived) {
        if (open != r.conference) {
            if (!openConference(s, r.conference)) continue;
            open = r.conference;
        }
        bool marked = false;
        const bool ok = updateMessageHeader(s, r.number, [&](MessageHeader& h) {
            // The header may have been marked since the packet was built. Then the earlier date
            // stays, marked stays false and no second receipt goes out.
            if (!h.receivedDate.empty()) return false;
            h.receivedDate = date;
            h.receivedTime = time;
            marked = true;
            return true;
        });
        // The receipt goes even in an echo conference: the packet is how the
        // addressee read it.
        if (ok && marked && loadMessage(s, r.number) == MessageLookup::Loaded && s.messageBase.header.returnReceipt != 0)
            sendReturnReceipt(s);
    }
    if (open != joined) (void)openConference(s, joined);
    applyPacketPointers(s, state);
}

}  // namespace varn
