/*
 * Reads dates and times as digit pairs at fixed positions, then compares, advances or formats
 * them. Parsing falls back to a default DateParts on bad input, and the keys and dayAfter build on
 * it without checking the calendar; isRealDate does that check.
 */
#include "common/dates.h"

#include <cstdio>

namespace varn {

namespace {

int twoDigits(std::string_view s, std::size_t at) {
    if (s.size() < at + 2) return -1;
    char a = s[at], b = s[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

// Two-digit years run from 1980 to 2079: 80 gives 1980, 79 gives 2079.
int fullYear(int yy) { return yy < 80 ? 2000 + yy : 1900 + yy; }

}  // namespace

DateParts parseDate(std::string_view s) {
    DateParts d;
    int m = twoDigits(s, 0), dd = twoDigits(s, 3), y = twoDigits(s, 6);
    if (m < 0 || dd < 0 || y < 0) return d;
    d.month = m;
    d.day = dd;
    d.year = y;
    return d;
}

std::string formatDate(const DateParts& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", d.month % 100, d.day % 100, d.year % 100);
    return buf;
}

// The key has no century: 12/31/99 gives 991231 and 01/01/00 gives 101, so use dateOrderKey to
// sort across 2000.
std::int32_t yymmddKey(std::string_view s) {
    DateParts d = parseDate(s);
    return d.year * 10000 + d.month * 100 + d.day;
}

std::int32_t dateOrderKey(std::string_view s) {
    DateParts d = parseDate(s);
    // Without this test an all-zero date would become 20000000; as 0 it sorts before every real
    // date.
    if (d.month == 0 && d.day == 0 && d.year == 0) return 0;
    return fullYear(d.year) * 10000 + d.month * 100 + d.day;
}

int compareDates(std::string_view a, std::string_view b) {
    std::int32_t ka = dateOrderKey(a), kb = dateOrderKey(b);
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

bool isRealDate(std::string_view s) {
    if (s.size() != 8 || s[2] != '/' || s[5] != '/') return false;
    const int m = twoDigits(s, 0), d = twoDigits(s, 3), y = twoDigits(s, 6);
    if (m < 1 || m > 12 || d < 1 || y < 0) return false;
    return d <= daysInMonth(m, y);
}

// Division by 4 suffices because 2000, the only century year in fullYear's range, is a leap year.
bool isLeapYear(int yy) { return yy % 4 == 0; }

int daysInMonth(int month, int yy) {
    switch (month) {
        case 4: case 6: case 9: case 11: return 30;
        case 2: return isLeapYear(yy) ? 29 : 28;
        default: return 31;
    }
}

std::string dayAfter(std::string_view s) {
    DateParts d = parseDate(s);
    d.day += 1;
    if (d.day > daysInMonth(d.month, d.year)) {
        d.day = 1;
        d.month += 1;
        if (d.month > 12) {
            d.month = 1;
            // 12/31/99 wraps to 01/01/00.
            d.year = (d.year + 1) % 100;
        }
    }
    return formatDate(d);
}

// Gives the minute of the day, 22:30 being 1350, or -1 for malformed text.
int parseTimeOfDay(std::string_view s) {
    int h = twoDigits(s, 0), m = twoDigits(s, 3);
    if (h < 0 || m < 0 || s.size() < 5 || s[2] != ':') return -1;
    return h * 60 + m;
}

}  // namespace varn
