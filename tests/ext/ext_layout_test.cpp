// Decoders of the ext2/3/4 layout from byte arrays: superblock checks with
// their reasons, directory entry bounds, extent headers and entries, inode
// times and the in-inode "system.data" attribute.
#include <gtest/gtest.h>

#include <cstring>

#include "filesystems/ext/ext_layout.h"

namespace halvern::ext_layout {
namespace {

using Bytes = std::vector<uint8_t>;

// Stores the value low byte first, the order the on-disk fields use. Neither this nor put32 grows
// the buffer or checks bounds, so the caller must size it first.
void put16(Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// 1 KiB blocks, 8192 blocks in one group, 2048 inodes of 256 bytes.
Bytes goodSuperblock() {
    // Offsets that are not set stay zero, and the rows below each start from this block. With
    // first data block 1, the remaining 8191 blocks still need one group of 8192.
    Bytes b(1024, 0);
    put32(b, 0x00, 2048);
    put32(b, 0x04, 8192);
    put32(b, 0x14, 1);
    put32(b, 0x18, 0);
    // A 1 KiB block bitmap has 8 * 1024 = 8192 bits, so this is the largest group that 1 KiB
    // blocks allow, and 8193 in the rows below is one too many.
    put32(b, 0x20, 8192);
    put32(b, 0x28, 2048);
    put16(b, 0x38, 0xEF53);
    put32(b, 0x4C, 1);
    put16(b, 0x58, 256);
    put32(b, 0x60, kIncompatFileType);
    return b;
}

// The edit is a plain function pointer, so the lambdas in the table cannot capture anything and
// may change only the block they are given.
struct SuperblockRow {
    const char* what;
    void (*edit)(Bytes&);
    SuperblockRefusal refusal;
};

TEST(ExtLayout, SuperblockChecksGiveTheirReasons) {
    // Limits are probed close to their edge: shift 7 gives 1024 << 7 = 128 KiB, and 2049 inodes is
    // one more than a single group of 2048 holds. The 64bit rows replace the whole feature word,
    // and they alone fill the descriptor size at 0xFE.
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
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh block for each row keeps one row's damage from causing the refusal expected of
        // another.
        Bytes b = goodSuperblock();
        row.edit(b);
        const auto r = decodeSuperblock(b);
        EXPECT_EQ(r.refusal, row.refusal);
        // A superblock is handed out exactly when there is no refusal, so callers may test either
        // one.
        EXPECT_EQ(r.superblock.has_value(), row.refusal == SuperblockRefusal::None);
    }
    const auto r = decodeSuperblock(goodSuperblock());
    EXPECT_EQ(r.superblock->groupCount, 1u);
    EXPECT_EQ(r.superblock->blockSize, 1024u);
    // The size field at 0xFE is zero here; without the 64bit feature the descriptors are 32 bytes
    // whatever it holds.
    EXPECT_EQ(r.superblock->descriptorSize, 32u);
    // One byte short of the 1024-byte superblock. The temporary vector lives until the end of the
    // full expression, so the span stays valid during the call.
    EXPECT_EQ(decodeSuperblock(std::span<const uint8_t>(goodSuperblock().data(), 1023)).refusal,
              SuperblockRefusal::Truncated);
}

TEST(ExtLayout, GroupDescriptorsTakeTheHighHalvesOnlyWith64Bit) {
    // Low halves sit in the first 32 bytes and high halves in the second. The inode table joins
    // 0x5 and 0x1234 into 0x500001234, and the unused count joins 1 and 7 into 0x10007.
    Bytes d(64, 0);
    put32(d, 0x08, 0x1234);
    put32(d, 0x28, 0x5);
    put16(d, 0x12, 1);
    put16(d, 0x1C, 7);
    put16(d, 0x32, 1);
    // The same 64 bytes decoded without 64bit must ignore the 5 at 0x28, which a plain 32-byte
    // descriptor does not have.
    EXPECT_EQ(decodeGroupDescriptor(d, false).inodeTable, 0x1234u);
    EXPECT_EQ(decodeGroupDescriptor(d, true).inodeTable, 0x500001234ull);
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
    // Sums behind the edge rows: 1008 + 16 = 1024 just fits and 1012 + 16 = 1028 does not; a
    // 9-byte name needs 8 + 9 = 17 bytes in a 16-byte record; a header at 1020 would end at 1028.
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
        // When the 8-byte header does not fit, nothing is written, so the decoder has to refuse
        // from the offset alone.
        if (row.offset + 8 <= row.blockSize) {
            put32(block, row.offset, row.inode);
            put16(block, row.offset + 4, row.recLen);
            block[row.offset + 6] = row.nameLen;
            block[row.offset + 7] = 1;
            // The second bound keeps the test's own writes inside the block: at offset 1012 the
            // fifth letter would land on index 1024 and is dropped.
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
    // The 16-bit length covers bytes 6 and 7. With file types, byte 7 holds the type instead,
    // which is why the rows above set it separately.
    put16(block, 6, 3);
    std::memcpy(block.data() + 8, "abc", 3);
    ASSERT_TRUE(decodeDirEntry(block, 0, false));
    EXPECT_EQ(decodeDirEntry(block, 0, false)->name, "abc");
}

TEST(ExtLayout, ExtentHeadersAndEntries) {
    // 60 bytes is the extent root held in an inode: a 12-byte header and four 12-byte entries.
    Bytes node(60, 0);
    put16(node, 0, 0xF30A);
    put16(node, 2, 9);  // more than 60 bytes hold: clamped to 4
    put16(node, 6, 1);
    ASSERT_TRUE(decodeExtentHeader(node));
    EXPECT_EQ(decodeExtentHeader(node)->entries, 4u);
    // Depth 1 was accepted above; 6 is beyond the deepest tree ext4 allows, which is 5.
    put16(node, 6, 6);
    EXPECT_FALSE(decodeExtentHeader(node));
    put16(node, 0, 0xF30B);
    // Depth goes back to a valid value so that only the wrong magic can cause the refusal.
    put16(node, 6, 0);
    EXPECT_FALSE(decodeExtentHeader(node));

    Bytes e(12, 0);
    put32(e, 0, 100);
    // A length above 32768 marks an uninitialised extent, and the real length is what exceeds it,
    // here 5. The physical block takes its upper 16 bits from offset 6 and its lower 32 from
    // offset 8: 2 and 7 give 0x200000007.
    put16(e, 4, 32768 + 5);
    put16(e, 6, 2);
    put32(e, 8, 7);
    const ExtentLeaf leaf = decodeExtentLeaf(e);
    EXPECT_EQ(leaf.logicalBlock, 100u);
    EXPECT_EQ(leaf.length, 5u);
    EXPECT_TRUE(leaf.uninitialised);
    EXPECT_EQ(leaf.physicalBlock, 0x200000007ull);
    put16(e, 4, 32768);  // exactly 32768: an initialised extent of that length
    EXPECT_FALSE(decodeExtentLeaf(e).uninitialised);
    EXPECT_EQ(decodeExtentLeaf(e).length, 32768u);
    Bytes x(12, 0);
    // An index entry orders the halves the other way from a leaf: the low 32 bits come first at
    // offset 4, then the high 16 at offset 8.
    put32(x, 4, 9);
    put16(x, 8, 1);
    EXPECT_EQ(decodeExtentIndex(x).childBlock, 0x100000009ull);
}

TEST(ExtLayout, InodeTimesUseTheirEpochBits) {
    // 0x83f8efc0 alone is 1904; with epoch bit 1 it is 2040-02-29 12:00 UTC.
    EXPECT_EQ(inodeTime(0x83f8efc0u, std::nullopt).seconds, -2080837696);
    // The epoch bit adds 2^32 seconds to the signed value: -2080837696 + 4294967296 = 2214129600.
    EXPECT_EQ(inodeTime(0x83f8efc0u, 1u).seconds, 2214129600);
    // The low two bits of the extra word are the epoch and the upper 30 the nanoseconds, hence the
    // shift by 2.
    const InodeTime t = inodeTime(10, (123456789u << 2) | 0u);
    EXPECT_EQ(t.seconds, 10);
    EXPECT_EQ(t.nanoseconds, 123456789);
}

TEST(ExtLayout, InlineDataAttributeIsFoundAndBounded) {
    Bytes inode(256, 0);
    put16(inode, 0x80, 32);
    // Attributes begin after the 128-byte base inode and the extra size stored at 0x80, so at 160.
    const size_t start = 128 + 32;
    put32(inode, start, 0xEA020000u);
    // One entry: name index 7, "data", value of 5 bytes at offset 40.
    const size_t entry = start + 4;
    inode[entry] = 4;
    inode[entry + 1] = 7;
    // The value offset counts from the first entry, not from the magic: 164 + 40 = 204, so the
    // five bytes end at 209, inside the 256-byte inode.
    put16(inode, entry + 2, 40);
    put32(inode, entry + 8, 5);
    std::memcpy(inode.data() + entry + 16, "data", 4);
    std::memcpy(inode.data() + start + 4 + 40, "hello", 5);
    const auto v = inlineDataAttribute(inode, 256);
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(std::string(v.begin(), v.end()), "hello");
    put32(inode, entry + 8, 500);  // past the inode
    EXPECT_TRUE(inlineDataAttribute(inode, 256).empty());
    put32(inode, start, 0);  // no attributes
    EXPECT_TRUE(inlineDataAttribute(inode, 256).empty());
}

}  // namespace
}  // namespace halvern::ext_layout
