// The ext2/3/4 scan: superblock, group descriptors, inode tables, the names
// from every directory, the map of records, their links and the tree's
// first level.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/endian.h"
#include "common/text.h"
#include "filesystems/ext/ext2.h"
#include "image/reader_access.h"

namespace halvern {

using namespace ext_layout;

namespace {

// Inode tables and directory runs are read at most this much at a time.
constexpr uint64_t kReadChunk = 1u << 20;
// A damaged primary superblock is looked for in this much of the volume.
constexpr uint64_t kBackupSearchBytes = 256u << 20;
// Status line and progress are refreshed about this many times per phase.
constexpr uint64_t kStatusSteps = 256;

std::u16string formatted(const char* format, long long a, long long b) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, a, b);
    return fromAscii(buf);
}

bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = uint8_t(s[i]);
        size_t n = 0;
        if (c < 0x80) n = 0;
        else if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c >= 0xE0 && c <= 0xEF) n = 2;
        else if (c >= 0xF0 && c <= 0xF4) n = 3;
        else return false;
        if (n > s.size() - i - 1) return false;
        for (size_t k = 1; k <= n; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

uint64_t everyOf(uint64_t total) { return std::max<uint64_t>(1, total / kStatusSteps); }

}  // namespace

// Names on Linux volumes are UTF-8 by convention; bytes that are not UTF-8
// are taken as Windows-1252, one character each.
std::u16string extNameText(std::string_view name) {
    return validUtf8(name) ? fromUtf8(name) : fromCp1252(name);
}

bool ext2Class::readAt(uint64_t offset, void* buffer, size_t count) const {
    if (!m_pReader || offset > uint64_t(INT64_MAX)) {
        std::memset(buffer, 0, count);
        return false;
    }
    return readBytes(*m_pReader, int64_t(offset), buffer, count);
}

// ---- superblock ---------------------------------------------------------------

bool ext2Class::readBootSector() {
    if (m_volumeSizeBytes <= 1536 || !m_pReader) return false;
    m_superblock.assign(kSuperblockSize, 0);
    auto accept = [&](int64_t at, const Superblock& s) {
        m_superblockOffset = at;
        m_geometry = s;
        m_groupCount = s.groupCount;
        m_blockSize = s.blockSize;
        m_inodeSize = s.inodeSize;
        m_inodesPerGroup = s.inodesPerGroup;
        m_inodesCount = s.inodesCount;
        m_blocksCount = s.blocksCount;
        m_fileTypeInEntries = s.fileTypeInEntries();
        const uint64_t claimed = s.blocksCount > UINT64_MAX / s.blockSize ? UINT64_MAX : s.blocksCount * s.blockSize;
        m_volumeBytes = readableBytes(*m_pReader, std::min<uint64_t>(claimed, uint64_t(INT64_MAX)));
        // The inode tables lie on the volume: no more inodes than fit there
        // (a damaged count would otherwise size the scan's tables).
        m_inodesCount = uint32_t(std::min<uint64_t>(m_inodesCount, m_volumeBytes / m_inodeSize));
        return true;
    };
    if (readAt(uint64_t(kSuperblockOffset), m_superblock.data(), kSuperblockSize)) {
        const auto r = decodeSuperblock(m_superblock);
        if (r.superblock) return accept(kSuperblockOffset, *r.superblock);
    }
    // The primary copy is damaged: a backup copy at the start of its group
    // (groups 1, 3, 5, 7, 9, 25, 27, ...) serves, with the descriptor table
    // that follows it. A copy counts only where its own group number puts
    // it. First where mke2fs's default group size puts the copies, then by
    // a search of the volume's first 256 MiB (other group sizes).
    const uint64_t volume = uint64_t(m_volumeSizeBytes);
    auto tryAt = [&](uint64_t at, const uint8_t* bytes) {
        if (loadLe16(bytes + 0x38) != kMagic) return false;
        const auto r = decodeSuperblock(std::span<const uint8_t>(bytes, kSuperblockSize));
        if (!r.superblock) return false;
        const Superblock& s = *r.superblock;
        const uint64_t groupStart = (uint64_t(s.blockGroupNumber) * s.blocksPerGroup + s.firstDataBlock) * s.blockSize;
        if (s.blockGroupNumber == 0 || groupStart != at) return false;
        std::memcpy(m_superblock.data(), bytes, kSuperblockSize);
        return accept(int64_t(at), s);
    };
    std::vector<uint8_t> one(kSuperblockSize);
    for (uint64_t blockSize = kMinBlockSize; blockSize <= kMaxBlockSize; blockSize *= 2) {
        for (const uint64_t group : {1, 3, 5, 7, 9, 25, 27}) {
            const uint64_t at = (group * blockSize * 8 + (blockSize == 1024 ? 1 : 0)) * blockSize;
            if (at + kSuperblockSize > volume) break;
            if (readAt(at, one.data(), one.size()) && tryAt(at, one.data())) return true;
        }
    }
    std::vector<uint8_t> window(static_cast<size_t>(kReadChunk + kSuperblockSize));
    const uint64_t searched = std::min<uint64_t>(volume, kBackupSearchBytes);
    for (uint64_t start = 1536; start + 512 < searched; start += kReadChunk) {
        if (stopRequested()) {
            m_bStop = false;
            break;
        }
        const uint64_t length = std::min<uint64_t>(window.size(), volume - start);
        if (length < kSuperblockSize) break;
        readAt(start, window.data(), size_t(length));
        for (uint64_t off = 0; off + kSuperblockSize <= length && off < kReadChunk; off += 512)
            if (tryAt(start + off, window.data() + off)) return true;
    }
    return false;
}

