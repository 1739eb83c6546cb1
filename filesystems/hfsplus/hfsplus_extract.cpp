// Extraction, size texts, list texts and times of the HFS+ engine, and the
// decmpfs decoder for compressed files.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/endian.h"
#include "common/text.h"
#include "filesystems/hfsplus/hfsplus.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace halvern {

using namespace hfsplus_layout;

namespace {

// Data is copied in pieces of this size.
constexpr uint64_t kCopyChunk = 1u << 20;
// decmpfs: the largest file inflated in memory, and the largest resource
// fork read for it. Compressed files on real volumes are far smaller (the
// file system compresses system files); a damaged size is refused.
constexpr uint64_t kMaxInflatedBytes = 256u << 20;
constexpr uint64_t kMaxResourceForkBytes = 256u << 20;
// decmpfs blocks in a resource fork inflate to at most 64 KiB each.
constexpr uint64_t kDecmpfsBlockBytes = 65536;
constexpr uint64_t kZlibMaxRatio = 1032;
constexpr uint32_t kDecmpfsMagic = 0x636D7066;  // "fpmc" read little-endian
constexpr std::u16string_view kDecmpfsName = u"com.apple.decmpfs";

std::u16string localDateText(uint32_t hfsDate) {
    const auto t = hfsDateToUnix(hfsDate);
    if (!t) return {};
    const auto local = platform::unixToLocal(*t);
    if (!local) return {};
    return dateText(local->year, local->month, local->day, local->hour, local->minute);
}

std::optional<platform::FileInstant> instantOf(std::optional<int64_t> t) {
    if (!t) return std::nullopt;
    return platform::FileInstant{*t, 0};
}

// Inflates a whole zlib stream into exactly `out` (answers false when it
// does not fill it, or is damaged).
bool inflateInto(std::span<const uint8_t> in, uint8_t* out, size_t outSize, size_t* produced) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(std::min<size_t>(in.size(), UINT32_MAX));
    z.next_out = out;
    z.avail_out = uInt(outSize);
    const int rc = inflate(&z, Z_FINISH);
    *produced = outSize - z.avail_out;
    inflateEnd(&z);
    return rc == Z_STREAM_END || (rc == Z_BUF_ERROR && z.avail_out == 0) || (rc == Z_OK && z.avail_out == 0);
}

// One decmpfs chunk: a first byte of 0xFF (low nibble 0xF for zlib) means
// the rest is stored as it is; otherwise a zlib stream.
bool decodeChunk(std::span<const uint8_t> in, uint8_t* out, size_t outSize, size_t* produced) {
    *produced = 0;
    if (in.empty()) return outSize == 0;
    if ((in[0] & 0x0F) == 0x0F) {
        const size_t n = std::min(in.size() - 1, outSize);
        std::memcpy(out, in.data() + 1, n);
        *produced = n;
        return n == outSize;
    }
    return inflateInto(in, out, outSize, produced) && *produced == outSize;
}

}  // namespace

std::optional<int64_t> hfsDateToUnix(uint32_t hfsDate) {
    // Zero is the date never set; every other value is a date, those before
    // 1970 giving negative seconds.
    if (hfsDate == 0) return std::nullopt;
    return int64_t(hfsDate) - kHfsEpochOffset;
}

std::u16string hfsModeText(uint16_t m) {
    std::u16string s;
    if (m & 0x040) s += u"-Owner:X";
    if (m & 0x080) s += u"-Owner:W";
    if (m & 0x100) s += u"-Owner:R";
    if (m & 0x001) s += u"-OX";
    if (m & 0x002) s += u"-OW";
    if (m & 0x004) s += u"-OR";
    if (m & 0x008) s += u"-GX";
    if (m & 0x010) s += u"-GW";
    if (m & 0x020) s += u"-GR";
    return s;
}

// ---- decmpfs ------------------------------------------------------------------
// Attribute "com.apple.decmpfs": magic "fpmc" u32 LE (0), compression kind
// u32 LE (4), uncompressed size u64 LE (8), data (16). Kinds: 1 data stored
// in the attribute, 3 zlib data in the attribute, 4 zlib blocks in the
// resource fork. The resource fork (big-endian header: data offset u32 at 0)
// holds at data offset + 4 a block table: count u32 LE, then {offset u32 LE,
// size u32 LE} per block, offsets from data offset + 4; each block inflates
// to 64 KiB (the last to the rest).

uint32_t decmpfsKind(std::span<const uint8_t> a) {
    if (a.size() < 16 || loadLe32(a.data()) != kDecmpfsMagic) return 0;
    return loadLe32(a.data() + 4);
}

