// Extraction, list texts and times of the ext2/3/4 engine. Every operation
// goes back to the record's inode on the volume.
#include <algorithm>
#include <cstring>

#include "common/endian.h"
#include "common/text.h"
#include "filesystems/ext/ext2.h"
#include "platform/clock.h"

namespace halvern {

using namespace ext_layout;

namespace {

// Upper bound for the copy buffer in writeData: a run of any length is moved in pieces of at most
// 1 MiB.
constexpr uint64_t kCopyChunk = 1u << 20;

// Gives an empty text when the platform cannot turn the time into a local date.
std::u16string localDateText(const InodeTime& t) {
    const auto local = platform::unixToLocal(t.seconds);
    if (!local) return {};
    return dateText(local->year, local->month, local->day, local->hour, local->minute);
}

std::optional<platform::FileInstant> instantOf(const InodeTime& t) {
    return platform::FileInstant{t.seconds, t.nanoseconds};
}

// The creation time: ext4 keeps one in the inode's extra part; older inodes
// have none, and their change time stands in for it.
InodeTime creationTime(const Inode& n) {
    if (n.crtime) return inodeTime(*n.crtime, n.crtimeExtra);
    return inodeTime(n.ctime, n.ctimeExtra);
}

}  // namespace

// Locates the inode again from the table block and index kept in the record, for example block
// 1000 and index 3 with 4096-byte blocks and 256-byte inodes give byte 4096000 + 768. Table block
// 0 means no known place. False leaves `out` unusable.
bool ext2Class::readInode(const ExtInodeEntry& record, std::vector<uint8_t>& out) const {
    if (m_blockSize == 0 || m_inodeSize == 0 || record.tableBlock == 0 ||
        record.tableBlock > UINT64_MAX / m_blockSize)
        return false;
    // The division above keeps this product from wrapping, and the next check does the same for
    // the sum.
    const uint64_t table = record.tableBlock * m_blockSize;
    const uint64_t offset = uint64_t(record.tableIndex) * m_inodeSize;
    if (offset > UINT64_MAX - table || !fitsIn(m_volumeBytes, table + offset, m_inodeSize)) return false;
    out.assign(m_inodeSize, 0);
    return readAt(table + offset, out.data(), out.size());
}

// ---- block lists ------------------------------------------------------------------

void ext2Class::extentRuns(std::span<const uint8_t> node, uint64_t fileBlocks, int depthLeft,
                           std::unordered_set<uint64_t>& visited, std::vector<ExtDataRun>& runs, bool* damaged) {
    // Walks the tree depth first and appends leaves as it meets them; sorting is left to dataRuns.
    // A bad part sets `damaged` and is skipped, so the sound branches still give their data.
    const auto header = decodeExtentHeader(node);
    if (!header || header->depth > depthLeft) {
        *damaged = true;
        return;
    }
    // The header decoder has already cut `entries` to what the node can hold, so each subspan
    // stays inside it.
    for (uint32_t i = 0; i < header->entries; ++i) {
        const auto entry = node.subspan(kExtentHeaderSize + size_t(i) * kExtentEntrySize, kExtentEntrySize);
        if (header->depth == 0) {
            const ExtentLeaf leaf = decodeExtentLeaf(entry);
            if (leaf.length == 0 || leaf.logicalBlock >= fileBlocks) continue;
            // Cuts an extent that runs past the file's end: with 10 file blocks, a leaf at block 8
            // of length 4 counts 2. The check above keeps the subtraction from wrapping.
            uint64_t count = std::min<uint64_t>(leaf.length, fileBlocks - leaf.logicalBlock);
            if (leaf.physicalBlock >= m_blocksCount) {
                *damaged = true;
                continue;
            }
            // Keeps the part of the extent that lies on the volume; the rest becomes a gap that
            // writeData fills with zeros.
            if (count > m_blocksCount - leaf.physicalBlock) {
                *damaged = true;
                count = m_blocksCount - leaf.physicalBlock;
            }
            runs.push_back({leaf.logicalBlock, leaf.physicalBlock, count, leaf.uninitialised});
            continue;
        }
        const ExtentIndex index = decodeExtentIndex(entry);
        if (index.logicalBlock >= fileBlocks) continue;
        // Each child block is entered once per file. Without the `visited` set, a damaged tree
        // pointing back at itself or sharing nodes would be read over and over.
        if (index.childBlock == 0 || index.childBlock >= m_blocksCount || !visited.insert(index.childBlock).second) {
            *damaged = true;
            continue;
        }
        std::vector<uint8_t> child(m_blockSize);
        if (!readAt(index.childBlock * m_blockSize, child.data(), child.size())) {
            *damaged = true;
            continue;
        }
        // A child node sits exactly one level below its index.
        const auto childHeader = decodeExtentHeader(child);
        if (!childHeader || childHeader->depth != header->depth - 1) {
            *damaged = true;
            continue;
        }
        // Depth falls by one with each call, so the recursion ends at a leaf node.
        extentRuns(child, fileBlocks, header->depth - 1, visited, runs, damaged);
    }
}

// Needs the full 60 bytes of `iBlock`: 12 direct pointers, then one single, double and triple
// indirect pointer at bytes 48, 52 and 56. The answer is true even for a broken map; damage is
// told through `damaged`.
bool ext2Class::FillarrayofBlocks(std::span<const uint8_t> iBlock, uint64_t fileBlocks, std::vector<ExtDataRun>& runs,
                                  bool* damaged) {
    // Pointers take four bytes, so a 4096-byte block holds 1024.
    const uint64_t perBlock = m_blockSize / 4;
    std::unordered_set<uint64_t> visited;
    auto add = [&](uint64_t logical, uint32_t physical) {
        if (physical == 0 || logical >= fileBlocks) return;  // a hole
        if (physical >= m_blocksCount) {
            *damaged = true;
            return;
        }
        // Extends the last run when the block follows it both in the file and on the volume: a run
        // at logical 0, physical 500, count 3 absorbs logical 3 at physical 503. This lets
        // writeData read long stretches at once.
        if (!runs.empty() && !runs.back().zeros && runs.back().logical + runs.back().count == logical &&
            runs.back().physical + runs.back().count == physical) {
            ++runs.back().count;
            return;
        }
        runs.push_back({logical, physical, 1, false});
    };
    // Reads one indirect block (each at most once per file).
    auto pointers = [&](uint32_t block, std::vector<uint8_t>& out) {
        // Pointer 0 stands for a hole covering the whole subtree. It is not damage; the caller
        // just skips it.
        if (block == 0) return false;
        if (block >= m_blocksCount || !visited.insert(block).second) {
            *damaged = true;
            return false;
        }
        out.assign(m_blockSize, 0);
        if (!readAt(uint64_t(block) * m_blockSize, out.data(), out.size())) *damaged = true;
        return true;
    };
    for (uint32_t i = 0; i < 12; ++i) add(i, loadLe32(iBlock.data() + 4 * i));
    // Logical block of the first block below each level of indirection.
    const uint64_t single = 12, dbl = single + perBlock, triple = dbl + perBlock * perBlock;
    // `l1` is reused by the three trees in turn, while `l2` and `l3` hold the lower levels, so a
    // parent block is not overwritten while its children are walked. With 1024 pointers per block
    // the trees start at logical blocks 12, 1036 and 1049612.
    std::vector<uint8_t> l1, l2, l3;
    if (fileBlocks > single && pointers(loadLe32(iBlock.data() + 48), l1))
        for (uint64_t a = 0; a < perBlock; ++a) add(single + a, loadLe32(l1.data() + 4 * a));
    // The loop bound stops at the first subtree that starts past the file's end, so stale pointers
    // there are neither followed nor counted as damage.
    if (fileBlocks > dbl && pointers(loadLe32(iBlock.data() + 52), l1))
        for (uint64_t a = 0; a < perBlock && dbl + a * perBlock < fileBlocks; ++a) {
            if (!pointers(loadLe32(l1.data() + 4 * a), l2)) continue;
            for (uint64_t b = 0; b < perBlock; ++b) add(dbl + a * perBlock + b, loadLe32(l2.data() + 4 * b));
        }
    if (fileBlocks > triple && pointers(loadLe32(iBlock.data() + 56), l1))
        for (uint64_t a = 0; a < perBlock && triple + a * perBlock * perBlock < fileBlocks; ++a) {
            if (!pointers(loadLe32(l1.data() + 4 * a), l2)) continue;
            for (uint64_t b = 0; b < perBlock && triple + (a * perBlock + b) * perBlock < fileBlocks; ++b) {
                if (!pointers(loadLe32(l2.data() + 4 * b), l3)) continue;
                for (uint64_t c = 0; c < perBlock; ++c)
                    add(triple + (a * perBlock + b) * perBlock + c, loadLe32(l3.data() + 4 * c));
            }
        }
    return true;
}

std::vector<ExtDataRun> ext2Class::dataRuns(std::span<const uint8_t> inodeBytes, bool* damaged) {
    std::vector<ExtDataRun> runs;
    const auto inode = decodeInode(inodeBytes);
    if (!inode || m_blockSize == 0) return runs;
    // Rounds up without adding to `size` first, which could wrap: 4097 bytes in 4096-byte blocks
    // make 2.
    const uint64_t fileBlocks = inode->size / m_blockSize + (inode->size % m_blockSize != 0 ? 1 : 0);
    if (fileBlocks == 0) return runs;
    if (inode->usesExtents()) {
        std::unordered_set<uint64_t> visited;
        extentRuns(inode->block, fileBlocks, kMaxExtentDepth, visited, runs, damaged);
    } else {
        FillarrayofBlocks(inode->block, fileBlocks, runs, damaged);
    }
    // Logical order; a block claimed twice keeps its first run.
    std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.logical < b.logical; });
    std::vector<ExtDataRun> out;
    out.reserve(runs.size());
    // First logical block not yet covered by an accepted run.
    uint64_t end = 0;
    for (ExtDataRun r : runs) {
        if (r.logical < end) {
            *damaged = true;
            // Trims the overlapped front and moves both addresses together: with `end` 10, a run
            // at logical 8, physical 100, count 5 becomes logical 10, physical 102, count 3. A run
            // wholly covered is dropped.
            const uint64_t skip = end - r.logical;
            if (skip >= r.count) continue;
            r.logical += skip;
            r.physical += skip;
            r.count -= skip;
        }
        end = r.logical + r.count;
        out.push_back(r);
    }
    return out;
}