bool ext2Class::readGroupDescriptors() {
    m_bDescriptorsRead = false;
    m_groupDescriptors.clear();
    if (m_blockSize == 0 || m_groupCount == 0 || !m_pReader) return false;
    const uint64_t tableBlock = uint64_t(m_superblockOffset) / m_blockSize + 1;
    const uint64_t at = tableBlock * m_blockSize;
    const uint32_t descSize = m_geometry.descriptorSize;
    const bool is64 = (m_geometry.featureIncompat & kIncompat64Bit) != 0;
    auto decodeAll = [&](const uint8_t* bytes, uint64_t count) {
        for (uint64_t k = 0; k < count; ++k)
            m_groupDescriptors.push_back(
                decodeGroupDescriptor(std::span<const uint8_t>(bytes + k * descSize, descSize), is64));
    };
    if (!m_geometry.metaBg()) {
        const uint64_t length = uint64_t(m_groupCount) * descSize;
        // The table lies inside the volume; a count that says otherwise is damage.
        if (!fitsIn(m_volumeBytes, at, length)) return false;
        std::vector<uint8_t> table(static_cast<size_t>(length));
        if (!readAt(at, table.data(), table.size())) return false;
        m_groupDescriptors.reserve(m_groupCount);
        decodeAll(table.data(), m_groupCount);
        m_bDescriptorsRead = true;
        return true;
    }
    // meta_bg: the classic table below s_first_meta_bg, then one block per
    // meta group in the meta group itself. Only the groups whose inodes
    // are counted are read (the inode count is bounded by the volume).
    const uint64_t perBlock = m_geometry.descriptorsPerBlock();
    if (perBlock == 0 || m_inodesPerGroup == 0) return false;
    const uint64_t groups =
        std::min<uint64_t>(m_groupCount, (uint64_t(m_inodesCount) + m_inodesPerGroup - 1) / m_inodesPerGroup);
    const uint64_t blocks = (groups + perBlock - 1) / perBlock;
    const uint64_t classicBlocks = std::min<uint64_t>(m_geometry.firstMetaBg, blocks);
    const uint64_t classicGroups = std::min(groups, classicBlocks * perBlock);
    if (classicGroups > 0) {
        const uint64_t length = classicGroups * descSize;
        if (!fitsIn(m_volumeBytes, at, length)) return false;
        std::vector<uint8_t> table(static_cast<size_t>(length));
        if (!readAt(at, table.data(), table.size())) return false;
        decodeAll(table.data(), classicGroups);
    }
    // A copy serves where a place cannot be read or its block names no
    // inode table on the volume (zeros, or what overwrote it).
    const bool fromCopy = m_superblockOffset != kSuperblockOffset;
    std::vector<uint8_t> block(m_blockSize);
    for (uint64_t index = classicBlocks; index < blocks; ++index) {
        if (stopRequested()) break;  // the group loop ends the scan
        const uint64_t count = std::min(perBlock, groups - index * perBlock);
        const auto places = descriptorBlockPlaces(m_geometry, tableBlock, uint32_t(index), fromCopy);
        const size_t start = m_groupDescriptors.size();
        bool found = false;
        for (uint32_t k = 0; k < places.count && !found; ++k) {
            const uint64_t b = places.blocks[k];
            if (b >= m_blocksCount || b >= m_volumeBytes / m_blockSize ||
                !fitsIn(m_volumeBytes, b * m_blockSize, m_blockSize) ||
                !readAt(b * m_blockSize, block.data(), block.size()))
                continue;
            m_groupDescriptors.resize(start);
            decodeAll(block.data(), count);
            for (size_t g = start; g < m_groupDescriptors.size() && !found; ++g) {
                const uint64_t table = m_groupDescriptors[g].inodeTable;
                found = table != 0 && table < m_blocksCount;
            }
        }
        if (!found) {
            // No copy is of use: these groups' inodes are skipped, the
            // later groups keep their numbers.
            m_groupDescriptors.resize(start);
            m_groupDescriptors.resize(start + count);
        }
    }
    m_bDescriptorsRead = true;
    return true;
}

