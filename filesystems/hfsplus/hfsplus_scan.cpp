// The HFS+ scans: the volume header, the catalog and extents-overflow
// B-trees read through their own extents, the catalog's folder and file
// records, their links and the tree's first level.
#include <algorithm>
#include <cstdio>
#include <set>

#include "common/app_state.h"
#include "common/endian.h"
#include "common/text.h"
#include "filesystems/hfsplus/hfsplus.h"
#include "image/reader_access.h"

namespace halvern {

using namespace hfsplus_layout;

namespace {

// B-tree nodes are read in pieces of about this many bytes.
constexpr uint64_t kNodeChunkBytes = 1u << 20;
// Status line and progress are refreshed once per this many entries.
constexpr uint64_t kStatusEvery = 256;

// A format with a single %lld may be used, since printf ignores surplus arguments. Text beyond 159
// characters is cut off.
std::u16string formatted(const char* format, long long a, long long b = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, a, b);
    return fromAscii(buf);
}

}  // namespace

HFSP::HFSP() = default;
HFSP::~HFSP() = default;

// Returns a pointer into m_catalogMap, not a copy, or null for an unknown CNID.
const HfsCatalogEntry* HFSP::entryOf(uint32_t cnid) const {
    const auto it = m_catalogMap.find(cnid);
    return it == m_catalogMap.end() ? nullptr : &it->second;
}

bool HFSP::readAt(uint64_t offset, void* buffer, size_t count) const {
    // An offset above INT64_MAX would turn negative in the cast below. The buffer is zeroed here
    // so that a caller ignoring the result does not see old bytes.
    if (!m_pReader || offset > uint64_t(INT64_MAX)) {
        std::fill_n(static_cast<uint8_t*>(buffer), count, uint8_t(0));
        return false;
    }
    return readBytes(*m_pReader, int64_t(offset), buffer, count);
}

// Counts whole blocks only, and gives 0 while the block size is unknown instead of dividing by
// zero.
uint64_t HFSP::volumeBlocks() const { return m_blockSize ? m_volumeBytes / m_blockSize : 0; }

// ---- forks ------------------------------------------------------------------

HFSP::ForkMap HFSP::forkMap(uint32_t fileId, uint8_t forkType, const ForkData& fork) const {
    std::vector<HfsExtent> first;
    for (const auto& e : fork.extents) first.push_back({e.startBlock, e.blockCount});
    return forkMap(fileId, forkType, first, fork.totalBlocks);
}

// Joins the extents of the catalog record with those in m_extentsMap, so loadExtentsTree must have
// run for a fork that has overflow records. If a record is missing, the map just ends early, with
// map.blocks below totalBlocks.
HFSP::ForkMap HFSP::forkMap(uint32_t fileId, uint8_t forkType, const std::vector<HfsExtent>& first,
                            uint32_t totalBlocks) const {
    ForkMap map;
    auto add = [&](const HfsExtent& e) {
        if (e.blockCount == 0 || map.blocks >= totalBlocks) return false;
        HfsExtent x = e;
        // Never more than the fork's own block count.
        x.blockCount = uint32_t(std::min<uint64_t>(x.blockCount, totalBlocks - map.blocks));
        map.extents.push_back(x);
        map.blocks += x.blockCount;
        return true;
    };
    for (const auto& e : first)
        if (!add(e)) break;
    // The overflow records follow one another, each keyed by the file block
    // at which the ones before end; each adds at least one block, so the
    // walk ends.
    while (map.blocks < totalBlocks) {
        // With totalBlocks 100 and 60 blocks in the first extents, the key looked up is block 60.
        // An extent of 50 blocks found there is trimmed to 40.
        const auto it = m_extentsMap.find({fileId, forkType, uint32_t(map.blocks)});
        if (it == m_extentsMap.end()) break;
        const uint64_t before = map.blocks;
        for (const auto& e : it->second.extents)
            if (!add(e)) break;
        // A record whose first extent is empty adds nothing; without this exit the same key would
        // be looked up forever.
        if (map.blocks == before) break;
    }
    return map;
}

