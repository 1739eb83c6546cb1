#pragma once
// Texts every engine produces the same way for the browser's list.
#include <cstdint>
#include <string>

namespace halvern {

// The four list texts of one entry, in column order.
struct FileTimeText {
    std::u16string created;
    std::u16string accessed;
    std::u16string modified;
    std::u16string attributes;
};

// "%.2f GB" from 2^30 bytes up, "%.2f MB" from 2^20, "%.2f KB" from 2^10,
// else "%lld Bytes". The same in every locale.
std::u16string sizeText(int64_t sizeBytes);

// "MM/DD/YYYY  hh:mm AM" for hours 0 to 12 (hour as it is, so 00:05 AM and
// 12:30 AM), "MM/DD/YYYY  hh:mm PM" with hour - 12 for hours 13 to 23.
std::u16string dateText(int year, int month, int day, int hour, int minute);

// printf-style "%.2f", independent of the C locale.
std::string fixed2(double value);

}  // namespace halvern
