/*
 * Decodes VHD footers and dynamic disk headers from raw bytes and works out block and bitmap
 * sizes.
 */
#include "image/vhd_layout.h"

#include <cstring>

#include "common/endian.h"

namespace halvern::vhd {

std::optional<Footer> decodeFooter(std::span<const std::byte> bytes) {
    // 0x40 is where the last field read ends, so a 511-byte footer decodes as well.
    if (bytes.size() < 0x40 || std::memcmp(bytes.data(), "conectix", 8) != 0) return std::nullopt;
    Footer f;
    f.dataOffset = loadBe64(bytes, 0x10);
    f.currentSize = loadBe64(bytes, 0x30);
    f.diskType = loadBe32(bytes, 0x3C);
    return f;
}

std::optional<DynamicHeader> decodeDynamicHeader(std::span<const std::byte> bytes) {
    if (bytes.size() < 0x24 || std::memcmp(bytes.data(), "cxsparse", 8) != 0) return std::nullopt;
    DynamicHeader h;
    h.tableOffset = loadBe64(bytes, 0x10);
    h.maxTableEntries = loadBe32(bytes, 0x1C);
    h.blockSize = loadBe32(bytes, 0x20);
    return h;
}

bool validBlockSize(uint32_t blockSize) {
    // Zero would pass the bit test; the minimum rejects it.
    return blockSize >= kMinBlockSize && blockSize <= kMaxBlockSize && (blockSize & (blockSize - 1)) == 0;
}

uint64_t bitmapSectors(uint32_t blockSize) {
    // One bit per sector, rounded up to bytes and then to sectors: 2 MiB gives 4096 bits, 512
    // bytes, 1 sector; 256 MiB gives 128 sectors.
    const uint64_t bits = blockSize / 512;
    const uint64_t bytes = (bits + 7) / 8;
    return (bytes + 511) / 512;
}

}  // namespace halvern::vhd
