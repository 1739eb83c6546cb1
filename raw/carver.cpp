/*
 * Looks for known start and end signatures in the sectors of a volume and lists the byte ranges
 * they mark in the results tree. Types are loaded first; a scan then builds the flat pattern
 * table, reads the volume chunk by chunk and compares each visited sector with it. A type with an
 * end signature queues its starts in `m_pendingStarts` until an end matches or the scan is over;
 * other types are decided at the start itself. The type index ties types, patterns, queues and
 * carved files together, so `m_types` must keep its order once files are listed.
 */
#include "raw/carver.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/endian.h"
#include "common/icon_index.h"
#include "common/message_box.h"
#include "common/messages.h"
#include "common/text.h"
#include "common/worker_gate.h"
#include "image/reader_access.h"

namespace halvern {
namespace {

constexpr int64_t kSector = 512;
// The pattern byte that matches any byte (ASCII '*').
constexpr uint8_t kAnyByte = 0x2A;
// Starts waiting for an end are bounded: past this many the earliest is cut
// at once (its length is known, the next start being queued behind it).
constexpr size_t kMaxPendingStarts = 1 << 16;

std::u16string decimal(int64_t v) { return fromAscii(std::to_string(v)); }

// a + b for a, b >= 0, held at INT64_MAX. The loader bounds every size and
// skip (raw/file_setting.h); the scan's sums saturate all the same, so a
// record that reaches the carver some other way cannot overflow a position.
int64_t saturatingAdd(int64_t a, int64_t b) { return b > INT64_MAX - a ? INT64_MAX : a + b; }

std::u16string extensionText(const char16_t (&ext)[5]) {
    std::u16string out;
    for (char16_t c : ext) {
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

}  // namespace

void myJpg::addFileSetting(const FileSettingRecord& r) {
    SignaturePattern p;
    FileTypeEntry t;
    for (size_t i = 0; i < 4 && i < r.extension.size(); ++i) p.extension[i] = t.extension[i] = r.extension[i];
    p.extensionLength = r.extensionLength;
    p.startLength = std::min<uint8_t>(r.startLength, 10);
    p.endLength = std::min<uint8_t>(r.endLength, 10);
    std::memcpy(p.startSignature, r.startSignature.data(), p.startLength);
    std::memcpy(p.endSignature, r.endSignature.data(), p.endLength);
    // Taken before the pushes below, so it equals the position that both this type and this
    // pattern get.
    p.typeIndex = int32_t(m_types.size());
    p.startOffset = r.startOffset;

    t.startLength = p.startLength;
    t.endLength = p.endLength;
    t.sizeFieldOffset = r.sizeFieldOffset > 0 ? r.sizeFieldOffset : -1;
    t.sizeFieldBytes = r.sizeFieldBytes;
    t.headerSize = r.headerSize;
    t.sizeIncludesHeader = r.sizeIncludesHeader;
    t.approxFileSize = r.approxFileSize;
    t.skipSize = r.skipSize;
    t.category = r.category;
    m_types.push_back(t);
    m_patterns.push_back(p);
}

bool myJpg::buildPatternTable() {
    const size_t n = m_patterns.size();
    m_patternCount = int32_t(n);
    // Starts fill entries 0 to n-1 and ends n to 2n-1, each half in load order; with 3 types,
    // entry 4 is the end of type 1. `matchSignature` derives the kind of a hit from this split
    // alone.
    m_patternTable.assign(2 * n, MatchPattern{});
    for (size_t i = 0; i < n; ++i) {
        const SignaturePattern& p = m_patterns[i];
        MatchPattern& s = m_patternTable[i];
        s.length = p.startLength;
        s.typeIndex = p.typeIndex;
        s.offset = p.startOffset;
        std::memcpy(s.bytes, p.startSignature, p.startLength);
        // A pattern must lie inside the sector; one that does not never
        // matches (the loader refuses such records already).
        if (s.offset < 0 || s.offset > kSector - s.length) s.length = 0;
        MatchPattern& e = m_patternTable[n + i];
        e.length = p.endLength;
        e.typeIndex = p.typeIndex;
        e.offset = 0;  // end signatures are compared from the sector's start
        std::memcpy(e.bytes, p.endSignature, p.endLength);
    }
    m_pendingStarts.assign(std::max<size_t>(m_types.size(), 1), {});
    return true;
}

myJpg::Match myJpg::matchSignature(const uint8_t* sector) const {
    const size_t n = m_patternTable.size();
    for (size_t i = 0; i < n; ++i) {
        const MatchPattern& m = m_patternTable[i];
        // Skips missing signatures and those of one byte, and also the starts that
        // `buildPatternTable` set to length 0 because they leave the sector.
        if (m.length < 2) continue;
        const uint8_t* s = sector + m.offset;
        size_t k = 0;
        for (; k < m.length; ++k)
            if (m.bytes[k] != kAnyByte && m.bytes[k] != s[k]) break;
        // The first full match wins, so a start beats an end in the same sector, and within each
        // half an earlier loaded type beats a later one.
        if (k == m.length) return {m.typeIndex, i < size_t(m_patternCount) ? 'S' : 'E'};
    }
    return {};
}

void myJpg::carve(int32_t type, int64_t start, int64_t length, int64_t namePosition) {
    FileTypeEntry& t = m_types[size_t(type)];
    // Nothing is cut past the volume's end.
    length = std::clamp<int64_t>(length, 0, std::max<int64_t>(m_scanEnd - start, 0));
    // The name shows `namePosition`: the file's start, except for a file closed by an end
    // signature, which is named after the sector of that end.
    const std::u16string name = decimal(namePosition) + u" ." + extensionText(t.extension);
    const int64_t count = ++m_categoryCounts[t.category];
    m_pTree->SetItemText(t.folderItem, t.category + u" (" + decimal(count) + u")");
    const int32_t icon = CUseShGetFileInfo().GetFileIconIndex(name);
    // The item data is the index that the push below will fill, so the size must be read before
    // it. The saver finds the range through this index.
    m_pTree->InsertItem(name, icon, icon, t.folderItem, TreeItemData(m_carvedFiles.size()));
    m_carvedFiles.push_back({start, length, type});
}

void myJpg::carvePendingStarts() {
    // Each pending start runs up to the next start of its type; the latest
    // gets the type's approximate size. Nothing grows beyond that size.
    for (size_t type = 0; type < m_types.size() && type < m_pendingStarts.size(); ++type) {
        auto& starts = m_pendingStarts[type];
        const int64_t approx = m_types[type].approxFileSize;
        for (size_t i = 0; i < starts.size(); ++i) {
            // With starts at 0 and 4,096 and an approximate size of 10,000, the first gets 4,096
            // bytes and the last 10,000. With an approximate size of 0 nothing is cut.
            int64_t length = i + 1 < starts.size() ? starts[i + 1].byteOffset - starts[i].byteOffset : approx;
            length = std::min(length, approx);
            if (length > 0) carve(int32_t(type), starts[i].byteOffset, length, starts[i].byteOffset);
        }
        starts.clear();
    }
}

bool myJpg::scanForSignatures() {
    m_stopped = false;
    if (m_pReader == nullptr || m_pTree == nullptr || !buildPatternTable()) {
        appMessageBox(u"not properly initialized");
        return false;
    }
    const CUseShGetFileInfo icons;
    const int32_t folderIcon = icons.GetFolderIconIndex();
    const TreeItem root = m_pTree->InsertItem(u"RAW RECOVERY ", folderIcon, folderIcon);
    m_categoryCounts.clear();
    for (size_t i = 0; i < m_types.size(); ++i) {
        FileTypeEntry& t = m_types[i];
        if (m_categoryCounts.emplace(t.category, 0).second) {
            t.folderItem = m_pTree->InsertItem(t.category, folderIcon, folderIcon, root);
        } else {
            for (size_t j = 0; j < i; ++j)
                if (m_types[j].category == t.category) {
                    t.folderItem = m_types[j].folderItem;
                    break;
                }
        }
    }
    m_pTree->Expand(root, ExpandCode::Expand);
    auto send = [this](uint32_t message, uint64_t w, int64_t l) {
        if (m_hOwnerWnd) m_hOwnerWnd->sendMessage(message, w, l);
    };
    send(UWM_PROGRESS_SETRANGE, 0, 1000);

    // Rounds down to whole sectors, at least one: 1,000,000 becomes 999,936, and 300 becomes 512.
    // The sector loop relies on this, as `matchSignature` may read up to the sector's last byte.
    const int64_t chunk = std::max<int64_t>(kSector, int64_t(m_chunkSize) / kSector * kSector);
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(size_t(chunk));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The scan ends with the volume, and with the disk when the volume
    // claims more than the disk holds.
    const int64_t claimed = std::max<int64_t>(m_volumeSizeBytes, 0);
    // Rounded down to a sector too, so a partial last sector is not scanned. `carve` clamps
    // against this value, so it must be set before the first cut.
    m_scanEnd = int64_t(readableBytes(*m_pReader, uint64_t(claimed))) / kSector * kSector;
    const int64_t chunks = m_scanEnd / chunk + (m_scanEnd % chunk != 0 ? 1 : 0);
    send(UWM_PROGRESS_SETRANGE, 0, chunks);

    int64_t pos = 0;
    while (pos < m_scanEnd) {
        send(UWM_PROGRESS_SETPOS, uint64_t(pos / chunk), 0);
        // `stopCheck` also holds a paused scan, so a pause takes effect between chunks; the plain
        // load in the sector loop sees only a stop.
        if (stopCheck(m_bStop)) {
            m_stopped = true;
            break;
        }
        const int64_t len = std::min(chunk, m_scanEnd - pos);
        // What could not be read is zeros, never the previous chunk.
        readBytes(*m_pReader, pos, buffer.data(), size_t(len));
        int64_t next = pos + len;
        int64_t k = 0;
        while (k < len) {
            if (m_bStop.load(std::memory_order_relaxed)) {
                m_stopped = true;
                break;
            }
            const uint8_t* sector = buffer.data() + k;
            const int64_t at = pos + k;
            int64_t advance = kSector;
            const Match m = matchSignature(sector);
            if (m.typeIndex >= 0) {
                FileTypeEntry& t = m_types[size_t(m.typeIndex)];
                const int64_t skip = t.skipSize <= kSector ? kSector : t.skipSize / kSector * kSector;
                if (m.kind == 'S') {
                    // With an end signature the start is only queued and the scan moves on by one
                    // sector, so that an end or another start close behind is seen.
                    if (t.endLength > 0) {
                        auto& starts = m_pendingStarts[size_t(m.typeIndex)];
                        if (starts.size() >= kMaxPendingStarts) {
                            const SignatureHit first = starts.front();
                            starts.pop_front();
                            const int64_t length =
                                std::min(starts.front().byteOffset - first.byteOffset, t.approxFileSize);
                            if (length > 0) carve(m.typeIndex, first.byteOffset, length, first.byteOffset);
                        }
                        starts.push_back({'S', at});
                    } else if (t.sizeFieldBytes > 0 && t.sizeFieldOffset > 0 &&
                               t.sizeFieldOffset <= kSector - 4) {
                        // Read as signed: a value from 2^31 up turns negative. A negative or zero
                        // size, or one above the approximate size, cuts nothing, and the scan
                        // moves on by one sector.
                        int64_t size = int32_t(loadLe32(sector + t.sizeFieldOffset));
                        if (size > t.approxFileSize) size = 0;
                        if (t.sizeFieldBytes == 4 && size > 0) {
                            carve(m.typeIndex, at, t.approxFileSize, at);
                            // Go on right after the file.
                            const int64_t total = size + (t.sizeIncludesHeader ? 0 : t.headerSize);
                            // A size of 10,000 with a header of 8 not included gives 10,008, which
                            // rounds up to 10,240 bytes (20 sectors).
                            advance = std::max(kSector, (total + kSector - 1) / kSector * kSector);
                        }
                    } else {
                        carve(m.typeIndex, at, t.approxFileSize, at);
                        advance = skip;
                    }
                } else {
                    auto& starts = m_pendingStarts[size_t(m.typeIndex)];
                    if (!starts.empty()) {
                        // An end closes the latest open start of its type. Earlier starts stay
                        // queued for a later end or for `carvePendingStarts`; an end without a
                        // start is passed over.
                        const int64_t s = starts.back().byteOffset;
                        starts.pop_back();
                        int64_t length = at + t.endLength - s + 1;
                        if (t.approxFileSize > 0 && length > t.approxFileSize) length = t.approxFileSize;
                        carve(m.typeIndex, s, length, at);
                        advance = saturatingAdd(skip, kSector);
                    }
                }
            }
            // Comparing with what is left, instead of adding first, keeps a saturated `advance`
            // from overflowing. After a skip, `next` need not be a multiple of the chunk size.
            if (advance >= len - k) {
                // Past this chunk; a skip beyond the volume ends the scan.
                next = advance >= m_scanEnd - at ? m_scanEnd : at + advance;
                break;
            }
            k += advance;
        }
        if (m_stopped) break;
        pos = next;
    }
    send(UWM_PROGRESS_SETPOS, uint64_t(chunks), 0);
    buffer.clear();
    buffer.shrink_to_fit();

    // Runs after a stop as well, so starts still waiting are listed then too. A stopped scan also
    // answers true; `stopped()` tells the two apart.
    carvePendingStarts();
    m_patternTable.clear();
    appMessageBox(u"done..");
    return true;
}

}  // namespace halvern
