// Mutation tests of the HFS+ engine: the kit's xorriso volume and the
// macOS-made public volume with their volume header, B-tree node
// descriptors, record offset tables, catalog and extents records (keys,
// fork data, dates, modes) and file data damaged (bit flips, random bytes,
// 0x00/0xFF fills, boundary values in fields, a truncated volume), each then
// scanned (standard and deep), listed and saved whole into a temporary
// folder. Nothing is expected of the listing; the sanitizer build catches
// crashes, overflows and uninitialised reads, and the test checks that the
// scans stay bounded and that every file lands inside the chosen folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "common/endian.h"
#include "common/output_name.h"
#include "common/text.h"
#include "tests/hfsplus/hfsplus_support.h"
#include "tests/support/mutation.h"

namespace halvern::test {
namespace {

namespace fs = std::filesystem;
using namespace hfsplus_layout;
using Bytes = std::vector<uint8_t>;

// Files whose size claims more than this are listed but not saved.
constexpr uint64_t kMaxSavedBytes = 64u << 20;

void add(std::vector<ByteArea>& out, const Bytes& volume, uint64_t offset, uint64_t length, const std::string& what) {
    if (offset >= volume.size() || length == 0) return;
    out.push_back({offset, std::min(length, volume.size() - offset), what, 0});
}

// Where the damage goes, from a standard scan of the undamaged volume.
std::vector<ByteArea> volumeAreas(MemoryReader& reader) {
    const Bytes& v = reader.disk();
    std::vector<ByteArea> out;
    add(out, v, 1024, 512, "volume header");
    add(out, v, 1024 + kHeaderBlockSizeAt, 8, "block size and count");
    add(out, v, 1024 + kHeaderExtentsForkAt, kForkDataSize, "extents file fork");
    add(out, v, 1024 + kHeaderCatalogForkAt, kForkDataSize, "catalog file fork");
    add(out, v, 1024 + kHeaderCatalogForkAt + 0x10, 16, "catalog first extents");
    add(out, v, 1024 + kHeaderAttributesForkAt, kForkDataSize, "attributes file fork");
    auto s = scanHfs(reader, 1);
    HFSP& e = s->engine;
    auto nodeAreas = [&](const std::vector<HfsNodeDescriptor>& nodes, uint64_t nodeSize, const char* tree) {
        for (const auto& d : nodes) {
            const uint64_t at = d.nodeOffsetBytes;
            add(out, v, at, kNodeDescriptorSize, std::string(tree) + " node descriptor");
            add(out, v, at + nodeSize - 2 * d.recordOffsets.size(), 2 * d.recordOffsets.size(),
                std::string(tree) + " record offsets");
            if (d.kind == kNodeHeader) add(out, v, at + kNodeDescriptorSize, 106, std::string(tree) + " header record");
            for (const uint16_t o : d.recordOffsets) add(out, v, at + o, 16, std::string(tree) + " record key");
        }
    };
    nodeAreas(e.m_catalogNodes, e.m_nodeSize, "catalog");
    nodeAreas(e.m_extentsNodes, e.m_extentsNodeSize, "extents");
    for (const auto& [id, entry] : e.m_catalogMap) {
        if (entry.nodeOffsetBytes == 0) continue;
        const uint64_t rec = entry.nodeOffsetBytes + uint64_t(entry.recordOffset);
        if (rec + 2 > v.size()) continue;
        const uint64_t data = rec + 2 + loadBe16(v.data() + rec);
        add(out, v, rec, 8, "catalog key");
        add(out, v, data, entry.recordType == 1 ? kFolderRecordSize : kFileRecordSize, "catalog record");
        if (entry.recordType == 2) {
            add(out, v, data + kRecDataForkAt, kForkDataSize, "data fork");
            add(out, v, data + kRecOwnerFlagsAt, 16, "owner flags, mode, Finder type");
            for (const auto& x : entry.extents)
                add(out, v, uint64_t(x.startBlock) * e.m_blockSize, std::min<uint64_t>(e.m_blockSize, 4096), "data");
        }
    }
    return out;
}

struct VolumeCase {
    const char* fixture;
    int mutations;
};

void runVolumeMutations(const VolumeCase& c) {
    const std::string f = c.fixture;
    const std::string path = f.ends_with(".xz") ? unpackFixture(f) : fixturePath(f);
    const Bytes original = readWholeFile(path);
    ASSERT_FALSE(original.empty());
    MemoryReader reader(original);
    MutationRng rng(seedOf(c.fixture));
    const std::vector<ByteArea> areas = volumeAreas(reader);
    ASSERT_GT(areas.size(), 40u) << c.fixture;
    TempFolder outer;
    const std::string out = outer.file("out");
    size_t saved = 0, listed = 0;
    const int mutations = mutationCount(c.mutations);
    for (int k = 0; k < mutations; ++k) {
        MutableBytes edit(reader.disk(), original);
        std::string text;
        const int count = rng.chance(25) ? 2 + int(rng.below(3)) : 1;
        for (int i = 0; i < count && !edit.truncated(); ++i) {
            const Mutation m = edit.apply(pickMutation(rng, areas, reader.disk().size(), 2), rng);
            text += (i ? "; " : "") + m.describe();
        }
        SCOPED_TRACE(std::string(c.fixture) + " #" + std::to_string(k) + ": " + text);
        traceMutation(c.fixture, k, text);
        for (const int mode : {1, 3}) {
            if (mode == 3 && k % 2 != 0) continue;
            fs::create_directory(out);
            auto s = scanHfs(reader, mode);
            HFSP& e = s->engine;
            // No more nodes than the volume holds, no more entries than its
            // nodes can carry.
            EXPECT_LE(e.m_catalogNodes.size(), original.size() / kMinNodeSize + 1);
            EXPECT_LE(e.m_catalogMap.size(), original.size() / 16 + 1);
            listed += e.m_catalogMap.size();
            OutputPathClaims claims;
            size_t files = 0;
            for (const auto& [id, entry] : e.m_catalogMap) {
                e.getListRow(entry);
                e.getFileSizeString(entry);
                if (entry.recordType != 2 || entry.logicalSize > kMaxSavedBytes) continue;
                // A different slice of a large volume's files each time.
                if (e.m_catalogMap.size() > 64 && id % 17 != uint32_t(k) % 17) continue;
                const std::string target = claims.claim(out, entry.name, id, false);
                EXPECT_EQ(fs::path(target).parent_path(), fs::path(out)) << target;
                e.saveFile(target, entry);
                ++files;
            }
            saved += files;
            for (const auto& item : fs::directory_iterator(outer.path()))
                EXPECT_EQ(item.path(), fs::path(out)) << "written outside the chosen folder: " << item.path();
            size_t written = 0;
            for (const auto& item : fs::recursive_directory_iterator(out)) {
                EXPECT_TRUE(item.is_regular_file() && !item.is_symlink()) << item.path();
                EXPECT_EQ(item.path().parent_path(), fs::path(out)) << item.path();
                EXPECT_LE(item.file_size(), kMaxSavedBytes) << item.path();
                ++written;
            }
            EXPECT_LE(written, files);
            fs::remove_all(out);
        }
        edit.undoAll();
    }
    EXPECT_TRUE(reader.disk() == original) << "the volume was not restored";
    EXPECT_GT(saved, size_t(mutations)) << "the damage left nothing to save";
    std::cout << c.fixture << ": " << areas.size() << " areas, " << listed << " entries listed, " << saved
              << " saves\n";
}

class HfsMutation : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(HfsMutation, DamagedVolumesScanListAndSaveInsideTheFolder) { runVolumeMutations(GetParam()); }

const VolumeCase kVolumes[] = {{"hfsplus/hfs_many.img.xz", 120}, {"public/hfsplus/keramics-hfsplus.hfs", 150}};

std::string volumeName(const ::testing::TestParamInfo<VolumeCase>& info) {
    std::string n = fs::path(info.param.fixture).stem().stem().string();
    for (char& ch : n)
        if (ch == '-') ch = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Volumes, HfsMutation, ::testing::ValuesIn(kVolumes), volumeName);

}  // namespace
}  // namespace halvern::test