// ---- extraction -----------------------------------------------------------------

bool ext2Class::writeData(std::span<const uint8_t> bytes, const ExtInodeEntry&, platform::OutputFile& file,
                          ExtSaveReport& report) {
    // Both helpers record a failed write at once and return false, which makes every caller below
    // stop. A count of zero succeeds without touching the file.
    auto put = [&](const void* data, uint64_t count) {
        if (count == 0 || file.write(data, size_t(count))) return true;
        report.writeFailed = true;
        report.diskFull = file.diskFull();
        return false;
    };
    auto zeros = [&](uint64_t count) {
        if (count == 0 || file.writeZeros(count)) return true;
        report.writeFailed = true;
        report.diskFull = file.diskFull();
        return false;
    };
    const auto inode = decodeInode(bytes);
    if (!inode) return false;
    uint64_t size = inode->size;
    // In-inode data: a fast symbolic link's target, or inline data (i_block,
    // then the "system.data" attribute).
    const bool fastLink = inode->isSymlink() && !inode->usesExtents() && !inode->inlineData() && size < kInodeBlockSize;
    if (fastLink) return put(inode->block.data(), size);
    // A 100-byte inline file takes 60 bytes from i_block and 40 from the attribute. If the
    // attribute gives only 30, the last 10 are zeros and the data counts as damaged.
    if (inode->inlineData()) {
        const uint64_t first = std::min<uint64_t>(size, kInodeBlockSize);
        if (!put(inode->block.data(), first)) return false;
        const auto rest = inlineDataAttribute(bytes, m_inodeSize);
        const uint64_t more = std::min<uint64_t>(size - first, rest.size());
        if (!put(rest.data(), more)) return false;
        if (first + more < size) report.dataDamaged = true;
        return zeros(size - first - more);
    }
    // No file system of this geometry holds more: extents address 2^32
    // blocks, a block map 12 + p + p^2 + p^3 (p pointers per block).
    const uint64_t p = m_blockSize / 4;
    const uint64_t maxBlocks = inode->usesExtents() ? (uint64_t(1) << 32) : 12 + p + p * p + p * p * p;
    // Caps a nonsensical size so that a damaged inode does not produce an endless tail of zeros.
    if (size / m_blockSize > maxBlocks) {
        report.dataDamaged = true;
        size = maxBlocks * m_blockSize;
    }
    const auto runs = dataRuns(bytes, &report.dataDamaged);
    std::vector<uint8_t> buffer;
    uint64_t written = 0;
    for (const ExtDataRun& r : runs) {
        const uint64_t from = r.logical * m_blockSize;
        // dataRuns bounds runs by the inode's own size, not by the cap above, so runs beyond the
        // cap end here.
        if (from >= size) break;
        // Runs arrive sorted and without overlap, so `from` is never below `written` and the
        // difference cannot wrap.
        if (!zeros(from - written)) return false;  // a hole before the run
        written = from;
        // The last block is cut at the file size: 5000 bytes in two 4096-byte blocks end at 5000,
        // not 8192.
        const uint64_t end = std::min(size, (r.logical + r.count) * m_blockSize);
        // The blocks of an uninitialised extent are allocated but hold old contents, so they must
        // read as zeros.
        if (r.zeros) {
            if (!zeros(end - written)) return false;
            written = end;
            continue;
        }
        while (written < end) {
            const uint64_t take = std::min(kCopyChunk, end - written);
            buffer.resize(size_t(take));
            const uint64_t at = r.physical * m_blockSize + (written - from);
            if (!fitsIn(m_volumeBytes, at, take) || !readAt(at, buffer.data(), buffer.size())) {
                report.dataDamaged = true;  // zeros stand in, in place
                // The whole piece is zeroed, even if part of it was read, and written at full
                // length so that later data keeps its offset.
                std::fill(buffer.begin(), buffer.end(), 0);
            }
            if (!put(buffer.data(), take)) return false;
            written += take;
        }
    }
    // Also writes the entire file when there are no runs at all, as for a fully sparse file.
    return zeros(size - written);  // a hole at the end
}

