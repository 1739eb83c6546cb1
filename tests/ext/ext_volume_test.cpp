// The ext2/3/4 engine on real volumes made by mke2fs -d (tests/kit/
// make_ext.sh): every file and folder that fls lists is found under its
// parent; saved bytes equal icat's, saved modification times the source
// tree's; the permission letters follow debugfs's modes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "common/list_texts.h"
#include "common/text.h"
#include "platform/clock.h"
#include "image/vhd_reader.h"
#include "tests/ext/ext_support.h"

namespace halvern::test {
namespace {

namespace fs = std::filesystem;

struct VolumeCase {
    const char* name;
    // Entries the listing must reach (the kit's tree, or its small one).
    size_t minEntries = 600;
};

// Bit i picks kLetters[i], lowest bit first, so the order is others, group, user, and within each
// of them execute, write, read. Mode 0750 has bits 3, 5, 6, 7 and 8 set and gives
// "-GE-GR-UE-UW-UR". The file type bits above bit 8 are ignored.
std::string lettersOf(uint32_t mode) {
    static const char* const kLetters[] = {"-OE", "-OW", "-OR", "-GE", "-GW", "-GR", "-UE", "-UW", "-UR"};
    std::string s;
    for (int i = 0; i < 9; ++i)
        if (mode & (1u << i)) s += kLetters[i];
    return s;
}

// debugfs stat's times ("atime: 0x5e0be808:00000000 -- ...") of each file
// the kit named: seconds since 1970, from the 32-bit field and the epoch bits.
std::map<std::string, std::map<std::string, int64_t>> readStatTimes(const std::string& path) {
    std::map<std::string, std::map<std::string, int64_t>> out;
    std::ifstream in(path);
    std::string line, current;
    while (std::getline(in, line)) {
        // A "### " line names the file that the following stat lines belong to; the name is kept
        // from character 4 on.
        if (line.rfind("### ", 0) == 0) {
            current = line.substr(4);
            continue;
        }
        for (const char* name : {"atime", "mtime", "crtime"}) {
            const std::string key = std::string(name) + ": 0x";
            const size_t at = line.find(key);
            // The name must open the line or follow a space, so that the tail of a longer word is
            // not taken for the field.
            if (at == std::string::npos || (at > 0 && line[at - 1] != ' ')) continue;
            const uint32_t base = uint32_t(std::stoul(line.substr(at + key.size(), 8), nullptr, 16));
            // The second number starts nine characters after the first: eight hex digits and the
            // colon. A line that lacks it makes stoul or substr throw, which ends the test instead
            // of leaving a wrong time.
            const uint32_t extra = uint32_t(std::stoul(line.substr(at + key.size() + 9, 8), nullptr, 16));
            out[current][name] = ext_layout::inodeTime(base, extra).seconds;
        }
    }
    return out;
}

// Gives an empty text when the time has no calendar form. dateText gets no seconds, so the
// comparisons are exact to the minute: 0x5e0be808 is 1577838600, shown as 00:30 on 1 January 2020.
std::u16string utcText(int64_t seconds) {
    const auto t = platform::unixToUtc(seconds);
    return t ? dateText(t->year, t->month, t->day, t->hour, t->minute) : u"";
}

class ExtVolume : public ::testing::TestWithParam<VolumeCase> {
protected:
    // The expected texts are built in UTC, so the zone is pinned before the first test of the
    // suite.
    static void SetUpTestSuite() { pinTimeZone("UTC"); }
    void SetUp() override {
        const std::string base = std::string("ext/") + GetParam().name;
        m_image = unpackFixture(base + ".img.xz");
        // A failed ASSERT in SetUp keeps googletest from running the test body, so the tests can
        // rely on an open reader and a finished scan.
        ASSERT_TRUE(m_reader.openPath(m_image));
        m_fls = readExtFls(fixturePath(base + ".fls"));
        m_icat = readExtIcat(fixturePath(base + ".icat"));
        m_modes = readExtModes(fixturePath(base + ".debugfs"));
        for (const auto& e : readManifest(fixturePath(base + ".manifest"))) m_manifest[e.path] = e;
        m_engine = std::make_unique<ExtEngine>(m_reader, fs::file_size(m_image));
        ASSERT_TRUE(m_engine->scan());
        m_listed = listRecords(m_engine->engine);
    }