// With 4096-byte blocks and extents {100, 2} and {500, 4}, file offset 10000 is block 2, byte
// 1808. The first extent takes away 2 blocks, leaving block 0 of the second: 500 * 4096 + 1808 =
// 2049808. Nullopt means the offset lies past the mapped extents.
std::optional<uint64_t> HFSP::volumeByteOf(const ForkMap& fork, uint64_t fileOffset) const {
    if (m_blockSize == 0) return std::nullopt;
    uint64_t block = fileOffset / m_blockSize;
    for (const auto& e : fork.extents) {
        if (block < e.blockCount) return (uint64_t(e.startBlock) + block) * m_blockSize + fileOffset % m_blockSize;
        block -= e.blockCount;
    }
    return std::nullopt;
}

// True only if all count bytes were read from inside the volume. Otherwise the parts that could
// not be mapped are zeros, and callers may still use what was read.
bool HFSP::readFork(const ForkMap& fork, uint64_t fileOffset, uint8_t* out, size_t count) const {
    std::fill_n(out, count, uint8_t(0));
    if (m_blockSize == 0) return false;
    bool ok = true;
    uint64_t extentFileStart = 0;  // file byte at which the extent begins
    size_t done = 0;
    for (const auto& e : fork.extents) {
        const uint64_t extentBytes = uint64_t(e.blockCount) * m_blockSize;
        const uint64_t at = fileOffset + done;
        if (at >= extentFileStart + extentBytes) {
            extentFileStart += extentBytes;
            continue;
        }
        // Example with 4096-byte blocks and extents {100, 2} and {500, 4}: 4096 bytes from file
        // byte 6144 take 2048 at volume byte 415744. The next round starts at file byte 8192, the
        // start of the second extent, and takes the other 2048 at 2048000.
        const uint64_t within = at - extentFileStart;
        const size_t take = size_t(std::min<uint64_t>(count - done, extentBytes - within));
        const uint64_t volumeByte = uint64_t(e.startBlock) * m_blockSize + within;
        // Blocks beyond the volume read as zeros.
        if (volumeByte >= m_volumeBytes || take > m_volumeBytes - volumeByte) {
            ok = false;
            const uint64_t inside = volumeByte < m_volumeBytes ? m_volumeBytes - volumeByte : 0;
            if (inside > 0) readAt(volumeByte, out + done, size_t(std::min<uint64_t>(inside, take)));
        } else if (!readAt(volumeByte, out + done, take)) {
            ok = false;
        }
        // Advances even when the read failed, so later extents still land at their right place in
        // the buffer.
        done += take;
        extentFileStart += extentBytes;
        if (done == count) return ok;
    }
    return false;  // past the fork's extents: zeros
}

// ---- B-trees ----------------------------------------------------------------

bool HFSP::openBTree(const ForkMap& fork, BTree& tree) const {
    tree = BTree{};
    tree.fork = fork;
    // The node size is itself stored in the header node, so the smallest possible node is read
    // first and the full node once the size is known. A failed read leaves zeros, and a node size
    // of 0 is then refused.
    std::vector<uint8_t> head(kMinNodeSize);
    readFork(fork, 0, head.data(), head.size());
    const auto header = decodeHeaderRecord(head);
    if (!header || !nodeSizeUsable(header->nodeSize)) return false;
    tree.nodeSize = header->nodeSize;
    // No more nodes than the file holds.
    const uint64_t fileNodes = fork.blocks * m_blockSize / tree.nodeSize;
    // A header claiming 8 nodes of 8192 bytes in a fork of 10 blocks of 4096 bytes is cut to 5.
    // This bounds the bitmap and the loop in readNodes.
    tree.totalNodes = std::min<uint64_t>(header->totalNodes, fileNodes);
    if (tree.totalNodes == 0) return false;

    // The allocation map: record 2 of the header node, then map nodes.
    std::vector<uint8_t> node(tree.nodeSize);
    readFork(fork, 0, node.data(), node.size());
    const NodeDescriptor d0 = decodeNodeDescriptor(node.data());
    const auto offsets = decodeRecordOffsets(node, d0.numRecords);
    if (d0.kind != kNodeHeader || !offsets || offsets->size() < 3) return true;  // unknown: all nodes count as used
    std::vector<bool> used;
    auto takeBits = [&](const std::vector<uint8_t>& n, size_t from, size_t to) {
        // A byte of 0xC0 marks the first two of its eight nodes as used. Bits past totalNodes
        // stand for no node and are dropped.
        for (size_t i = from; i < to && used.size() < tree.totalNodes; ++i)
            for (int bit = 7; bit >= 0 && used.size() < tree.totalNodes; --bit) used.push_back((n[i] >> bit) & 1);
    };
    const size_t tableStart = node.size() - 2 * offsets->size();
    // Record 2 ends where record 3 begins, or at the offset table if it is the last. Since the
    // offsets may be out of order, max turns a backward range into an empty one.
    takeBits(node, (*offsets)[2], offsets->size() > 3 ? std::max<size_t>((*offsets)[3], (*offsets)[2]) : tableStart);
    std::set<uint32_t> seen{0};
    for (uint32_t next = d0.fLink; used.size() < tree.totalNodes && next != 0 && next < tree.totalNodes;) {
        // Node 0 is in the set from the start, so a chain that comes back to any node already read
        // ends here instead of looping.
        if (!seen.insert(next).second) break;
        readFork(fork, uint64_t(next) * tree.nodeSize, node.data(), node.size());
        const NodeDescriptor d = decodeNodeDescriptor(node.data());
        const auto o = decodeRecordOffsets(node, d.numRecords);
        if (d.kind != kNodeMap || !o) break;
        takeBits(node, (*o)[0], node.size() - 2 * o->size());
        next = d.fLink;
    }
    // A bitmap that broke off is discarded whole, because a missing bit says nothing about its
    // node.
    if (used.size() == tree.totalNodes) tree.used = std::move(used);
    return true;
}

