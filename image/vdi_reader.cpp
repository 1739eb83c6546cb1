/*
 * Opens a VDI image by loading its header and block map, then translates disk offsets through that
 * map for the shared sector loop. The map is held twice: blockMap keeps the raw entries that
 * mapOffset uses, and blockTable holds file positions in 512-byte units. A failure in open goes
 * through failOpen, which clears both.
 */
#include "image/vdi_reader.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "common/app_state.h"
#include "common/endian.h"
#include "common/message_box.h"
#include "common/text.h"

using namespace halvern;

// Being virtual, this also runs when failOpen in the base class closes the image, so a failed open
// drops the map and header too.
void FileReadSeekVdi::closeImage() {
    SectorMapReader::closeImage();
    blockMap.clear();
    mapEntries = 0;
    m_header = vdi::Header{};
}

bool FileReadSeekVdi::open(const std::u16string& imagePath) {
    std::lock_guard guard(accessMutex);
    closeImage();
    if (!imageFile.open(toUtf8(imagePath))) return failOpen(u"Invalid handle ...");
    const int64_t length = imageFile.size();
    if (length < 0) return failOpen(u"Invalid handle ...");
    fileLength = length;

    std::array<std::byte, vdi::kHeaderSize> raw{};
    if (!imageFile.readExact(0, raw.data(), raw.size())) return failOpen(u"VDI header is not valid");
    const vdi::Header h = *vdi::decodeHeader(raw);
    switch (vdi::checkHeader(h)) {
    case vdi::HeaderCheck::ok: break;
    case vdi::HeaderCheck::emptyField: return failOpen(u"");
    case vdi::HeaderCheck::notVdi: return failOpen(u"VDI header is not valid");
    case vdi::HeaderCheck::unsupported: return failOpen(u"VDI block layout is not supported");
    }

    // The map as far as the disk needs it; it must lie inside the file.
    const uint64_t blocks = h.cbDisk / h.cbBlock + (h.cbDisk % h.cbBlock != 0 ? 1 : 0);
    // The block count is rounded up, so a 2.5 MiB disk in 1 MiB blocks needs 3 entries; a longer
    // map is cut to that.
    const uint64_t count = std::min<uint64_t>(h.cBlocks, blocks);
    if (count == 0 || !fitsIn(uint64_t(length), h.offBlocks, count * 4)) return failOpen(u"VDI block map is not valid");
    std::vector<std::byte> map(size_t(count * 4));
    if (!imageFile.readExact(h.offBlocks, map.data(), map.size())) return failOpen(u"VDI block map is not valid");

    m_header = h;
    blockMap.resize(size_t(count));
    blockTable.resize(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t entry = loadLe32(std::span<const std::byte>(map), size_t(i * 4));
        blockMap[size_t(i)] = entry;
        const bool data = entry != vdi::kBlockFree && entry != vdi::kBlockZero;
        // With offData at 2 MiB, 1 MiB blocks and entry 3, the block starts at 5 MiB and is stored
        // as 10240.
        blockTable[size_t(i)] = data ? (uint64_t(h.offData) + uint64_t(entry) * h.cbBlock) / kSectorSize : 0;
    }
    mapEntries = uint32_t(count);
    // A map shorter than the disk ends the readable part early: 4 entries of 1 MiB give 4 MiB of a
    // 10 MiB disk.
    setDiskBytes(std::min(h.cbDisk, count * h.cbBlock));
    theApp.m_nDiskSectorCount = int64_t(h.cbDisk / kSectorSize);
    return true;
}

bool FileReadSeekVdi::mapOffset(uint64_t diskOffset, DiskRun& run) {
    const uint64_t block = diskOffset / m_header.cbBlock;
    if (block >= blockMap.size()) return false;
    const uint64_t within = diskOffset % m_header.cbBlock;
    run.length = m_header.cbBlock - within;
    const uint64_t entry = blockMap[size_t(block)];
    // Both markers count as mapped, so the read succeeds with zeros; returning false would make it
    // fail.
    if (entry == vdi::kBlockFree || entry == vdi::kBlockZero) {
        run.file = nullptr;
        return true;
    }
    run.file = &imageFile;
    run.fileOffset = uint64_t(m_header.offData) + uint64_t(entry) * m_header.cbBlock + within;
    return true;
}
