// The file-system probes, on boot sectors, volume headers and superblocks
// taken from the kit's disks (made by mkntfs, mkfs.vfat, mkfs.exfat, mke2fs
// and xorriso), and on those bytes with one field damaged.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "image/probe_exfat.h"
#include "image/probe_ext.h"
#include "image/probe_fat.h"
#include "image/probe_hfsplus.h"
#include "image/probe_ntfs.h"
#include "image/reader_access.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"

namespace halvern::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The span only borrows the bytes. A temporary, such as the result of readAt(), lives until the
// end of the full expression, so it can be wrapped inside a probe call but the span must not be
// kept in a variable.
std::span<const std::byte> asSpan(const Bytes& b) { return {reinterpret_cast<const std::byte*>(b.data()), b.size()}; }

// Takes a byte offset, not a sector number, and returns 512 bytes whatever happens: a failed open
// or read is recorded by EXPECT_TRUE and the test goes on with whatever the buffer then holds.
Bytes readAt(const char* fixture, int64_t byteOffset) {
    FlatFileReader reader;
    EXPECT_TRUE(reader.openPath(unpackFixture(fixture)));
    Bytes b(512);
    EXPECT_TRUE(readBytes(reader, byteOffset, b.data(), b.size()));
    return b;
}

// Real structures, by name.
const std::map<std::string, Bytes>& samples() {
    // Built once, on the first call, so a fixture that fails to open is reported in whichever test
    // asks first. Offsets are start sector times 512. The ext superblock and the HFS+ volume
    // header lie 1024 bytes into their volume, hence the addition: ext4 is read at 172032 * 512 +
    // 1024 = 88081408. Field offsets used with these two samples therefore count from the
    // superblock or header, not from the volume start.
    static const std::map<std::string, Bytes> s = {
        {"fat12", readAt("disks/mbr_ebr.img.xz", 2048 * 512)},
        {"ntfs", readAt("disks/mbr_ebr.img.xz", 10240 * 512)},
        {"fat16", readAt("disks/mbr_ebr.img.xz", 47104 * 512)},
        {"fat32", readAt("disks/mbr_ebr.img.xz", 81920 * 512)},
        {"exfat", readAt("disks/mbr_ebr.img.xz", 153600 * 512)},
        {"ext4", readAt("disks/mbr_ebr.img.xz", 172032 * 512 + 1024)},
        {"hfsplus", readAt("disks/gpt.img.xz", 122880 * 512 + 1024)},
    };
    return s;
}