bool decmpfsUsesResourceFork(uint32_t kind) { return kind == 4; }

std::optional<std::vector<uint8_t>> decmpfsInflate(std::span<const uint8_t> a, std::span<const uint8_t> rsrc) {
    const uint32_t kind = decmpfsKind(a);
    if (kind == 0) return std::nullopt;
    const uint64_t size = loadLe64(a.data() + 8);
    // zlib inflates at most about 1032 bytes from one: a larger size is
    // damage, and never worth the memory.
    const uint64_t stored = decmpfsUsesResourceFork(kind) ? rsrc.size() : a.size() - 16;
    if (size > kMaxInflatedBytes || size > stored * kZlibMaxRatio + kDecmpfsBlockBytes) return std::nullopt;
    std::vector<uint8_t> out(static_cast<size_t>(size));
    size_t produced = 0;
    switch (kind) {
    case 1: {
        if (a.size() - 16 < size) return std::nullopt;
        std::memcpy(out.data(), a.data() + 16, size_t(size));
        return out;
    }
    case 3:
        if (!decodeChunk(a.subspan(16), out.data(), out.size(), &produced)) return std::nullopt;
        return out;
    case 4: {
        if (rsrc.size() < 16) return std::nullopt;
        const uint64_t dataOffset = loadBe32(rsrc.data());
        const uint64_t table = dataOffset + 4;
        if (!fitsIn(rsrc.size(), table, 4)) return std::nullopt;
        const uint64_t count = loadLe32(rsrc.data() + table);
        if (count > (rsrc.size() - table - 4) / 8) return std::nullopt;
        if (count != (size + kDecmpfsBlockBytes - 1) / kDecmpfsBlockBytes) return std::nullopt;
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t o = table + loadLe32(rsrc.data() + table + 4 + 8 * i);
            const uint64_t n = loadLe32(rsrc.data() + table + 8 + 8 * i);
            if (!fitsIn(rsrc.size(), o, n)) return std::nullopt;
            const uint64_t at = i * kDecmpfsBlockBytes;
            const size_t want = size_t(std::min(kDecmpfsBlockBytes, size - at));
            if (!decodeChunk(rsrc.subspan(size_t(o), size_t(n)), out.data() + at, want, &produced)) return std::nullopt;
        }
        return out;
    }
    default: return std::nullopt;  // LZVN, LZFSE and others: not inflated here
    }
}

// The attributes B-tree, read once on first need: where each file's decmpfs
// attribute lies.
std::optional<std::vector<uint8_t>> HFSP::attributeOf(uint32_t fileId, std::u16string_view name) {
    if (!m_attributesLoaded) {
        m_attributesLoaded = true;
        const ForkMap map = forkMap(kAttributesFileId, kForkData, m_header.attributesFile);
        if (map.blocks > 0 && openBTree(map, m_attributesTree)) {
            std::vector<HfsNodeDescriptor> nodes;
            // The index is built once: a stop request waits until it is whole.
            const bool stop = m_bStop.exchange(false);
            readNodes(m_attributesTree, nodes, false);
            if (stop) m_bStop = true;
            std::vector<uint8_t> node(m_attributesTree.nodeSize);
            for (const auto& d : nodes) {
                if (d.kind != kNodeLeaf) continue;
                readFork(map, d.nodeNumber * m_attributesTree.nodeSize, node.data(), node.size());
                for (const uint16_t o : d.recordOffsets) {
                    const auto r = decodeAttributeRecord(node, o);
                    if (!r || r->name != kDecmpfsName || r->startBlock != 0) continue;
                    auto [it, added] = m_decmpfsAt.try_emplace(r->fileId, AttributeAt{d.nodeNumber, o, d.inUse});
                    if (!added && !it->second.inUse && d.inUse) it->second = AttributeAt{d.nodeNumber, o, d.inUse};
                }
            }
        }
    }
    if (name != kDecmpfsName) return std::nullopt;
    const auto it = m_decmpfsAt.find(fileId);
    if (it == m_decmpfsAt.end()) return std::nullopt;
    std::vector<uint8_t> node(m_attributesTree.nodeSize);
    readFork(m_attributesTree.fork, it->second.node * m_attributesTree.nodeSize, node.data(), node.size());
    const auto r = decodeAttributeRecord(node, it->second.offset);
    if (!r || r->fileId != fileId) return std::nullopt;
    if (r->recordType == kAttrInlineData) return r->inlineData;
    if (r->recordType == kAttrForkData) {
        // A large attribute in extents of its own.
        ForkMap own;
        for (const auto& e : r->fork.extents) {
            if (e.blockCount == 0) break;
            own.extents.push_back({e.startBlock, e.blockCount});
            own.blocks += e.blockCount;
        }
        const uint64_t size = std::min<uint64_t>(r->fork.logicalSize, own.blocks * m_blockSize);
        if (size > kMaxResourceForkBytes) return std::nullopt;
        std::vector<uint8_t> data(static_cast<size_t>(size));
        readFork(own, 0, data.data(), data.size());
        return data;
    }
    return std::nullopt;
}

