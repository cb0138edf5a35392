/*
 * Calendar arithmetic on DateTime values and conversion to and from the system clock. Day-based
 * helpers turn the date part into a count of days since 1970-01-01 through std::chrono's Gregorian
 * calendar and back, so AddDays and DayOfWeek work across month and year ends. Month helpers rely
 * on DaysInMonth. Clock conversions use the C library's local-time functions and carry
 * milliseconds beside the whole seconds.
 */
#include "platform/DateTime.h"

#include "platform/Format.h"

#include <ctime>

namespace platform {

bool IsLeapYear(int year)
{
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // An out-of-range month yields 0, so IsValidDateTime rejects every day for it.
    if (month < 1 || month > 12) {
        return 0;
    }
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidDateTime(const DateTime& value)
{
    return value.Year >= 1 && value.Year <= 9999 && value.Month >= 1 && value.Month <= 12 && value.Day >= 1 &&
        value.Day <= DaysInMonth(value.Year, value.Month) && value.Hour >= 0 && value.Hour < 24 && value.Minute >= 0 &&
        value.Minute < 60 && value.Second >= 0 && value.Second < 60 && value.Millisecond >= 0 &&
        value.Millisecond < 1000;
}

std::string IsoDate(const DateTime& value)
{
    return Format("%04d-%02d-%02d", value.Year, value.Month, value.Day);
}

int64_t DaysSinceEpoch(const DateTime& value)
{
    using namespace std::chrono;
    const year_month_day date {year {value.Year}, month {static_cast<unsigned>(value.Month)},
                               day {static_cast<unsigned>(value.Day)}};
    return sys_days {date}.time_since_epoch().count();
}

DateTime FromDaysSinceEpoch(int64_t days)
{
    using namespace std::chrono;
    const year_month_day date {sys_days {std::chrono::days {days}}};
    DateTime result;
    result.Year = static_cast<int>(date.year());
    result.Month = static_cast<int>(static_cast<unsigned>(date.month()));
    result.Day = static_cast<int>(static_cast<unsigned>(date.day()));
    // The time of day is zeroed here; AddDays copies it back from its input.
    result.Hour = result.Minute = result.Second = result.Millisecond = 0;
    return result;
}

int DayOfWeek(const DateTime& value)
{
    // 1970-01-01 was a Thursday (5 when Sunday is 1).
    const int64_t days = DaysSinceEpoch(value);
    // Adding 7 lifts the negative remainders of dates before 1970 into range. For 1969-12-31, days
    // is -1 and (-1 + 7 + 4) % 7 is 3, giving 4 (Wednesday). For 1970-01-01, (0 + 11) % 7 + 1 is
    // 5.
    return static_cast<int>(((days % 7) + 7 + 4) % 7) + 1;
}

DateTime AddDays(const DateTime& value, int days)
{
    DateTime result = FromDaysSinceEpoch(DaysSinceEpoch(value) + days);
    result.Hour = value.Hour;
    result.Minute = value.Minute;
    result.Second = value.Second;
    result.Millisecond = value.Millisecond;
    return result;
}

DateTime StartOfMonth(const DateTime& value)
{
    return DateTime {value.Year, value.Month, 1, 0, 0, 0, 0};
}

DateTime EndOfMonth(const DateTime& value)
{
    return DateTime {value.Year, value.Month, DaysInMonth(value.Year, value.Month), 0, 0, 0, 0};
}

DateTime ToLocal(std::chrono::system_clock::time_point point)
{
    using namespace std::chrono;
    const auto millis = duration_cast<milliseconds>(point.time_since_epoch()).count();
    // Rounds toward the earlier second, so the millisecond part is never negative: millis -1 gives
    // seconds -1 and millisecond 999.
    const time_t seconds = static_cast<time_t>(millis >= 0 ? millis / 1000 : (millis - 999) / 1000);
    tm parts {};
    localtime_r(&seconds, &parts);
    return DateTime {parts.tm_year + 1900,
                     parts.tm_mon + 1,
                     parts.tm_mday,
                     parts.tm_hour,
                     parts.tm_min,
                     parts.tm_sec,
                     static_cast<int>(millis - static_cast<long long>(seconds) * 1000)};
}

std::chrono::system_clock::time_point FromLocal(const DateTime& value)
{
    tm parts {};
    parts.tm_year = value.Year - 1900;
    parts.tm_mon = value.Month - 1;
    parts.tm_mday = value.Day;
    parts.tm_hour = value.Hour;
    parts.tm_min = value.Minute;
    parts.tm_sec = value.Second;
    // A value of -1 lets mktime decide whether daylight saving applies at that local time. mktime
    // also normalizes out-of-range fields, and the milliseconds are added after it.
    parts.tm_isdst = -1;
    const time_t seconds = mktime(&parts);
    return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(value.Millisecond);
}

} // namespace platform