// ---- inode tables -------------------------------------------------------------

bool ext2Class::parseGroups() {
    m_inodeList.clear();
    m_directories.clear();
    m_positionByInode.assign(size_t(m_inodesCount) + 1, 0);
    m_nextInodeIndex = 0;
    sendProgressRange(m_groupCount);
    const uint64_t every = everyOf(m_groupCount);
    for (uint32_t g = 0; g < m_groupDescriptors.size(); ++g) {
        if (m_nextInodeIndex >= m_inodesCount) break;
        if (stopRequested()) {
            m_bStop = false;
            break;
        }
        if (g % every == 0 || g + 1 == m_groupCount) {
            setStatus(formatted("parsing group %d  of %d ", g + 1, m_groupCount));
            sendProgressPos(g + 1);
        }
        readInodeTable(g);
    }
    return true;
}

void ext2Class::readInodeTable(uint32_t group) {
    const GroupDescriptor& d = m_groupDescriptors[group];
    const uint32_t first = m_nextInodeIndex;  // inode number of index 0, minus 1
    m_nextInodeIndex += m_inodesPerGroup;
    const uint64_t tableBytes = uint64_t(m_inodesPerGroup) * m_inodeSize;
    if (d.inodeTable == 0 || d.inodeTable >= m_blocksCount || d.inodeTable > UINT64_MAX / m_blockSize) return;
    const uint64_t tableOffset = d.inodeTable * m_blockSize;
    // A table past the end of what can be read is skipped; its inodes keep
    // their numbers, so the groups after it are not shifted.
    if (!fitsIn(m_volumeBytes, tableOffset, tableBytes)) return;
    const bool uninit = (d.flags & kGroupInodeUninit) != 0 && m_geometry.hasGroupChecksums();
    const uint32_t initialised =
        m_geometry.hasGroupChecksums() && d.itableUnused <= m_inodesPerGroup ? m_inodesPerGroup - d.itableUnused
                                                                               : m_inodesPerGroup;
    // No more records than inodes fit on the volume (damaged descriptors may
    // all name one table).
    const uint64_t maxRecords = m_volumeBytes / m_inodeSize;
    const uint64_t perChunk = std::max<uint64_t>(1, kReadChunk / m_inodeSize);
    std::vector<uint8_t> chunk;
    for (uint64_t i0 = 0; i0 < m_inodesPerGroup; i0 += perChunk) {
        const uint64_t n = std::min<uint64_t>(perChunk, m_inodesPerGroup - i0);
        chunk.resize(size_t(n * m_inodeSize));
        if (!readAt(tableOffset + i0 * m_inodeSize, chunk.data(), chunk.size())) continue;
        for (uint64_t k = 0; k < n; ++k) {
            const uint64_t index = i0 + k;
            const uint64_t number = uint64_t(first) + index + 1;
            if (number > m_inodesCount || m_inodeList.size() >= maxRecords) return;
            const std::span<const uint8_t> bytes(chunk.data() + k * m_inodeSize, m_inodeSize);
            const auto inode = decodeInode(bytes);
            if (!inode || inode->mode == 0) continue;
            ExtInodeEntry e;
            e.inodeNumber = uint32_t(number);
            e.mode = inode->mode;
            e.size = inode->size;
            e.tableBlock = d.inodeTable;
            e.tableIndex = uint32_t(index);
            e.weak = inode->deleted() || uninit || index >= initialised;
            m_positionByInode[size_t(number)] = uint32_t(m_inodeList.size() + 1);
            m_inodeList.push_back(std::move(e));
            if (inode->isDirectory())
                m_directories.push_back({uint32_t(number), m_inodeList.back().weak,
                                         std::vector<uint8_t>(bytes.begin(), bytes.end())});
        }
    }
}

