// The FAT16 and FAT32 engines on real volumes: the kit's mkfs.vfat + mtools
// volumes (tests/kit/make_fat.sh), the FAT volumes of the kit's partitioned
// disk and the public keramics images, against sleuthkit's `fls -r -p` and
// `icat`, `fsck.fat -l` and the kit's manifests.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "common/endian.h"
#include "common/output_name.h"
#include "common/text.h"
#include "tests/fat/fat_support.h"

namespace halvern::test {
namespace {

struct VolumeCase {
    const char* name;
    const char* image;
    FatKind kind;
    int64_t startSector;
    const char* fls;       // fls -r -p
    const char* manifest;  // the live tree's source, or ""
    const char* deleted;   // what the deleted files held, or ""
    const char* icat;      // sha256, mtime and path of each file by icat, or ""
    const char* fsck;      // fsck.fat -n -l
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

const VolumeCase kVolumes[] = {
    {"kit16", "fat/fat16_kit.img.xz", FatKind::Fat16, 0, "fat/fat16_kit.fls", "fat/fat16_kit.manifest",
     "fat/fat16_kit.deleted.manifest", "", "fat/fat16_kit.fsck"},
    {"kit32", "fat/fat32_kit.img.xz", FatKind::Fat32, 0, "fat/fat32_kit.fls", "fat/fat32_kit.manifest",
     "fat/fat32_kit.deleted.manifest", "", "fat/fat32_kit.fsck"},
    {"disk16", "disks/mbr_ebr.img.xz", FatKind::Fat16, 47104, "fat/mbr_ebr-fat16.fls", "disks/mbr_ebr.manifest", "",
     "", "fat/mbr_ebr-fat16.fsck"},
    {"disk32", "disks/mbr_ebr.img.xz", FatKind::Fat32, 81920, "fat/mbr_ebr-fat32.fls", "disks/mbr_ebr.manifest", "",
     "", "fat/mbr_ebr-fat32.fsck"},
    {"keramics16", "public/fat/keramics-fat16.raw.xz", FatKind::Fat16, 0, "fat/keramics-fat16.fls", "", "",
     "fat/keramics-fat16.icat", "fat/keramics-fat16.fsck"},
    {"keramics32", "public/fat/keramics-fat32.raw.xz", FatKind::Fat32, 0, "fat/keramics-fat32.fls", "", "",
     "fat/keramics-fat32.icat", "fat/keramics-fat32.fsck"},
};

// What a file's saved bytes and time must be.
struct Expected {
    std::string sha256;
    int64_t mtime = 0;
};

std::map<std::string, Expected> expectedFiles(const VolumeCase& c, bool deleted) {
    std::map<std::string, Expected> out;
    const char* manifest = deleted ? c.deleted : c.manifest;
    if (*manifest)
        for (const auto& e : readManifest(fixturePath(manifest)))
            if (e.type == 'f') out[e.path] = {e.sha256, e.mtime};
    if (!deleted && *c.icat) {
        std::ifstream in(fixturePath(c.icat));
        std::string line;
        while (std::getline(in, line)) {
            const size_t a = line.find('\t'), b = line.find('\t', a + 1);
            out[line.substr(b + 1)] = {line.substr(0, a), std::stoll(line.substr(a + 1, b - a - 1))};
        }
    }
    return out;
}

class FatVolume : public ::testing::TestWithParam<VolumeCase> {
protected:
    static void SetUpTestSuite() { pinTimeZone("UTC"); }
    void SetUp() override {
        const VolumeCase& c = GetParam();
        ASSERT_TRUE(m_reader.openPath(unpackFixture(c.image)));
        m_fat = std::make_unique<FatEngine>(c.kind, m_reader, c.startSector);
        ASSERT_TRUE(m_fat->scan());
        m_listed = listEntries(*m_fat->engine);
    }
    FlatFileReader m_reader;
    std::unique_ptr<FatEngine> m_fat;
    std::vector<ListedEntry> m_listed;
};

std::string describe(const std::string& path, bool folder, bool deleted) {
    return path + (folder ? " [dir]" : "") + (deleted ? " [deleted]" : "");
}

std::u16string volumeLabelOf(const FatWalker& engine) {
    for (const auto& r : engine.m_entries)
        if (r.isVolumeLabel() && r.parentIndex == 0 && !r.deleted) return r.name;
    return u"";
}

// Every file and folder sleuthkit lists appears under its parent, deleted
// ones marked as sleuthkit marks them, and nothing else.
TEST_P(FatVolume, TreeMatchesFls) {
    const VolumeCase& c = GetParam();
    std::multiset<std::string> ours, theirs;
    for (const auto& e : m_listed) ours.insert(describe(e.path, e.folder, e.deleted));
    for (const auto& f : readFls(fixturePath(c.fls))) theirs.insert(describe(f.path, f.folder, f.deleted));
    EXPECT_GT(theirs.size(), 3u);
    EXPECT_EQ(ours, theirs);
}

// The live tree is the source tree (where the kit made it).
TEST_P(FatVolume, LiveTreeMatchesTheManifest) {
    const VolumeCase& c = GetParam();
    if (!*c.manifest) return;
    std::set<std::string> ours, source;
    for (const auto& e : m_listed)
        if (!e.deleted) ours.insert(describe(e.path, e.folder, false));
    for (const auto& m : readManifest(fixturePath(c.manifest))) source.insert(describe(m.path, m.type == 'd', false));
    EXPECT_EQ(ours, source);
}

// fsck.fat walks the same live entries (it shows names without their case
// flags in upper case, and a long name's short name after it).
TEST_P(FatVolume, LiveTreeMatchesFsck) {
    const VolumeCase& c = GetParam();
    auto upper = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return char(std::toupper(ch)); });
        return s;
    };
    std::set<std::string> ours, theirs;
    for (const auto& e : m_listed)
        if (!e.deleted) ours.insert(upper(e.path));
    std::ifstream in(fixturePath(c.fsck));
    std::string line;
    std::string label = "/" + upper(toUtf8(volumeLabelOf(*m_fat->engine)));
    std::erase(label, ' ');
    while (std::getline(in, line)) {
        if (line.rfind("Checking file /", 0) != 0) continue;
        std::string path = line.substr(14);
        if (path.size() > 1 && path.back() == ')') path.resize(path.rfind(" ("));
        // The label as fsck shows it: its 11 bytes as a short name.
        std::string undotted = path;
        std::erase(undotted, '.');
        if (path == "/" || upper(undotted) == label) continue;
        theirs.insert(upper(path.substr(1)));
    }
    EXPECT_EQ(ours, theirs);
}

