// Mutation tests of the volume finder: the kit's partitioned disks with
// their MBR, EBR chain, GPT header and entries and the volumes' boot sectors
// damaged (bit flips, random bytes, 0x00/0xFF fills, boundary values in
// fields, truncated disks), each then read by the quick scan as MBR and as
// GPT and by the deep scan over a window around the damage. Nothing is
// expected of the rows beyond their bounds; the sanitizer build catches
// crashes, overflows and uninitialised reads.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>

#include "common/app_state.h"
#include "common/endian.h"
#include "image/partition.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"
#include "tests/support/mutation.h"
#include "tests/volumes/recording_owner.h"

namespace halvern::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The quick scan lists at most the four primaries and four entries in each
// of the 50 EBRs it follows; the GPT scan at most its 1024 entries.
constexpr size_t kMaxMbrRows = 4 + 50 * 4;
constexpr size_t kMaxGptRows = 1024;
constexpr int64_t kDeepWindow = 2048;  // sectors scanned on each side of the damage

struct Finder {
    RecordingVolumeOwner owner;
    Partition finder;
    Finder() {
        finder.m_pStatusText = &owner;
        finder.m_pOwnerDlg = &owner;
        finder.m_hOwnerWnd = &owner;
    }
};

std::vector<VolumeEntry> quickScan(readWriteInterface& reader, bool gpt, int& answer) {
    Finder f;
    f.finder.m_bGpt = gpt;
    answer = f.finder.findPartitions(reader);
    return f.owner.m_volumeList;
}

std::vector<VolumeEntry> deepScan(readWriteInterface& reader, int64_t start, int64_t end, bool skip, int& answer) {
    Finder f;
    f.finder.m_startSector = start;
    f.finder.m_endSector = end;
    f.finder.m_bSkipFoundVolume = skip;
    answer = f.finder.scanDiskForVolumes(reader);
    EXPECT_EQ(f.owner.rows.size(), f.owner.m_volumeList.size());
    return f.owner.m_volumeList;
}

void addSector(std::vector<ByteArea>& out, const Bytes& disk, uint64_t sector, uint64_t within, uint64_t length,
               const std::string& what) {
    if (sector > disk.size() / 512) return;
    const uint64_t at = sector * 512 + within;
    if (at >= disk.size()) return;
    out.push_back({at, std::min(length, disk.size() - at), what});
}

// Where the damage goes: sector 0 (its table twice as likely), the EBR
// chain, the GPT header and the entries in use, and the first sectors of
// every volume the undamaged disk shows (quick and deep scans).
std::vector<ByteArea> diskAreas(MemoryReader& reader) {
    const Bytes& disk = reader.disk();
    std::vector<ByteArea> out;
    addSector(out, disk, 0, 0, 512, "MBR");
    addSector(out, disk, 0, 0x1BE, 66, "MBR table");
    addSector(out, disk, 0, 0x1BE, 66, "MBR table");
    // The EBR chain as the finder walks it.
    uint64_t extended = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = disk.data() + 0x1BE + 16 * i;
        if (e[4] == 0x05 || e[4] == 0x0F) {
            extended = loadLe32(e + 8);
            break;
        }
    }
    std::set<uint64_t> seen;
    for (uint64_t ebr = extended; ebr != 0 && seen.insert(ebr).second && ebr < disk.size() / 512;) {
        addSector(out, disk, ebr, 0x1BE, 66, "EBR");
        uint64_t next = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t* e = disk.data() + ebr * 512 + 0x1BE + 16 * i;
            if (e[4] == 0x05 || e[4] == 0x0F) next = extended + loadLe32(e + 8);
        }
        ebr = next;
    }
    if (std::memcmp(disk.data() + 512, "EFI PART", 8) == 0) {
        addSector(out, disk, 1, 0, 92, "GPT header");
        addSector(out, disk, 1, 0x48, 16, "GPT header array fields");
        const uint64_t lba = loadLe64(disk.data() + 512 + 0x48), size = loadLe32(disk.data() + 512 + 0x54);
        uint64_t used = 0;
        for (uint64_t i = 0; i < loadLe32(disk.data() + 512 + 0x50) && size >= 128; ++i) {
            const uint64_t at = lba * 512 + i * size;
            if (at + 128 <= disk.size() &&
                std::any_of(disk.begin() + std::ptrdiff_t(at), disk.begin() + std::ptrdiff_t(at + 16),
                            [](uint8_t v) { return v != 0; }))
                used = i + 1;
        }
        addSector(out, disk, lba, 0, (used + 1) * size, "GPT entries");
        for (uint64_t i = 0; i < used; ++i) addSector(out, disk, lba, i * size + 0x20, 16, "GPT entry LBAs");
    }
    // Volume starts from both scans of the undamaged disk.
    std::set<int64_t> starts;
    int answer = 0;
    theApp.m_nDiskSectorCount = int64_t(disk.size() / 512);
    for (const bool gpt : {false, true})
        for (const auto& v : quickScan(reader, gpt, answer)) starts.insert(v.startSector);
    for (const auto& v : deepScan(reader, 0, 0, true, answer)) starts.insert(v.startSector);
    for (const int64_t s : starts) {
        if (s <= 0) continue;
        addSector(out, disk, uint64_t(s), 0, 0x70, "boot sector fields");
        addSector(out, disk, uint64_t(s), 0x1FE, 2, "boot signature");
        addSector(out, disk, uint64_t(s) + 2, 0, 0x80, "HFS+ header / ext superblock");
    }
    return out;
}