// ---- records ------------------------------------------------------------------

std::optional<CatalogRecord> HFSP::rereadRecord(const HfsCatalogEntry& entry) {
    if (m_nodeSize == 0 || (m_deepMode && entry.id == m_orphanId)) return std::nullopt;
    std::vector<uint8_t> node(m_nodeSize);
    if (m_deepMode)
        readAt(entry.nodeOffsetBytes, node.data(), node.size());
    else
        readFork(m_catalogTree.fork, entry.catalogNode * m_nodeSize, node.data(), node.size());
    if (entry.recordOffset < 0) return std::nullopt;
    CatalogDecode c = decodeCatalogRecord(node, size_t(entry.recordOffset));
    if (!c.record || c.record->id != entry.id || c.record->recordType != entry.recordType) return std::nullopt;
    return std::move(c.record);
}

const HfsCatalogEntry* HFSP::hardLinkData(const HfsCatalogEntry& entry) const {
    if (entry.hardLinkTarget == 0) return nullptr;
    // The data lives in "iNode<n>" of the private data folder, whose CNID is n
    // on volumes made since hard links got their own CNIDs; the name decides.
    const std::u16string want = fromAscii("iNode" + std::to_string(entry.hardLinkTarget));
    const HfsCatalogEntry* byId = entryOf(entry.hardLinkTarget);
    if (byId && byId->recordType == kRecordFile && byId->name == want && byId->hardLinkTarget == 0) return byId;
    for (const auto& [id, e] : m_catalogMap) {
        if (e.recordType != kRecordFile || e.name != want || e.hardLinkTarget != 0) continue;
        const HfsCatalogEntry* folder = entryOf(e.parentId);
        if (folder && folder->parentId == kRootFolderId) return &e;
    }
    return nullptr;
}

HfsFileTimes HFSP::getHfsFileTimes(HfsCatalogEntry entry) {
    std::lock_guard lock(m_engineLock);
    HfsFileTimes t;
    const auto r = rereadRecord(entry);
    if (!r || r->recordType != kRecordFile) return t;
    t.created = hfsDateToUnix(r->createDate);
    t.accessed = hfsDateToUnix(r->accessDate);
    t.modified = hfsDateToUnix(r->contentModDate);
    return t;
}

FileTimeText HFSP::getListRow(HfsCatalogEntry entry) {
    std::lock_guard lock(m_engineLock);
    FileTimeText row;
    const auto r = rereadRecord(entry);
    if (!r || r->recordType != kRecordFile) return row;
    row.created = localDateText(r->createDate);
    row.accessed = localDateText(r->accessDate);
    row.modified = localDateText(r->contentModDate);
    row.attributes = hfsModeText(r->fileMode);
    return row;
}

std::u16string HFSP::getFileSizeString(HfsCatalogEntry entry) {
    std::lock_guard lock(m_engineLock);
    if (entry.recordType != kRecordFile) return sizeText(0);
    if (const HfsCatalogEntry* target = hardLinkData(entry)) entry = *target;
    uint64_t size = entry.logicalSize;
    if (entry.compressed && size == 0) {
        if (const auto a = attributeOf(entry.id, kDecmpfsName); a && decmpfsKind(*a) != 0)
            size = loadLe64(a->data() + 8);
    }
    return sizeText(int64_t(std::min<uint64_t>(size, INT64_MAX)));
}

// ---- extraction ---------------------------------------------------------------

bool HFSP::fillExtentBlocksOfFile(uint32_t blocksSoFar, int32_t fileID, uint32_t totalBlocks) {
    uint64_t k = blocksSoFar;
    while (k < totalBlocks) {
        const auto it = m_extentsMap.find({uint32_t(fileID), kForkData, uint32_t(k)});
        if (it == m_extentsMap.end()) return false;
        const uint64_t before = k;
        for (const auto& e : it->second.extents) {
            if (e.startBlock == 0 || e.blockCount == 0 || k >= totalBlocks) continue;
            const uint64_t n = std::min<uint64_t>(e.blockCount, totalBlocks - k);
            for (uint64_t b = 0; b < n; ++b) m_blockList.push_back(uint64_t(e.startBlock) + b);
            k += n;
        }
        if (k == before) return false;
    }
    return true;
}

