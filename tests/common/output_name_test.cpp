/*
 * Checks how arbitrary UTF-16 names become paths on the output disk that stay inside one folder.
 * outputComponent turns a name into a single UTF-8 path component of limited length, and
 * OutputPathClaims joins it to a folder and adds a number when the path is already taken. The
 * claims remember what was given to which item key, so the expected paths depend on the order of
 * the calls before them. The last test creates real files and counts where they landed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/output_name.h"
#include "common/text.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "tests/support/fixtures.h"

namespace halvern {
namespace {

struct NameCase {
    std::u16string name;
    std::string component;
};

TEST(OutputComponent, HostileNamesBecomeOneHarmlessComponent) {
    // Trailing dots and spaces are dropped and a name with nothing left becomes "_", which covers
    // the empty name and the rows made of dots. Dots and spaces at the front stay:
    // "../../etc/passwd" loses its slashes but keeps both "..", harmless inside a longer
    // component. The row with a zero character is given its length, 5, since the literal alone
    // would end at "nul".
    const NameCase cases[] = {
        {u"", "_"},
        {u".", "_"},
        {u"..", "_"},
        {u"...", "_"},
        {u"a/b", "a_b"},
        {u"a\\b", "a_b"},
        {u"../../etc/passwd", ".._.._etc_passwd"},
        {u"c:x", "c_x"},
        {u"w*h?a\"t<i>s|", "w_h_a_t_i_s_"},
        {u"tab\there", "tab_here"},
        {std::u16string(u"nul\0x", 5), "nul_x"},
        {u"name. . .", "name"},
        {u"trailing ", "trailing"},
        {u" lead", " lead"},
        {u"CON", "CON"},
        {u"r\u00e9sum\u00e9.txt", "r\xc3\xa9sum\xc3\xa9.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(outputComponent(c.name), c.component) << toUtf8(c.name);
}

TEST(OutputComponent, LoneSurrogateBecomesReplacement) {
    // 0xDC00 is the second half of a surrogate pair with no first half before it. It becomes
    // U+FFFD, which is EF BF BD in UTF-8, and the rest of the name is kept.
    const char16_t name[] = {u'x', char16_t(0xDC00), u'.', u'b', u'i', u'n', 0};
    EXPECT_EQ(outputComponent(name), "x\xef\xbf\xbd.bin");
}

TEST(OutputComponent, LongNamesAreShortenedKeepingTheExtension) {
    const std::u16string longName = std::u16string(300, u'a') + u".jpeg";
    const std::string c = outputComponent(longName);
    // ASCII takes one byte a character, so the 305 characters can be cut to hit the limit exactly.
    EXPECT_EQ(c.size(), kMaxComponentBytes);
    EXPECT_TRUE(c.ends_with(".jpeg"));
    // Multi-byte characters are cut on a character boundary.
    const std::u16string wide = std::u16string(200, u'\u4e2d') + u".txt";
    // These characters take three bytes each, 600 in all. A cut between characters may leave a
    // byte or two of the limit unused, hence at most the limit here and not equal to it.
    const std::string w = outputComponent(wide);
    EXPECT_LE(w.size(), kMaxComponentBytes);
    EXPECT_TRUE(w.ends_with(".txt"));
    // Half a character would be read back as U+FFFD and written with other bytes, so an unchanged
    // round trip shows that none was split.
    EXPECT_EQ(toUtf8(fromUtf8(w)), w);
    // 255 characters of ASCII fit as they are.
    const std::u16string exact(255, u'b');
    EXPECT_EQ(outputComponent(exact).size(), 255u);
}

TEST(OutputPathClaims, CollisionsGetNumbersAndTheSameItemItsFirstPath) {
    OutputPathClaims claims;
    const std::string root = "/out";
    EXPECT_EQ(claims.claim(root, u"a.txt", 1, false), "/out/a.txt");
    EXPECT_EQ(claims.claim(root, u"a.txt", 2, false), "/out/a (1).txt");
    EXPECT_EQ(claims.claim(root, u"a.txt", 3, false), "/out/a (2).txt");
    // Key 1 has a path already and gets it back; a new number would give one item two output
    // files.
    EXPECT_EQ(claims.claim(root, u"a.txt", 1, false), "/out/a.txt");
    // Two names that clean up to the same component.
    EXPECT_EQ(claims.claim(root, u"x:y", 4, false), "/out/x_y");
    // Clashes are judged on the cleaned component, not on the name as given: both names differ but
    // end as "x_y".
    EXPECT_EQ(claims.claim(root, u"x/y", 5, false), "/out/x_y (1)");
    // A folder claimed for many of its files stays one folder.
    EXPECT_EQ(claims.claim(root, u"dir.d", 6, true), "/out/dir.d");
    EXPECT_EQ(claims.claim(root, u"dir.d", 6, true), "/out/dir.d");
    EXPECT_EQ(claims.claim(root, u"dir.d", 7, true), "/out/dir.d (1)");
    // A long name with a number stays within one component.
    const std::u16string longName = std::u16string(300, u'z') + u".bin";
    // This claim just takes the shortened name. The next one must cut further to fit " (1)" in
    // front of the extension.
    claims.claim(root, longName, 8, false);
    const std::string second = claims.claim(root, longName, 9, false);
    const std::string comp = second.substr(root.size() + 1);
    EXPECT_LE(comp.size(), kMaxComponentBytes);
    EXPECT_TRUE(comp.ends_with(" (1).bin"));
}

TEST(OutputPathClaims, NumbersGoOnFromTheLastOneGivenAndSkipTakenOnes) {
    OutputPathClaims claims;
    const std::string root = "/out";
    // Names that already look numbered take those numbers first.
    EXPECT_EQ(claims.claim(root, u"a (2).txt", 1, false), "/out/a (2).txt");
    EXPECT_EQ(claims.claim(root, u"a.txt", 2, false), "/out/a.txt");
    EXPECT_EQ(claims.claim(root, u"a.txt", 3, false), "/out/a (1).txt");
    EXPECT_EQ(claims.claim(root, u"a.txt", 4, false), "/out/a (3).txt");
    EXPECT_EQ(claims.claim(root, u"a (4).txt", 5, false), "/out/a (4).txt");
    EXPECT_EQ(claims.claim(root, u"a.txt", 6, false), "/out/a (5).txt");
    // A folder of the same name numbers without keeping an extension.
    EXPECT_EQ(claims.claim(root, u"a.txt", 7, true), "/out/a.txt (1)");
    // The folder's number went behind the extension, so it used up none of the files' numbers and
    // they go on from 5 to 6.
    EXPECT_EQ(claims.claim(root, u"a.txt", 8, false), "/out/a (6).txt");
    // The same name below another folder starts again.
    EXPECT_EQ(claims.claim("/out/sub", u"a.txt", 9, false), "/out/sub/a.txt");
    EXPECT_EQ(claims.claim("/out/sub", u"a.txt", 10, false), "/out/sub/a (1).txt");
    // Many files of one name: each number once, in order.
    for (uintptr_t k = 0; k < 3000; ++k)
        EXPECT_EQ(claims.claim(root, u"tmp", 100 + k, false),
                  k == 0 ? std::string("/out/tmp") : "/out/tmp (" + std::to_string(k) + ")");
}

TEST(OutputPathClaims, HostileNamesStayInsideTheChosenFolder) {
    test::TempFolder tmp;
    // The chosen folder lies inside the temporary one, so a name that climbed out by one level,
    // such as "../escape", would show up beside it where the last loop looks.
    const std::string root = tmp.path() + "/chosen";
    ASSERT_TRUE(platform::makeFolder(root));
    OutputPathClaims claims;
    const std::u16string names[] = {u"", u".", u"..", u"../escape", u"a/b", u"a\\b", u"CON", u"dots...",
                                    std::u16string(300, u'n'), u"/abs", u"..\\..\\up"};
    std::set<std::string> paths;
    // Each name gets a key of its own; a repeated key would return the earlier path instead of a
    // new one.
    uintptr_t key = 1;
    for (const auto& n : names) {
        const std::string p = claims.claim(root, n, key++, false);
        // The empty name, "." and ".." all clean up to "_", and "a/b" and "a\b" to "a_b". Without
        // numbers the later file would overwrite the earlier one.
        EXPECT_TRUE(paths.insert(p).second) << p;
        platform::OutputFile f;
        // Creating the file proves that the file system accepts the path, also for the name of 300
        // characters.
        ASSERT_TRUE(f.create(p)) << p;
        f.write("x", 1);
        f.close();
    }
    // Everything landed directly in the chosen folder, one file per name.
    size_t count = 0;
    for (const auto& e : std::filesystem::directory_iterator(root)) {
        EXPECT_TRUE(e.is_regular_file());
        ++count;
    }
    EXPECT_EQ(count, std::size(names));
    size_t outside = 0;
    // Adds one for each entry other than the chosen folder itself.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) outside += e.path().filename() != "chosen";
    EXPECT_EQ(outside, 0u);
}

}  // namespace
}  // namespace halvern