struct DiskCase {
    const char* fixture;
    int mutations;
};

void runDiskMutations(const DiskCase& c) {
    const std::string path = unpackFixture(c.fixture);
    ASSERT_FALSE(path.empty());
    const Bytes original = readWholeFile(path);
    MemoryReader reader(original);
    const std::vector<ByteArea> areas = diskAreas(reader);
    ASSERT_GT(areas.size(), 4u) << c.fixture;
    MutationRng rng(seedOf(c.fixture));
    size_t rowsSeen = 0;
    const int mutations = mutationCount(c.mutations);
    for (int k = 0; k < mutations; ++k) {
        MutableBytes edit(reader.disk(), original);
        std::string text;
        uint64_t damagedSector = 0;
        const int count = rng.chance(25) ? 2 + int(rng.below(3)) : 1;
        for (int i = 0; i < count && !edit.truncated(); ++i) {
            const Mutation m = edit.apply(pickMutation(rng, areas, reader.disk().size(), 3), rng);
            text += (i ? "; " : "") + m.describe();
            damagedSector = m.offset / 512;
        }
        SCOPED_TRACE(std::string(c.fixture) + " #" + std::to_string(k) + ": " + text);
        traceMutation(c.fixture, k, text);
        const int64_t sectors = int64_t(reader.disk().size() / 512);
        theApp.m_nDiskSectorCount = sectors;

        int answer = -1;
        const auto mbr = quickScan(reader, false, answer);
        EXPECT_LE(mbr.size(), kMaxMbrRows);
        const auto gpt = quickScan(reader, true, answer);
        EXPECT_LE(gpt.size(), kMaxGptRows);
        rowsSeen += mbr.size() + gpt.size();

        // The deep scan over a few windows around the damage (windows are
        // checked against the end at their start).
        const int64_t start = std::max<int64_t>(0, int64_t(damagedSector) - kDeepWindow - int64_t(rng.below(512)));
        const int64_t end = int64_t(damagedSector) + kDeepWindow;
        const auto deep = deepScan(reader, start, end, rng.chance(50), answer);
        EXPECT_LE(deep.size(), size_t(end - start + 3 * 2048));
        rowsSeen += deep.size();
        for (const auto& v : deep) {
            EXPECT_GE(v.startSector, 0);
            EXPECT_LT(v.startSector, sectors);
        }
        edit.undoAll();
    }
    EXPECT_TRUE(reader.disk() == original) << "the disk was not restored";
    EXPECT_GT(rowsSeen, size_t(mutations)) << "the damage left nothing to find";
}

class VolumeMutation : public ::testing::TestWithParam<DiskCase> {};

TEST_P(VolumeMutation, DamagedTablesAndBootSectorsStayBounded) { runDiskMutations(GetParam()); }

const DiskCase kDisks[] = {
    {"disks/mbr_ebr.img.xz", 300}, {"disks/mbr_gaps.img.xz", 300}, {"disks/gpt.img.xz", 300},
    {"disks/deep.img.xz", 250},    {"disks/ebr_loop.img.xz", 250},
};

std::string diskName(const ::testing::TestParamInfo<DiskCase>& info) {
    std::string n = info.param.fixture;
    n = n.substr(6, n.find('.') - 6);
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(KitDisks, VolumeMutation, ::testing::ValuesIn(kDisks), diskName);

}  // namespace
}  // namespace halvern::test
