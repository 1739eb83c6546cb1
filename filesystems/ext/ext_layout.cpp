#include "filesystems/ext/ext_layout.h"

#include <algorithm>

#include "common/endian.h"

namespace halvern::ext_layout {

namespace {

// Clearing the lowest set bit leaves zero only for a power of two: 256 & 255 is 0, while 384 & 383
// is 256.
bool isPowerOfTwo32(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

SuperblockResult decodeSuperblock(std::span<const uint8_t> b) {
    SuperblockResult r;
    auto refuse = [&](SuperblockRefusal why) {
        r.refusal = why;
        return r;
    };
    if (b.size() < kSuperblockSize) return refuse(SuperblockRefusal::Truncated);
    const uint8_t* p = b.data();
    if (loadLe16(p + 0x38) != kMagic) return refuse(SuperblockRefusal::WrongMagic);
    Superblock s;
    const uint32_t logBlock = loadLe32(p + 0x18);
    if (logBlock > 6) return refuse(SuperblockRefusal::BadBlockSize);
    s.blockSize = kMinBlockSize << logBlock;
    s.inodesCount = loadLe32(p + 0x00);
    s.featureCompat = loadLe32(p + 0x5C);
    s.featureIncompat = loadLe32(p + 0x60);
    s.featureRoCompat = loadLe32(p + 0x64);
    s.blocksCount = loadLe32(p + 0x04);
    const bool is64 = (s.featureIncompat & kIncompat64Bit) != 0;
    if (is64) s.blocksCount |= uint64_t(loadLe32(p + 0x150)) << 32;
    s.firstDataBlock = loadLe32(p + 0x14);
    s.blocksPerGroup = loadLe32(p + 0x20);
    s.inodesPerGroup = loadLe32(p + 0x28);
    s.blockGroupNumber = loadLe16(p + 0x5A);
    s.clustersPerGroup = s.blocksPerGroup;
    if (s.bigalloc()) {
        // Clusters of 2^k blocks; the block bitmap has a bit per cluster.
        const uint32_t logCluster = loadLe32(p + 0x1C);
        if (logCluster < logBlock || logCluster > kMaxLogClusterSize) return refuse(SuperblockRefusal::BadClusterSize);
        s.blocksPerCluster = 1u << (logCluster - logBlock);
        s.clustersPerGroup = loadLe32(p + 0x24);
        if (uint64_t(s.clustersPerGroup) * s.blocksPerCluster != s.blocksPerGroup)
            return refuse(SuperblockRefusal::BadGroupSize);
    }
    // One bitmap block describes a group's blocks (clusters) and inodes.
    const uint64_t bitsPerBlock = uint64_t(s.blockSize) * 8;
    if (s.blocksPerGroup == 0 || s.clustersPerGroup > bitsPerBlock || s.inodesPerGroup == 0 ||
        s.inodesPerGroup > bitsPerBlock)
        return refuse(SuperblockRefusal::BadGroupSize);
    s.revision = loadLe32(p + 0x4C);
    if (s.revision > 1) return refuse(SuperblockRefusal::BadRevision);
    s.inodeSize = s.revision == 0 ? kGoodOldInodeSize : loadLe16(p + 0x58);
    if (!isPowerOfTwo32(s.inodeSize) || s.inodeSize < kGoodOldInodeSize || s.inodeSize > s.blockSize)
        return refuse(SuperblockRefusal::BadInodeSize);
    // The first data block is 1 with 1 KiB blocks (the superblock fills
    // block 1) and 0 otherwise; with bigalloc always 0 (cluster 0 holds the
    // boot block and the superblock).
    const uint32_t expectedFirst = s.blockSize == 1024 && !s.bigalloc() ? 1 : 0;
    if (s.blocksCount == 0 || s.firstDataBlock != expectedFirst || s.firstDataBlock >= s.blocksCount)
        return refuse(SuperblockRefusal::BadCounts);
    const uint64_t groups = (s.blocksCount - s.firstDataBlock + s.blocksPerGroup - 1) / s.blocksPerGroup;
    if (groups == 0 || groups > UINT32_MAX) return refuse(SuperblockRefusal::BadCounts);
    s.groupCount = uint32_t(groups);
    if (s.inodesCount == 0 || s.inodesCount > groups * s.inodesPerGroup) return refuse(SuperblockRefusal::BadCounts);
    if (is64) {
        s.descriptorSize = loadLe16(p + 0xFE);
        if (s.descriptorSize < 64 || s.descriptorSize > 1024 || !isPowerOfTwo32(s.descriptorSize))
            return refuse(SuperblockRefusal::BadDescriptorSize);
    }
    s.firstMetaBg = loadLe32(p + 0x104);
    s.backupGroups[0] = loadLe32(p + 0x24C);
    s.backupGroups[1] = loadLe32(p + 0x250);
    r.superblock = s;
    return r;
}

bool groupHasSuperblock(const Superblock& s, uint64_t group) {
    if (group == 0) return true;
    if (group > UINT32_MAX) return false;
    if (s.featureCompat & kCompatSparseSuper2) return group == s.backupGroups[0] || group == s.backupGroups[1];
    if (group == 1 || !(s.featureRoCompat & kRoCompatSparseSuper)) return true;
    if (group % 2 == 0) return false;
    for (const uint64_t base : {3, 5, 7}) {
        uint64_t power = base;
        while (power < group) power *= base;
        if (power == group) return true;
    }
    return false;
}

uint64_t groupFirstBlock(const Superblock& s, uint64_t group) {
    return uint64_t(s.firstDataBlock) + group * s.blocksPerGroup;
}

DescriptorBlockPlaces descriptorBlockPlaces(const Superblock& s, uint64_t tableBlock, uint32_t index, bool fromCopy) {
    DescriptorBlockPlaces out;
    if (!s.metaBg() || index < s.firstMetaBg) {
        out.blocks[0] = tableBlock + index;
        out.count = 1;
        return out;
    }
    const uint64_t perBlock = s.descriptorsPerBlock();
    const uint64_t first = uint64_t(index) * perBlock;
    if (perBlock == 0 || first >= s.groupCount) return out;
    // Group 0's superblock is the primary at byte 1024, so its descriptor
    // block follows that one, whatever the first data block says (bigalloc
    // gives 1 KiB blocks a first data block of 0: boot block 0, superblock
    // block 1, descriptors block 2).
    auto place = [&](uint64_t group) {
        if (group == 0) return uint64_t(kSuperblockOffset) / s.blockSize + 1;
        return groupFirstBlock(s, group) + (groupHasSuperblock(s, group) ? 1 : 0);
    };
    // The meta group's second and last groups, where the volume has them.
    uint64_t copies[2];
    uint32_t n = 0;
    const uint64_t last = std::min<uint64_t>(first + perBlock, s.groupCount) - 1;
    if (first + 1 <= last) copies[n++] = place(first + 1);
    if (first + perBlock - 1 == last && last > first + 1) copies[n++] = place(last);
    if (!fromCopy) out.blocks[out.count++] = place(first);
    for (uint32_t k = 0; k < n; ++k) out.blocks[out.count++] = copies[k];
    if (fromCopy) out.blocks[out.count++] = place(first);
    return out;
}

GroupDescriptor decodeGroupDescriptor(std::span<const uint8_t> b, bool is64Bit) {
    GroupDescriptor g;
    if (b.size() < 32) return g;
    const uint8_t* p = b.data();
    g.inodeTable = loadLe32(p + 0x08);
    g.flags = loadLe16(p + 0x12);
    g.itableUnused = loadLe16(p + 0x1C);
    // The high halves need both the feature and a 64-byte descriptor; a 32-byte one ends before
    // them.
    if (is64Bit && b.size() >= 64) {
        g.inodeTable |= uint64_t(loadLe32(p + 0x28)) << 32;
        g.itableUnused |= uint32_t(loadLe16(p + 0x32)) << 16;
    }
    return g;
}

std::optional<Inode> decodeInode(std::span<const uint8_t> b) {
    if (b.size() < kGoodOldInodeSize) return std::nullopt;
    const uint8_t* p = b.data();
    Inode n;
    // A view into the caller's bytes, not a copy: the buffer must outlive the returned inode.
    n.block = b.subspan(kInodeBlockOffset, kInodeBlockSize);
    n.mode = loadLe16(p + 0x00);
    n.atime = loadLe32(p + 0x08);
    n.ctime = loadLe32(p + 0x0C);
    n.mtime = loadLe32(p + 0x10);
    n.dtime = loadLe32(p + 0x14);
    n.linksCount = loadLe16(p + 0x1A);
    n.flags = loadLe32(p + 0x20);
    n.size = uint64_t(loadLe32(p + 0x04)) | (uint64_t(loadLe32(p + 0x6C)) << 32);
    if (b.size() > kGoodOldInodeSize + 2) {
        n.extraIsize = loadLe16(p + 0x80);
        // The extra part counts from byte 128 and must fit in the inode.
        const uint64_t end = uint64_t(kGoodOldInodeSize) + n.extraIsize;
        if (n.extraIsize % 4 != 0 || end > b.size()) {
            // A bad extra size costs just the extra fields, which stay empty; the inode itself is
            // still accepted.
            n.extraIsize = 0;
        } else {
            auto field = [&](uint32_t off) -> std::optional<uint32_t> {
                // A field counts only if it lies wholly inside the declared extra part. With
                // extraIsize 32 the part ends at byte 160 and crtime at 144 is present; with 4 it
                // ends at 132 and every field here is absent.
                if (off + 4 > end) return std::nullopt;
                return loadLe32(p + off);
            };
            n.ctimeExtra = field(0x84);
            n.mtimeExtra = field(0x88);
            n.atimeExtra = field(0x8C);
            n.crtime = field(0x90);
            n.crtimeExtra = field(0x94);
        }
    }
    return n;
}

InodeTime inodeTime(uint32_t base, std::optional<uint32_t> extra) {
    InodeTime t;
    // The base is signed; the extra field's two low bits extend the epoch.
    t.seconds = int64_t(int32_t(base));
    if (extra) {
        // Example: base 0x80000000 is -2147483648; epoch bits of 1 add 4294967296 and give
        // 2147483648, a moment in January 2038.
        t.seconds += int64_t(*extra & 3) << 32;
        const uint32_t ns = *extra >> 2;
        t.nanoseconds = ns < 1000000000u ? int32_t(ns) : 0;
    }
    return t;
}

// Searches the attributes stored inside the inode and returns a view into `inode`, empty when
// there is no usable value.
std::span<const uint8_t> inlineDataAttribute(std::span<const uint8_t> inode, uint32_t inodeSize) {
    if (inode.size() < inodeSize || inodeSize <= kGoodOldInodeSize + 4) return {};
    const uint32_t extra = loadLe16(inode.data() + 0x80);
    const uint64_t start = uint64_t(kGoodOldInodeSize) + extra;
    if (extra % 4 != 0 || !fitsIn(inodeSize, start, 4)) return {};
    if (loadLe32(inode.data() + start) != 0xEA020000u) return {};
    // Entries and values both count from just after the magic.
    const uint64_t base = start + 4;
    const uint64_t areaSize = inodeSize - base;
    std::span<const uint8_t> area = inode.subspan(size_t(base), size_t(areaSize));
    uint64_t off = 0;
    while (fitsIn(areaSize, off, 16)) {
        const uint8_t* e = area.data() + off;
        if (loadLe32(e) == 0) break;  // end of the entries
        const uint8_t nameLen = e[0];
        const uint8_t nameIndex = e[1];
        const uint16_t valueOffset = loadLe16(e + 2);
        const uint32_t valueInode = loadLe32(e + 4);
        const uint32_t valueSize = loadLe32(e + 8);
        if (!fitsIn(areaSize, off + 16, nameLen)) break;
        const std::string_view name(reinterpret_cast<const char*>(e + 16), nameLen);
        // Index 7 is the "system." prefix, so this is "system.data". A nonzero value inode would
        // mean the value is stored elsewhere.
        if (nameIndex == 7 && name == "data" && valueInode == 0) {
            if (!fitsIn(areaSize, valueOffset, valueSize)) return {};
            return area.subspan(valueOffset, valueSize);
        }
        // Entries are padded to four bytes: a 4-byte name gives 20. The step is at least 16, so
        // the loop always moves on.
        off += (16u + nameLen + 3u) & ~3u;
    }
    return {};
}

std::optional<ExtentHeader> decodeExtentHeader(std::span<const uint8_t> node) {
    if (node.size() < kExtentHeaderSize) return std::nullopt;
    const uint8_t* p = node.data();
    if (loadLe16(p) != kExtentMagic) return std::nullopt;
    ExtentHeader h;
    h.entries = loadLe16(p + 2);
    h.max = loadLe16(p + 4);
    h.depth = loadLe16(p + 6);
    if (h.depth > kMaxExtentDepth) return std::nullopt;
    // A 60-byte i_block holds (60 - 12) / 12 = 4 entries. A larger count is cut, not refused,
    // which keeps callers' loops inside the node.
    const size_t capacity = (node.size() - kExtentHeaderSize) / kExtentEntrySize;
    if (h.entries > capacity) h.entries = uint16_t(capacity);
    return h;
}

ExtentLeaf decodeExtentLeaf(std::span<const uint8_t> e) {
    ExtentLeaf l;
    const uint8_t* p = e.data();
    l.logicalBlock = loadLe32(p);
    uint32_t len = loadLe16(p + 4);
    // A length equal to the base is still an initialised extent; base + 5 means 5 uninitialised
    // blocks.
    if (len > kUninitLengthBase) {
        l.uninitialised = true;
        len -= kUninitLengthBase;
    }
    l.length = len;
    l.physicalBlock = (uint64_t(loadLe16(p + 6)) << 32) | loadLe32(p + 8);
    return l;
}

ExtentIndex decodeExtentIndex(std::span<const uint8_t> e) {
    ExtentIndex x;
    const uint8_t* p = e.data();
    x.logicalBlock = loadLe32(p);
    // The low half comes first here, whereas a leaf stores its high half first.
    x.childBlock = uint64_t(loadLe32(p + 4)) | (uint64_t(loadLe16(p + 8)) << 32);
    return x;
}

std::optional<DirEntry> decodeDirEntry(std::span<const uint8_t> block, uint32_t offset, bool fileTypes) {
    const uint64_t size = block.size();
    if (!fitsIn(size, offset, 8)) return std::nullopt;
    const uint8_t* p = block.data() + offset;
    DirEntry d;
    d.inode = loadLe32(p);
    uint32_t recLen = loadLe16(p + 4);
    // 64 KiB blocks store a whole-block record length as 0 or 65535.
    if (size == 65536 && (recLen == 0 || recLen == 65535)) recLen = 65536;
    // With file types the length is one byte and the type follows it; without them both bytes form
    // the length.
    const uint32_t nameLen = fileTypes ? p[6] : loadLe16(p + 6);
    d.fileType = fileTypes ? p[7] : 0;
    // The minimum of 12 also means that stepping by recordLength always advances.
    if (recLen < 12 || recLen % 4 != 0 || !fitsIn(size, offset, recLen)) return std::nullopt;
    // The name must end inside its record: a 12-byte record holds at most 4 name bytes.
    if (nameLen > recLen - 8) return std::nullopt;
    d.recordLength = recLen;
    d.name.assign(reinterpret_cast<const char*>(p + 8), nameLen);
    return d;
}

}  // namespace halvern::ext_layout
