// Decoders of the ext2/3/4 layout from byte arrays: superblock checks with
// their reasons, directory entry bounds, extent headers and entries, inode
// times and the in-inode "system.data" attribute.
#include <gtest/gtest.h>

#include <cstring>

#include "filesystems/ext/ext_layout.h"

namespace halvern::ext_layout {
namespace {

using Bytes = std::vector<uint8_t>;

// Stores low byte first, the byte order of ext structures: 0xEF53 becomes 53 EF. Neither helper
// checks bounds, so the caller must size the buffer to hold the whole field.
void put16(Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// 1 KiB blocks, 8192 blocks in one group, 2048 inodes of 256 bytes.
Bytes goodSuperblock() {
    // 1024 bytes is the least decodeSuperblock accepts; one byte fewer is refused as Truncated.
    // Fields not set below stay zero.
    Bytes b(1024, 0);
    put32(b, 0x00, 2048);
    put32(b, 0x04, 8192);
    // With 1 KiB blocks the superblock at byte 1024 is block 1, and that is where group 0 starts.
    // The 8191 blocks from there on round up to one group.
    put32(b, 0x14, 1);
    // Block size is stored as a shift of 1024, so 0 means 1 KiB and 7 would mean 128 KiB.
    put32(b, 0x18, 0);
    put32(b, 0x20, 8192);
    put32(b, 0x28, 2048);
    put16(b, 0x38, 0xEF53);
    // Revision 1 makes the inode size at 0x58 count; under revision 0 that field is ignored.
    put32(b, 0x4C, 1);
    put16(b, 0x58, 256);
    put32(b, 0x60, kIncompatFileType);
    return b;
}

// bigalloc with 2^logCluster KiB clusters: the first data block is 0, the
// block count one whole group.
void bigalloc(Bytes& b, uint32_t logCluster, uint32_t clustersPerGroup, uint32_t blocksPerGroup) {
    // Replaces the whole read-only-compatible feature word. Call this on a buffer from
    // goodSuperblock(), and make edits that must override its fields, such as first data block 1,
    // after the call.
    put32(b, 0x64, kRoCompatBigalloc);
    put32(b, 0x14, 0);
    // A shift of 1024 like the block size: 2 gives 4 KiB clusters, which is 4 blocks of 1 KiB, so
    // 8192 clusters make 32768 blocks.
    put32(b, 0x1C, logCluster);
    put32(b, 0x24, clustersPerGroup);
    put32(b, 0x20, blocksPerGroup);
    // A blocksPerGroup of 0 still needs a nonzero block count, or the row could be refused for its
    // counts. The overflow row uses this: 2^19 blocks a cluster times 2^13 clusters is 2^32, which
    // would wrap to 0 in 32 bits and seem to match the stored 0.
    put32(b, 0x04, blocksPerGroup ? blocksPerGroup : 8192);
}

// One edit to a sound superblock and the verdict expected for it. The edits are plain function
// pointers, so the lambdas in the table cannot capture anything.
struct SuperblockRow {
    const char* what;
    void (*edit)(Bytes&);
    SuperblockRefusal refusal;
};

TEST(ExtLayout, SuperblockChecksGiveTheirReasons) {
    // Limits follow from the sound values: a 1 KiB bitmap has 8192 bits, so 8193 blocks a group is
    // too many, and one group of 2048 inodes cannot hold 2049. Some rows also fix the order of the
    // checks: a 1 GiB cluster does not match its 8192 blocks a group either, yet must be reported
    // as BadClusterSize.
    const SuperblockRow rows[] = {
        {"sound", [](Bytes&) {}, SuperblockRefusal::None},
        {"magic", [](Bytes& b) { put16(b, 0x38, 0xEF54); }, SuperblockRefusal::WrongMagic},
        {"block size 128 KiB", [](Bytes& b) { put32(b, 0x18, 7); }, SuperblockRefusal::BadBlockSize},
        {"blocks per group 0", [](Bytes& b) { put32(b, 0x20, 0); }, SuperblockRefusal::BadGroupSize},
        {"blocks per group beyond one bitmap", [](Bytes& b) { put32(b, 0x20, 8193); }, SuperblockRefusal::BadGroupSize},
        {"inodes per group 0", [](Bytes& b) { put32(b, 0x28, 0); }, SuperblockRefusal::BadGroupSize},
        {"revision 2", [](Bytes& b) { put32(b, 0x4C, 2); }, SuperblockRefusal::BadRevision},
        {"inode size 300", [](Bytes& b) { put16(b, 0x58, 300); }, SuperblockRefusal::BadInodeSize},
        {"inode size 64", [](Bytes& b) { put16(b, 0x58, 64); }, SuperblockRefusal::BadInodeSize},
        {"inode size above the block", [](Bytes& b) { put16(b, 0x58, 2048); }, SuperblockRefusal::BadInodeSize},
        {"revision 0 ignores the inode size", [](Bytes& b) { put32(b, 0x4C, 0), put16(b, 0x58, 300); },
         SuperblockRefusal::None},
        {"no blocks", [](Bytes& b) { put32(b, 0x04, 0); }, SuperblockRefusal::BadCounts},
        {"first data block 0 with 1 KiB blocks", [](Bytes& b) { put32(b, 0x14, 0); }, SuperblockRefusal::BadCounts},
        {"more inodes than the groups hold", [](Bytes& b) { put32(b, 0x00, 2049); }, SuperblockRefusal::BadCounts},
        {"no inodes", [](Bytes& b) { put32(b, 0x00, 0); }, SuperblockRefusal::BadCounts},
        {"64bit descriptors of 48 bytes", [](Bytes& b) { put32(b, 0x60, kIncompat64Bit), put16(b, 0xFE, 48); },
         SuperblockRefusal::BadDescriptorSize},
        {"64bit descriptors of 64 bytes", [](Bytes& b) { put32(b, 0x60, kIncompat64Bit), put16(b, 0xFE, 64); },
         SuperblockRefusal::None},
        {"without bigalloc the cluster fields are not read", [](Bytes& b) { put32(b, 0x1C, 9), put32(b, 0x24, 1); },
         SuperblockRefusal::None},
        // bigalloc: the bitmap bounds clusters per group; groups hold more
        // blocks than that (mke2fs -O bigalloc -C 16384 with 4 KiB blocks:
        // 32768 clusters, 131072 blocks). Here 1 KiB blocks in 4 KiB clusters.
        {"bigalloc: 8192 clusters of 32768 blocks", [](Bytes& b) { bigalloc(b, 2, 8192, 32768); },
         SuperblockRefusal::None},
        {"bigalloc: one block a cluster", [](Bytes& b) { bigalloc(b, 0, 8192, 8192); }, SuperblockRefusal::None},
        {"bigalloc: clusters per group beyond one bitmap", [](Bytes& b) { bigalloc(b, 2, 8193, 4 * 8193); },
         SuperblockRefusal::BadGroupSize},
        {"bigalloc: blocks per group not the clusters' blocks", [](Bytes& b) { bigalloc(b, 2, 8192, 32764); },
         SuperblockRefusal::BadGroupSize},
        {"bigalloc: blocks per group overflowing 32 bits", [](Bytes& b) { bigalloc(b, 19, 8192, 0); },
         SuperblockRefusal::BadGroupSize},
        {"bigalloc: cluster of 1 GiB", [](Bytes& b) { bigalloc(b, 20, 8192, 8192); },
         SuperblockRefusal::BadClusterSize},
        {"bigalloc: cluster smaller than the block",
         [](Bytes& b) { put32(b, 0x18, 2), put32(b, 0x14, 0), bigalloc(b, 1, 4096, 8192); },
         SuperblockRefusal::BadClusterSize},
        {"bigalloc: first data block 1 with 1 KiB blocks",
         [](Bytes& b) { bigalloc(b, 2, 8192, 32768), put32(b, 0x14, 1); }, SuperblockRefusal::BadCounts},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a fresh buffer, so the edits do not pile up.
        Bytes b = goodSuperblock();
        row.edit(b);
        const auto r = decodeSuperblock(b);
        EXPECT_EQ(r.refusal, row.refusal);
        // A superblock is handed out exactly when nothing was refused, so callers may test either
        // member.
        EXPECT_EQ(r.superblock.has_value(), row.refusal == SuperblockRefusal::None);
    }
    const auto r = decodeSuperblock(goodSuperblock());
    EXPECT_EQ(r.superblock->groupCount, 1u);
    EXPECT_EQ(r.superblock->blockSize, 1024u);
    // The size field at 0xFE is zero here; without the 64bit feature it is not used and
    // descriptors are 32 bytes.
    EXPECT_EQ(r.superblock->descriptorSize, 32u);
    // The temporary vector lives until the end of the full expression, long enough for the span
    // over it to be read.
    EXPECT_EQ(decodeSuperblock(std::span<const uint8_t>(goodSuperblock().data(), 1023)).refusal,
              SuperblockRefusal::Truncated);
}

TEST(ExtLayout, BigallocGroupsCountBlocksAndTheBitmapCountsClusters) {
    Bytes b = goodSuperblock();
    bigalloc(b, 2, 8192, 32768);
    // 98309 blocks over 32768 a group is three full groups and 5 blocks, so the count has to round
    // up to 4.
    put32(b, 0x04, 3 * 32768 + 5);  // a partial fourth group
    // Raised along with the groups: four groups at 2048 inodes each hold exactly this many, and
    // one more would be refused.
    put32(b, 0x00, 4 * 2048);
    const auto r = decodeSuperblock(b);
    ASSERT_TRUE(r.superblock);
    EXPECT_EQ(r.superblock->blocksPerGroup, 32768u);
    EXPECT_EQ(r.superblock->clustersPerGroup, 8192u);
    EXPECT_EQ(r.superblock->blocksPerCluster, 4u);
    EXPECT_EQ(r.superblock->groupCount, 4u);
    EXPECT_EQ(r.superblock->firstDataBlock, 0u);
    // Group starts are counted in blocks, not clusters: 0 + 3 * 32768 = 98304. Multiplying by
    // clustersPerGroup would give 24576, inside group 0.
    EXPECT_EQ(groupFirstBlock(*r.superblock, 3), 3u * 32768);
}

TEST(ExtLayout, SuperblockCopiesLieInTheSparseGroups) {
    Superblock s;
    s.featureRoCompat = kRoCompatSparseSuper;
    std::vector<uint64_t> got;
    // 400 takes in 243 = 3^5 and 343 = 7^3; the next power of 3, 5 or 7 is 625.
    for (uint64_t g = 0; g < 400; ++g)
        if (groupHasSuperblock(s, g)) got.push_back(g);
    EXPECT_EQ(got, (std::vector<uint64_t>{0, 1, 3, 5, 7, 9, 25, 27, 49, 81, 125, 243, 343}));
    s.featureRoCompat = 0;  // every group
    EXPECT_TRUE(groupHasSuperblock(s, 2));
    EXPECT_TRUE(groupHasSuperblock(s, 398));
    // The compat flag takes precedence: with featureRoCompat still 0, group 3 would otherwise
    // count as holding a copy.
    s.featureCompat = kCompatSparseSuper2;  // group 0 and the two named
    s.backupGroups[0] = 1;
    s.backupGroups[1] = 30;
    EXPECT_TRUE(groupHasSuperblock(s, 0));
    EXPECT_TRUE(groupHasSuperblock(s, 30));
    EXPECT_FALSE(groupHasSuperblock(s, 3));
    s.featureCompat = 0;
    s.featureRoCompat = kRoCompatSparseSuper;
    // 2^40 is no power of 3, 5 or 7. Cut to 32 bits it would become group 0, which does hold a
    // superblock, so the group number must stay 64 bits wide.
    EXPECT_FALSE(groupHasSuperblock(s, uint64_t(1) << 40));
}

// The places of descriptor blocks on the kit's meta_bg volumes, as dumpe2fs
// lists them ("Group descriptor at"): ext4_metabg (1 KiB blocks, 256 a
// group, 64 groups, 64-byte descriptors: 16 a block) and ext4_metabg_d256
// (8 groups, 256-byte descriptors: 4 a block; group 5 has a superblock
// copy, so its descriptors follow it).
struct PlacesRow {
    const char* what;
    // index is the number of a descriptor block, not of a group. With meta_bg it is also the meta
    // group's number, as each meta group has one such block's worth of groups.
    uint32_t groups, descriptorSize, firstMetaBg, index;
    bool fromCopy;
    // Compared in order as well as in content: this is the sequence in which the places are
    // offered.
    std::vector<uint64_t> blocks;
    uint32_t firstDataBlock = 1;
    uint32_t blocksPerGroup = 256;
};

TEST(ExtLayout, MetaGroupDescriptorsLieInTheirMetaGroup) {
    // Places are in the first, second and last group of the meta group, one block later where that
    // group starts with a superblock copy. For meta group 1 with 16 descriptors a block, these are
    // groups 16, 17 and 31: 1 + 16 * 256 = 4097, then 4353 and 7937. In meta group 3 the second
    // group is 49 = 7^2, which has a copy, hence 12545 + 1.
    const PlacesRow rows[] = {
        {"ext4_metabg meta group 0", 64, 64, 0, 0, false, {2, 258, 3841}},
        {"ext4_metabg meta group 1", 64, 64, 0, 1, false, {4097, 4353, 7937}},
        {"ext4_metabg meta group 2", 64, 64, 0, 2, false, {8193, 8449, 12033}},
        {"ext4_metabg meta group 3, partial last group", 64, 64, 0, 3, false, {12289, 12545 + 1, 16129}},
        {"read from a copy: the copies first", 64, 64, 0, 1, true, {4353, 7937, 4097}},
        {"ext4_metabg_d256 meta group 0", 8, 256, 0, 0, false, {2, 258, 770}},
        {"ext4_metabg_d256 meta group 1", 8, 256, 0, 1, false, {1025, 1282, 1794}},
        {"below s_first_meta_bg: the classic table", 64, 64, 2, 1, false, {3}},
        {"from s_first_meta_bg on: the meta group", 64, 64, 2, 2, false, {8193, 8449, 12033}},
        {"a last meta group of one group", 65, 64, 0, 4, false, {16385}},
        {"a last meta group of two groups", 66, 64, 0, 4, false, {16385, 16641}},
        {"a partial last meta group has no copy at its end", 70, 64, 0, 4, false, {16385, 16641}},
        {"past the groups", 64, 64, 0, 4, false, {}},
        {"one descriptor a block: group 1's copy follows its superblock", 8, 1024, 0, 1, false, {258}},
        // bigalloc on 1 KiB blocks: the first data block is 0, so group 0
        // is blocks 0 to 32767 with the superblock in block 1 and meta
        // group 0's descriptors in block 2; later groups' copies fill their
        // first block. As dumpe2fs lists a 1 GiB volume of 32 groups made
        // with -b 1024 -C 4096 -O bigalloc,meta_bg,64bit,^resize_inode.
        {"bigalloc 1k, meta group 0", 32, 64, 0, 0, false, {2, 32769, 491520}, 0, 32768},
        {"bigalloc 1k, meta group 0 read from a copy", 32, 64, 0, 0, true, {32769, 491520, 2}, 0, 32768},
        {"bigalloc 1k, meta group 1", 32, 64, 0, 1, false, {524288, 557056, 1015808}, 0, 32768},
        {"bigalloc 1k, one group", 1, 64, 0, 0, false, {2}, 0, 32768},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Superblock s;
        s.blockSize = 1024;
        s.firstDataBlock = row.firstDataBlock;
        s.blocksPerGroup = row.blocksPerGroup;
        s.groupCount = row.groups;
        s.descriptorSize = row.descriptorSize;
        s.firstMetaBg = row.firstMetaBg;
        s.featureIncompat = kIncompatMetaBg;
        s.featureRoCompat = kRoCompatSparseSuper;
        // The argument 2 is the block where the classic descriptor table starts, right after the
        // superblock in block 1. Indexes below firstMetaBg count from it: index 1 is block 3.
        const auto places = descriptorBlockPlaces(s, 2, row.index, row.fromCopy);
        // Just the first count elements of the places are meaningful, so the vector is built from
        // those.
        EXPECT_EQ(std::vector<uint64_t>(places.blocks, places.blocks + places.count), row.blocks);
    }
    // Without meta_bg every descriptor block is in the table.
    Superblock classic;
    classic.blockSize = 1024;
    classic.groupCount = 64;
    classic.descriptorSize = 64;
    const auto places = descriptorBlockPlaces(classic, 2, 3, false);
    ASSERT_EQ(places.count, 1u);
    // Table start 2 plus index 3; this layout offers a single place.
    EXPECT_EQ(places.blocks[0], 5u);
}

TEST(ExtLayout, GroupDescriptorsTakeTheHighHalvesOnlyWith64Bit) {
    Bytes d(64, 0);
    // The table address is split: low 32 bits at 0x08, high 32 bits at 0x28. The high halves are
    // filled in on purpose, so that the decode without 64bit shows they are ignored.
    put32(d, 0x08, 0x1234);
    put32(d, 0x28, 0x5);
    put16(d, 0x12, 1);
    put16(d, 0x1C, 7);
    put16(d, 0x32, 1);
    EXPECT_EQ(decodeGroupDescriptor(d, false).inodeTable, 0x1234u);
    EXPECT_EQ(decodeGroupDescriptor(d, true).inodeTable, 0x500001234ull);
    // Low half 7 at 0x1C and high half 1 at 0x32 give (1 << 16) + 7.
    EXPECT_EQ(decodeGroupDescriptor(d, true).itableUnused, 0x10007u);
    EXPECT_EQ(decodeGroupDescriptor(d, true).flags, 1u);
}

struct DirRow {
    const char* what;
    uint32_t blockSize;
    uint32_t offset;
    uint32_t inode;
    uint16_t recLen;
    uint8_t nameLen;
    bool accepted;
};

TEST(ExtLayout, DirectoryEntriesStayInsideTheirBlock) {
    // An entry needs an 8-byte header plus its name inside recLen: a 9-byte name needs 17 and does
    // not fit in 16. A length of 65536 cannot be written in 16 bits, which is why 0 stands for it
    // in the 64 KiB row.
    const DirRow rows[] = {
        {"sound", 1024, 0, 12, 16, 5, true},
        {"record to the block's end", 1024, 1008, 12, 16, 5, true},
        {"record past the block's end", 1024, 1012, 12, 16, 5, false},
        {"record length below 12", 1024, 0, 12, 8, 0, false},
        {"record length not a multiple of 4", 1024, 0, 12, 18, 5, false},
        {"name longer than its record", 1024, 0, 12, 16, 9, false},
        {"header past the block's end", 1024, 1020, 12, 16, 5, false},
        {"64 KiB block: 0 is the whole block", 65536, 0, 12, 0, 5, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes block(row.blockSize, 0);
        // At offset 1020 the header itself would run off the 1024-byte block, so nothing is
        // written and the decoder has to refuse on the offset alone.
        if (row.offset + 8 <= row.blockSize) {
            put32(block, row.offset, row.inode);
            put16(block, row.offset + 4, row.recLen);
            block[row.offset + 6] = row.nameLen;
            block[row.offset + 7] = 1;
            // The second bound matters for the row at 1012: its name starts at 1020 and the fifth
            // letter would land at 1024, past the buffer.
            for (uint32_t i = 0; i < row.nameLen && row.offset + 8 + i < row.blockSize; ++i) block[row.offset + 8 + i] = 'a';
        }
        const auto e = decodeDirEntry(block, row.offset, true);
        EXPECT_EQ(e.has_value(), row.accepted);
        if (e) {
            EXPECT_EQ(e->name, std::string(row.nameLen, 'a'));
        }
    }
    // Without file types the name length has two bytes.
    Bytes block(1024, 0);
    put32(block, 0, 12);
    put16(block, 4, 1024);
    // Written as two bytes, 03 00; with file types the second one would be the type instead.
    put16(block, 6, 3);
    std::memcpy(block.data() + 8, "abc", 3);
    ASSERT_TRUE(decodeDirEntry(block, 0, false));
    EXPECT_EQ(decodeDirEntry(block, 0, false)->name, "abc");
}

TEST(ExtLayout, ExtentHeadersAndEntries) {
    // 60 bytes is the block area of an inode: a 12-byte header and room for four 12-byte entries.
    Bytes node(60, 0);
    put16(node, 0, 0xF30A);
    put16(node, 2, 9);  // more than 60 bytes hold: clamped to 4
    put16(node, 6, 1);
    ASSERT_TRUE(decodeExtentHeader(node));
    EXPECT_EQ(decodeExtentHeader(node)->entries, 4u);
    // A tree depth of 6 is refused where depth 1 was accepted just above.
    put16(node, 6, 6);
    EXPECT_FALSE(decodeExtentHeader(node));
    put16(node, 0, 0xF30B);
    // Depth goes back to a valid value, so the wrong magic is the one reason left to refuse.
    put16(node, 6, 0);
    EXPECT_FALSE(decodeExtentHeader(node));

    Bytes e(12, 0);
    put32(e, 0, 100);
    // A stored length above 32768 marks an uninitialised extent and the excess is the real length,
    // here 5 blocks.
    put16(e, 4, 32768 + 5);
    put16(e, 6, 2);
    put32(e, 8, 7);
    const ExtentLeaf leaf = decodeExtentLeaf(e);
    EXPECT_EQ(leaf.logicalBlock, 100u);
    EXPECT_EQ(leaf.length, 5u);
    EXPECT_TRUE(leaf.uninitialised);
    // The high 16 bits of the block at offset 6 and the low 32 at offset 8: (2 << 32) + 7.
    EXPECT_EQ(leaf.physicalBlock, 0x200000007ull);
    put16(e, 4, 32768);  // exactly 32768: an initialised extent of that length
    EXPECT_FALSE(decodeExtentLeaf(e).uninitialised);
    EXPECT_EQ(decodeExtentLeaf(e).length, 32768u);
    Bytes x(12, 0);
    // An index entry has its low half at offset 4 and its high half at 8, unlike a leaf, where the
    // high half comes first.
    put32(x, 4, 9);
    put16(x, 8, 1);
    EXPECT_EQ(decodeExtentIndex(x).childBlock, 0x100000009ull);
}

TEST(ExtLayout, InodeTimesUseTheirEpochBits) {
    // 0x83f8efc0 alone is 1904; with epoch bit 1 it is 2040-02-29 12:00 UTC.
    EXPECT_EQ(inodeTime(0x83f8efc0u, std::nullopt).seconds, -2080837696);
    // Each epoch step adds 2^32 seconds to the signed base: -2080837696 + 4294967296 = 2214129600.
    EXPECT_EQ(inodeTime(0x83f8efc0u, 1u).seconds, 2214129600);
    // The extra field holds nanoseconds in its upper 30 bits and the epoch in the low two, hence
    // the shift; epoch 0 leaves the seconds at 10.
    const InodeTime t = inodeTime(10, (123456789u << 2) | 0u);
    EXPECT_EQ(t.seconds, 10);
    EXPECT_EQ(t.nanoseconds, 123456789);
}

TEST(ExtLayout, InlineDataAttributeIsFoundAndBounded) {
    Bytes inode(256, 0);
    // The size of the extra inode fields. Attributes begin after the 128-byte base inode and these
    // 32 bytes, at byte 160.
    put16(inode, 0x80, 32);
    const size_t start = 128 + 32;
    put32(inode, start, 0xEA020000u);
    // One entry: name index 7, "data", value of 5 bytes at offset 40.
    const size_t entry = start + 4;
    inode[entry] = 4;
    inode[entry + 1] = 7;
    // Value offsets count from the first entry, not from the magic before it, so the value lies at
    // 160 + 4 + 40 = 204.
    put16(inode, entry + 2, 40);
    put32(inode, entry + 8, 5);
    // The name follows the 16-byte entry header. Index 7 stands for the "system." prefix, so just
    // "data" is stored.
    std::memcpy(inode.data() + entry + 16, "data", 4);
    std::memcpy(inode.data() + start + 4 + 40, "hello", 5);
    const auto v = inlineDataAttribute(inode, 256);
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(std::string(v.begin(), v.end()), "hello");
    // 204 + 500 runs beyond the 256 bytes of the inode; the result must be empty, not a shortened
    // value.
    put32(inode, entry + 8, 500);  // past the inode
    EXPECT_TRUE(inlineDataAttribute(inode, 256).empty());
    put32(inode, start, 0);  // no attributes
    EXPECT_TRUE(inlineDataAttribute(inode, 256).empty());
}

}  // namespace
}  // namespace halvern::ext_layout
