/*
 * One scan reads the number as 64 bits, and the 32-bit form clamps that result to its own range.
 */
#include "common/numbers.h"

#include <limits>

namespace halvern {

int64_t parseDecimal64(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Accumulate as a negative number so that INT64_MIN is reachable.
    int64_t value = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    bool overflow = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const int digit = text[i] - u'0';
        // The division rounds toward zero, which makes the test exact: a last digit of 8 may still
        // reach INT64_MIN, a 9 may not. The flag then settles the result whatever digits follow.
        if (value < (kMin + digit) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (overflow) return negative ? kMin : std::numeric_limits<int64_t>::max();
    if (negative) return value;
    // INT64_MIN has no positive counterpart, so "9223372036854775808" gives INT64_MAX.
    return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

int32_t parseDecimal32(std::u16string_view text) {
    const int64_t v = parseDecimal64(text);
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

}  // namespace halvern