// ---- directories ----------------------------------------------------------------

void ext2Class::walkEntries(std::span<const uint8_t> bytes, const DirInode& dir) {
    uint32_t offset = 0;
    while (offset < bytes.size()) {
        const auto e = decodeDirEntry(bytes, offset, m_fileTypeInEntries);
        if (!e) break;
        offset += e->recordLength;
        if (e->inode == 0 || e->name.empty() || e->name == "." || e->name == "..") continue;
        if (e->inode > m_inodesCount) continue;
        m_links.push_back({int64_t(dir.number), e->inode, e->name, dir.weak});
    }
}

void ext2Class::walkDirectory(const DirInode& dir, std::unordered_set<uint64_t>& seenBlocks,
                              std::vector<uint8_t>& buffer) {
    const auto inode = decodeInode(dir.bytes);
    if (!inode) return;
    if (inode->inlineData()) {
        // The parent's number, then entries to the end of i_block; more
        // entries in the "system.data" attribute.
        walkEntries(inode->block.subspan(4), dir);
        walkEntries(inlineDataAttribute(dir.bytes, m_inodeSize), dir);
        return;
    }
    bool damaged = false;
    const auto runs = dataRuns(dir.bytes, &damaged);
    const uint64_t perChunk = std::max<uint64_t>(1, kReadChunk / m_blockSize);
    for (const ExtDataRun& run : runs) {
        if (run.zeros) continue;
        for (uint64_t b0 = 0; b0 < run.count; b0 += perChunk) {
            const uint64_t n = std::min<uint64_t>(perChunk, run.count - b0);
            buffer.resize(size_t(n * m_blockSize));
            if (!readAt((run.physical + b0) * m_blockSize, buffer.data(), buffer.size())) {
                // Block by block: the readable ones still count.
                for (uint64_t k = 0; k < n; ++k) {
                    const uint64_t block = run.physical + b0 + k;
                    if (!seenBlocks.insert(block).second) continue;
                    std::vector<uint8_t> one(m_blockSize);
                    if (readAt(block * m_blockSize, one.data(), one.size())) walkEntries(one, dir);
                }
                continue;
            }
            for (uint64_t k = 0; k < n; ++k) {
                // A block is read as a directory block once, whoever claims it.
                if (!seenBlocks.insert(run.physical + b0 + k).second) continue;
                walkEntries(std::span<const uint8_t>(buffer.data() + k * m_blockSize, m_blockSize), dir);
            }
        }
    }
}

bool ext2Class::parseDirectoryInodes() {
    m_links.clear();
    const uint64_t n = m_directories.size();
    sendProgressRange(int64_t(n));
    std::unordered_set<uint64_t> seenBlocks;
    std::vector<uint8_t> buffer;
    const uint64_t every = everyOf(n);
    for (uint64_t i = 0; i < n; ++i) {
        if (stopRequested()) {
            m_bStop = false;
            break;
        }
        if (i % every == 0) {
            setStatus(formatted("parsing inode entry %d  of %d ", (long long)(i + 1), (long long)n));
            sendProgressPos(i + 1);
        }
        walkDirectory(m_directories[size_t(i)], seenBlocks, buffer);
    }
    setStatus(formatted("parsed inode entry %d  of %d ", (long long)n, (long long)n));
    sendProgressPos(n);
    m_directories.clear();
    m_directories.shrink_to_fit();
    return n > 0;
}

// ---- records, links, tree ---------------------------------------------------------

