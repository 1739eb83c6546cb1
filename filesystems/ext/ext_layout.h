#pragma once
// ext2/ext3/ext4 on-disk structures, decoded from bytes (no I/O). All fields
// are little-endian; block numbers count blocks from the volume's start.
// Layout as in the published ext4 disk-layout description.
//
// Superblock (1024 bytes at volume byte 1024; backups at the start of some
// groups):
//   0x000  4  s_inodes_count
//   0x004  4  s_blocks_count_lo
//   0x014  4  s_first_data_block (1 with 1 KiB blocks, else 0)
//   0x018  4  s_log_block_size: block size = 1024 << it
//   0x01C  4  s_log_cluster_size (bigalloc): cluster size = 1024 << it
//   0x020  4  s_blocks_per_group
//   0x024  4  s_clusters_per_group (bigalloc; the bitmap counts clusters)
//   0x028  4  s_inodes_per_group
//   0x038  2  s_magic 0xEF53
//   0x04C  4  s_rev_level: 0 (128-byte inodes) or 1 (dynamic)
//   0x058  2  s_inode_size (revision 1)
//   0x05A  2  s_block_group_nr: the group of this copy
//   0x05C  4  s_feature_compat (0x0200 sparse_super2)
//   0x060  4  s_feature_incompat (0x0002 filetype, 0x0010 meta_bg, 0x0040 extents, 0x0080 64bit,
//             0x8000 inline_data)
//   0x064  4  s_feature_ro_compat (0x0001 sparse_super, 0x0010 gdt_csum, 0x0200 bigalloc,
//             0x0400 metadata_csum)
//   0x0FE  2  s_desc_size (64bit: bytes per group descriptor, 64 or more)
//   0x104  4  s_first_meta_bg (meta_bg): descriptor blocks below it form the
//             classic table
//   0x150  4  s_blocks_count_hi (64bit)
//   0x24C  8  s_backup_bgs[2] (sparse_super2): the two groups with copies
//
// Superblock copies: in every group, or with sparse_super in groups 0, 1
// and the powers of 3, 5 and 7, or with sparse_super2 in group 0 and the
// two groups the superblock names. A group's copy fills its first block
// (the primary sits at byte 1024 of the volume).
//
// Group descriptor table: block after the superblock's, one descriptor
// block after another. With meta_bg, descriptor block i from s_first_meta_bg
// on describes meta group i (the descriptors of one block's worth of
// groups) and lies in the meta group's first group, after that group's
// superblock copy where it has one (in group 0: the block after the one
// that holds byte 1024, also where bigalloc makes a 1 KiB-block volume's
// first data block 0); copies of it lie in the meta group's second and
// last groups, likewise.
//
// Group descriptor (32 bytes, or s_desc_size with 64bit):
//   0x08  4  bg_inode_table_lo      0x28  4  bg_inode_table_hi (64bit)
//   0x12  2  bg_flags (0x1 inode table not initialised)
//   0x1C  2  bg_itable_unused_lo    0x32  2  bg_itable_unused_hi (64bit)
//
// Inode (s_inode_size bytes; 128 without the extra part):
//   0x00 2 i_mode  0x04 4 i_size_lo  0x08 4 i_atime  0x0C 4 i_ctime
//   0x10 4 i_mtime 0x14 4 i_dtime    0x1A 2 i_links_count
//   0x20 4 i_flags (0x80000 extents, 0x10000000 inline data)
//   0x28 60 i_block  0x6C 4 i_size_high
//   0x80 2 i_extra_isize, then (when it covers them) 0x84 i_ctime_extra,
//   0x88 i_mtime_extra, 0x8C i_atime_extra, 0x90 i_crtime, 0x94 i_crtime_extra;
//   in-inode extended attributes from 0x80 + i_extra_isize (magic 0xEA020000).
//
// Extent node (i_block, or one block of the tree): a 12-byte header
//   0x0 2 magic 0xF30A  0x2 2 entries  0x4 2 max  0x6 2 depth
// then 12-byte entries: leaf (depth 0)
//   0x0 4 ee_block  0x4 2 ee_len (above 32768: uninitialised, len - 32768)
//   0x6 2 ee_start_hi  0x8 4 ee_start_lo
// or index (depth above 0)
//   0x0 4 ei_block  0x4 4 ei_leaf_lo  0x8 2 ei_leaf_hi
//
// Directory entry (in directory blocks, or inline after a 4-byte parent):
//   0x0 4 inode  0x4 2 rec_len  0x6 1 name_len (2 bytes without filetype)
//   0x7 1 file_type  0x8 name
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvern::ext_layout {

inline constexpr uint16_t kMagic = 0xEF53;
inline constexpr uint32_t kSuperblockSize = 1024;
inline constexpr int64_t kSuperblockOffset = 1024;
inline constexpr uint32_t kRootInode = 2;
inline constexpr uint32_t kMinBlockSize = 1024;
inline constexpr uint32_t kMaxBlockSize = 65536;

inline constexpr uint32_t kCompatSparseSuper2 = 0x0200;
inline constexpr uint32_t kIncompatFileType = 0x0002;
inline constexpr uint32_t kIncompatMetaBg = 0x0010;
inline constexpr uint32_t kIncompatExtents = 0x0040;
inline constexpr uint32_t kIncompat64Bit = 0x0080;
inline constexpr uint32_t kIncompatInlineData = 0x8000;
inline constexpr uint32_t kRoCompatSparseSuper = 0x0001;
inline constexpr uint32_t kRoCompatGdtCsum = 0x0010;
inline constexpr uint32_t kRoCompatBigalloc = 0x0200;
inline constexpr uint32_t kRoCompatMetadataCsum = 0x0400;
// Clusters of bigalloc are at most 512 MiB (1024 << 19).
inline constexpr uint32_t kMaxLogClusterSize = 19;

inline constexpr uint16_t kGroupInodeUninit = 0x0001;

inline constexpr uint16_t kModeTypeMask = 0xF000;
inline constexpr uint16_t kModeDirectory = 0x4000;
inline constexpr uint16_t kModeRegular = 0x8000;
inline constexpr uint16_t kModeSymlink = 0xA000;

inline constexpr uint32_t kFlagExtents = 0x00080000;
inline constexpr uint32_t kFlagInlineData = 0x10000000;

inline constexpr uint16_t kExtentMagic = 0xF30A;
inline constexpr uint32_t kExtentHeaderSize = 12;
inline constexpr uint32_t kExtentEntrySize = 12;
// ext4 trees are at most 5 levels deep (the header's depth is checked
// against this; deeper means damage).
inline constexpr uint16_t kMaxExtentDepth = 5;
inline constexpr uint16_t kUninitLengthBase = 32768;

inline constexpr uint32_t kInodeBlockOffset = 0x28;
inline constexpr uint32_t kInodeBlockSize = 60;
inline constexpr uint32_t kGoodOldInodeSize = 128;

// Why a superblock was refused.
enum class SuperblockRefusal {
    None,
    Truncated,
    WrongMagic,
    BadBlockSize,
    BadClusterSize,
    BadGroupSize,
    BadRevision,
    BadInodeSize,
    BadCounts,
    BadDescriptorSize,
};

struct Superblock {
    uint32_t inodesCount = 0;
    uint64_t blocksCount = 0;
    uint32_t firstDataBlock = 0;
    uint32_t blockSize = 0;
    uint32_t blocksPerGroup = 0;
    // bigalloc: blocks per cluster and clusters per group (1 and
    // blocksPerGroup without it).
    uint32_t blocksPerCluster = 1;
    uint32_t clustersPerGroup = 0;
    uint32_t inodesPerGroup = 0;
    uint32_t revision = 0;
    uint32_t inodeSize = 0;
    uint16_t blockGroupNumber = 0;
    uint32_t featureCompat = 0;
    uint32_t featureIncompat = 0;
    uint32_t featureRoCompat = 0;
    uint32_t descriptorSize = 32;
    uint32_t groupCount = 0;
    uint32_t firstMetaBg = 0;
    uint32_t backupGroups[2] = {0, 0};  // sparse_super2

    bool fileTypeInEntries() const { return (featureIncompat & kIncompatFileType) != 0; }
    bool hasGroupChecksums() const { return (featureRoCompat & (kRoCompatGdtCsum | kRoCompatMetadataCsum)) != 0; }
    bool metaBg() const { return (featureIncompat & kIncompatMetaBg) != 0; }
    bool bigalloc() const { return (featureRoCompat & kRoCompatBigalloc) != 0; }
    uint32_t descriptorsPerBlock() const { return descriptorSize ? blockSize / descriptorSize : 0; }
};

struct SuperblockResult {
    std::optional<Superblock> superblock;
    SuperblockRefusal refusal = SuperblockRefusal::None;
};

// Decodes and checks a superblock: magic, block size 1 KiB to 64 KiB, group
// sizes within one bitmap block (with bigalloc: clusters per group, and
// blocks per group the clusters' blocks), revision 0 or 1 (revision 0:
// 128-byte inodes), an inode size that is a power of two from 128 to the
// block size, counts that agree (the inode count is at most groups x inodes
// per group, the first data block 1 with 1 KiB blocks without bigalloc and
// 0 otherwise), a descriptor size of 32, or 64 to 1024 and a power of two
// with 64bit.
SuperblockResult decodeSuperblock(std::span<const uint8_t> bytes);

// True when `group` holds a copy of the superblock.
bool groupHasSuperblock(const Superblock& s, uint64_t group);
// First block of a group.
uint64_t groupFirstBlock(const Superblock& s, uint64_t group);

// Where descriptor block `index` (groups index x per-block to the next
// block's) lies: its first place and up to two copies, in the order they
// are best tried. `tableBlock` is the block after the superblock that was
// read; `fromCopy` says that superblock is a group's copy, so that the
// copies in the meta group's second and last groups come before its first
// group's block, which the damage that hit the primary superblock may have
// hit too.
struct DescriptorBlockPlaces {
    uint64_t blocks[3] = {0, 0, 0};
    uint32_t count = 0;
};
DescriptorBlockPlaces descriptorBlockPlaces(const Superblock& s, uint64_t tableBlock, uint32_t index, bool fromCopy);

struct GroupDescriptor {
    uint64_t inodeTable = 0;
    uint16_t flags = 0;
    uint32_t itableUnused = 0;
};
// One descriptor of `size` bytes (32, or the superblock's with 64bit).
GroupDescriptor decodeGroupDescriptor(std::span<const uint8_t> bytes, bool is64Bit);

struct Inode {
    uint16_t mode = 0;
    uint64_t size = 0;
    uint32_t atime = 0, ctime = 0, mtime = 0, dtime = 0;
    uint16_t linksCount = 0;
    uint32_t flags = 0;
    uint16_t extraIsize = 0;
    // Extra time bits (epoch bits 0-1, nanoseconds << 2); present when the
    // extra part covers them.
    std::optional<uint32_t> ctimeExtra, mtimeExtra, atimeExtra;
    std::optional<uint32_t> crtime, crtimeExtra;
    std::span<const uint8_t> block;  // i_block, 60 bytes

    uint16_t type() const { return uint16_t(mode & kModeTypeMask); }
    bool isDirectory() const { return type() == kModeDirectory; }
    bool isRegular() const { return type() == kModeRegular; }
    bool isSymlink() const { return type() == kModeSymlink; }
    bool usesExtents() const { return (flags & kFlagExtents) != 0; }
    bool inlineData() const { return (flags & kFlagInlineData) != 0; }
    bool deleted() const { return linksCount == 0 || dtime != 0; }
};
// `bytes` is one whole inode (at least 128 bytes); the span stays borrowed.
std::optional<Inode> decodeInode(std::span<const uint8_t> bytes);

// Seconds since 1970 UTC of a 32-bit time with its extra field, and its
// nanoseconds.
struct InodeTime {
    int64_t seconds = 0;
    int32_t nanoseconds = 0;
};
InodeTime inodeTime(uint32_t base, std::optional<uint32_t> extra);

// The value of the in-inode extended attribute "system.data" (the rest of
// inline data beyond i_block); empty when there is none or it is damaged.
std::span<const uint8_t> inlineDataAttribute(std::span<const uint8_t> inode, uint32_t inodeSize);

struct ExtentHeader {
    uint16_t entries = 0;
    uint16_t max = 0;
    uint16_t depth = 0;
};
// The header of a node of `nodeBytes` bytes, its entry count clamped to what
// the node holds; nullopt for a wrong magic or depth.
std::optional<ExtentHeader> decodeExtentHeader(std::span<const uint8_t> node);

struct ExtentLeaf {
    uint32_t logicalBlock = 0;
    uint32_t length = 0;
    uint64_t physicalBlock = 0;
    bool uninitialised = false;
};
ExtentLeaf decodeExtentLeaf(std::span<const uint8_t> entry);
struct ExtentIndex {
    uint32_t logicalBlock = 0;
    uint64_t childBlock = 0;
};
ExtentIndex decodeExtentIndex(std::span<const uint8_t> entry);

// One directory entry at `offset` of a block of `blockBytes`; nullopt ends
// the walk of the block (a record length that is not a multiple of 4, below
// 12, shorter than its name or past the block's end).
struct DirEntry {
    uint32_t inode = 0;
    uint32_t recordLength = 0;
    uint8_t fileType = 0;
    std::string name;
};
std::optional<DirEntry> decodeDirEntry(std::span<const uint8_t> block, uint32_t offset, bool fileTypes);

}  // namespace halvern::ext_layout