bool ext2Class::saveFile(const std::string& path, const ExtInodeEntry* record, ExtSaveReport* report) {
    // getExtFileTimes below takes this lock again on the same thread, which works because the
    // mutex is recursive.
    std::lock_guard lock(m_engineLock);
    ExtSaveReport local;
    ExtSaveReport& rep = report ? *report : local;
    rep = ExtSaveReport{};
    // Tests the address before anything is read through it, and before the output is created, so
    // an unknown record leaves `path` untouched.
    if (!isRecord(record)) return false;
    std::vector<uint8_t> bytes;
    const bool inodeRead = readInode(*record, bytes);
    platform::OutputFile file;
    if (!file.create(path)) {
        rep.writeFailed = true;
        rep.diskFull = file.diskFull();
        return false;
    }
    bool ok = false;
    // With an unreadable inode the new file stays empty and the report says the data is damaged.
    if (inodeRead) ok = writeData(bytes, *record, file, rep);
    else rep.dataDamaged = true;
    const ExtFileTimes times = getExtFileTimes(record);
    // Times are set after the data, since writing would change them, and while the file is still
    // open.
    file.setTimes(times.accessed, times.modified);
    // A failure may show up only on closing, so it also turns the answer to false.
    if (!file.close()) {
        rep.writeFailed = true;
        rep.diskFull = file.diskFull();
        ok = false;
    }
    // Damaged data gives false although the file stays on disk with zeros in the bad places; the
    // report tells the cases apart.
    return ok && !rep.writeFailed && !rep.dataDamaged;
}

