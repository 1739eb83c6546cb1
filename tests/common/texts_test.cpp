/*
 * Pins the conversions between values and text, mostly through tables that pair an input with its
 * exact expected output. Results are usually turned into UTF-8 first, so that they compare with
 * plain literals and print readably on failure. The last test covers the shared application state
 * before and after its reset.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "common/app_state.h"
#include "common/list_texts.h"
#include "common/numbers.h"
#include "common/text.h"

namespace halvern {
namespace {

struct SizeCase {
    int64_t size;
    const char* text;
};

// The unit is chosen before rounding: 1048575 is still below 1 MB, so it prints as 1024.00 KB. GB
// is the largest unit, and negative sizes stay in bytes.
TEST(SizeText, Thresholds) {
    const SizeCase cases[] = {
        {0, "0 Bytes"},
        {1023, "1023 Bytes"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741823, "1024.00 MB"},
        {1073741824, "1.00 GB"},
        {5LL << 30, "5.00 GB"},
        {-1, "-1 Bytes"},
        {-5000, "-5000 Bytes"},
        {INT64_MAX, "8589934592.00 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(toUtf8(sizeText(c.size)), c.text) << c.size;
}

TEST(SizeText, IgnoresTheLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because a later setlocale call may overwrite the string it returned.
    const std::string saved = old ? old : "C";
    // Both locales write a decimal comma. A name that is not installed returns null and leaves the
    // locale unchanged.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    EXPECT_EQ(toUtf8(sizeText(1024)), "1.00 KB");
    // The locale is process-wide, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

struct DateCase {
    int hour, minute;
    const char* text;
};

// Hours above 12 lose 12 and become PM, so 13:00 reads 01:00 PM. Hour 0 stays 00.
TEST(DateText, TwelveHourClockAsTheListShowsIt) {
    const DateCase cases[] = {
        {0, 5, "03/07/2021  00:05 AM"},
        {12, 30, "03/07/2021  12:30 AM"},
        {13, 0, "03/07/2021  01:00 PM"},
        {23, 59, "03/07/2021  11:59 PM"},
        {9, 7, "03/07/2021  09:07 AM"},
    };
    for (const auto& c : cases) EXPECT_EQ(toUtf8(dateText(2021, 3, 7, c.hour, c.minute)), c.text);
    EXPECT_EQ(toUtf8(dateText(1601, 12, 31, 0, 0)), "12/31/1601  00:00 AM");
}

TEST(FileTimeText, StartsEmpty) {
    FileTimeText t;
    EXPECT_TRUE(t.created.empty() && t.accessed.empty() && t.modified.empty() && t.attributes.empty());
}

struct NumberCase {
    const char16_t* text;
    int64_t v64;
    int32_t v32;
};

// Leading blanks and one sign are accepted, and reading stops at the first character that is not
// an ASCII digit. Each width clamps on its own: 4294967296 fits 64 bits but gives INT32_MAX in 32.
TEST(TypedNumbers, ReadLikeTheDecimalConversion) {
    const NumberCase cases[] = {
        {u"", 0, 0},
        {u"abc", 0, 0},
        {u"42", 42, 42},
        {u"   42", 42, 42},
        {u"\t\n 7x9", 7, 7},
        {u"+15", 15, 15},
        {u"-15", -15, -15},
        {u"- 15", 0, 0},
        {u"12 34", 12, 12},
        {u"2048.5", 2048, 2048},
        {u"4294967296", 4294967296LL, INT32_MAX},
        {u"-4294967296", -4294967296LL, INT32_MIN},
        {u"9223372036854775807", INT64_MAX, INT32_MAX},
        {u"99999999999999999999", INT64_MAX, INT32_MAX},
        {u"-9223372036854775808", INT64_MIN, INT32_MIN},
        {u"-99999999999999999999", INT64_MIN, INT32_MIN},
        {u"\u0661\u0662", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDecimal64(c.text), c.v64) << toUtf8(c.text);
        EXPECT_EQ(parseDecimal32(c.text), c.v32) << toUtf8(c.text);
    }
}

TEST(Text, Utf8RoundTripAndReplacement) {
    EXPECT_EQ(toUtf8(u"h\u00e9\u4e2d\U0001F600"), "h\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
    EXPECT_EQ(fromUtf8("h\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"), u"h\u00e9\u4e2d\U0001F600");
    const char16_t lone[] = {u'a', char16_t(0xD800), u'b', char16_t(0xDC01), 0};
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape before it.
    EXPECT_EQ(toUtf8(lone), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
    EXPECT_EQ(fromUtf8("a\xff" "b\xc3"), u"a\uFFFDb\uFFFD");
    EXPECT_EQ(fromCp1252("\x80\xe9"), u"\u20ac\u00e9");
    EXPECT_EQ(toCp1252(u"\u20ac\u00e9\u4e2d"), "\x80\xe9?");
    // Code page 850: the same letters as 437 where 437 has them, its own
    // beyond (0xD5 dotless i, 0x9E multiplication sign).
    EXPECT_EQ(fromCp850("\x9a\xa5\x80\x90\xe1\xd5\x9e\xb0\xff A"),
              u"\u00dc\u00d1\u00c7\u00c9\u00df\u0131\u00d7\u2591\u00a0 A");
    EXPECT_EQ(lowerLatin1(u'\u00dc'), u'\u00fc');
    EXPECT_EQ(lowerLatin1(u'Q'), u'q');
    // The multiplication sign sits among the capitals, but adding 0x20 would turn it into the
    // division sign, so it must stay.
    EXPECT_EQ(lowerLatin1(u'\u00d7'), u'\u00d7');
    EXPECT_EQ(lowerLatin1(u'\u00df'), u'\u00df');
    EXPECT_EQ(lowerLatin1(u'\u2591'), u'\u2591');
}

TEST(AppState, StartsEmptyAndGetsTheRootText) {
    CTesvoldApp app;
    EXPECT_EQ(app.m_nDiskSectorCount, 0);
    EXPECT_EQ(app.m_pFileReadSeek, nullptr);
    EXPECT_EQ(app.m_nUserDiskSize, 0);
    EXPECT_EQ(app.m_nUserBlockSize, 0);
    EXPECT_EQ(app.m_nUserLogicalSectorSize, 0);
    EXPECT_FALSE(app.m_bDriveFormatted);
    EXPECT_TRUE(app.m_strRootItemText.empty());
    // Set to a nonzero value so that the reset to 0 can be seen.
    app.m_nDiskSectorCount = 9;
    app.initSharedState();
    EXPECT_EQ(app.m_strRootItemText, u"ROOT");
    EXPECT_EQ(app.m_nDiskSectorCount, 0);
}

}  // namespace
}  // namespace halvern