TEST(Probes, AcceptRealVolumesWithTheirFields) {
    const auto& s = samples();
    const auto ntfs = probeNtfs(asSpan(s.at("ntfs")));
    // A refusal has to end the test here, because the lines below dereference the result.
    ASSERT_TRUE(ntfs) << probeRefusalText(ntfs.refusal);
    EXPECT_EQ(ntfs->bytesPerSector, 512u);
    EXPECT_EQ(ntfs->sectorsPerCluster, 8u);
    // 16383 sectors at 8 per cluster give 2047 whole clusters, so both $MFT positions below, 4 and
    // 1023, lie inside the volume.
    EXPECT_EQ(ntfs->totalSectors, 16383u);
    EXPECT_EQ(ntfs->mftCluster, 4u);  // fsstat: First Cluster of MFT: 4
    EXPECT_EQ(ntfs->mftMirrorCluster, 1023u);

    // One volume on each side of the cluster counts that separate the FAT kinds (4085 and 65525):
    // 8192 / 4 is at most 2048 clusters, 32768 / 1 falls between the limits, and 69632 / 1 leaves
    // room for more than 65525 once the FATs are taken off.
    const struct {
        const char* name;
        FatKind kind;
        uint64_t total;
        uint32_t spc;
    } fats[] = {{"fat12", FatKind::Fat12, 8192, 4}, {"fat16", FatKind::Fat16, 32768, 1}, {"fat32", FatKind::Fat32, 69632, 1}};
    for (const auto& f : fats) {
        const auto fat = probeFat(asSpan(s.at(f.name)));
        ASSERT_TRUE(fat) << f.name << ": " << probeRefusalText(fat.refusal);
        EXPECT_EQ(fat->kind, f.kind) << f.name;
        EXPECT_EQ(fat->totalSectors, f.total) << f.name;
        EXPECT_EQ(fat->sectorsPerCluster, f.spc) << f.name;
        EXPECT_EQ(fat->bytesPerSector, 512u);
    }
    // The loop above has already asserted that this sample is accepted, so the result is
    // dereferenced without another check.
    const auto fat32 = probeFat(asSpan(s.at("fat32")));
    EXPECT_EQ(fat32->rootCluster, 2u);
    EXPECT_EQ(fat32->backupBootSector, 6u);
    // Equals the start sector samples() reads this volume from, 81920; change one and the other
    // must follow.
    EXPECT_EQ(fat32->hiddenSectors, 81920u);

    const auto exfat = probeExFat(asSpan(s.at("exfat")));
    ASSERT_TRUE(exfat) << probeRefusalText(exfat.refusal);
    EXPECT_EQ(exfat->volumeLength, 16384u);
    EXPECT_EQ(exfat->bytesPerSector, 512u);
    EXPECT_EQ(exfat->fatCount, 1u);  // fsstat: Number of FATs: 1
    // exFAT numbers its clusters from 2, so this is a lower bound and not the exact position.
    EXPECT_GE(exfat->rootDirectoryCluster, 2u);

    const auto ext = probeExt(asSpan(s.at("ext4")));
    ASSERT_TRUE(ext) << probeRefusalText(ext.refusal);
    EXPECT_EQ(ext->kind, ExtKind::Ext4);
    EXPECT_EQ(ext->blockSize, 1024u);
    EXPECT_EQ(ext->blockCount, 8192u);
    // With 1024-byte blocks the superblock at byte 1024 fills block 1, so data starts at 1 and not
    // at 0.
    EXPECT_EQ(ext->firstDataBlock, 1u);
    EXPECT_EQ(ext->volumeName, "kitext4");

    const auto hfs = probeHfsPlus(asSpan(s.at("hfsplus")));
    ASSERT_TRUE(hfs) << probeRefusalText(hfs.refusal);
    EXPECT_FALSE(hfs->isHfsx);
    EXPECT_EQ(hfs->blockSize, 2048u);
    EXPECT_GT(hfs->totalBlocks, 0u);
}

using Probe = std::function<ProbeRefusal(std::span<const std::byte>)>;
// The probes return different result types; each wrapper keeps only the refusal, so that one table
// can drive them all. ProbeRefusal::None means accepted. The keys name probes, not samples: "fat"
// serves three samples.
const std::map<std::string, Probe>& probes() {
    static const std::map<std::string, Probe> p = {
        {"ntfs", [](auto s) { return probeNtfs(s).refusal; }},
        {"fat", [](auto s) { return probeFat(s).refusal; }},
        {"exfat", [](auto s) { return probeExFat(s).refusal; }},
        {"ext", [](auto s) { return probeExt(s).refusal; }},
        {"hfsplus", [](auto s) { return probeHfsPlus(s).refusal; }},
    };
    return p;
}

// bigalloc: 131 072 blocks per group, 32 768 clusters (one bitmap block).
TEST(Probes, AcceptBigallocExtVolumes) {
    // 131072 / 32768 is 4 blocks per cluster. A group size limit counted in blocks instead of
    // clusters would refuse such a volume. The images are read at byte 1024 because the volume
    // starts at byte 0, with no partition table before it.
    for (const char* fixture : {"ext/ext4_bigalloc.img.xz", "ext/ext4_bigalloc_1k.img.xz"}) {
        const auto ext = probeExt(asSpan(readAt(fixture, 1024)));
        ASSERT_TRUE(ext) << fixture << ": " << probeRefusalText(ext.refusal);
        EXPECT_EQ(ext->kind, ExtKind::Ext4) << fixture;
    }
}

