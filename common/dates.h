// Dates and times as the data files hold them: "MM/DD/YY" and "HH:MM" text.
//
// Two-digit years are compared through a window: YY below 80 is 20YY, 80 and
// above is 19YY, so 12/31/99 sorts before 01/01/26. "00/00/00" means no date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varn {

struct DateParts {
    int month = 0;
    int day = 0;
    int year = 0;  // two digits, 0-99
};

// Parses "MM/DD/YY" (digits at 0-1, 3-4, 6-7); anything unreadable gives zeros.
DateParts parseDate(std::string_view mmddyy);
std::string formatDate(const DateParts& d);  // "MM/DD/YY"

// The YYMMDD key of the stored form (characters 7-8, 1-2, 4-5), unwindowed:
// used where a file format holds it (the file base index).
std::int32_t yymmddKey(std::string_view mmddyy);

// A key that orders dates correctly across the century: YYYYMMDD with the
// window above, 0 for "00/00/00" or an unreadable date.
std::int32_t dateOrderKey(std::string_view mmddyy);

// <0, 0, >0 as a is before, the same as, or after b (windowed).
int compareDates(std::string_view a, std::string_view b);

// True for a whole "MM/DD/YY" (eight characters, '/' at 2 and 5) naming a day
// that exists: month 1-12, day 1 to the length of that month in that year.
// "00/00/00" (no date) is not one.
bool isRealDate(std::string_view mmddyy);

bool isLeapYear(int twoDigitYear);  // every multiple of 4, 00 included (2000 was one)
int daysInMonth(int month, int twoDigitYear);

// The day after, on the text: day + 1 rolling over the month, the month, then
// the year (99 rolls over to 00).
std::string dayAfter(std::string_view mmddyy);

// "HH:MM" to minutes since midnight; -1 when unreadable.
int parseTimeOfDay(std::string_view hhmm);

}  // namespace varn
