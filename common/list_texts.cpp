/*
 * Formats sizes and dates for the list, building each text in ASCII and widening it with fromAscii
 * as the last step.
 */
#include "common/list_texts.h"

#include <charconv>
#include <cstdio>

#include "common/text.h"

namespace halvern {

std::string fixed2(double value) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    // to_chars writes no terminating zero; res.ptr marks the end.
    return std::string(buf, res.ptr);
}

std::u16string sizeText(int64_t sizeBytes) {
    const double d = double(sizeBytes);
    // Exact powers of two, multiplied rather than divided.
    constexpr double kToGb = 1.0 / 1073741824.0;
    constexpr double kToMb = 1.0 / 1048576.0;
    constexpr double kToKb = 1.0 / 1024.0;
    // The largest unit goes first, since a gigabyte would pass the later tests too. 1536 gives
    // "1.50 KB"; 1048575 stays below one MB and rounds to "1024.00 KB". Zero and negative sizes
    // fall through to Bytes.
    if (d * kToGb >= 1.0) return fromAscii(fixed2(d * kToGb) + " GB");
    if (d * kToMb >= 1.0) return fromAscii(fixed2(d * kToMb) + " MB");
    if (d * kToKb >= 1.0) return fromAscii(fixed2(d * kToKb) + " KB");
    return fromAscii(std::to_string(static_cast<long long>(sizeBytes)) + " Bytes");
}

std::u16string dateText(int year, int month, int day, int hour, int minute) {
    char buf[96];
    const bool pm = hour > 12;
    std::snprintf(buf, sizeof buf, "%02d/%02d/%d  %02d:%02d %s", month, day, year, pm ? hour - 12 : hour, minute,
                  pm ? "PM" : "AM");
    return fromAscii(buf);
}

}  // namespace halvern