// Every file saved whole, with its bytes and modification time; deleted
// files from their first cluster for their size.
TEST_P(FatVolume, SavedFilesHaveTheSourceBytesAndTimes) {
    const VolumeCase& c = GetParam();
    TempFolder out;
    size_t checked = 0;
    for (const bool deleted : {false, true}) {
        const auto expected = expectedFiles(c, deleted);
        for (const auto& e : m_listed) {
            if (e.folder || e.deleted != deleted) continue;
            SCOPED_TRACE(e.path);
            const auto it = expected.find(e.path);
            if (it == expected.end()) {
                EXPECT_TRUE(deleted) << "no ground truth for a live file";
                continue;
            }
            const std::string path = out.file(std::to_string(checked++));
            FatSaveReport report;
            EXPECT_TRUE(m_fat->engine->saveFile(path, e.record, &report));
            EXPECT_EQ(sha256File(path), it->second.sha256);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(int64_t(st.st_mtime), it->second.mtime);
        }
    }
    EXPECT_GT(checked, 3u);
}

// The first level holds every root entry but the volume label, each with
// its record, deleted ones red; the root item is expanded.
TEST_P(FatVolume, FirstLevelShowsEveryRootEntry) {
    const RecordingTree& tree = m_fat->tree;
    const auto roots = tree.children(kTreeRoot);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(tree.item(roots[0]).text, u"ROOT");
    EXPECT_TRUE(tree.item(roots[0]).expanded);
    std::set<std::string> items, rootEntries;
    for (TreeItem i : tree.children(roots[0])) {
        const auto& item = tree.item(i);
        const auto* r = reinterpret_cast<const FatEntryRecord*>(uintptr_t(item.data));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(item.text, r->name);
        EXPECT_EQ(item.color == kDeletedItemColor, r->deleted != 0) << toUtf8(r->name);
        items.insert(toUtf8(item.text));
    }
    for (const auto& e : m_listed)
        if (e.path.find('/') == std::string::npos) rootEntries.insert(e.path);
    EXPECT_EQ(items, rootEntries);
}

std::string volumeName(const ::testing::TestParamInfo<VolumeCase>& info) { return info.param.name; }

// Short names and the volume label are in the DOS code page (mcopy writes
// 850, tests/kit/make_fat_oem.sh): the names are the source files' own,
// the lower-case flags applied to letters beyond ASCII too, as Linux and
// Windows show them (mdir lowers ASCII only; fls shows '^' for the rest).
TEST(FatOemNames, ShortNamesAndLabelAreCodePage850) {
    pinTimeZone("UTC");
    FlatFileReader reader;
    ASSERT_TRUE(reader.openPath(unpackFixture("fat/fat16_oem.img.xz")));
    FatEngine fat(FatKind::Fat16, reader);
    ASSERT_TRUE(fat.scan());
    std::set<std::string> live, deleted;
    std::map<std::string, const FatEntryRecord*> records;
    for (const auto& e : listEntries(*fat.engine)) {
        (e.deleted ? deleted : live).insert(e.path);
        records[e.path] = e.record;
    }
    std::set<std::string> source;
    for (const auto& m : readManifest(fixturePath("fat/fat16_oem.manifest"))) source.insert(m.path);
    EXPECT_EQ(live, source);
    EXPECT_EQ(live, (std::set<std::string>{"\u00fcmlaut-\u00f1.jpg", "\u00c9COLE.TXT"}));
    // Deleted: the lost first byte as '_', the rest decoded and lowered.
    EXPECT_EQ(deleted, std::set<std::string>{"_a\u00e7ade.txt"});
    EXPECT_EQ(volumeLabelOf(*fat.engine), u"\u00c9T\u00c9");
    // The code page's letters as mdir shows them, case aside.
    std::ifstream mdir(fixturePath("fat/fat16_oem.mdir"));
    std::set<std::u16string> theirs, ours;
    auto lowered = [](std::u16string s) {
        for (char16_t& c : s) c = lowerLatin1(c);
        return s;
    };
    for (std::string line; std::getline(mdir, line);) theirs.insert(lowered(fromUtf8(line.substr(3))));
    for (const auto& p : live) ours.insert(lowered(fromUtf8(p)));
    EXPECT_EQ(ours, theirs);
    // Saved under that name with the source's bytes.
    TempFolder out;
    for (const auto& m : readManifest(fixturePath("fat/fat16_oem.manifest"))) {
        SCOPED_TRACE(m.path);
        ASSERT_TRUE(records.count(m.path));
        const std::string path = out.file(m.path);
        EXPECT_TRUE(fat.engine->saveFile(path, records.at(m.path)));
        EXPECT_EQ(sha256File(path), m.sha256);
    }
}

INSTANTIATE_TEST_SUITE_P(RealVolumes, FatVolume, ::testing::ValuesIn(kVolumes), volumeName);

}  // namespace
}  // namespace halvern::test