// Each probe refuses every other kind, with a reason.
TEST(Probes, RefuseTheOtherKinds) {
    // Maps each sample to the one probe that must accept it. A sample added to samples() needs an
    // entry here too, since at() throws on an unknown key.
    const std::map<std::string, std::string> own = {{"ntfs", "ntfs"}, {"fat12", "fat"}, {"fat16", "fat"},
                                                    {"fat32", "fat"}, {"exfat", "exfat"}, {"ext4", "ext"},
                                                    {"hfsplus", "hfsplus"}};
    // Seven samples against five probes make 35 runs: 7 must be accepted and 28 refused.
    for (const auto& [sample, bytes] : samples()) {
        for (const auto& [name, probe] : probes()) {
            const ProbeRefusal r = probe(asSpan(bytes));
            if (own.at(sample) == name)
                EXPECT_EQ(r, ProbeRefusal::None) << name << " on " << sample << ": " << probeRefusalText(r);
            else
                EXPECT_NE(r, ProbeRefusal::None) << name << " accepted " << sample;
        }
    }
}

// One edit to a sample and the answer it must lead to. Both names are looked up with at(), so a
// misspelled one throws.
struct Damage {
    const char* sample;
    const char* probe;
    size_t offset;
    Bytes bytes;  // written at offset; empty: the span is cut to `offset`
    // None marks a change the probe has to tolerate.
    ProbeRefusal expected;
};

