#pragma once
// Reader for VHDX images: the block allocation table maps each block of the
// virtual disk onto the file (layout in image/vhdx_layout.h).
#include <cstdint>
#include <string>

#include "image/sector_map_reader.h"
#include "image/vhdx_layout.h"

class FileReadSeekVHDX : public halvern::SectorMapReader {
public:
    // Names the file must end with "vhdx" ("not a vhd file"); an unopenable
    // file gives "invalid handle ...", fewer than two region entries "Region
    // entry corrupt", a geometry the reader cannot map a message naming the
    // field. Honours theApp's m_nUserDiskSize, m_nUserBlockSize and
    // m_nUserLogicalSectorSize where they are valid values.
    bool open(const std::u16string& imagePath) override;

    // The layout as read from the image, and the values mapped with.
    const halvern::vhdx::VhdxLayout& layout() const { return m_layout; }
    uint32_t blockSize() const { return m_blockSize; }
    uint32_t logicalSectorSize() const { return m_logicalSectorSize; }
    uint64_t virtualSize() const { return m_virtualSize; }
    uint64_t sectorsPerBlock = 0;

protected:
    bool mapOffset(uint64_t diskOffset, halvern::DiskRun& run) override;

private:
    halvern::vhdx::VhdxLayout m_layout;
    uint32_t m_blockSize = 0;
    uint32_t m_logicalSectorSize = 0;
    uint64_t m_virtualSize = 0;
};