// ---- list texts -----------------------------------------------------------------

ExtFileTimes ext2Class::getExtFileTimes(const ExtInodeEntry* record) {
    std::lock_guard lock(m_engineLock);
    ExtFileTimes t;
    std::vector<uint8_t> bytes;
    // On an unknown record or unreadable inode all three times stay unset.
    if (!isRecord(record) || !readInode(*record, bytes)) return t;
    const auto n = decodeInode(bytes);
    if (!n) return t;
    t.created = instantOf(creationTime(*n));
    t.accessed = instantOf(inodeTime(n->atime, n->atimeExtra));
    t.modified = instantOf(inodeTime(n->mtime, n->mtimeExtra));
    return t;
}

// Reads the inode afresh, so the dates and permission letters come from the volume and not from
// the record's copy. On failure the row is returned empty.
FileTimeText ext2Class::getListRow(const ExtInodeEntry* record) {
    std::lock_guard lock(m_engineLock);
    FileTimeText row;
    std::vector<uint8_t> bytes;
    if (!isRecord(record) || !readInode(*record, bytes)) return row;
    const auto n = decodeInode(bytes);
    if (!n) return row;
    row.created = localDateText(creationTime(*n));
    row.accessed = localDateText(inodeTime(n->atime, n->atimeExtra));
    row.modified = localDateText(inodeTime(n->mtime, n->mtimeExtra));
    static constexpr struct {
        uint16_t bit;
        const char16_t* text;
    } kLetters[] = {{0x001, u"-OE"}, {0x002, u"-OW"}, {0x004, u"-OR"}, {0x008, u"-GE"}, {0x010, u"-GW"},
                    {0x020, u"-GR"}, {0x040, u"-UE"}, {0x080, u"-UW"}, {0x100, u"-UR"}};
    // Letters follow the table's order, others before group before owner: mode 0644 gives
    // "-OR-GR-UW-UR".
    for (const auto& l : kLetters)
        if (n->mode & l.bit) row.attributes += l.text;
    return row;
}

std::u16string ext2Class::getFileSizeString(const ExtInodeEntry* record) {
    std::lock_guard lock(m_engineLock);
    if (!isRecord(record)) return sizeText(0);
    // Uses the size kept in the record, without reading the volume. The clamp keeps a huge
    // unsigned size from turning negative.
    return sizeText(int64_t(std::min<uint64_t>(record->size, INT64_MAX)));
}

}  // namespace halvern