// Appends a descriptor for each node with a known kind and valid offsets. Other nodes are left
// out, so a node is identified by nodeNumber, not by its index in out. The caller must have a
// usable m_blockSize, which is divided by here.
void HFSP::readNodes(BTree& tree, std::vector<HfsNodeDescriptor>& out, bool progress) {
    // With 8192-byte nodes, one chunk holds 128 nodes.
    const uint64_t perChunk = std::max<uint64_t>(1, kNodeChunkBytes / tree.nodeSize);
    std::vector<uint8_t> chunk(size_t(perChunk * tree.nodeSize));
    // Progress is counted in volume blocks. A node smaller than a block would give 0, so at least
    // 1 is counted.
    const uint64_t blocksPerNode = std::max<uint64_t>(1, tree.nodeSize / m_blockSize);
    if (progress) sendProgressRange(int64_t(std::min<uint64_t>(tree.totalNodes * blocksPerNode, INT32_MAX)));
    for (uint64_t n = 0; n < tree.totalNodes; n += perChunk) {
        // A stop is honoured between chunks, after the first; the nodes gathered so far stay in
        // out.
        if (n > 0 && stopRequested()) break;
        if (progress && n > 0) sendProgressPos(std::min<uint64_t>(n * blocksPerNode, INT32_MAX));
        const uint64_t count = std::min(perChunk, tree.totalNodes - n);
        readFork(tree.fork, n * tree.nodeSize, chunk.data(), size_t(count * tree.nodeSize));
        for (uint64_t k = 0; k < count; ++k) {
            const std::span<const uint8_t> node(chunk.data() + k * tree.nodeSize, size_t(tree.nodeSize));
            const NodeDescriptor d = decodeNodeDescriptor(node.data());
            if (!nodeKindKnown(d.kind)) continue;
            auto offsets = decodeRecordOffsets(node, d.numRecords);
            if (!offsets) continue;
            HfsNodeDescriptor desc;
            desc.nodeNumber = n + k;
            desc.kind = d.kind;
            desc.height = d.height;
            desc.numRecords = d.numRecords;
            desc.recordOffsets = std::move(*offsets);
            // This is where the node begins. If it spans two extents the rest lies elsewhere, so
            // its bytes have to be read through the fork.
            desc.nodeOffsetBytes = volumeByteOf(tree.fork, (n + k) * tree.nodeSize).value_or(0);
            desc.inUse = tree.used.empty() || tree.used[size_t(n + k)];
            out.push_back(std::move(desc));
        }
    }
}

bool HFSP::initTreeRoot(readWriteInterface* reader) {
    if (reader) {
        std::lock_guard guard(reader->accessMutex);
        const int64_t start = m_volume.startSector;
        // The range test keeps the product within 63 bits; sector 2048 gives 1048576. A start
        // sector that is zero, negative or too large sets the base to 0.
        reader->baseOffset = (start > 0 && start < (INT64_MAX >> 9)) ? start * 512 : 0;
    }
    if (m_pTree) m_rootItem = m_pTree->InsertItem(theApp.m_strRootItemText, kIconFolder, kIconFolder, kTreeRoot, 0);
    return true;
}