TEST(Probes, SayWhyTheyRefuse) {
    using R = ProbeRefusal;
    // Multi-byte values are little-endian except in HFS+, which is big-endian: {0x00, 0x03} at
    // NTFS 0x0B and {0, 0, 3, 0} at HFS+ 0x28 both mean 768, not a power of two. For NTFS 0x0D,
    // 0xF4 is 244, so 2^(256 - 244) = 4096 sectors per cluster; 16383 sectors then hold 3 whole
    // clusters while $MFT still points at cluster 4.
    const Damage cases[] = {
        {"ntfs", "ntfs", 511, {}, R::Truncated},
        {"ntfs", "ntfs", 0, {0x00}, R::NoJump},
        {"ntfs", "ntfs", 3, {'N', 'T', 'F', 'X'}, R::WrongSignature},
        {"ntfs", "ntfs", 0x1FE, {0x55, 0x00}, R::NoBootSignature},
        {"ntfs", "ntfs", 0x0B, {0x00, 0x03}, R::BadBytesPerSector},  // 768
        {"ntfs", "ntfs", 0x0D, {3}, R::BadSectorsPerCluster},
        {"ntfs", "ntfs", 0x0D, {0xFE}, R::None},       // 2^(256 - 254) sectors per cluster
        {"ntfs", "ntfs", 0x0D, {0xF4}, R::BadLayout},  // 2^12: $MFT past the 3 clusters
        {"ntfs", "ntfs", 0x28, {0, 0, 0, 0, 0, 0, 0, 0}, R::BadTotalSectors},
        {"ntfs", "ntfs", 0x30, {0, 0, 0, 0, 0, 0, 1, 0}, R::BadLayout},
        {"ntfs", "ntfs", 0x0E, {1}, R::BadReservedSectors},
        {"fat16", "fat", 0, {0xEB, 0x3C, 0x00}, R::NoJump},
        {"fat16", "fat", 0, {0xE9, 0x00, 0x00}, R::None},
        {"fat16", "fat", 3, {'C', 'A', 'N', 'O', 'N', ' ', ' ', ' '}, R::None},  // any OEM text
        {"fat16", "fat", 0x1FF, {0x00}, R::NoBootSignature},
        {"fat16", "fat", 0x0B, {0x00, 0x01}, R::BadBytesPerSector},  // 256
        {"fat16", "fat", 0x0D, {6}, R::BadSectorsPerCluster},
        {"fat16", "fat", 0x0E, {0, 0}, R::BadReservedSectors},
        {"fat16", "fat", 0x10, {0}, R::BadFatCount},
        {"fat16", "fat", 0x11, {0, 0}, R::BadRootEntries},
        {"fat16", "fat", 0x13, {0, 0}, R::BadTotalSectors},  // and the 32-bit field is 0
        {"fat16", "fat", 0x16, {0xFF, 0x7F}, R::BadLayout},   // FATs past the end
        {"fat16", "fat", 0x16, {100, 0}, R::None},            // any sectors per FAT that fits
        {"fat32", "fat", 0x24, {0, 0, 0, 0}, R::BadFatSize},
        {"fat32", "fat", 0x11, {0, 2}, R::BadRootEntries},
        {"fat32", "fat", 0x2C, {1, 0, 0, 0}, R::BadLayout},
        {"fat32", "fat", 0x20, {0xFF, 0xFF, 0xFF, 0xFF}, R::None},  // read unsigned
        {"exfat", "exfat", 3, {'E', 'X', 'F', 'A', 'T', '2'}, R::WrongSignature},
        {"exfat", "exfat", 0, {0xE9}, R::NoJump},
        {"exfat", "exfat", 0x20, {1}, R::NotZeroed},
        {"exfat", "exfat", 0x6C, {13}, R::BadBytesPerSector},
        {"exfat", "exfat", 0x6D, {17}, R::BadSectorsPerCluster},
        {"exfat", "exfat", 0x6E, {3}, R::BadFatCount},
        {"exfat", "exfat", 0x50, {4, 0, 0, 0}, R::BadLayout},
        {"exfat", "exfat", 0x48, {0, 0, 0, 0, 0, 0, 0, 0}, R::BadTotalSectors},
        {"ext4", "ext", 0x38, {0x53, 0xEE}, R::WrongSignature},
        {"ext4", "ext", 0x18, {7}, R::BadBlockSize},
        {"ext4", "ext", 0x04, {0, 0, 0, 0}, R::BadBlockCount},
        {"ext4", "ext", 0x20, {0, 0, 1, 0}, R::BadGroupSize},
        {"ext4", "ext", 0x4C, {2}, R::BadVersion},
        {"ext4", "ext", 0x58, {100, 0}, R::BadInodeSize},
        {"hfsplus", "hfsplus", 0, {'H', 'X', 0, 5}, R::None},  // HFSX
        {"hfsplus", "hfsplus", 2, {0, 6}, R::BadVersion},
        {"hfsplus", "hfsplus", 0, {'H', 'Z'}, R::WrongSignature},
        {"hfsplus", "hfsplus", 0x28, {0, 0, 3, 0}, R::BadBlockSize},
        {"hfsplus", "hfsplus", 0x2C, {0, 0, 0, 0}, R::BadBlockCount},
        {"hfsplus", "hfsplus", 0x30, {0xFF, 0xFF, 0xFF, 0xFF}, R::BadBlockCount},
        {"hfsplus", "hfsplus", 100, {}, R::Truncated},
    };
    for (const Damage& d : cases) {
        // A copy, because samples() is shared: each case starts from undamaged bytes.
        Bytes b = samples().at(d.sample);
        // Offset 511 with no bytes leaves a 511-byte span. Otherwise the bytes are overwritten in
        // place and the size stays 512, so offset plus length must not exceed 512; the case at
        // 0x1FF with one byte just fits.
        if (d.bytes.empty())
            b.resize(d.offset);
        else
            std::copy(d.bytes.begin(), d.bytes.end(), b.begin() + long(d.offset));
        const ProbeRefusal r = probes().at(d.probe)(asSpan(b));
        // EXPECT_EQ lets the remaining cases run after a mismatch.
        EXPECT_EQ(r, d.expected) << d.sample << " at 0x" << std::hex << d.offset << ": " << probeRefusalText(r);
    }
}

}  // namespace
}  // namespace halvern::test
