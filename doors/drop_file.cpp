/*
 * Carries the state of a call through VARN.SYS, with DropFile as the plain form between the live
 * context and the bytes. On the way out, writeDropFile has dropFileOfCall collect the state,
 * encodeDropFile lay it out, and then stores it. On the way back, takeDropFile reads and removes
 * the file, decodes it and checks it against the node record and the user file. restoreCallState
 * then copies the resumable fields into the context; it checks nothing itself, so it must only get
 * a DropFile that takeDropFile accepted. A field added to the resumable part needs a line in each
 * of the four steps: collect, encode, decode and restore.
 */
#include "doors/drop_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <chrono>

#include "call/call_guards.h"
#include "line/output_state.h"
#include "logon/logon_context.h"
#include "platform/shared_file.h"
#include "users/user_file.h"

namespace varn {

namespace {

// The file keeps yes/no values as 16-bit numbers. takeDropFile accepts only 0 or 1 for eightN1 and
// localLogon, so they have to be written in exactly this form.
constexpr std::int16_t flag16(bool b) { return b ? 1 : 0; }

// Seconds are dropped and the hour wraps at 24: 49530 gives 13:45, and 86400 gives 00:00.
std::string hoursMinutes(int secondsOfDay) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", (secondsOfDay / 3600) % 24, (secondsOfDay / 60) % 60);
    return text;
}

// Shared by both decoders. It may touch only offsets below 1575, because decodeDropFileReadBack
// hands it no more bytes than that; the last field, newSinceDate, ends exactly there (1566 + 9).
void decodeReadBack(ConstBytes b, DropFile& d) {
    namespace f = dropfield;
    d.portSpeed = getI32(b, f::portSpeed.offset);
    d.connectSpeed = getI32(b, f::connectSpeed.offset);
    d.eightN1 = getI16(b, f::eightN1.offset);
    d.logonTime = getText(b, f::logonTime);
    d.logonDate = getText(b, f::logonDate);
    d.downloadKRatio = getI16(b, f::downloadKRatio.offset);
    d.downloadFileRatio = getI16(b, f::downloadFileRatio.offset);
    d.dailyDownloadK = getI32(b, f::dailyDownloadK.offset);
    d.terminalMode = getI16(b, f::terminalMode.offset);
    d.userRecordNumber = getI32(b, f::userRecordNumber.offset);
    d.localLogon = getI16(b, f::localLogon.offset);
    d.currentConferenceNumber = getI16(b, f::currentConferenceNumber.offset);
    for (std::size_t i = 0; i < d.conferenceIntroShown.size(); ++i)
        d.conferenceIntroShown[i] = static_cast<char>(getU8(b, f::conferenceIntroShown.offset + i));
    d.previousDateOn = getText(b, f::previousDateOn);
    d.previousTimeOn = getText(b, f::previousTimeOn);
    d.remoteKeyboardLocked = getI16(b, f::remoteKeyboardLocked.offset);
    d.nodeChatAvailable = getI16(b, f::nodeChatAvailable.offset);
    d.callStart = getI32(b, f::callStart.offset);
    d.allowedToday = getI32(b, f::allowedToday.offset);
    d.usedBeforeCall = getI32(b, f::usedBeforeCall.offset);
    d.eventCut = getI32(b, f::eventCut.offset);
    // Only the slots the count names hold a flagged file; a count past the
    // slots is cut to them.
    const int count = std::min<int>(getU8(b, f::flaggedFileCount.offset), kFlaggedFileSlots);
    d.flaggedFiles.clear();
    // Names sit in fixed slots of 13 bytes from offset 278, so the third one (i = 2) is read at
    // 278 + 26 = 304.
    for (int i = 0; i < count; ++i)
        d.flaggedFiles.push_back(getText(b, f::flaggedFiles.offset + static_cast<std::size_t>(i) * kFlaggedFileNameWidth,
                                         kFlaggedFileNameWidth));
    d.newSinceDate = getText(b, f::newSinceDate);
}

}  // namespace