// Has to succeed before the tree readers, which return false without m_headerRead. True means the
// header was read; the signature is not tested here.
bool HFSP::readBootSector() {
    if (!m_pReader) return false;
    if (!readAt(kVolumeHeaderOffset, m_volumeHeader.data(), m_volumeHeader.size())) return false;
    m_header = *decodeVolumeHeader(m_volumeHeader);
    m_blockSize = m_header.blockSize;
    // The header's size, capped by what the disk holds beyond the volume's start.
    const uint64_t claimed = blockSizeUsable(m_header.blockSize)
                                 ? uint64_t(m_header.blockSize) * m_header.totalBlocks
                                 : uint64_t(INT64_MAX);
    m_volumeBytes = readableBytes(*m_pReader, claimed);
    m_headerRead = true;
    return true;
}

// Runs once and remembers its result, failure included, so the header must be read before the
// first call. Both readCatalogBTree and readExtentsBTree come here, in either order.
bool HFSP::loadExtentsTree() {
    if (m_extentsLoaded) return m_extentsOk;
    m_extentsLoaded = true;
    m_extentsOk = false;
    if (!m_headerRead || !blockSizeUsable(m_header.blockSize)) return false;
    m_blockSize = m_header.blockSize;
    // The extents file has no overflow records of its own.
    std::vector<HfsExtent> first;
    // The map is built by hand because forkMap would search m_extentsMap, which is only being
    // filled from this very file.
    for (const auto& e : m_header.extentsFile.extents) first.push_back({e.startBlock, e.blockCount});
    ForkMap fork;
    for (const auto& e : first) {
        if (e.blockCount == 0 || fork.blocks >= m_header.extentsFile.totalBlocks) break;
        fork.extents.push_back(e);
        fork.blocks += e.blockCount;
    }
    if (fork.blocks == 0) {
        // A volume without an extents file: no file has overflow extents.
        m_extentsOk = true;
        return true;
    }
    if (!openBTree(fork, m_extentsTree)) return false;
    m_extentsNodeSize = m_extentsTree.nodeSize;
    m_extentsBlocksPerNode = m_extentsNodeSize / m_blockSize;
    m_extentsNodes.clear();
    readNodes(m_extentsTree, m_extentsNodes, true);
    // Clears the stop request so that it ends this read only and does not carry over into the next
    // step.
    m_bStop = false;
    // readNodes leaves out nodes it cannot make sense of, so the first descriptor may belong to a
    // later node. Without a proper header node the tree is refused.
    if (m_extentsNodes.empty() || m_extentsNodes.front().nodeNumber != 0 || m_extentsNodes.front().kind != kNodeHeader)
        return false;
    std::vector<uint8_t> node(m_extentsNodeSize);
    for (const auto& d : m_extentsNodes) {
        if (d.kind != kNodeLeaf) continue;
        // The descriptors keep offsets but no record bytes, so the leaf is read again.
        readFork(m_extentsTree.fork, d.nodeNumber * m_extentsNodeSize, node.data(), node.size());
        for (const uint16_t o : d.recordOffsets) {
            const auto r = decodeExtentsRecord(node, o);
            if (!r) continue;
            HfsExtentsRecordRef ref;
            ref.keyLength = loadBe16(node.data() + o);
            ref.forkType = r->forkType;
            ref.startBlock = r->startBlock;
            ref.recordOffset = o;
            ref.nodeBlock = d.nodeOffsetBytes / m_blockSize;
            for (size_t i = 0; i < 8; ++i) ref.extents[i] = {r->extents[i].startBlock, r->extents[i].blockCount};
            ref.inUse = d.inUse;
            // The startBlock in the key is a file block, the same value forkMap looks up as the
            // number of blocks mapped so far.
            const HfsExtentsKey key{r->fileId, r->forkType, r->startBlock};
            auto [it, added] = m_extentsMap.try_emplace(key, ref);
            // A record of a node in use wins over a stale one of a free node.
            if (!added && !it->second.inUse && ref.inUse) it->second = ref;
        }
    }
    m_extentsOk = true;
    return true;
}