    std::string m_image;
    // Declared before m_engine, which is wired to it by reference: members are destroyed in
    // reverse order, so the reader outlives the engine.
    FlatFileReader m_reader;
    std::vector<ExtFls> m_fls;
    std::map<uint32_t, ExtIcat> m_icat;
    std::map<uint32_t, uint32_t> m_modes;
    std::map<std::string, ManifestEntry> m_manifest;
    std::unique_ptr<ExtEngine> m_engine;
    // Holds pointers to the engine's records, so it is of use only while m_engine lives.
    std::vector<ExtListed> m_listed;
};

TEST_P(ExtVolume, EveryFolderFileAndLinkIsUnderItsParentAsFlsListsIt) {
    std::set<std::tuple<std::string, uint32_t, char>> want, got;
    for (const auto& f : m_fls) want.insert({f.path, f.inode, f.type});
    for (const auto& l : m_listed) {
        const char type = l.record->isFolder() ? 'd' : l.record->type() == 0xA000 ? 'l' : 'r';
        got.insert({flsStyle(l.path), l.record->inodeNumber, type});
    }
    EXPECT_EQ(got, want);
    EXPECT_GT(want.size(), GetParam().minEntries);
    // The tree's first level: the root item with the root folder's entries.
    const RecordingTree& tree = m_engine->tree;
    const TreeItem root = tree.GetRootItem();
    ASSERT_NE(root, kNoTreeItem);
    EXPECT_EQ(tree.GetItemText(root), u"ROOT");
    EXPECT_EQ(tree.GetItemData(root), TreeItemData(uintptr_t(m_engine->engine.rootRecord())));
    EXPECT_TRUE(tree.IsExpanded(root));
    const size_t firstLevel = tree.children(root).size();
    size_t rootEntries = 0;
    for (const auto& f : m_fls) rootEntries += f.path.find('/') == std::string::npos;
    EXPECT_EQ(firstLevel, rootEntries);
}

TEST_P(ExtVolume, SavedFilesHoldIcatsBytesAndTheSourceTimes) {
    TempFolder out;
    size_t saved = 0, timed = 0;
    for (const auto& l : m_listed) {
        if (!l.record->isFile()) continue;
        SCOPED_TRACE(l.path);
        const std::string path = out.file(std::to_string(saved++));
        ExtSaveReport report;
        EXPECT_TRUE(m_engine->engine.saveFile(path, l.record, &report));
        EXPECT_FALSE(report.dataDamaged);
        ASSERT_EQ(m_icat.count(l.record->inodeNumber), 1u);
        const ExtIcat& want = m_icat.at(l.record->inodeNumber);
        EXPECT_EQ(fs::file_size(path), want.size);
        EXPECT_EQ(sha256File(path), want.sha256);
        const auto m = m_manifest.find(l.path);
        // Times past 2038 are kept only in their low 32 bits by mke2fs -d.
        if (m != m_manifest.end() && m->second.mtime < INT32_MAX) {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(int64_t(st.st_mtime), m->second.mtime);
            ++timed;
        }
        fs::remove(path);
    }
    size_t files = 0;
    for (const auto& f : m_fls) files += f.type != 'd';
    EXPECT_EQ(saved, files);
    EXPECT_GT(timed, GetParam().minEntries);
    // Every source file is on the volume.
    std::set<std::string> listed;
    for (const auto& l : m_listed) listed.insert(l.path);
    for (const auto& [path, e] : m_manifest) EXPECT_TRUE(listed.count(path)) << path;
}

TEST_P(ExtVolume, ListTextsShowThePermissionLettersAndTimes) {
    size_t checked = 0;
    for (const auto& l : m_listed) {
        const auto mode = m_modes.find(l.record->inodeNumber);
        if (mode == m_modes.end()) continue;
        const FileTimeText row = m_engine->engine.getListRow(l.record);
        EXPECT_EQ(toUtf8(row.attributes), lettersOf(mode->second)) << l.path;
        ++checked;
    }
    EXPECT_GT(checked, GetParam().minEntries);
    const auto stats = readStatTimes(fixturePath(std::string("ext/") + GetParam().name + ".stat"));
    for (const auto& l : m_listed) {
        const FileTimeText row = m_engine->engine.getListRow(l.record);
        const auto t = stats.find("/" + l.path);
        if (t != stats.end()) {
            SCOPED_TRACE(l.path);
            EXPECT_EQ(row.accessed, utcText(t->second.at("atime")));
            EXPECT_EQ(row.modified, utcText(t->second.at("mtime")));
            EXPECT_EQ(row.created, utcText(t->second.at("crtime")));
        }
        if (l.path == "times/known.txt") {
            EXPECT_EQ(row.modified, u"01/01/2020  00:30 AM");
            EXPECT_EQ(m_engine->engine.getFileSizeString(l.record), u"1000 Bytes");
        }
        if (l.path == "times/y2040.txt") {
            EXPECT_EQ(row.modified, u"01/24/1904  05:31 AM");
        }
        if (l.path == "perms/mode750") {
            EXPECT_EQ(row.attributes, u"-GE-GR-UE-UW-UR");
        }
        if (l.path == "data/lines.txt") {
            EXPECT_EQ(m_engine->engine.getFileSizeString(l.record), u"292.97 KB");
        }
    }
}

// meta_bg: descriptors of the later meta groups in those groups (the 2 MiB
// one with four descriptors a block, two meta groups); bigalloc: groups of
// more blocks than a bitmap block has bits, 1 KiB blocks with the first
// data block 0, and that with meta_bg (64- and 32-byte descriptors).
const VolumeCase kVolumes[] = {{"ext2_1k"},      {"ext3_4k"},       {"ext4"},
                               {"ext4_g1024"},   {"ext4_noext"},    {"ext4_inline"},
                               {"ext4_metabg"},  {"ext4_bigalloc"}, {"ext4_metabg_d256", 30},
                               {"ext4_bigalloc_1k", 30}, {"ext4_bigalloc1k_metabg", 30},
                               {"ext4_bigalloc1k_metabg32", 30}};
INSTANTIATE_TEST_SUITE_P(Kit, ExtVolume, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return std::string(info.param.name); });

// What debugfs -w made on the default ext4 volume.
TEST(ExtDefaultVolume, LiveNamesWinOverDeletedFoldersAndDeletedFilesAreNotShown) {
    pinTimeZone("UTC");
    const std::string image = unpackFixture("ext/ext4.img.xz");
    FlatFileReader reader;
    ASSERT_TRUE(reader.openPath(image));
    ExtEngine e(reader, fs::file_size(image));
    ASSERT_TRUE(e.scan());
    std::map<std::string, const ExtInodeEntry*> byPath;
    for (const auto& l : listRecords(e.engine)) byPath[l.path] = l.record;
    EXPECT_EQ(byPath.count("gone"), 0u);
    EXPECT_EQ(byPath.count("deleted.txt"), 0u);
    ASSERT_EQ(byPath.count("moved-out.txt"), 1u);
    ASSERT_EQ(byPath.count("punched.bin"), 1u);
    ASSERT_EQ(byPath.count("prealloc.bin"), 1u);
    // The uninitialised extents read as zeros.
    TempFolder out;
    ASSERT_TRUE(e.engine.saveFile(out.file("p"), byPath.at("prealloc.bin")));
    const auto bytes = readWholeFile(out.file("p"));
    // Comparing with a vector of 65536 zeros checks the length as well as the contents.
    EXPECT_EQ(bytes, std::vector<uint8_t>(65536, 0));
    // Hard links: both names, one inode.
    ASSERT_EQ(byPath.count("links/a/shared.txt"), 1u);
    ASSERT_EQ(byPath.count("links/b/also-shared.txt"), 1u);
    EXPECT_EQ(byPath.at("links/a/shared.txt")->inodeNumber, byPath.at("links/b/also-shared.txt")->inodeNumber);
    // The 64-bit volume's descriptors are 64 bytes apart.
    EXPECT_EQ(e.engine.m_geometry.descriptorSize, 64u);
}

TEST(ExtPublicVolume, TheDfvfsExt2VhdListsAndSavesAsFlsAndIcatSay) {
    const std::string vhd = fixturePath("public/vhd/dfvfs-ext2.vhd");
    FileReadSeekVHD reader;
    ASSERT_TRUE(reader.open(fromUtf8(vhd)));
    // The size is given by hand because a VHD file also holds its own footer, so its length is not
    // the volume's.
    ExtEngine e(reader, 4u << 20);
    ASSERT_TRUE(e.scan());
    const auto fls = readExtFls(fixturePath("public/vhd/dfvfs-ext2.fls"));
    const auto icat = readExtIcat(fixturePath("public/vhd/dfvfs-ext2.icat"));
    std::set<std::pair<std::string, uint32_t>> want, got;
    for (const auto& f : fls) want.insert({f.path, f.inode});
    const auto listed = listRecords(e.engine);
    for (const auto& l : listed) got.insert({l.path, l.record->inodeNumber});
    EXPECT_EQ(got, want);
    TempFolder out;
    for (const auto& l : listed) {
        if (!l.record->isFile()) continue;
        // The same name is written again for each file, so bytes left over from a longer earlier
        // save would show in the hash.
        ASSERT_TRUE(e.engine.saveFile(out.file("f"), l.record)) << l.path;
        EXPECT_EQ(sha256File(out.file("f")), icat.at(l.record->inodeNumber).sha256) << l.path;
    }
}

// The primary superblock gone: the copy at the start of group 1 and the
// descriptor table after it serve.
TEST(ExtBackupSuperblock, ADamagedPrimaryGivesWayToTheCopyOfGroupOne) {
    std::vector<uint8_t> bytes = readWholeFile(unpackFixture("ext/ext4_g1024.img.xz"));
    std::fill(bytes.begin() + 1024, bytes.begin() + 2048, 0);
    MemoryReader reader(bytes);
    ExtEngine e(reader, bytes.size());
    ASSERT_TRUE(e.scan());
    // With 1024-byte blocks group 0 starts at block 1, so 1024 blocks per group put group 1 at
    // block 1025, byte 1049600.
    EXPECT_EQ(e.engine.m_superblockOffset, 1025 * 1024);
    std::set<std::pair<std::string, uint32_t>> want, got;
    for (const auto& f : readExtFls(fixturePath("ext/ext4_g1024.fls"))) want.insert({f.path, f.inode});
    for (const auto& l : listRecords(e.engine)) got.insert({flsStyle(l.path), l.record->inodeNumber});
    // The oracle is the fls listing of the undamaged volume: nothing may be lost by starting from
    // the copy.
    EXPECT_EQ(got, want);
}

// meta_bg (ext4_metabg, see the layout test for where dumpe2fs puts each
// meta group's descriptor block): a zeroed descriptor block gives way to its
// copy in the meta group's second group, and with the primary superblock
// and meta group 0's block gone, the superblock copy of group 1 and the
// descriptor copies serve.
TEST(ExtMetaBgVolume, DamagedDescriptorBlocksGiveWayToTheirCopies) {
    const std::vector<uint8_t> original = readWholeFile(unpackFixture("ext/ext4_metabg.img.xz"));
    std::set<std::pair<std::string, uint32_t>> want;
    for (const auto& f : readExtFls(fixturePath("ext/ext4_metabg.fls"))) want.insert({f.path, f.inode});
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, uint64_t>> zeroed;  // byte ranges
        int64_t superblockAt;
    };
    const Case cases[] = {
        {"the first groups' blocks of meta groups 1 to 3", {{4097 * 1024, 1024}, {8193 * 1024, 1024}, {12289 * 1024, 1024}},
         1024},
        {"the primary superblock and meta group 0's block", {{1024, 2048}}, 257 * 1024},
        {"the primary and the second group's copy of meta group 2", {{8193 * 1024, 1024}, {8449 * 1024, 1024}}, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = original;
        for (const auto& [at, length] : c.zeroed) std::fill_n(bytes.begin() + at, length, 0);
        MemoryReader reader(bytes);
        ExtEngine e(reader, bytes.size());
        ASSERT_TRUE(e.scan());
        EXPECT_EQ(e.engine.m_superblockOffset, c.superblockAt);
        EXPECT_EQ(e.engine.m_groupDescriptors.size(), 64u);
        std::set<std::pair<std::string, uint32_t>> got;
        for (const auto& l : listRecords(e.engine)) got.insert({flsStyle(l.path), l.record->inodeNumber});
        EXPECT_EQ(got, want);
    }
    // All three places of meta group 1 gone: its 16 groups' inodes are
    // lost, the later groups keep their numbers.
    std::vector<uint8_t> bytes = original;
    for (const uint64_t block : {4097, 4353, 7937}) std::fill_n(bytes.begin() + block * 1024, 1024, 0);
    MemoryReader reader(bytes);
    ExtEngine e(reader, bytes.size());
    ASSERT_TRUE(e.scan());
    ASSERT_EQ(e.engine.m_groupDescriptors.size(), 64u);
    EXPECT_EQ(e.engine.m_groupDescriptors[16].inodeTable, 0u);
    size_t lost = 0, later = 0;
    for (const auto& l : listRecords(e.engine)) {
        const uint32_t inode = l.record->inodeNumber;
        lost += inode > 256 && inode <= 512;
        later += inode > 512 && want.count({flsStyle(l.path), inode});
    }
    EXPECT_EQ(lost, 0u);
    EXPECT_GT(later, 20u);  // e.g. the root's folders names, perms, special, times
}

TEST(ExtVolumeSize, AZeroSizeTextOrNoSuperblockScansNothing) {
    MemoryReader reader(std::vector<uint8_t>(4u << 20, 0));
    ExtEngine e(reader, 4u << 20);
    EXPECT_FALSE(e.scan());
    ExtEngine zero(reader, 0);
    EXPECT_FALSE(zero.scan());
    // A refused scan must leave the tree without even a root item.
    EXPECT_EQ(e.tree.GetRootItem(), kNoTreeItem);
}

}  // namespace
}  // namespace halvern::test
