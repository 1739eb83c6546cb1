#pragma once
// VDI on-disk layout (VirtualBox disk image, header version 1.1). All fields
// little-endian.
//   0x000 text (64 bytes), 0x040 signature u32 0xBEDA107F, 0x044 version u32
//   (major in the high 16 bits, 1), 0x048 cbHeader u32, 0x04C image type u32
//   (1 dynamic, 2 fixed, 4 differencing), 0x154 offBlocks u32 (bytes: the
//   block map), 0x158 offData u32 (bytes: the data area), 0x170 cbDisk u64
//   (bytes), 0x178 cbBlock u32 (bytes, 1 MiB usually), 0x17C cbBlockExtra u32
//   (bytes in front of each block's data; 0 in every image we read),
//   0x180 cBlocks u32, 0x184 cBlocksAllocated u32. The header is 472 bytes.
// Block map: cBlocks u32 at offBlocks, each the block's index in the data
//   area (data at offData + index x cbBlock), 0xFFFFFFFF for a block never
//   written and 0xFFFFFFFE for a block of zeros.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace halvern::vdi {

constexpr size_t kHeaderSize = 472;
constexpr uint32_t kSignature = 0xBEDA107F;
constexpr uint32_t kBlockFree = 0xFFFFFFFF;
constexpr uint32_t kBlockZero = 0xFFFFFFFE;
// Block sizes this reader maps: powers of two from one sector to 256 MiB.
constexpr uint32_t kMinBlockSize = 512;
constexpr uint32_t kMaxBlockSize = 256u << 20;

struct Header {
    uint32_t signature = 0;
    uint32_t version = 0;
    uint32_t cbHeader = 0;
    uint32_t imageType = 0;
    uint32_t offBlocks = 0;
    uint32_t offData = 0;
    uint64_t cbDisk = 0;
    uint32_t cbBlock = 0;
    uint32_t cbBlockExtra = 0;
    uint32_t cBlocks = 0;
    uint32_t cBlocksAllocated = 0;
};

// nullopt when the span is shorter than the header.
std::optional<Header> decodeHeader(std::span<const std::byte> bytes);

enum class HeaderCheck {
    ok,
    notVdi,        // signature or major version
    emptyField,    // cbDisk, cbHeader, cBlocksAllocated or cbBlock is zero
    unsupported,   // block size not mapped, cbBlockExtra not zero
};
HeaderCheck checkHeader(const Header& header);

}  // namespace halvern::vdi
