#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "browser/recycle_names.h"
#include "browser/walks.h"
#include "common/icon_index.h"
#include "tests/browser/walk_fakes.h"
#include "tests/support/fixtures.h"

namespace halvern {
namespace {

namespace fs = std::filesystem;
using test::FakeEngine;
using test::FakeTree;
using test::file;
using test::folder;

void putLe(std::string& b, size_t at, uint64_t v, int width) {
    if (b.size() < at + size_t(width)) b.resize(at + size_t(width), '\0');
    for (int i = 0; i < width; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
void putUtf16(std::string& b, size_t at, std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) putLe(b, at + 2 * i, text[i], 2);
}
// An index file of the first layout: the path at 0x18, in a 520-byte field.
std::string infoV1(std::u16string_view path) {
    std::string b(544, '\0');
    putLe(b, 0, 1, 8);
    putLe(b, 8, 1234, 8);
    putUtf16(b, 0x18, path);
    return b;
}
// The second layout: the length in characters (with its zero) at 0x18.
std::string infoV2(std::u16string_view path, int64_t lengthField = -1) {
    std::string b;
    putLe(b, 0, 2, 8);
    putLe(b, 8, 1234, 8);
    putLe(b, 0x10, 0, 8);
    putLe(b, 0x18, lengthField >= 0 ? uint64_t(lengthField) : path.size() + 1, 4);
    putUtf16(b, 0x1C, path);
    putLe(b, 0x1C + 2 * path.size(), 0, 2);
    return b;
}
std::optional<std::u16string> stored(const std::string& b) {
    return recycleStoredName(std::as_bytes(std::span(b.data(), b.size())));
}

TEST(RecycleNames, BothIndexFileLayouts) {
    EXPECT_EQ(stored(infoV1(u"C:\\Users\\ann\\report.txt")), u"report.txt");
    EXPECT_EQ(stored(infoV2(u"C:\\Users\\ann\\report.txt")), u"report.txt");
    EXPECT_EQ(stored(infoV2(u"plain.doc")), u"plain.doc");
    // The path ends at its length even without a zero after it.
    std::string cut = infoV2(u"D:\\a\\bcdef", 8);
    EXPECT_EQ(stored(cut), u"bcd");
    // A length past the file's end is bounded by the file.
    std::string longLen = infoV2(u"E:\\x.txt", 100000);
    longLen.resize(longLen.size() - 2);
    EXPECT_EQ(stored(longLen), u"x.txt");
    // An odd last byte is not half a character.
    std::string odd = infoV1(u"F:\\y") ;
    odd.resize(0x18 + 2 * 4 + 1);
    EXPECT_EQ(stored(odd), u"y");
}

TEST(RecycleNames, NothingToRenameBy) {
    EXPECT_FALSE(stored(std::string(24, '\0')));           // no path at all
    EXPECT_FALSE(stored(infoV1(u"C:\\folder\\")));          // empty after the last "\"
    EXPECT_FALSE(stored(infoV2(u"")));
    std::string v2short(0x1A, '\0');
    putLe(v2short, 0, 2, 8);
    EXPECT_FALSE(stored(v2short));                          // the length field cut off
    EXPECT_FALSE(stored(infoV1(u"C:\\" + std::u16string(256, u'n'))));  // over-long name
    EXPECT_TRUE(stored(infoV1(u"C:\\" + std::u16string(255, u'n'))));
    std::string big = infoV2(u"C:\\big.txt");
    big.resize(kMaxRecycleInfoBytes, '\0');
    EXPECT_FALSE(stored(big));
    big.resize(kMaxRecycleInfoBytes - 1);
    EXPECT_EQ(stored(big), u"big.txt");
}

// ROOT with a recycle folder as Windows leaves it on NTFS, one folder per
// user, and a look-alike folder whose name differs in case.
struct RecycleVolume {
    explicit RecycleVolume(EngineKind kind) : engine(kind) {
        rootRec = engine.add(folder(u"."));
        bin = engine.addChild(rootRec, folder(u"$RECYCLE.BIN"));
        const RecordId inner = kind == EngineKind::Ntfs ? engine.addChild(bin, folder(u"S-1-5-21-1-1001")) : bin;
        user = inner;
        engine.addChild(inner, file(u"$IAB12CD.txt", infoV2(u"C:\\Users\\ann\\report.txt")));
        data = engine.addChild(inner, file(kind == EngineKind::Ntfs ? u"$RAB12CD.txt" : u"$RAB12CD.txt  ", "report"));
        engine.addChild(inner, file(u"$I$IXY.doc", infoV1(u"C:\\old\\twice.doc")));
        twice = engine.addChild(inner, file(u"$R$RXY.doc", "twice"));
        halfTwice = engine.addChild(inner, file(u"$R$IXY.doc", "half"));
        orphan = engine.addChild(inner, file(u"$RZZZZZZ.bin", "no index"));
        other = engine.addChild(rootRec, folder(u"other"));
        elsewhere = engine.addChild(other, file(u"$RAB12CD.txt", "elsewhere"));
        lookalike = engine.addChild(rootRec, folder(u"$Recycle.Bin"));
        lookData = engine.addChild(lookalike, file(u"$RAB12CD.txt", "x"));
        engine.addChild(lookalike, file(u"$IAB12CD.txt", infoV2(u"C:\\z.txt")));
        root = tree.InsertItem(u"ROOT", kIconFolder, kIconFolder);
        for (RecordId r = engine.firstChild(rootRec); r; r = engine.nextSibling(r))
            tree.InsertItem(engine.name(r), engine.isFolder(r) ? kIconFolder : kIconText, 0, root, r);
    }
    FakeEngine engine;
    FakeTree tree;
    RecordId rootRec, bin, user, data, twice, halfTwice, orphan, other, elsewhere, lookalike, lookData;
    TreeItem root;
};

class RecycleRestore : public testing::TestWithParam<EngineKind> {};

TEST_P(RecycleRestore, DataEntriesGetTheirNamesBack) {
    // Copies of the index files go to a private folder below $TMPDIR and are
    // gone afterwards.
    test::TempFolder tmp;
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", tmp.path().c_str(), 1);

    RecycleVolume v(GetParam());
    std::map<std::u16string, std::u16string> names;
    restoreRecycleBinNames(v.tree, v.engine, kIconFolder, names);

    if (oldTmp) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    EXPECT_EQ(v.engine.name(v.data), u"report.txt");
    EXPECT_EQ(v.engine.name(v.twice), u"twice.doc");      // "$I" twice matches "$R" in both places
    EXPECT_EQ(v.engine.name(v.halfTwice), u"$R$IXY.doc");
    EXPECT_EQ(v.engine.name(v.orphan), u"$RZZZZZZ.bin");   // no index file
    EXPECT_EQ(v.engine.name(v.elsewhere), u"$RAB12CD.txt"); // another folder
    EXPECT_EQ(v.engine.name(v.lookData), u"$RAB12CD.txt");  // not the recycle folder
    EXPECT_EQ(names.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Engines, RecycleRestore, testing::Values(EngineKind::Ntfs, EngineKind::Fat32, EngineKind::ExFat));

}  // namespace
}  // namespace halvern
