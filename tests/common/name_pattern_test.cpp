/*
 * Pins down which patterns compile and which names they are found in. The matcher looks for a
 * pattern anywhere in a name and ignores case, so anchors are what ties a match to an end. One
 * table gives pattern, name and answer, a second lists patterns that must not compile, and a
 * further test takes a long counted repeat up to its exact count. The last test puts the same
 * patterns and names to std::wregex and wants equal answers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "common/name_pattern.h"
#include "common/text.h"

namespace halvern {
namespace {

// A pattern that does not compile is reported here and then counts as not found, so the empty
// result is not dereferenced. A row that expects false still fails in that case, through the first
// check.
bool matches(std::u16string_view pattern, std::u16string_view name) {
    const auto p = NamePattern::compile(pattern);
    EXPECT_TRUE(p) << toUtf8(pattern);
    return p && p->matchesName(name);
}

struct MatchCase {
    const char16_t* pattern;
    const char16_t* name;
    bool found;
};

TEST(NamePattern, SearchRules) {
    // The search may start at any character: "(?:ab){2}" finds "abab" from the second character of
    // "xababx", while "{3}" would need six matching characters in a row. The row "(a*)*b" has a
    // long run of "a" and no "b"; a matcher that tries each way of splitting the run would take
    // exponential time on it.
    const MatchCase cases[] = {
        {u"jpg|png", u"photo.JPG", true},
        {u"jpg|png", u"logo.png", true},
        {u"jpg|png", u"notes.txt", false},
        {u"JPG", u"photo.jpg", true},
        {u"^photo", u"photo.jpg", true},
        {u"^hoto", u"photo.jpg", false},
        {u"\\.jpg$", u"photo.jpg", true},
        {u"\\.jpg$", u"photo.jpg.bak", false},
        {u"p.o", u"pot", false},
        {u"p.*o", u"photo", true},
        {u"ph(o|a)to", u"PHATO", true},
        {u"(?:ab){2}", u"xababx", true},
        {u"(?:ab){3}", u"xababx", false},
        {u"a{2,3}b", u"aab", true},
        {u"^a{2,3}b", u"ab", false},
        {u"a{2,}", u"aaaa", true},
        {u"[0-9]{4}", u"IMG_2024.jpg", true},
        {u"\\d\\d\\d\\d\\d", u"IMG_2024.jpg", false},
        {u"[^a-z.]", u"photo.jpg", false},
        {u"[^a-z.]", u"photo1.jpg", true},
        {u"\\bjpg\\b", u"a.jpg", true},
        {u"\\Bpg", u"a.jpg", true},
        {u"\\bpg", u"a.jpg", false},
        {u"\\s", u"my file", true},
        {u"\\S+", u"", false},
        {u"", u"anything", true},
        {u"x*", u"", true},
        {u"(a*)*b", u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false},
        {u"]", u"a]", true},
        {u"}", u"a}", true},
        {u"[]]", u"a]", false},  // an empty class, then "]"
        {u"[\\]]", u"a]", true},
        {u"[a-]", u"-", true},
        {u"\\x41", u"a", true},
        {u"\\u0041", u"a", true},
        // Non-ASCII letters become U+FF80.. after the ANSI step: only
        // wildcards and negated classes reach them.
        {u"caf\u00e9", u"caf\u00e9.txt", false},
        {u"caf.\\.txt", u"caf\u00e9.txt", true},
        {u"caf", u"caf\u00e9.txt", true},
        {u"[^a-z]\\.txt", u"caf\u00e9.txt", true},
        // A character Windows-1252 cannot hold becomes "?".
        {u"\\?", u"\u4e2d.txt", true},
        // The name ends at a zero character.
        {u"b", u"a\0b", false},
    };
    for (const auto& c : cases) {
        std::u16string name(c.name);
        // The table holds plain pointers, so building the name from one stops at the first zero
        // and gives just "a". The row is recognised by its pattern and its name rebuilt with an
        // explicit length of 3, which hands the zero and the "b" behind it to the matcher.
        if (std::u16string_view(c.pattern) == u"b") name = std::u16string(u"a\0b", 3);
        EXPECT_EQ(matches(c.pattern, name), c.found) << toUtf8(c.pattern) << " on " << toUtf8(name);
    }
}

TEST(NamePattern, RefusedPatterns) {
    // In "(a{1000}){1000}" neither count is too large alone, as "a{1000}" compiles in the next
    // test; together they ask for a million copies.
    const char16_t* refused[] = {
        u"*.jpg", u"+a", u"?", u"a**", u"a|*b", u"(*a)", u"(a", u"a)", u"[a", u"[z-a]", u"[\\d-z]",
        u"a{", u"a{2", u"a{3,2}", u"a{x}", u"{2}", u"\\", u"(a)\\1", u"\\2", u"(?=a)", u"(?!a)",
        u"(?<a>x)", u"^*", u"$+", u"\\b*", u"\\xZ1", u"\\u12", u"\\c1", u"a{100001}",
        // Counted repeats whose program would outgrow the cap.
        u"(a{1000}){1000}", u"a{5000}",
    };
    for (const char16_t* p : refused) EXPECT_FALSE(NamePattern::compile(p)) << toUtf8(p);
}

TEST(NamePattern, ProgramStaysWithinItsCap) {
    const auto p = NamePattern::compile(u"a{1000}");
    ASSERT_TRUE(p);
    EXPECT_LE(p->programSize(), NamePattern::kMaxProgramSize);
    // 1000 letters match and 999 do not, so the count is kept exactly rather than shortened to fit
    // the cap.
    EXPECT_TRUE(p->matchesName(std::u16string(1000, u'A')));
    EXPECT_FALSE(p->matchesName(std::u16string(999, u'a')));
}

// The standard library's ECMAScript matcher as an oracle over patterns on
// which backtracking stays cheap: the same answer on every name.
TEST(NamePattern, AgreesWithTheStandardMatcher) {
    // Several patterns have an empty branch: "a|b|c|" is found in any name, the empty one
    // included, and "(a|)b" needs just the "b". "^(ab|a)(bc|c)$" can split "abc" in two ways.
    const char* patterns[] = {
        "jpg|png", "^a", "b$", "a.c", "a*b", "(ab)+c", "(a|b)*c", "[a-c]+d", "[^0-9]+", "x?y", "^$",
        "\\d+\\.\\w+", "\\bto\\b", "(?:do|doc)x", "o{2}", "o{1,2}k", "\\s\\S", "[.]", "(a|)b", "((a))",
        "^(ab|a)(bc|c)$", "[\\w-]+", "a|b|c|", "\\Bo",
    };
    const char* names[] = {
        "", "a", "b", "abc", "aaab", "ababc", "report.docx", "IMG_2024.JPG", "to be", "tomato", "book",
        "ok", "a b", "x", "y", "doc", "docx", "abc", ".", "a-b_c", "bc", "123",
    };
    for (const char* p : patterns) {
        // The oracle needs icase and regex_search, not regex_match, because matchesName ignores
        // case and accepts a match inside the name. Widening byte by byte is enough as the
        // patterns and names are ASCII.
        const std::wregex oracle(std::wstring(p, p + std::strlen(p)),
                                 std::regex_constants::ECMAScript | std::regex_constants::icase);
        const auto mine = NamePattern::compile(fromAscii(p));
        ASSERT_TRUE(mine) << p;
        for (const char* n : names) {
            const std::wstring wide(n, n + std::strlen(n));
            EXPECT_EQ(mine->matchesName(fromAscii(n)), std::regex_search(wide, oracle)) << p << " on " << n;
        }
    }
}

}  // namespace
}  // namespace halvern