bool HFSP::writeFork(const ForkMap& fork, uint64_t size, platform::OutputFile& file, HfsSaveReport& report) {
    auto failed = [&] {
        report.writeFailed = true;
        report.diskFull = file.diskFull();
        return false;
    };
    // What the extents hold, and never more than the volume.
    const uint64_t held = fork.blocks * m_blockSize;
    uint64_t total = size;
    if (total > held) {
        report.dataDamaged = true;
        total = held;
    }
    if (total > m_volumeBytes) {
        report.dataDamaged = true;
        total = m_volumeBytes;
    }
    std::vector<uint8_t> buffer;
    uint64_t written = 0;
    for (const auto& e : fork.extents) {
        uint64_t extentLeft = uint64_t(e.blockCount) * m_blockSize;
        uint64_t volumeByte = uint64_t(e.startBlock) * m_blockSize;
        while (extentLeft > 0 && written < total) {
            uint64_t take = std::min({extentLeft, total - written, kCopyChunk});
            if (volumeByte >= m_volumeBytes) {
                // Beyond the volume: zeros in place.
                report.dataDamaged = true;
                if (!file.writeZeros(take)) return failed();
            } else {
                take = std::min(take, m_volumeBytes - volumeByte);
                buffer.resize(size_t(take));
                // An unreadable block reads as zeros, in its place.
                if (!readAt(volumeByte, buffer.data(), buffer.size())) report.dataDamaged = true;
                if (!file.write(buffer.data(), buffer.size())) return failed();
            }
            written += take;
            extentLeft -= take;
            volumeByte += take;
        }
        if (written >= total) break;
    }
    if (written < total) {
        report.dataDamaged = true;
        if (!file.writeZeros(total - written)) return failed();
    }
    return true;
}

bool HFSP::saveFile(const std::string& path, HfsCatalogEntry entry, HfsSaveReport* reportOut) {
    std::lock_guard lock(m_engineLock);
    HfsSaveReport local;
    HfsSaveReport& report = reportOut ? *reportOut : local;
    report = HfsSaveReport{};
    m_blockList.clear();
    if (entry.recordType != kRecordFile) return false;
    // A hard link's data, size and times are its iNode file's.
    HfsCatalogEntry data = entry;
    if (const HfsCatalogEntry* target = hardLinkData(entry)) data = *target;

    std::vector<uint8_t> inflated;
    const bool compressed = data.compressed && data.logicalSize == 0;
    if (compressed) {
        // Inflated before the output file exists: data that cannot be
        // inflated leaves no empty file behind.
        const auto attribute = attributeOf(data.id, kDecmpfsName);
        std::optional<std::vector<uint8_t>> out;
        if (attribute) {
            std::vector<uint8_t> rsrc;
            if (decmpfsUsesResourceFork(decmpfsKind(*attribute))) {
                if (const auto r = rereadRecord(data)) {
                    const ForkMap m = forkMap(data.id, kForkResource, r->resourceFork);
                    const uint64_t n = std::min<uint64_t>(r->resourceFork.logicalSize, m.blocks * m_blockSize);
                    if (n <= kMaxResourceForkBytes) {
                        rsrc.resize(size_t(n));
                        if (!readFork(m, 0, rsrc.data(), rsrc.size())) report.dataDamaged = true;
                    }
                }
            }
            out = decmpfsInflate(*attribute, rsrc);
        }
        if (!out) {
            report.compressedUnreadable = true;
            return false;
        }
        inflated = std::move(*out);
    }

    platform::OutputFile file;
    if (!file.create(path)) {
        report.writeFailed = true;
        report.diskFull = file.diskFull();
        return false;
    }
    report.created = true;
    bool ok = true;
    if (compressed) {
        if (!file.write(inflated.data(), inflated.size())) {
            report.writeFailed = true;
            report.diskFull = file.diskFull();
            ok = false;
        }
    } else if (data.logicalSize > 0) {
        const ForkMap fork = forkMap(data.id, kForkData, data.extents, data.totalBlocks);
        for (const auto& e : fork.extents)
            for (uint64_t b = 0; b < e.blockCount && m_blockList.size() < (1u << 20); ++b)
                m_blockList.push_back(uint64_t(e.startBlock) + b);
        ok = writeFork(fork, data.logicalSize, file, report);
    }
    const HfsFileTimes t = getHfsFileTimes(data);
    file.setTimes(instantOf(t.accessed), instantOf(t.modified));
    if (!file.close()) {
        report.writeFailed = true;
        report.diskFull = file.diskFull();
        ok = false;
    }
    return ok && !report.dataDamaged;
}

}  // namespace halvern
