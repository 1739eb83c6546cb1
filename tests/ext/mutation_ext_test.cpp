// Mutation tests of the ext2/3/4 engine: the kit's volumes with their
// superblock, group descriptors (meta_bg: each meta group's block and its
// copies), inodes (i_block and extent headers among
// them), extent index and leaf nodes, indirect blocks and directory blocks
// damaged (bit flips, random bytes, 0x00/0xFF fills, boundary values in
// fields, a truncated volume), each then scanned, listed and saved into a
// temporary folder. Nothing is expected of the listing; the sanitizer build
// catches crashes, overflows and uninitialised reads, and the test checks
// that the scan stays bounded and that every file lands inside the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/endian.h"
#include "tests/ext/ext_support.h"
#include "tests/support/mutation.h"

namespace halvern::test {
namespace {

namespace fs = std::filesystem;
using namespace ext_layout;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMaxSavedBytes = 64u << 20;

void add(std::vector<ByteArea>& out, const Bytes& volume, uint64_t offset, uint64_t length, const std::string& what,
         uint64_t owner = UINT64_MAX) {
    if (offset >= volume.size() || length == 0) return;
    out.push_back({offset, std::min(length, volume.size() - offset), what, owner});
}

// Where the damage goes, from a scan of the undamaged volume.
std::vector<ByteArea> volumeAreas(MemoryReader& reader, MutationRng& rng) {
    const Bytes& volume = reader.disk();
    std::vector<ByteArea> out;
    ExtEngine e(reader, volume.size());
    EXPECT_TRUE(e.scan());
    const ext2Class& x = e.engine;
    const uint64_t bs = x.m_blockSize;
    add(out, volume, 1024, 0x68, "superblock geometry");
    add(out, volume, 1024 + 0x58, 8, "superblock inode size");
    add(out, volume, 1024 + 0xFE, 2, "superblock descriptor size");
    add(out, volume, 1024, 1024, "superblock");
    const uint64_t gdt = (1024 / bs + 1) * bs;
    add(out, volume, gdt, uint64_t(x.m_groupCount) * x.m_geometry.descriptorSize, "group descriptors");
    add(out, volume, gdt, 64, "group descriptor 0");
    // meta_bg: each meta group's descriptor block and its copies.
    if (x.m_geometry.metaBg()) {
        const uint32_t perBlock = x.m_geometry.descriptorsPerBlock();
        for (uint32_t index = 0; perBlock && uint64_t(index) * perBlock < x.m_groupCount; ++index) {
            const auto places = descriptorBlockPlaces(x.m_geometry, gdt / bs, index, false);
            for (uint32_t k = 0; k < places.count; ++k)
                add(out, volume, places.blocks[k] * bs, bs, k == 0 ? "meta group descriptors" : "meta group descriptor copy");
        }
    }
    for (const auto& l : listRecords(x)) {
        const ExtInodeEntry& r = *l.record;
        const uint64_t at = r.tableBlock * bs + uint64_t(r.tableIndex) * x.m_inodeSize;
        add(out, volume, at, x.m_inodeSize, "inode", at);
        add(out, volume, at + kInodeBlockOffset, kInodeBlockSize, "i_block", at);
        if (at + x.m_inodeSize > volume.size()) continue;
        const std::span<const uint8_t> inode(volume.data() + at, x.m_inodeSize);
        bool damaged = false;
        const auto runs = e.engine.dataRuns(inode, &damaged);
        // The first block of each run: directory blocks and data.
        for (size_t i = 0; i < runs.size() && i < 4; ++i)
            if (!runs[i].zeros) add(out, volume, runs[i].physical * bs, std::min<uint64_t>(bs, 4096), r.isFolder() ? "directory block" : "data", at);
        // Extent nodes below the inode, and indirect blocks.
        const auto n = decodeInode(inode);
        if (!n) continue;
        if (n->usesExtents()) {
            const auto h = decodeExtentHeader(n->block);
            if (h && h->depth > 0)
                for (uint32_t k = 0; k < h->entries; ++k) {
                    const auto idx = decodeExtentIndex(n->block.subspan(12 + 12 * k, 12));
                    add(out, volume, idx.childBlock * bs, 12 + 12 * 8, "extent node", at);
                }
        } else if (!n->inlineData() && !(n->isSymlink() && n->size < 60)) {
            for (int k = 12; k < 15; ++k)
                if (uint32_t b = loadLe32(n->block.data() + 4 * k)) add(out, volume, uint64_t(b) * bs, 64, "indirect block", at);
        }
    }
    const uint64_t blocks = volume.size() / bs;
    for (int k = 0; k < 16 && blocks > 0; ++k) add(out, volume, rng.below(blocks) * bs, bs, "block");
    return out;
}

struct VolumeCase {
    const char* fixture;
    int mutations;
};

void runVolumeMutations(const VolumeCase& c) {
    const std::string path = unpackFixture(c.fixture);
    ASSERT_FALSE(path.empty());
    const Bytes original = readWholeFile(path);
    MemoryReader reader(original);
    MutationRng rng(seedOf(c.fixture));
    const std::vector<ByteArea> areas = volumeAreas(reader, rng);
    ASSERT_GT(areas.size(), 100u) << c.fixture;
    TempFolder outer;
    const std::string out = outer.file("out");
    size_t saved = 0, listed = 0;
    const int mutations = mutationCount(c.mutations);
    for (int k = 0; k < mutations; ++k) {
        MutableBytes edit(reader.disk(), original);
        std::string text;
        std::set<uint64_t> owners;
        const int count = rng.chance(25) ? 2 + int(rng.below(3)) : 1;
        for (int i = 0; i < count && !edit.truncated(); ++i) {
            const Mutation m = edit.apply(pickMutation(rng, areas, reader.disk().size(), 2), rng);
            text += (i ? "; " : "") + m.describe();
            owners.insert(m.owner);
        }
        SCOPED_TRACE(std::string(c.fixture) + " #" + std::to_string(k) + ": " + text);
        traceMutation(c.fixture, k, text);
        fs::create_directory(out);
        ExtEngine e(reader, original.size());
        e.scan();
        // Records: at most one per inode the volume can hold, plus the
        // names of hard links (at most one per directory entry).
        EXPECT_LE(e.engine.m_nodeMap.size(), original.size() / 8);
        const auto records = listRecords(e.engine);
        listed += records.size();
        size_t n = 0;
        for (const auto& l : records) {
            const ExtInodeEntry& r = *l.record;
            const uint64_t at = r.tableBlock * e.engine.m_blockSize + uint64_t(r.tableIndex) * e.engine.m_inodeSize;
            e.engine.getListRow(&r);
            e.engine.getFileSizeString(&r);
            if (!r.isFile() || r.size > kMaxSavedBytes) continue;
            if (!owners.count(at) && (n++ % 61) != uint64_t(k) % 61) continue;
            e.engine.saveFile(out + "/" + std::to_string(saved++), &r);
        }
        for (const auto& item : fs::directory_iterator(outer.path()))
            EXPECT_EQ(item.path(), fs::path(out)) << "written outside the chosen folder: " << item.path();
        for (const auto& item : fs::recursive_directory_iterator(out)) {
            EXPECT_EQ(item.path().parent_path(), fs::path(out));
            EXPECT_LE(item.file_size(), kMaxSavedBytes) << item.path();
        }
        fs::remove_all(out);
        edit.undoAll();
    }
    EXPECT_TRUE(reader.disk() == original) << "the volume was not restored";
    EXPECT_GT(saved, size_t(mutations)) << "the damage left nothing to save";
    std::cout << c.fixture << ": " << listed << " records listed, " << saved << " saves\n";
}

class ExtMutation : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(ExtMutation, DamagedVolumesScanListAndSaveInsideTheFolder) { runVolumeMutations(GetParam()); }

const VolumeCase kVolumes[] = {{"ext/ext2_1k.img.xz", 150},
                               {"ext/ext4.img.xz", 150},
                               {"ext/ext4_noext.img.xz", 100},
                               {"ext/ext4_inline.img.xz", 100},
                               {"ext/ext4_metabg.img.xz", 100},
                               {"ext/ext4_metabg_d256.img.xz", 100},
                               {"ext/ext4_bigalloc_1k.img.xz", 100},
                               {"ext/ext4_bigalloc1k_metabg.img.xz", 100}};

INSTANTIATE_TEST_SUITE_P(KitVolumes, ExtMutation, ::testing::ValuesIn(kVolumes), [](const auto& info) {
    std::string n = info.param.fixture;
    return n.substr(4, n.find('.') - 4);
});

}  // namespace
}  // namespace halvern::test
