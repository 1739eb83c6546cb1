// The finder on disks made by the kit (tests/kit/make_disks.sh) with real
// partitioning and formatting tools. Expected rows were checked against the
// oracles recorded beside each disk (mmls, sfdisk -J / sgdisk -p, fsstat -o)
// and are cross-checked against fsstat and mmls here when they are
// installed.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>

#include "common/app_state.h"
#include "image/partition.h"
#include "image/vhdx_reader.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"
#include "tests/volumes/recording_owner.h"
#include "tests/volumes/rows.h"

namespace halvern::test {
namespace {

struct DiskCase {
    const char* fixture;
    bool gpt;
    std::vector<Row> rows;
};

const DiskCase kQuickScans[] = {
    {"disks/mbr_ebr.img.xz",
     false,
     {{"FAT12", "0", "4   MB", 2048},
      {"NTFS", "1", "8   MB", 10240},
      {"NTFS", "2", "8   MB", 28672},
      {"FAT16", "3", "16   MB", 47104},
      {"FAT32", "4", "34   MB", 81920},
      {"FAT64", "5", "8   MB", 153600},
      {"extX", "6", "8   MB", 172032}}},
    // Slot 2 empty, the extended entry in slot 3, an NTFS primary in slot 4:
    // the primaries first, then the logical volumes.
    {"disks/mbr_gaps.img.xz",
     false,
     {{"FAT16", "0", "8   MB", 2048},
      {"NTFS", "1", "8   MB", 73728},
      {"extX", "2", "8   MB", 36864},
      {"FAT64", "3", "8   MB", 55296}}},
    // Type bytes that do not name the contents: each volume is named by
    // its boot sector, volume header or superblock (as fsstat names it);
    // the type byte's name stays where nothing is recognised (the empty
    // type af slot).
    {"disks/mbr_types.img.xz",
     false,
     {{"FAT32", "0", "34   MB", 2048},
      {"HFS+", "1", "8   MB", 71680},
      {"Unknown", "2", "1   MB", 88064},
      {"extX", "3", "8   MB", 92160},
      {"FAT16", "4", "8   MB", 110592}}},
    // The Microsoft reserved partition is not listed and entry 3 is unused.
    // Every size is the table entry's, in the MBR rows' form (NTFS counts
    // only 16383 of its 16384 sectors in its boot sector).
    {"disks/gpt.img.xz",
     true,
     {{"NTFS", "0", "8   MB", 4096},
      {"FAT32", "1", "34   MB", 20480},
      {"FAT64", "2", "8   MB", 90112},
      {"extX", "3", "8   MB", 106496},
      {"HFS+", "4", "8   MB", 122880}}},
    // An MBR that holds only the protective entry: read as GPT all the same.
    {"disks/gpt.img.xz",
     false,
     {{"NTFS", "0", "8   MB", 4096},
      {"FAT32", "1", "34   MB", 20480},
      {"FAT64", "2", "8   MB", 90112},
      {"extX", "3", "8   MB", 106496},
      {"HFS+", "4", "8   MB", 122880}}},
};

std::vector<Row> quickScan(readWriteInterface& reader, bool gpt, int* answer = nullptr) {
    RecordingVolumeOwner owner;
    Partition finder;
    finder.m_pStatusText = &owner;
    finder.m_pOwnerDlg = &owner;
    finder.m_bGpt = gpt;
    const int a = finder.findPartitions(reader);
    if (answer) *answer = a;
    return rowsOf(owner.m_volumeList);
}

// The file-system type fsstat names at a start sector, "" when none.
std::string fsstatType(const std::string& image, int64_t start) {
    const auto out = commandOutput("fsstat -o " + std::to_string(start) + " '" + image + "' 2>/dev/null");
    if (!out) return "";
    const std::string key = "File System Type: ";
    const size_t at = out->find(key);
    if (at == std::string::npos) return "";
    std::istringstream rest(out->substr(at + key.size()));
    std::string type;
    rest >> type;
    return type;
}

std::string fsstatNameFor(const std::string& ours) {
    if (ours == "FAT64") return "exFAT";
    if (ours == "extX") return "Ext4";
    if (ours == "Unknown") return "";
    return ours;
}

// Start sectors of the volumes mmls lists: lines "NNN:  SLOT  START  END
// LENGTH  DESCRIPTION" whose slot is a number ("000" or "000:001").
std::set<int64_t> mmlsStarts(const std::string& image) {
    std::set<int64_t> starts;
    const auto out = commandOutput("mmls '" + image + "' 2>/dev/null");
    if (!out) return starts;
    std::istringstream in(*out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string index, slot, start;
        if (!(words >> index >> slot >> start)) continue;
        if (index.empty() || index.back() != ':' || slot.empty() || !std::isdigit(uint8_t(slot[0]))) continue;
        starts.insert(std::stoll(start));
    }
    return starts;
}

TEST(KitDisks, QuickScanListsEveryVolume) {
    for (const DiskCase& c : kQuickScans) {
        SCOPED_TRACE(std::string(c.fixture) + (c.gpt ? " as GPT" : " as MBR"));
        const std::string image = unpackFixture(c.fixture);
        ASSERT_FALSE(image.empty());
        FlatFileReader reader;
        ASSERT_TRUE(reader.openPath(image));
        int answer = -1;
        EXPECT_EQ(quickScan(reader, c.gpt, &answer), c.rows);
        EXPECT_EQ(answer, 0);
        if (c.rows.size() < 2) continue;
        if (haveTool("mmls")) {
            const auto starts = mmlsStarts(image);
            for (const Row& r : c.rows) EXPECT_TRUE(starts.count(r.startSector)) << "mmls lacks " << r.startSector;
        }
        if (haveTool("fsstat")) {
            for (const Row& r : c.rows) {
                if (r.fileSystemName == "HFS+") continue;  // fsstat reads it; checked in the deep scan below
                EXPECT_EQ(fsstatType(image, r.startSector), fsstatNameFor(r.fileSystemName)) << r.startSector;
            }
        }
    }
}

// Each row knows its length from its table entry (the lengths mmls shows in
// the disks' oracles), so its End Sector is the entry's last sector.
TEST(KitDisks, QuickScanRowsCarryTheirTableLength) {
    const struct {
        const char* fixture;
        bool gpt;
        std::vector<std::pair<int64_t, int64_t>> startAndLength;
    } cases[] = {
        {"disks/gpt.img.xz", true, {{4096, 16384}, {20480, 69632}, {90112, 16384}, {106496, 16384}, {122880, 16384}}},
        {"disks/gpt.img.xz", false, {{4096, 16384}, {20480, 69632}, {90112, 16384}, {106496, 16384}, {122880, 16384}}},
        {"disks/mbr_gaps.img.xz", false, {{2048, 16384}, {73728, 16384}, {36864, 16384}, {55296, 16384}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        FlatFileReader reader;
        ASSERT_TRUE(reader.openPath(unpackFixture(c.fixture)));
        RecordingVolumeOwner owner;
        Partition finder;
        finder.m_pOwnerDlg = &owner;
        finder.m_bGpt = c.gpt;
        finder.findPartitions(reader);
        std::vector<std::pair<int64_t, int64_t>> got;
        for (const auto& v : owner.m_volumeList) got.push_back({v.startSector, v.sectorCount});
        EXPECT_EQ(got, c.startAndLength);
    }
}

// An EBR chain that comes back to an EBR already read ends there: each
// logical volume is listed once (mmls lists the same; sfdisk follows the
// loop until its own limit).
TEST(KitDisks, LoopingEbrChainListsEachVolumeOnce) {
    const struct {
        const char* fixture;
        std::vector<Row> rows;
    } cases[] = {
        // The second EBR links back to the first.
        {"disks/ebr_loop.img.xz", {{"extX", "0", "1   MB", 4096}, {"FAT32", "1", "1   MB", 8192}}},
        // An EBR that links to itself (its 50-sector volume is under 1 MB).
        {"hostile/ebr_loop_self.img.xz", {{"NTFS", "0", "0   MB", 110}}},
        // A -> B -> A.
        {"hostile/ebr_loop_two.img.xz", {{"FAT32", "0", "0   MB", 110}, {"extX", "1", "0   MB", 310}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        FlatFileReader reader;
        ASSERT_TRUE(reader.openPath(unpackFixture(c.fixture)));
        EXPECT_EQ(quickScan(reader, false), c.rows);
    }
}

// Volumes that touch, without a partition table:
//   NTFS   2048 + 16383 (16382 counted, then the backup boot sector)
//   FAT32  18431 + 69733 (backup boot sector at +6)
//   FAT16  88164 + 32765
//   exFAT  120929 + 16391 (backup boot region at +12)
//   HFS+   137320 + 2944 (736 blocks of 2048; alternate header 1024 bytes
//          before its end)
struct DeepCase {
    bool skip;
    std::vector<Row> rows;  // in the order found
};

const DeepCase kDeepScans[] = {
    {true,
     {{"NTFS", "0", "7   MB", 2048},
      {"FAT32", "1", "34  MB", 18431},
      {"FAT16", "2", "15  MB", 88164},
      {"FAT64", "3", "8  MB", 120929},
      {"HFS+", "4", "1  MB", 137320}}},
    // Without the jump every backup copy gives a row of its own.
    {false,
     {{"NTFS", "0", "7   MB", 2048},
      {"NTFS", "1", "7   MB", 18430},
      {"FAT32", "2", "34  MB", 18431},
      {"FAT32", "3", "34  MB", 18437},
      {"FAT16", "4", "15  MB", 88164},
      {"FAT64", "5", "8  MB", 120929},
      {"FAT64", "6", "8  MB", 120941},
      {"HFS+", "7", "1  MB", 137320},
      {"HFS+", "8", "1  MB", 140260}}},
};

TEST(KitDisks, DeepScanFindsTouchingVolumesAtTheirStarts) {
    const std::string image = unpackFixture("disks/deep.img.xz");
    FlatFileReader reader;
    ASSERT_TRUE(reader.openPath(image));
    for (const DeepCase& c : kDeepScans) {
        SCOPED_TRACE(c.skip ? "jumping over found volumes" : "every sector");
        RecordingVolumeOwner owner;
        Partition finder;
        finder.m_pStatusText = &owner;
        finder.m_pOwnerDlg = &owner;
        finder.m_hOwnerWnd = &owner;
        finder.m_bSkipFoundVolume = c.skip;
        EXPECT_EQ(finder.scanDiskForVolumes(reader), 1);
        EXPECT_EQ(rowsOf(owner.m_volumeList), c.rows);
        ASSERT_EQ(owner.rows.size(), c.rows.size());
        EXPECT_EQ(rowOf(*owner.rows.front()), c.rows.back());
        if (c.skip && haveTool("fsstat")) {
            for (const Row& r : c.rows)
                EXPECT_EQ(fsstatType(image, r.startSector), fsstatNameFor(r.fileSystemName)) << r.startSector;
        }
    }
}

// Each volume the sector scan lists carries the length its boot sector (or
// volume header) gives, none of them whole MiB. From fsstat: NTFS "Total
// Sector Range: 0 - 16381" and its backup boot sector after them; FAT32,
// FAT16 "Total Range" 0 - 69727, 0 - 32735; exFAT "Range: 0 - 16390"; HFS+
// "Block Range: 0 - 735" of 2048 bytes.
TEST(KitDisks, DeepScanRecordsCarryTheVolumesLengths) {
    const std::map<int64_t, int64_t> want{
        {2048, 16382 + 1}, {18431, 69728}, {88164, 32736}, {120929, 16391}, {137320, 736 * 4}};
    FlatFileReader reader;
    ASSERT_TRUE(reader.openPath(unpackFixture("disks/deep.img.xz")));
    RecordingVolumeOwner owner;
    Partition finder;
    finder.m_pOwnerDlg = &owner;
    finder.m_bSkipFoundVolume = true;
    finder.scanDiskForVolumes(reader);
    std::map<int64_t, int64_t> got;
    for (const auto& v : owner.m_volumeList) got[v.startSector] = v.sectorCount;
    EXPECT_EQ(got, want);
}

std::vector<Row> deepScan(readWriteInterface& reader, bool skip) {
    RecordingVolumeOwner owner;
    Partition finder;
    finder.m_pOwnerDlg = &owner;
    finder.m_bSkipFoundVolume = skip;
    finder.scanDiskForVolumes(reader);
    return rowsOf(owner.m_volumeList);
}

// The same disks as dynamic VHDX images, read through the VHDX reader, list
// the same volumes as the raw images.
TEST(KitDisks, VhdxImagesListLikeTheRawDisks) {
    const struct {
        const char* vhdx;
        const char* raw;
        bool gpt;
    } cases[] = {{"disks/mbr_ebr.vhdx.xz", "disks/mbr_ebr.img.xz", false},
                 {"disks/gpt.vhdx.xz", "disks/gpt.img.xz", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vhdx);
        const std::string path = unpackFixture(c.vhdx);
        FileReadSeekVHDX vhdx;
        RecordingMessageSink messages;
        ASSERT_TRUE(vhdx.open(fromUtf8(path)));
        EXPECT_TRUE(messages.texts().empty());
        const std::vector<Row> viaVhdx = quickScan(vhdx, c.gpt);
        bool matched = false;
        for (const DiskCase& d : kQuickScans) {
            if (std::string(d.fixture) == c.raw && d.gpt == c.gpt) {
                EXPECT_EQ(viaVhdx, d.rows);
                matched = true;
            }
        }
        EXPECT_TRUE(matched);
        const std::vector<Row> deepVhdx = deepScan(vhdx, true);
        FlatFileReader raw;
        ASSERT_TRUE(raw.openPath(unpackFixture(c.raw)));
        EXPECT_EQ(deepVhdx, deepScan(raw, true));
        EXPECT_GE(deepVhdx.size(), 4u);
    }
}

}  // namespace
}  // namespace halvern::test
