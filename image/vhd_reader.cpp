/*
 * Answers where a disk offset lies inside a VHD file. open reads the footer first; a fixed disk
 * then needs only the end of its flat data, while the other kinds load the block allocation table
 * into blockTable. mapOffset works from that state and needs a successful open before it: its
 * block arithmetic divides by m_blockSize, which is 0 until a header has been accepted.
 */
#include "image/vhd_reader.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "common/app_state.h"
#include "common/endian.h"
#include "common/message_box.h"
#include "common/text.h"
#include "image/vhd_layout.h"

using namespace halvern;

bool FileReadSeekVHD::open(const std::u16string& imagePath) {
    std::lock_guard guard(accessMutex);
    closeImage();
    // mapOffset tests this flag first and the dynamic path below never clears it, so a
    // table-mapped disk opened after a fixed one depends on this reset.
    m_fixed = false;
    m_blockSize = 0;
    if (failsNameTest(imagePath, u"vhd")) return failOpen(u"Not a vhd file");
    if (!imageFile.open(toUtf8(imagePath))) return failOpen(u"Invalid handle ...");
    const int64_t length = imageFile.size();
    if (length < 0) return failOpen(u"Invalid handle ...");
    fileLength = length;

    // The footer at the end (512 bytes, or 511 in old images), else the copy
    // at offset 0.
    std::optional<vhd::Footer> footer;
    std::array<std::byte, vhd::kFooterSize> raw{};
    // Stays at the end of the file when only the copy at offset 0 decodes, so a fixed disk's data
    // may then run to the last byte.
    uint64_t footerAt = uint64_t(length);
    for (const int64_t size : {int64_t(512), int64_t(511)}) {
        if (length < size) continue;
        // A 511-byte read leaves the last byte of raw unwritten; clearing keeps the byte from the
        // 512-byte attempt out of the decoding.
        raw.fill(std::byte{0});
        if (imageFile.readExact(uint64_t(length - size), raw.data(), size_t(size))) footer = vhd::decodeFooter(raw);
        if (footer) {
            footerAt = uint64_t(length - size);
            break;
        }
    }
    if (!footer && imageFile.readExact(0, raw.data(), raw.size())) footer = vhd::decodeFooter(raw);
    if (!footer) return failOpen(u"VHD footer is not valid");
    const uint64_t size = footer->currentSize;

    if (footer->diskType == vhd::kDiskTypeFixed) {
        // The data lies in front of the footer, as a raw disk.
        m_fixed = true;
        m_flatDataEnd = footerAt;
        setDiskBytes(size);
        theApp.m_nDiskSectorCount = int64_t(size / kSectorSize);
        return true;
    }
    if (footer->diskType != vhd::kDiskTypeDynamic && footer->diskType != vhd::kDiskTypeDifferencing)
        return failOpen(u"VHD disk type is not supported");

    std::array<std::byte, vhd::kDynamicHeaderSize> rawHeader{};
    std::optional<vhd::DynamicHeader> header;
    if (imageFile.readExact(footer->dataOffset, rawHeader.data(), rawHeader.size()))
        header = vhd::decodeDynamicHeader(rawHeader);
    if (!header || !vhd::validBlockSize(header->blockSize)) return failOpen(u"VHD dynamic disk header is not valid");
    m_blockSize = header->blockSize;
    m_bitmapSectors = vhd::bitmapSectors(m_blockSize);

    // As many entries as the disk has blocks, as far as the table and the
    // file hold them.
    const uint64_t blocks = size / m_blockSize + (size % m_blockSize != 0 ? 1 : 0);
    const uint64_t at = header->tableOffset;
    const uint64_t inFile = at < uint64_t(length) ? (uint64_t(length) - at) / 4 : 0;
    // A 5 MiB disk of 2 MiB blocks wants 2 + 1 = 3 entries; if the table holds only 2, count is 2
    // and the disk is cut to 4 MiB below.
    const uint64_t count = std::min({uint64_t(header->maxTableEntries), blocks, inFile});
    std::vector<std::byte> bat(size_t(count * 4));
    if (count == 0 || !imageFile.readExact(at, bat.data(), bat.size()))
        return failOpen(u"VHD dynamic disk header is not valid");
    blockTable.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t entry = loadBe32(std::span<const std::byte>(bat), size_t(i * 4));
        // Sector 0 holds the footer copy: no block starts there.
        blockTable.push_back(entry == vhd::kUnusedBatEntry ? 0 : entry);
    }
    setDiskBytes(std::min(size, count * m_blockSize));
    theApp.m_nDiskSectorCount = int64_t(size / kSectorSize);
    return true;
}

// Describes one run starting at diskOffset; on a table-mapped disk it ends with the block.
// diskOffset must lie below diskBytes(), since the subtractions for a fixed disk are unsigned.
bool FileReadSeekVHD::mapOffset(uint64_t diskOffset, DiskRun& run) {
    if (m_fixed) {
        // Bytes the footer would be read as are not the disk's: the file
        // ends before the disk does.
        if (diskOffset >= m_flatDataEnd) {
            run.file = nullptr;
            run.unreadable = true;
            run.length = diskBytes() - diskOffset;
            return true;
        }
        run.file = &imageFile;
        run.fileOffset = diskOffset;
        run.length = std::min(diskBytes(), m_flatDataEnd) - diskOffset;
        return true;
    }
    const uint64_t block = diskOffset / m_blockSize;
    if (block >= blockTable.size()) return false;
    const uint64_t within = diskOffset % m_blockSize;
    run.length = m_blockSize - within;
    const uint64_t sector = blockTable[size_t(block)];
    if (sector == 0) {
        run.file = nullptr;
        return true;
    }
    run.file = &imageFile;
    // The entry points at the block's sector bitmap and the data follows it. Entry 100 with one
    // bitmap sector, 512-byte sectors and within 1024 gives 101 * 512 + 1024 = 52736.
    run.fileOffset = (sector + m_bitmapSectors) * kSectorSize + within;
    return true;
}