bool HFSP::readCatalogBTree() {
    if (!m_headerRead || !blockSizeUsable(m_header.blockSize)) return false;
    m_blockSize = m_header.blockSize;
    const ForkData& catalog = m_header.catalogFile;
    uint64_t inRecord = 0;
    for (const auto& e : catalog.extents) inRecord += e.blockCount;
    // A catalog in more than eight extents continues in the extents file.
    if (inRecord < catalog.totalBlocks) loadExtentsTree();
    const ForkMap fork = forkMap(kCatalogFileId, kForkData, catalog);
    if (fork.blocks == 0 || !openBTree(fork, m_catalogTree)) return false;
    m_nodeSize = m_catalogTree.nodeSize;
    m_blocksPerNode = m_nodeSize / m_blockSize;
    m_catalogNodes.clear();
    readNodes(m_catalogTree, m_catalogNodes, true);
    m_bStop = false;
    return true;
}

bool HFSP::readExtentsBTree() { return loadExtentsTree(); }

// Fills m_catalogMap from the leaf nodes in m_catalogNodes, whether these came from the catalog's
// tree or, in deep mode, from anywhere on the volume. With no node size known there is nothing to
// parse, which counts as success.
bool HFSP::parseLeafRecords() {
    if (m_nodeSize == 0) return true;
    std::vector<uint8_t> node(m_nodeSize);
    sendProgressRange(int64_t(std::min<size_t>(m_catalogNodes.size(), INT32_MAX)));
    // Records of nodes in use first; a free node's stale records only add
    // CNIDs that no node in use holds.
    for (const bool usedPass : {true, false}) {
        for (size_t i = 0; i < m_catalogNodes.size(); ++i) {
            if (stopRequested()) break;
            const HfsNodeDescriptor& d = m_catalogNodes[i];
            if (d.kind != kNodeLeaf || d.inUse != usedPass) continue;
            if (i % 64 == 0) sendProgressPos(i);
            // A node found by the deep scan need not belong to the catalog's fork, so only its
            // volume offset locates it.
            if (m_deepMode)
                readAt(d.nodeOffsetBytes, node.data(), node.size());
            else
                readFork(m_catalogTree.fork, d.nodeNumber * m_nodeSize, node.data(), node.size());
            for (const uint16_t o : d.recordOffsets) {
                if (o >= m_nodeSize) continue;
                const CatalogDecode c = decodeCatalogRecord(node, o);
                if (!c.record) continue;
                const CatalogRecord& r = *c.record;
                // A folder is refused only for ID 0. A file's ID must also be positive as a signed
                // 32-bit number, so 0x80000000 and above are skipped.
                if (r.recordType == kRecordFolder ? r.id == 0 : int32_t(r.id) < 1) continue;
                // A node found anywhere on the volume: only IDs the catalog can have given out.
                if (m_deepMode && (r.id >= 0x80000000u || (m_header.nextCatalogId > kRootFolderId &&
                                                           r.id >= m_header.nextCatalogId)))
                    continue;
                // The first record found for a CNID stays. Together with the order of the passes,
                // this gives nodes in use precedence.
                if (m_catalogMap.count(r.id)) continue;
                HfsCatalogEntry e;
                e.recordType = uint16_t(r.recordType);
                e.parentId = r.parentId;
                e.id = r.id;
                e.name = r.name;
                e.nodeOffsetBytes = d.nodeOffsetBytes;
                e.nodeBlock = m_deepMode ? d.nodeNumber : d.nodeOffsetBytes / m_blockSize;
                e.recordOffset = o;
                e.fromUsedNode = d.inUse;
                if (r.recordType == kRecordFile) {
                    e.totalBlocks = r.dataFork.totalBlocks;
                    e.logicalSize = r.dataFork.logicalSize;
                    // Empty slots are dropped, so the list can be shorter than eight. totalBlocks
                    // may exceed the sum of these extents when the rest is in overflow records.
                    for (const auto& x : r.dataFork.extents)
                        if (x.startBlock != 0 && x.blockCount != 0) e.extents.push_back({x.startBlock, x.blockCount});
                    // The special field is taken as a link target only when both Finder codes
                    // match; otherwise its value is not kept.
                    if (r.fileType == kHardLinkType && r.fileCreator == kHardLinkCreator) e.hardLinkTarget = r.special;
                    e.compressed = (r.ownerFlags & kOwnerFlagCompressed) != 0;
                }
                e.catalogNode = d.nodeNumber;
                m_catalogMap.emplace(e.id, std::move(e));
            }
        }
    }
    m_bStop = false;
    return true;
}

