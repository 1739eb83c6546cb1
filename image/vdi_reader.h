#pragma once
// Reader for VDI images through their block map (layout in
// image/vdi_layout.h). Its seek keeps the offset's position within the
// sector.
#include <cstdint>
#include <string>
#include <vector>

#include "image/sector_map_reader.h"
#include "image/vdi_layout.h"

class FileReadSeekVdi : public halvern::SectorMapReader {
public:
    FileReadSeekVdi() { m_keepByteInSector = true; }
    // An unopenable file gives "Invalid handle ..."; a header with an empty
    // size field fails without a message; a header that is not a VDI one or
    // that the reader cannot map gives a message. A failed open leaves no map.
    bool open(const std::u16string& imagePath) override;

    // The header as read, and the block map: one element per map entry.
    const halvern::vdi::Header& header() const { return m_header; }
    std::vector<uint64_t> blockMap;
    uint32_t mapEntries = 0;

protected:
    bool mapOffset(uint64_t diskOffset, halvern::DiskRun& run) override;
    void closeImage() override;

private:
    halvern::vdi::Header m_header;
};