DropFileBytes encodeDropFile(const DropFile& d) {
    namespace f = dropfield;
    // Zeroed at the start, so flagged-file slots past the count, which nothing below writes, go
    // out as zeros and not as leftover memory.
    DropFileBytes out{};
    Bytes b(out);
    putI32(b, f::portSpeed.offset, d.portSpeed);
    putI32(b, f::connectSpeed.offset, d.connectSpeed);
    putI16(b, f::eightN1.offset, d.eightN1);
    putText(b, f::logonTime, d.logonTime);
    putText(b, f::logonDate, d.logonDate);
    putI16(b, f::downloadKRatio.offset, d.downloadKRatio);
    putI16(b, f::downloadFileRatio.offset, d.downloadFileRatio);
    putI32(b, f::dailyDownloadK.offset, d.dailyDownloadK);
    putI16(b, f::terminalMode.offset, d.terminalMode);
    putI32(b, f::userRecordNumber.offset, d.userRecordNumber);
    putI16(b, f::localLogon.offset, d.localLogon);
    putI16(b, f::currentConferenceNumber.offset, d.currentConferenceNumber);
    for (std::size_t i = 0; i < d.conferenceIntroShown.size(); ++i)
        putU8(b, f::conferenceIntroShown.offset + i, static_cast<std::uint8_t>(d.conferenceIntroShown[i]));
    putText(b, f::previousDateOn, d.previousDateOn);
    putText(b, f::previousTimeOn, d.previousTimeOn);
    putI16(b, f::remoteKeyboardLocked.offset, d.remoteKeyboardLocked);
    putI16(b, f::nodeChatAvailable.offset, d.nodeChatAvailable);
    putI32(b, f::callStart.offset, d.callStart);
    putI32(b, f::allowedToday.offset, d.allowedToday);
    putI32(b, f::usedBeforeCall.offset, d.usedBeforeCall);
    putI32(b, f::eventCut.offset, d.eventCut);
    // Names past the 99 slots are left out, and the stored count is the cut one: with 120 flagged
    // files the first 99 are written and the count byte says 99. An uncut count would run the loop
    // below into the fields behind the slots.
    const std::size_t count = std::min<std::size_t>(d.flaggedFiles.size(), kFlaggedFileSlots);
    for (std::size_t i = 0; i < count; ++i)
        putText(b, f::flaggedFiles.offset + i * kFlaggedFileNameWidth, kFlaggedFileNameWidth, d.flaggedFiles[i]);
    putU8(b, f::flaggedFileCount.offset, static_cast<std::uint8_t>(count));
    putText(b, f::newSinceDate, d.newSinceDate);
    putText(b, f::bbsName, d.bbsName);
    putText(b, f::sysopName, d.sysopName);
    putText(b, f::writtenAt, d.writtenAt);
    putU8(b, f::pageBellSaved.offset, d.pageBellSaved);
    putU8(b, f::localSoundSaved.offset, d.localSoundSaved);
    // The same value a second time, in the part meant for external programs. The decoders take it
    // from the first place only.
    putI16(b, f::nodeChatAvailableCopy.offset, d.nodeChatAvailable);
    putI32(b, f::minutesUsedToday.offset, d.minutesUsedToday);
    putText(b, f::nextEventTime, d.nextEventTime);
    putI16(b, f::eventScheduled.offset, d.eventScheduled);
    putI16(b, f::comPort.offset, d.comPort);
    putText(b, f::callerNameMixed, d.callerNameMixed);
    putI16(b, f::minutesLeft.offset, d.minutesLeft);
    putU8(b, f::nodeNumber.offset, d.nodeNumber);
    // The user record is encoded in place, straight into its part of the output from offset 1685,
    // in the layout the user record code defines.
    encodeUserRecord(d.user, std::span<std::uint8_t, kUserRecordSize>(out.data() + f::userRecord.offset, kUserRecordSize));
    return out;
}

// The user record lies beyond these bytes, so d.user stays at its defaults. That is why
// takeDropFile, which needs the caller's name, uses the full decoder instead.
DropFile decodeDropFileReadBack(std::span<const std::uint8_t, kDropFileReadBack> in) {
    DropFile d;
    decodeReadBack(in, d);
    return d;
}

