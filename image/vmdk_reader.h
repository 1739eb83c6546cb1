#pragma once
// Reader for VMDK images: a hosted sparse extent file opened directly
// (monolithicSparse, or one extent of a split image), or a text descriptor
// whose FLAT, VMFS, SPARSE and ZERO extents lie beside it (monolithicFlat,
// twoGbMaxExtentSparse, twoGbMaxExtentFlat, vmfs). Compressed
// (streamOptimized) images are refused. Layout in image/vmdk_layout.h.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/sector_map_reader.h"
#include "image/vmdk_layout.h"

class FileReadSeekVmdk : public halvern::SectorMapReader {
public:
    // An unopenable file, and a descriptor without createType, fail without
    // a message; a compressed image, a missing extent file, an extent type
    // the reader does not read or a damaged header fail with one.
    bool open(const std::u16string& imagePath) override;

    // The sparse header of the opened file (magic 0 for a descriptor file),
    // the descriptor as parsed (embedded or the file itself), and the type
    // of its last extent.
    halvern::vmdk::SparseHeader sparseHeader;
    halvern::vmdk::VmdkDescriptor descriptor;
    std::string lastExtentType;

protected:
    bool mapOffset(uint64_t diskOffset, halvern::DiskRun& run) override;
    void closeImage() override;

private:
    struct Extent {
        enum class Kind { flat, sparse, zero };
        Kind kind = Kind::zero;
        uint64_t startByte = 0;  // where the extent begins on the virtual disk
        uint64_t bytes = 0;      // its length on the virtual disk
        halvern::platform::ReadOnlyFile ownFile;                // an extent file beside the descriptor
        const halvern::platform::ReadOnlyFile* file = nullptr;  // ownFile or imageFile
        uint64_t fileLength = 0;
        uint64_t flatOffset = 0;  // flat: byte of the file holding the extent's first byte
        halvern::vmdk::SparseHeader header;
        std::vector<uint32_t> directory;  // sparse: grain-table sectors
        uint64_t cachedTable = UINT64_MAX;  // directory index of `table`
        std::vector<uint32_t> table;      // the grain table last read
    };
    bool openDescriptorFile(const std::string& path, uint64_t length);
    // Reads the grain directory of a sparse extent whose header is decoded.
    bool loadDirectory(Extent& extent);
    bool mapSparse(Extent& extent, uint64_t offset, halvern::DiskRun& run);

    std::vector<std::unique_ptr<Extent>> m_extents;
};
