#pragma once
// Reader for VHD images: dynamic and differencing disks through their BAT,
// fixed disks as the flat disk in front of the footer (layout in
// image/vhd_layout.h). A differencing disk's blocks that only its parent
// holds read as zeros.
#include <cstdint>
#include <string>

#include "image/sector_map_reader.h"

class FileReadSeekVHD : public halvern::SectorMapReader {
public:
    // Names must end with "vhd" ("Not a vhd file"); an unopenable file gives
    // "Invalid handle ...", a footer or header the reader cannot map a
    // message saying which.
    bool open(const std::u16string& imagePath) override;

    bool isFixed() const { return m_fixed; }
    uint32_t blockSize() const { return m_blockSize; }

protected:
    bool mapOffset(uint64_t diskOffset, halvern::DiskRun& run) override;

private:
    bool m_fixed = false;
    uint32_t m_blockSize = 0;
    uint64_t m_bitmapSectors = 0;
    uint64_t m_flatDataEnd = 0;  // fixed disks: where the footer begins
};
