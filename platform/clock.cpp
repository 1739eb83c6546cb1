/*
 * Converts between seconds since 1970 and calendar fields through the C library's tm structure.
 * The two directions to seconds first check the date with isValidCivil, because mktime and timegm
 * would quietly normalize an impossible one, turning 30 February into a day in March.
 */
#include "platform/clock.h"

#include <ctime>

namespace halvern::platform {
namespace {

CivilTime fromTm(const std::tm& tm) {
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::tm toTm(const CivilTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // Lets mktime work out whether daylight saving time applies at that local time.
    tm.tm_isdst = -1;
    return tm;
}

// 2000 and 2024 are leap years, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool isValidCivil(const CivilTime& t) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1) return false;
    const int days = kDays[t.month - 1] + (t.month == 2 && leap(t.year) ? 1 : 0);
    return t.day <= days && t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 &&
           t.second <= 60;
}

std::optional<CivilTime> unixToLocal(int64_t unixSeconds) {
    const std::time_t tt = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    // Fails when the year does not fit the tm field.
    if (::localtime_r(&tt, &tm) == nullptr) return std::nullopt;
    return fromTm(tm);
}

std::optional<CivilTime> unixToUtc(int64_t unixSeconds) {
    const std::time_t tt = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (::gmtime_r(&tt, &tm) == nullptr) return std::nullopt;
    return fromTm(tm);
}

std::optional<int64_t> localToUnix(const CivilTime& local) {
    if (!isValidCivil(local)) return std::nullopt;
    std::tm tm = toTm(local);
    const std::time_t tt = std::mktime(&tm);
    // -1 is mktime's error value but also the real time one second before 1970 UTC, which falls in
    // local 1969 or 1970 depending on the zone, so it is accepted for those years.
    if (tt == static_cast<std::time_t>(-1) && !(local.year == 1969 || local.year == 1970)) return std::nullopt;
    return int64_t(tt);
}

std::optional<int64_t> utcToUnix(const CivilTime& utc) {
    if (!isValidCivil(utc)) return std::nullopt;
    std::tm tm = toTm(utc);
    tm.tm_isdst = 0;
    return int64_t(::timegm(&tm));
}

}  // namespace halvern::platform
