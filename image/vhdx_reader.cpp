#include "image/vhdx_reader.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "common/app_state.h"
#include "common/endian.h"
#include "common/message_box.h"
#include "common/text.h"

using namespace halvern;

bool FileReadSeekVHDX::open(const std::u16string& imagePath) {
    std::lock_guard guard(accessMutex);
    closeImage();
    sectorsPerBlock = 0;
    if (failsNameTest(imagePath, u"vhdx")) return failOpen(u"not a vhd file");
    if (!imageFile.open(toUtf8(imagePath))) return failOpen(u"invalid handle ...");
    const int64_t length = imageFile.size();
    if (length < 0) return failOpen(u"invalid handle ...");
    fileLength = length;

    if (vhdx::readVhdxLayout(imageFile, m_layout) != vhdx::VhdxFault::none)
        return failOpen(vhdx::vhdxFaultText(vhdx::VhdxFault::regionEntryCorrupt));

    // The user's corrections replace the image's values where they are
    // values the format allows.
    m_blockSize = m_layout.blockSize;
    m_logicalSectorSize = m_layout.logicalSectorSize;
    m_virtualSize = m_layout.virtualSize;
    if (theApp.m_nUserDiskSize > 0) m_virtualSize = uint64_t(theApp.m_nUserDiskSize);
    if (theApp.m_nUserBlockSize > 0 && vhdx::validBlockSize(uint32_t(theApp.m_nUserBlockSize)))
        m_blockSize = uint32_t(theApp.m_nUserBlockSize);
    if (theApp.m_nUserLogicalSectorSize > 0 && vhdx::validLogicalSectorSize(uint32_t(theApp.m_nUserLogicalSectorSize)))
        m_logicalSectorSize = uint32_t(theApp.m_nUserLogicalSectorSize);
    if (const auto fault = vhdx::checkVhdxGeometry(m_blockSize, m_logicalSectorSize, m_virtualSize);
        fault != vhdx::VhdxFault::none)
        return failOpen(vhdx::vhdxFaultText(fault));

    sectorsPerBlock = m_blockSize / kSectorSize;
    const uint64_t ratio = vhdx::chunkRatio(m_blockSize, m_logicalSectorSize);

    // The disk as far as the image or the user says it reaches; the table
    // holds one element per block of it, as far as the BAT inside the file
    // describes it (entries past the end of the file are not trusted to be
    // anything, so the blocks they would describe cannot be read).
    const uint64_t reach = std::max(m_layout.virtualSize, m_virtualSize);
    const uint64_t blocksWanted = reach / m_blockSize + (reach % m_blockSize != 0 ? 1 : 0);
    const uint64_t batAt = m_layout.batRegion.fileOffset;
    const uint64_t batBytes = m_layout.batRegion.length;
    const uint64_t inFile = batAt < uint64_t(fileLength) ? std::min<uint64_t>(batBytes, uint64_t(fileLength) - batAt) : 0;
    const uint64_t entries = inFile / vhdx::kBatEntrySize;

    constexpr uint64_t kChunkEntries = 65536;
    std::vector<std::byte> chunk;
    uint64_t index = 0;  // entry index in the BAT
    while (index < entries && blockTable.size() < blocksWanted) {
        const uint64_t n = std::min(kChunkEntries, entries - index);
        chunk.resize(size_t(n * vhdx::kBatEntrySize));
        if (!imageFile.readExact(batAt + index * vhdx::kBatEntrySize, chunk.data(), chunk.size())) break;
        for (uint64_t i = 0; i < n && blockTable.size() < blocksWanted; ++i) {
            // Every (ratio + 1)-th entry describes a sector bitmap.
            if ((index + i + 1) % (ratio + 1) == 0) continue;
            const uint64_t entry = loadLe64(std::span<const std::byte>(chunk), size_t(i * vhdx::kBatEntrySize));
            blockTable.push_back(vhdx::batEntryFileOffset(entry) / kSectorSize);
        }
        index += n;
    }
    if (blockTable.empty()) return failOpen(vhdx::vhdxFaultText(vhdx::VhdxFault::batRegion));

    setDiskBytes(std::min(reach, uint64_t(blockTable.size()) * m_blockSize));
    theApp.m_nDiskSectorCount = int64_t(m_virtualSize / kSectorSize);
    return true;
}

bool FileReadSeekVHDX::mapOffset(uint64_t diskOffset, DiskRun& run) {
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
    run.fileOffset = sector * kSectorSize + within;
    return true;
}