// Links the entries into a tree inside m_catalogMap: a folder's firstChild names one child, and
// each child's nextSibling the next. Needs the map from parseLeafRecords and should run once on
// it, since links are added to what is already there.
bool HFSP::maintainParentChild() {
    setStatus(u"Maintaining Parent Child....");
    const size_t n = m_catalogMap.size();
    sendProgressRange(int64_t(std::min<size_t>(n, INT32_MAX)));
    if (!m_deepMode || m_catalogMap.empty()) {
        size_t k = 0;
        for (auto& [id, e] : m_catalogMap) {
            if (stopRequested()) break;
            if (k % kStatusEvery == 0 || k + 1 == n) {
                setStatus(formatted("Maintaining Parent Child for record %lld of %lld....", (long long)k, (long long)n));
                sendProgressPos(k + 1);
            }
            ++k;
            // An entry that names itself as parent would become its own child, and a walk down the
            // tree would not end.
            if (int32_t(e.parentId) <= 0 || e.parentId == id) continue;
            const auto p = m_catalogMap.find(e.parentId);
            if (p == m_catalogMap.end() || p->second.recordType != kRecordFolder) continue;
            // Each new child goes to the front: a folder's chain runs in
            // descending CNID order.
            e.nextSibling = p->second.firstChild;
            p->second.firstChild = int32_t(id);
        }
        m_bStop = false;
        return true;
    }
    // Deep mode: a record whose parent folder was found stays in it; the
    // root folder's children stay on the first level; the rest gathers in
    // the orphan folder.
    const uint32_t greatest = m_catalogMap.rbegin()->first;
    // The links are signed 32-bit numbers, so the orphan folder's ID must still fit as a positive
    // one. If it cannot, the function returns with no links set.
    if (greatest <= 1 || greatest >= 0x7FFFFFFFu) {
        m_bStop = false;
        return true;
    }
    // The orphan folder gets the CNID after the greatest; it is kept only
    // when something lands in it.
    m_orphanId = uint64_t(greatest) + 1;
    HfsCatalogEntry orphan;
    orphan.recordType = kRecordFolder;
    orphan.parentId = kRootFolderId;
    orphan.id = uint32_t(m_orphanId);
    orphan.name = u"ORPHAN_ENTRY";
    // The orphan folder is still outside the map here, so the loop does not meet it and cannot
    // link it as a child.
    for (auto& [id, e] : m_catalogMap) {
        if (id == kRootFolderId || e.parentId == kRootFolderId) continue;
        HfsCatalogEntry* parent = &orphan;
        if (e.parentId != id) {
            const auto p = m_catalogMap.find(e.parentId);
            if (p != m_catalogMap.end() && p->second.recordType == kRecordFolder) parent = &p->second;
        }
        // Rewriting parentId keeps it in step with the chain the entry is put in. With 1500 as the
        // greatest CNID, orphans get parent 1501.
        if (parent == &orphan) e.parentId = orphan.id;
        e.nextSibling = parent->firstChild;
        parent->firstChild = int32_t(id);
    }
    // Links are set to positive CNIDs, so a value above 0 shows that at least one entry was
    // gathered. The folder's own parent is the root, which puts it on the first level.
    if (orphan.firstChild > 0)
        m_catalogMap.emplace(orphan.id, std::move(orphan));
    else
        m_orphanId = 0;
    m_bStop = false;
    return true;
}

// Inserts only entries whose parent is the root folder, picked by parentId and not through the
// sibling chain. It follows maintainParentChild so that the orphan folder is already in the map.
bool HFSP::createTreeStructure() {
    if (!m_pTree) return true;
    long long k = 0;
    bool any = false;
    for (const auto& [id, e] : m_catalogMap) {
        if (m_bStop) break;
        if (e.parentId == kRootFolderId && id != kRootFolderId) {
            const bool folder = e.recordType == kRecordFolder;
            setStatus(formatted(folder ? "found folder at Node %lld" : "found file at Node %lld", k));
            const int32_t icon = folder ? kIconFolder : fileIconIndex(e.name);
            // The CNID is stored as the item's data, which is enough to find the entry again with
            // entryOf.
            m_pTree->InsertItem(e.name, icon, icon, m_rootItem, TreeItemData(id));
            any = true;
        }
        // Counts all entries passed, inserted or not, so the number in the status line is a
        // position in the map.
        ++k;
    }
    if (any || !m_catalogMap.empty()) m_pTree->Expand(m_rootItem, ExpandCode::Expand);
    return true;
}

}  // namespace halvern
