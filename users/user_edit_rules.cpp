/*
 * Checks values typed for a user record and stores them in it, and finds the node where a user is
 * on line. editUserField picks the rule for the field; the small helpers parse, test the range and
 * assign only after the tests pass, so a refusal leaves the record untouched. An empty string
 * means success and other text is the reason to show. Changes are made to the record in memory
 * only, and writing it to the user file is left to the caller.
 */
#include "users/user_edit_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "common/config.h"
#include "common/dates.h"
#include "common/names.h"
#include "nodes/node_context.h"
#include "nodes/node_record.h"

namespace varn {

namespace {

// The whole text must be the number: from_chars skips no leading blanks and takes no plus sign,
// and the end test refuses trailing characters. With limits 0 to 255, "12" gives 12, while "12a",
// " 12", "-5" and "300" give nothing. A number too large for long is reported through ec.
std::optional<long> wholeNumber(std::string_view text, long lo, long hi) {
    long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
        return std::nullopt;
    return v;
}

// The unsigned parameter matters: as signed values, bytes from 0x80 up would be negative and fail
// the first test, whereas here they pass. Empty text passes too, so a field that needs content
// must test for that itself.
bool printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c != 0x7F; });
}

std::string quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }

// A 16-bit counter: 0-32767.
std::string setCounter(std::int16_t& field, std::string_view value, std::string_view what) {
    const std::optional<long> v = wholeNumber(value, 0, 32767);
    if (!v) return quoted(value) + " is not a number of " + std::string(what) + " 0-32767";
    // The range check above makes this narrowing lossless.
    field = static_cast<std::int16_t>(*v);
    return {};
}

std::string setLevel(std::int16_t& field, std::string_view value) {
    const std::optional<long> v = wholeNumber(value, 0, 255);
    if (!v) return quoted(value) + " is not a security level 0-255";
    field = static_cast<std::int16_t>(*v);
    return {};
}

// The length is counted in bytes, and an empty value is accepted and clears the field.
std::string setText(std::string& field, std::string_view value, std::size_t length, std::string_view what) {
    if (value.size() > length || !printable(value))
        return "a " + std::string(what) + " is at most " + std::to_string(length) +
               " printable characters on one line";
    field = toUpper(value);
    return {};
}

std::string setKilobytes(double& field, std::string_view value) {
    double v = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    // from_chars also reads "inf" and "nan" as doubles. A NaN would slip through both comparisons,
    // since each is false for it, so isfinite has to refuse it.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !std::isfinite(v) || v < 0 ||
        v > 1e15)
        return quoted(value) + " is not a number of kilobytes";
    // Fractions are dropped, not rounded: "1536.7" is stored as 1536.
    field = std::floor(v);
    return {};
}

}  // namespace

std::string editUserField(UserRecord& r, UserField field, std::string_view value) {
    switch (field) {
    case UserField::Security: return setLevel(r.securityLevel, value);
    case UserField::ExpirationSecurity: return setLevel(r.expirationSecurity, value);
    case UserField::ExpirationDate: {
        const std::string t = toUpper(value);
        // Both spellings of no expiration are stored as 00/00/00, before the date test is applied
        // to anything else.
        if (t == "NEVER" || t == "00/00/00") {
            r.expirationDate = "00/00/00";
        } else if (t.size() == 8 && isRealDate(t)) {
            r.expirationDate = t;
        } else {
            return quoted(value) + " is not a date MM/DD/YY (or never)";
        }
        return {};
    }
    case UserField::BirthDate:
        if (!value.empty() && (value.size() != 8 || !isRealDate(value)))
            return quoted(value) + " is not a date MM/DD/YY";
        r.birthDate = std::string(value);
        return {};
    case UserField::MinutesUsedToday: {
        const std::optional<long> v = wholeNumber(value, 0, 32767);
        if (!v) return quoted(value) + " is not a number of minutes";
        r.minutesUsedToday = static_cast<std::int16_t>(*v);
        return {};
    }
    case UserField::Password: {
        const std::string pw = toUpper(value);
        // The blank needs its own test because printable lets 0x20 through.
        if (pw.empty() || pw.size() > kUserPasswordLength || !printable(pw) || pw.find(' ') != std::string::npos)
            return "a password is 1-" + std::to_string(kUserPasswordLength) + " printable characters without blanks";
        r.password = pw;
        return {};
    }
    case UserField::SysopComment:
        if (value.size() > kUserCommentLength || !printable(value))
            return "a comment is at most " + std::to_string(kUserCommentLength) + " printable characters on one line";
        // Unlike the fields set through setText, the comment keeps its letter case.
        r.sysopComment = std::string(value);
        return {};
    case UserField::CityState: return setText(r.cityState, value, 20, "city/state");
    case UserField::VoicePhone: return setText(r.voicePhone, value, 13, "phone number");
    case UserField::DataPhone: return setText(r.dataPhone, value, 13, "phone number");
    case UserField::UserLogonFile: return setText(r.userLogonFile, value, 40, "file name");
    case UserField::AutoPage: {
        const std::string t = toUpper(value);
        if (t == "N") r.autoPage = AutoPage::Off;
        else if (t == "I") r.autoPage = AutoPage::Invisible;
        else if (t == "V") r.autoPage = AutoPage::Visible;
        else return quoted(value) + " is not N, I or V";
        return {};
    }
    case UserField::DeleteFlag: {
        const std::string t = toUpper(value);
        if (t != "Y" && t != "N") return quoted(value) + " is not Y or N";
        r.deleteFlag = t == "Y" ? 1 : 0;
        return {};
    }
    case UserField::Downloads: return setCounter(r.downloads, value, "downloads");
    case UserField::Uploads: return setCounter(r.uploads, value, "uploads");
    case UserField::DownloadK: return setKilobytes(r.downloadK, value);
    case UserField::UploadK: return setKilobytes(r.uploadK, value);
    }
    // Reached only when field holds a value outside the enumeration, since each case above
    // returns.
    return "no such field";
}

int nodeOfUserOnLine(const NodeContext& s, std::string_view name, int skipIndex) {
    // The smaller of the two counts bounds the loop, so a configured node count above
    // kNodeFileRecords does not lead past it.
    const int nodes = std::min<int>(s.cfg.nodeCount, kNodeFileRecords);
    for (int index = 0; index < nodes; ++index) {
        if (index == skipIndex) continue;
        const std::optional<NodeRecord> r = readNodeRecord(s, index);
        // The status is tested as well as the name, so a name still standing in an inactive node's
        // record does not count. A record that cannot be read is passed over. The name must match
        // exactly, letter case included, and the lowest matching index is returned.
        if (r && r->nodeStatus != nodeInactive && r->userName == name) return index;
    }
    return -1;
}

}  // namespace varn