DropFile decodeDropFile(std::span<const std::uint8_t, kDropFileSize> in) {
    namespace f = dropfield;
    ConstBytes b(in);
    DropFile d;
    decodeReadBack(b, d);
    d.bbsName = getText(b, f::bbsName);
    d.sysopName = getText(b, f::sysopName);
    d.writtenAt = getText(b, f::writtenAt);
    d.pageBellSaved = getU8(b, f::pageBellSaved.offset);
    d.localSoundSaved = getU8(b, f::localSoundSaved.offset);
    d.minutesUsedToday = getI32(b, f::minutesUsedToday.offset);
    d.nextEventTime = getText(b, f::nextEventTime);
    d.eventScheduled = getI16(b, f::eventScheduled.offset);
    d.comPort = getI16(b, f::comPort.offset);
    d.callerNameMixed = getText(b, f::callerNameMixed);
    d.minutesLeft = getI16(b, f::minutesLeft.offset);
    d.nodeNumber = getU8(b, f::nodeNumber.offset);
    d.user = decodeUserRecord(std::span<const std::uint8_t, kUserRecordSize>(in.data() + f::userRecord.offset,
                                                                             kUserRecordSize));
    return d;
}

DropFile dropFileOfCall(LogonContext& s) {
    // Has to run before secondsUsed is copied below, or the file would carry the time used as of
    // some earlier update.
    updateTimeUsed(s);
    DropFile d;
    d.portSpeed = s.call.portSpeed;
    d.connectSpeed = s.call.connectSpeed;
    d.eightN1 = flag16(s.call.eightN1);
    d.logonTime = s.call.logonTime;
    d.logonDate = s.call.logonDate;
    d.downloadKRatio = s.user.limits.downloadKRatio;
    d.downloadFileRatio = s.user.limits.downloadFileRatio;
    d.dailyDownloadK = s.user.limits.dailyDownloadK;
    d.terminalMode = static_cast<std::int16_t>(s.display.terminalMode);
    d.userRecordNumber = s.call.userRecordNumber;
    d.localLogon = flag16(s.call.localLogon);
    d.currentConferenceNumber = static_cast<std::int16_t>(s.conference.currentConferenceNumber);
    // The call holds a flag for conferences 0-199; the file's 200th slot
    // has no conference behind it.
    d.conferenceIntroShown.fill(' ');
    // Slots count from conference 1: its flag goes to slot 0, and that of conference 199 to slot
    // 198. The flag of conference 0 has no slot and is not saved. restoreCallState shifts by one
    // the other way, so the two loops must change together.
    for (std::size_t i = 1; i < s.call.conferenceIntroShown.size(); ++i)
        d.conferenceIntroShown[i - 1] = s.call.conferenceIntroShown[i];
    d.previousDateOn = s.logon.previousDateOn;
    d.previousTimeOn = s.logon.previousTimeOn;
    d.remoteKeyboardLocked = flag16(s.line.remoteKeyboardLocked);
    d.nodeChatAvailable = flag16(s.call.nodeChatAvailable);
    d.callStart = static_cast<std::int32_t>(s.call.callStart);
    d.allowedToday = s.call.allowedToday;
    d.usedBeforeCall = s.call.usedBeforeCall;
    d.eventCut = s.guards.eventCut;
    d.newSinceDate = s.files.newSinceDate;
    d.flaggedFiles = s.files.flagged.names();
    d.bbsName = s.cfg.bbsName;
    d.sysopName = s.cfg.sysopName;
    // Cut to HH:MM, which with its NUL fills the field's six bytes.
    d.writtenAt = s.clock.timeText().substr(0, 5);
    d.pageBellSaved = s.node.own.pageBellSaved;
    d.localSoundSaved = s.node.own.localSoundSaved;
    // Whole minutes, rounded down: 3599 seconds count as 59.
    d.minutesUsedToday = s.guards.secondsUsed / 60;
    d.nextEventTime = hoursMinutes(s.guards.nextEventTime);
    d.eventScheduled = flag16(s.guards.eventsEnabled);
    d.comPort = static_cast<std::int16_t>(s.cfg.comPort);
    d.callerNameMixed = s.call.callerNameMixed;
    // Limited before the cast to 16 bits, where 40000 minutes would otherwise turn into -25536; it
    // is written as 32767.
    d.minutesLeft = static_cast<std::int16_t>(std::clamp(s.guards.minutesLeft, -32768, 32767));
    d.nodeNumber = static_cast<std::uint8_t>(s.cfg.nodeNumber & 0xFF);
    d.user = s.user.record;
    return d;
}

