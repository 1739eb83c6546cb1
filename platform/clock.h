#pragma once
// Calendar conversions for list texts and the times of saved files.
#include <cstdint>
#include <optional>

namespace halvern::platform {

struct CivilTime {
    int year = 0;
    int month = 0;   // 1..12
    int day = 0;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..59 (60 for a leap second)
};

// Seconds since 1970-01-01 00:00 UTC to the local or the UTC calendar.
std::optional<CivilTime> unixToLocal(int64_t unixSeconds);
std::optional<CivilTime> unixToUtc(int64_t unixSeconds);
// A local wall-clock time to seconds since 1970 UTC; nullopt for an
// impossible date (30 February, hour 25, ...).
std::optional<int64_t> localToUnix(const CivilTime& local);
std::optional<int64_t> utcToUnix(const CivilTime& utc);
// True for a real calendar date with a time of day in range.
bool isValidCivil(const CivilTime& t);

}  // namespace halvern::platform
