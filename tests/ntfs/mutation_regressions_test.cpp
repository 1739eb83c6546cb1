// Damage the NTFS mutation tests ran into, each as a minimal edit of a real
// volume (ntfs_4k): one field of one file's $DATA header, or a volume cut
// short, with what the engine must do about it.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/app_state.h"
#include "common/endian.h"
#include "common/list_texts.h"
#include "common/text.h"
#include "filesystems/ntfs/ntfs.h"
#include "tests/ntfs/ntfs_support.h"
#include "tests/ntfs/recorders.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"

namespace halvern::test {
namespace {

namespace fs = std::filesystem;
using namespace ntfs_layout;

struct Scanned {
    RecordingTree tree;
    RecordingStatus status;
    RecordingTarget target;
    ntfs engine;
    explicit Scanned(readWriteInterface& reader, uint64_t volumeBytes, int mode = 1) {
        theApp.m_strRootItemText = u"ROOT";
        engine.m_pTree = &tree;
        engine.m_hOwnerWnd = &target;
        engine.m_pReader = &reader;
        engine.m_pStatusText = &status;
        engine.m_volume.fileSystemName = u"NTFS";
        engine.m_volume.sizeText = fromAscii(std::to_string(volumeBytes >> 20) + " MB");
        runScan(engine, reader, mode);
    }
    int64_t find(const std::u16string& name) const {
        for (const auto& e : engine.m_entries)
            if (e.isFileTag() && e.name == name) return int64_t(e.index);
        return -1;
    }
};

const std::vector<uint8_t>& volume4k() {
    static const std::vector<uint8_t> bytes = readWholeFile(unpackFixture("ntfs/ntfs_4k.img.xz"));
    return bytes;
}

// The volume offset of the unnamed $DATA header of the file named `name`.
uint64_t dataHeaderOffset(const std::u16string& name) {
    MemoryReader reader(volume4k());
    Scanned s(reader, volume4k().size());
    const int64_t n = s.find(name);
    if (n < 0) return 0;
    const ParsedMftRecord r = s.engine.readRecordAt(s.engine.m_entries[size_t(n)].recordOffset);
    for (const auto& a : r.attributeHeaders)
        if (a.type == kAttrData && a.unnamed() && a.nonResident) return r.recordOffset + a.offset;
    return 0;
}

void putLe64(std::vector<uint8_t>& b, uint64_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[size_t(at) + size_t(i)] = uint8_t(v >> (8 * i));
}

// A real size past the allocation made the save write that many zeros (up
// to 2^64 bytes: a full disk) and the size text negative. The data ends at
// its allocation (for a plain file never past the volume), and the save
// says the data is damaged.
TEST(NtfsMutationRegressions, DataSizeBeyondItsAllocationEndsThere) {
    constexpr uint64_t kAllocatedOffset = 0x28, kRealOffset = 0x30;
    const struct {
        const char* what;
        const char16_t* file;
        uint64_t realSize;
        uint64_t allocatedSize;  // 0: as stored
        const char16_t* sizeText;
        uint64_t savedBytes;     // at most
    } rows[] = {
        {"plain, real size 2^63", u"big.bin", uint64_t(1) << 63, 0, u"300.00 KB", 307200},
        {"plain, real size 2^64 - 1", u"big.bin", ~uint64_t(0), 0, u"300.00 KB", 307200},
        {"plain, one byte past", u"big.bin", 307201, 0, u"300.00 KB", 307200},
        {"plain, both sizes 2^62", u"big.bin", uint64_t(1) << 62, uint64_t(1) << 62, nullptr, 24u << 20},
        {"compressed, real size 2^63", u"text.txt", uint64_t(1) << 63, 0, u"320.00 KB", 327680},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const uint64_t header = dataHeaderOffset(row.file);
        ASSERT_NE(header, 0u);
        std::vector<uint8_t> bytes = volume4k();
        putLe64(bytes, header + kRealOffset, row.realSize);
        if (row.allocatedSize) putLe64(bytes, header + kAllocatedOffset, row.allocatedSize);
        MemoryReader reader(bytes);
        Scanned s(reader, bytes.size());
        const int64_t n = s.find(row.file);
        ASSERT_GE(n, 0);
        const std::string text = toUtf8(s.engine.getFileSizeString(n));
        EXPECT_NE(text.front(), '-') << text;
        if (row.sizeText) {
            EXPECT_EQ(text, toUtf8(row.sizeText));
        }
        TempFolder out;
        NtfsSaveReport report;
        EXPECT_FALSE(s.engine.saveFile(std::to_string(n), out.path(), &report));
        EXPECT_TRUE(report.dataDamaged);
        ASSERT_FALSE(report.path.empty());
        EXPECT_LE(fs::file_size(report.path), row.savedBytes);
        EXPECT_LE(fs::file_size(report.path), bytes.size());
    }
}

// A volume cut short inside its $MFT: each record between a chunk's start
// and the cut used to cost a fresh 1 MiB read (the chunk read failed, and
// was tried again from the next record). Each slot is now read at most twice
// (in its chunk and on its own), wherever the cut lies.
TEST(NtfsMutationRegressions, CutVolumeReadsEachRecordOnce) {
    MemoryReader whole(volume4k());
    Scanned undamaged(whole, volume4k().size());
    const uint64_t mft = uint64_t(undamaged.engine.m_nMftOffset);
    const uint64_t records = undamaged.engine.m_entries.size();
    ASSERT_GT(records, 1000u);
    for (const uint64_t cut : {mft + 64 * 1024, mft + 512 * 1024 + 512}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> bytes(volume4k().begin(), volume4k().begin() + std::ptrdiff_t(cut));
        CountingReader reader(bytes);
        Scanned s(reader, volume4k().size());
        EXPECT_GT(s.engine.m_entries.size(), 16u);
        // The $MFT's records twice, plus the boot sector and $MFT record.
        EXPECT_LE(reader.bytesRead, 2 * records * kRecordSize + (1u << 20));
    }
}

// A boot sector claiming far more sectors than the disk holds: the deep
// scan went on window after window of failed reads to the claimed end (2 TiB
// of zeros for a 24 MiB disk), and the $MFT, its run list claiming as much,
// gave one entry per record of the claimed size (2^30 of them). Both end
// with the disk.
TEST(NtfsMutationRegressions, VolumeLargerThanTheDiskEndsWithTheDisk) {
    const std::vector<uint8_t>& good = volume4k();
    MemoryReader whole(good);
    Scanned undamaged(whole, good.size());
    const size_t files = undamaged.engine.m_entries.size();
    const uint64_t mftData = dataHeaderOffset(u"$MFT");
    ASSERT_NE(mftData, 0u);
    const struct {
        const char* what;
        uint64_t totalSectors;
        bool hugeMftRun;
        int mode;
    } rows[] = {
        {"deep scan, 2^32 sectors", uint64_t(1) << 32, false, 3},
        {"deep scan, 2^50 sectors", uint64_t(1) << 50, false, 3},
        {"standard scan, 2^40 sectors and a $MFT of 2^30 clusters", uint64_t(1) << 40, true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes = good;
        putLe64(bytes, 0x28, row.totalSectors);
        if (row.hugeMftRun) {
            // One run of 2^30 clusters from the $MFT's first cluster, a VCN
            // span and a data size to match.
            const uint16_t runs = loadLe16(bytes.data() + mftData + 0x20);
            const uint64_t firstLcn = loadLe64(bytes.data() + 0x30);
            uint8_t* run = bytes.data() + mftData + runs;
            run[0] = 0x44;
            for (int i = 0; i < 4; ++i) run[1 + i] = uint8_t((uint32_t(1) << 30) >> (8 * i));
            for (int i = 0; i < 4; ++i) run[5 + i] = uint8_t(firstLcn >> (8 * i));
            run[9] = 0;
            putLe64(bytes, mftData + 0x18, (uint64_t(1) << 30) - 1);
            putLe64(bytes, mftData + 0x28, uint64_t(1) << 42);
            putLe64(bytes, mftData + 0x30, uint64_t(1) << 42);
        }
        CountingReader reader(bytes);
        Scanned s(reader, bytes.size(), row.mode);
        EXPECT_LE(s.engine.m_entries.size(), bytes.size() / kRecordSize + 1);
        EXPECT_GE(s.engine.m_entries.size(), files / 2);
        // A few dozen seeks to find the end, one per record, one per MiB.
        EXPECT_LE(reader.seeks, 200 + 2 * files + bytes.size() / (1u << 20) * 4);
    }
}

}  // namespace
}  // namespace halvern::test
