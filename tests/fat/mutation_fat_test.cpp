// Mutation tests of the FAT16 and FAT32 engines: the kit's FAT volumes with
// their boot sector, FATs (the chains of their files and folders), folder
// clusters (short entries, long-name parts, "." entries) and data clusters
// damaged (bit flips, random bytes, 0x00/0xFF fills, boundary values in
// fields, a truncated volume), each then scanned, listed and saved whole
// into a temporary folder. Nothing is expected of the listing; the
// sanitizer build catches crashes, overflows and uninitialised reads, and
// the test checks that the scans stay bounded and that every file lands
// inside the chosen folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/output_name.h"
#include "common/text.h"
#include "tests/fat/fat_support.h"
#include "tests/support/mutation.h"

namespace halvern::test {
namespace {

namespace fs = std::filesystem;
using namespace fat_layout;
using Bytes = std::vector<uint8_t>;

// Files claiming more than this are listed but not saved.
constexpr uint64_t kMaxSavedBytes = 8u << 20;

void add(std::vector<ByteArea>& out, const Bytes& volume, uint64_t offset, uint64_t length, const std::string& what) {
    if (offset >= volume.size() || length == 0) return;
    out.push_back({offset, std::min(length, volume.size() - offset), what, 0});
}

// Where the damage goes, from a scan of the undamaged volume.
std::vector<ByteArea> volumeAreas(FatKind kind, MemoryReader& reader, MutationRng& rng) {
    const Bytes& volume = reader.disk();
    std::vector<ByteArea> out;
    add(out, volume, 0, 0x60, "boot sector");
    add(out, volume, 0x0B, 6, "boot sector geometry");
    add(out, volume, 0x11, 8, "boot sector sizes");
    add(out, volume, 0x24, 12, "boot sector FAT32 fields");
    add(out, volume, 0x1FE, 2, "boot signature");
    FatEngine e(kind, reader);
    EXPECT_TRUE(e.scan());
    FatWalker& w = *e.engine;
    const FatGeometry& g = w.geometry();
    add(out, volume, g.fatOffset, 16, "FAT head");
    if (kind == FatKind::Fat16) add(out, volume, g.rootDirOffset, g.rootDirBytes, "root directory");
    for (const auto& r : w.m_entries) {
        const uint32_t first = w.firstClusterOf(r);
        if (!g.validCluster(first)) continue;
        std::unordered_set<uint32_t> visited;
        const auto chain = w.clusterChain(first, 64, visited);
        for (size_t k = 0; k < chain.size(); k += 1 + chain.size() / 4) {
            add(out, volume, g.fatOffset + uint64_t(chain[k]) * g.entryBytes(), g.entryBytes(), "FAT entry");
            if (r.isFolder())
                add(out, volume, g.clusterOffset(chain[k]), g.clusterBytes, "folder cluster");
            else if (k == 0)
                add(out, volume, g.clusterOffset(chain[k]), std::min<uint64_t>(g.clusterBytes, 512), "data");
        }
    }
    if (kind == FatKind::Fat32)
        for (uint32_t c : w.m_rootClusters) add(out, volume, g.clusterOffset(c), g.clusterBytes, "root cluster");
    // Folder clusters twice: they hold what the walk decodes.
    const size_t n = out.size();
    for (size_t i = 0; i < n; ++i)
        if (out[i].what == "folder cluster" || out[i].what == "root cluster") out.push_back(out[i]);
    for (int k = 0; k < 8; ++k) add(out, volume, rng.below(volume.size()) / 512 * 512, 512, "sector");
    return out;
}

struct VolumeCase {
    const char* fixture;
    FatKind kind;
    int mutations;
};

void runVolumeMutations(const VolumeCase& c) {
    const std::string path = unpackFixture(c.fixture);
    ASSERT_FALSE(path.empty());
    const Bytes original = readWholeFile(path);
    MemoryReader reader(original);
    MutationRng rng(seedOf(c.fixture));
    const std::vector<ByteArea> areas = volumeAreas(c.kind, reader, rng);
    ASSERT_GT(areas.size(), 50u) << c.fixture;
    TempFolder outer;
    const std::string out = outer.file("out");
    size_t listed = 0, saved = 0, skipped = 0;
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

        FatEngine e(c.kind, reader);
        if (e.scan()) {
            // One record per 32-byte slot of the volume at most, and the root.
            EXPECT_LE(e.engine->m_entries.size(), original.size() / kDirEntrySize + 1);
            const auto entries = listEntries(*e.engine);
            listed += entries.size();
            fs::create_directory(out);
            OutputPathClaims claims;
            for (const auto& l : entries) {
                e.engine->getListRow(l.record);
                e.engine->getFileSizeString(l.record);
                if (l.folder) continue;
                if (l.record->size > kMaxSavedBytes) {
                    ++skipped;
                    continue;
                }
                const std::string file = claims.claim(out, l.record->name, uintptr_t(l.record), false);
                e.engine->saveFile(file, l.record);
                ++saved;
            }
            for (const auto& item : fs::directory_iterator(outer.path()))
                EXPECT_EQ(item.path(), fs::path(out)) << "written outside the chosen folder: " << item.path();
            for (const auto& item : fs::recursive_directory_iterator(out)) {
                EXPECT_EQ(item.path().parent_path(), fs::path(out)) << item.path();
                EXPECT_LE(item.file_size(), kMaxSavedBytes) << item.path();
            }
            fs::remove_all(out);
        }
        edit.undoAll();
    }
    EXPECT_TRUE(reader.disk() == original) << "the volume was not restored";
    EXPECT_GT(saved, size_t(mutations)) << "the damage left nothing to save";
    std::cout << c.fixture << ": " << listed << " entries listed, " << saved << " saves, " << skipped
              << " skipped as too large\n";
}

class FatMutation : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(FatMutation, DamagedVolumesScanListAndSaveInsideTheFolder) { runVolumeMutations(GetParam()); }

const VolumeCase kVolumes[] = {{"fat/fat16_kit.img.xz", FatKind::Fat16, 200},
                               {"fat/fat32_kit.img.xz", FatKind::Fat32, 200}};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.fixture; }

std::string volumeName(const ::testing::TestParamInfo<VolumeCase>& info) {
    std::string n = info.param.fixture;
    return n.substr(4, n.find('.') - 4);
}

INSTANTIATE_TEST_SUITE_P(KitVolumes, FatMutation, ::testing::ValuesIn(kVolumes), volumeName);

}  // namespace
}  // namespace halvern::test