bool ext2Class::buildNodeMap() {
    setStatus(u"clearing vector....");
    m_nodeMap.clear();
    m_recordAddresses.clear();
    // Each inode takes its name from a live directory where one names it,
    // else from a deleted or never-initialised one. Further names of a file
    // from live directories (hard links) become records of their own, keyed
    // above every inode number.
    enum : uint8_t { kUnnamed, kWeakName, kLiveName };
    std::vector<uint8_t> state(m_inodeList.size(), kUnnamed);
    int64_t nextAlias = int64_t(m_inodesCount) + 1;
    std::vector<ExtInodeEntry> aliases;
    for (DirLink& link : m_links) {
        const uint32_t pos = link.inode < m_positionByInode.size() ? m_positionByInode[link.inode] : 0;
        if (pos == 0 || link.inode == kRootInode) continue;
        ExtInodeEntry& e = m_inodeList[pos - 1];
        uint8_t& s = state[pos - 1];
        if (s == kUnnamed || (s == kWeakName && !link.weak)) {
            e.name = std::move(link.name);
            e.parentInode = link.parent;
            s = link.weak ? kWeakName : kLiveName;
        } else if (s == kLiveName && !link.weak && !e.isFolder()) {
            ExtInodeEntry alias = e;
            alias.name = std::move(link.name);
            alias.parentInode = link.parent;
            alias.firstChild = alias.nextSibling = -1;
            aliases.push_back(std::move(alias));
        }
    }
    for (size_t i = 0; i < m_inodeList.size(); ++i)
        if (state[i] != kUnnamed) m_nodeMap.emplace(int64_t(m_inodeList[i].inodeNumber), std::move(m_inodeList[i]));
    for (auto& a : aliases) m_nodeMap.emplace(nextAlias++, std::move(a));
    // The root record: the root directory's inode, named as the tree's root.
    ExtInodeEntry root;
    const uint32_t rootPos = kRootInode < m_positionByInode.size() ? m_positionByInode[kRootInode] : 0;
    if (rootPos != 0) root = m_inodeList[rootPos - 1];
    root.name = "ROOT";
    root.inodeNumber = kRootInode;
    root.parentInode = -1;
    root.mode = uint16_t((root.mode & ~kModeTypeMask) | kModeDirectory);
    root.firstChild = root.nextSibling = -1;
    m_nodeMap[kRootInode] = std::move(root);
    for (const auto& [key, record] : m_nodeMap) m_recordAddresses.insert(&record);
    m_inodeList.clear();
    m_inodeList.shrink_to_fit();
    m_links.clear();
    m_links.shrink_to_fit();
    m_positionByInode.clear();
    m_positionByInode.shrink_to_fit();
    return true;
}

bool ext2Class::maintainParentChild() {
    setStatus(u"Maintaining Parent Child....");
    const uint64_t count = m_nodeMap.size();
    sendProgressRange(int64_t(count));
    const uint64_t every = everyOf(count);
    uint64_t a = 0;
    for (auto& [key, e] : m_nodeMap) {
        if (stopRequested()) break;
        if (a % every == 0) {
            setStatus(formatted("Maintaining Parent Child for record %d of %d....", (long long)a, (long long)count));
            sendProgressPos(a + 1);
        }
        ++a;
        // Devices, pipes and sockets hold no data: they are not shown.
        if (key == kRootInode || !(e.isFolder() || e.isFile()) || e.parentInode <= 0 || e.parentInode == key) continue;
        auto parent = m_nodeMap.find(e.parentInode);
        if (parent == m_nodeMap.end() || !parent->second.isFolder()) continue;
        // In front of the folder's children: a folder lists them in
        // descending key order, each added in constant time.
        e.nextSibling = parent->second.firstChild;
        parent->second.firstChild = key;
    }
    return true;
}

const ExtInodeEntry* ext2Class::recordAt(int64_t key) const {
    if (key <= 0) return nullptr;
    const auto it = m_nodeMap.find(key);
    return it == m_nodeMap.end() ? nullptr : &it->second;
}

bool ext2Class::isRecord(const ExtInodeEntry* record) const {
    return record && m_recordAddresses.count(record) != 0;
}

bool ext2Class::createTreeStructure() {
    setStatus(u"filling root entries in  tree....");
    const ExtInodeEntry* root = rootRecord();
    if (!root) return false;
    if (!m_pTree) return true;
    CUseShGetFileInfo icons;
    m_rootItem = m_pTree->InsertItem(extNameText(root->name), icons.GetFolderIconIndex(), icons.GetFolderIconIndex(),
                                     kTreeRoot, TreeItemData(uintptr_t(root)));
    std::unordered_set<int64_t> seen{kRootInode};
    for (int64_t k = root->firstChild; k > 0 && seen.insert(k).second;) {
        const ExtInodeEntry* child = recordAt(k);
        if (!child) break;
        const std::u16string name = extNameText(child->name);
        if (child->isFolder())
            m_pTree->InsertItem(name, icons.GetFolderIconIndex(), icons.GetFolderIconIndex(), m_rootItem,
                                TreeItemData(uintptr_t(child)));
        else if (child->isFile())
            m_pTree->InsertItem(name, icons.GetFileIconIndex(name), icons.GetFileIconIndex(name), m_rootItem,
                                TreeItemData(uintptr_t(child)));
        k = child->nextSibling;
    }
    m_pTree->Expand(m_rootItem, ExpandCode::Expand);
    return true;
}

}  // namespace halvern
