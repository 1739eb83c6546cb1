// Hostile images (tests/fixtures/hostile) through the readers and the volume
// finder: each reads the same bytes whatever the read size and ends cleanly.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/app_state.h"
#include "common/text.h"
#include "image/partition.h"
#include "image/reader_access.h"
#include "image/vmdk_reader.h"
#include "tests/support/fixtures.h"
#include "tests/volumes/recording_owner.h"

namespace halvern::test {
namespace {

// Grain-directory entry 1 of a 96 MiB sparse VMDK points past the file end
// (its table covers 32..64 MiB); the MBR lists an NTFS volume at 64 MiB.
TEST(HostileImages, VmdkTablePastTheFileEndReadsAsZerosAndTheDiskGoesOn) {
    FileReadSeekVmdk reader;
    ASSERT_TRUE(reader.open(fromUtf8(unpackFixture("hostile/vmdk_gap.vmdk.xz"))));
    const uint64_t diskBytes = uint64_t(theApp.m_nDiskSectorCount) * kSectorSize;
    ASSERT_EQ(diskBytes, 96u << 20);

    // One 64 KiB read and 128 sector reads of the range under the lost table
    // give the same bytes (zeros), and both say the data could not be read.
    constexpr size_t kRange = 64 << 10;
    const int64_t at = int64_t(40) << 20;
    std::vector<uint8_t> whole(kRange, 0xA5), pieces(kRange, 0x5A);
    EXPECT_FALSE(readBytes(reader, at, whole.data(), whole.size()));
    bool allRead = true;
    for (size_t s = 0; s < kRange; s += kSectorSize)
        allRead &= readBytes(reader, at + int64_t(s), pieces.data() + s, kSectorSize);
    EXPECT_FALSE(allRead);
    EXPECT_EQ(whole, pieces);
    EXPECT_EQ(whole, std::vector<uint8_t>(kRange, 0));

    // The disk does not end there.
    EXPECT_EQ(readableBytes(reader, diskBytes), diskBytes);
    uint8_t boot[kSectorSize];
    ASSERT_TRUE(readBytes(reader, int64_t(64) << 20, boot, sizeof boot));
    EXPECT_EQ(std::memcmp(boot + 3, "NTFS    ", 8), 0);

    // The deep scan reaches the volume behind the gap (mmls lists it at
    // sector 131072), and answers the read error of the gap.
    RecordingVolumeOwner owner;
    Partition finder;
    finder.m_pStatusText = &owner;
    finder.m_pOwnerDlg = &owner;
    finder.m_hOwnerWnd = &owner;
    finder.m_bSkipFoundVolume = true;
    EXPECT_EQ(finder.scanDiskForVolumes(reader), EIO);
    bool found = false;
    for (const auto& v : owner.m_volumeList) found |= v.fileSystemName == u"NTFS" && v.startSector == 131072;
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace halvern::test