// Both the writer and the reader get the path here, so they agree on the file. With no start
// directory set it lies in the current directory.
std::string dropFilePath(const Call& s) {
    std::filesystem::path dir = s.call.startDirectory.empty() ? std::filesystem::path(".")
                                                              : std::filesystem::path(s.call.startDirectory);
    return (dir / "VARN.SYS").string();
}

bool writeDropFile(LogonContext& s) {
    const DropFileBytes bytes = encodeDropFile(dropFileOfCall(s));
    const std::string path = dropFilePath(s);
    // The mode 0600 matters when the file is created here; for a file that already exists the
    // permissions are set separately below.
    auto file = SharedFile::open(path, Access::ReadWrite, Sharing::DenyWrite, /*create=*/true, nullptr, 0600);
    if (!file) return false;
    // A file left by an older run may carry wider permissions.
    std::error_code ec;
    // Done before any byte is written, so the caller's password does not land in a file that
    // others may read. Replacing the mode, not adding to it, is what takes away group and other
    // access.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    // The order counts: when the permissions could not be set, nothing is written. The truncation
    // drops the tail of a longer earlier file, which takeDropFile would otherwise refuse as too
    // long.
    return !ec && file->write(0, bytes) && file->truncate(static_cast<std::int64_t>(kDropFileSize));
}

// Works in a fixed order: note the file's time, read the bytes, remove the file, then judge what
// was read. The result has either a call or a refusal text, and writtenEpoch is filled in both
// cases if the time could be read.
DropFileFound takeDropFile(LogonContext& s, const NodeRecord& ownRecordOnDisk) {
    DropFileFound found;
    const std::string path = dropFilePath(s);
    std::error_code ec;
    // Must be asked before the removal below, after which there is no time left to read. On an
    // error writtenEpoch stays 0.
    const auto written = std::filesystem::last_write_time(path, ec);
    if (!ec) {
        // The file clock may count from another epoch than the system clock, so the time is
        // converted before its seconds are taken.
        const auto sys = std::chrono::file_clock::to_sys(written);
        found.writtenEpoch = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
    }
    std::vector<std::uint8_t> bytes;
    {
        // The inner block closes the file before it is removed. If it cannot be opened, bytes
        // stays empty and the size check below refuses it.
        auto file = SharedFile::open(path, Access::Read, Sharing::DenyWrite, /*create=*/false);
        if (file) {
            const std::int64_t size = file->size();
            // One byte over the layout's size is still read, since the check below refuses it
            // anyway; anything larger is not loaded into memory at all.
            if (size >= 0 && size <= static_cast<std::int64_t>(kDropFileSize) + 1) {
                bytes.resize(static_cast<std::size_t>(size));
                const long got = file->read(0, bytes);
                // Shrunk to what really arrived, so a short or failed read is caught by the size
                // check and not decoded as zeros.
                bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
            } else {
                bytes.resize(kDropFileSize + 1);  // too long: refused below
            }
        }
    }
    // Comes before all the checks, so a refused file goes as well as an accepted one and is not
    // judged again at the next start.
    std::filesystem::remove(path, ec);

    // Leaves found.call empty, which is how the caller sees that there is nothing to resume.
    auto refuse = [&](std::string why) {
        found.refusal = std::move(why);
        return found;
    };
    // Both size checks must stay ahead of the decoding: the fixed-size span built from
    // bytes.data() takes it for granted that 2855 bytes are there.
    if (bytes.size() < kDropFileSize) return refuse("VARN.SYS too short");
    if (bytes.size() > kDropFileSize) return refuse("VARN.SYS too long");
    DropFile d = decodeDropFile(std::span<const std::uint8_t, kDropFileSize>(bytes.data(), kDropFileSize));
    // The copy of the record is not used, only its name to tell whose call it is.
    const std::string& name = d.user.name;
    // Covers what restoreCallState takes over unchecked: terminalMode must be a value that can be
    // cast to TerminalMode, and the conference number must be below kConferenceCount. callStart
    // must be above 0, so a zeroed field is refused.
    const bool sane = (d.eightN1 == 0 || d.eightN1 == 1) && (d.localLogon == 0 || d.localLogon == 1) &&
                      d.portSpeed >= 0 && d.connectSpeed >= 0 && d.terminalMode >= 0 && d.terminalMode <= static_cast<std::int16_t>(TerminalMode::ColorAnsi) &&
                      d.currentConferenceNumber >= 0 && d.currentConferenceNumber < kConferenceCount &&
                      d.allowedToday >= 0 && d.usedBeforeCall >= 0 && d.eventCut >= 0 && d.callStart > 0 &&
                      !name.empty();
    if (!sane) return refuse("VARN.SYS unreadable");
    // The name alone is not enough: the node must also have been left in a door or in remote DOS,
    // so a stray file with the right name does not resume a call.
    const bool doorStatus =
        ownRecordOnDisk.nodeStatus == nodeInDoor || ownRecordOnDisk.nodeStatus == nodeInRemoteDos;
    if (!doorStatus || ownRecordOnDisk.userName != name) return refuse("VARN.SYS not of this node's caller");
    // Record numbers start at 0: with 50 records, 0 to 49 pass and 50 is refused. The default of
    // -1 is refused too.
    if (d.userRecordNumber < 0 || d.userRecordNumber >= userRecordCount(s))
        return refuse("VARN.SYS names no user record");
    // Must come after the last use of name, which refers into d.
    found.call = std::move(d);
    return found;
}

// The counterpart of dropFileOfCall for the fields up to newSinceDate. The user record in d is
// left alone, since it is a copy from before the external program ran.
void restoreCallState(LogonContext& s, const DropFile& d) {
    s.call.portSpeed = d.portSpeed;
    s.call.connectSpeed = d.connectSpeed;
    s.call.eightN1 = d.eightN1 != 0;
    s.call.logonTime = d.logonTime;
    s.call.logonDate = d.logonDate;
    s.user.limits.downloadKRatio = d.downloadKRatio;
    s.user.limits.downloadFileRatio = d.downloadFileRatio;
    s.user.limits.dailyDownloadK = d.dailyDownloadK;
    // The cast checks nothing; it relies on the range test in takeDropFile.
    s.display.terminalMode = static_cast<TerminalMode>(d.terminalMode);
    s.call.userRecordNumber = d.userRecordNumber;
    s.call.localLogon = d.localLogon != 0;
    s.conference.currentConferenceNumber = d.currentConferenceNumber;
    // Slot 0 goes back to conference 1. The flag of conference 0 is not in the file and keeps the
    // value it has.
    for (std::size_t i = 1; i < s.call.conferenceIntroShown.size(); ++i)
        s.call.conferenceIntroShown[i] = d.conferenceIntroShown[i - 1];
    s.logon.previousDateOn = d.previousDateOn;
    s.logon.previousTimeOn = d.previousTimeOn;
    s.line.remoteKeyboardLocked = d.remoteKeyboardLocked != 0;
    s.call.nodeChatAvailable = d.nodeChatAvailable != 0;
    // Puts back the start of the call itself, not the moment of the resume.
    s.call.callStart = d.callStart;
    s.call.allowedToday = d.allowedToday;
    s.call.usedBeforeCall = d.usedBeforeCall;
    s.guards.eventCut = d.eventCut;
    s.files.newSinceDate = d.newSinceDate;
    s.files.flagged.assign(d.flaggedFiles);
}

}  // namespace varn
