#pragma once
// VHD on-disk layout (the published Virtual Hard Disk image format, version 1.0).
// All fields big-endian.
//
// Footer, 512 bytes (at the end of the file; dynamic and differencing disks
// keep a copy at offset 0). Older images end with a 511-byte footer.
//   0x00 Cookie "conectix" (8), 0x10 Data Offset u64 (bytes: the dynamic
//   disk header; all ones for a fixed disk), 0x30 Current Size u64 (bytes),
//   0x3C Disk Type u32 (2 fixed, 3 dynamic, 4 differencing).
// Dynamic disk header, 1024 bytes at Data Offset:
//   0x00 Cookie "cxsparse" (8), 0x10 Table Offset u64 (bytes: the BAT),
//   0x1C Max Table Entries u32, 0x20 Block Size u32 (bytes, 2 MiB usually).
// BAT: Max Table Entries u32, each the sector of a block's sector bitmap,
//   0xFFFFFFFF for a block without data. The bitmap (one bit per sector,
//   padded to whole sectors) precedes the block's data.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace halvern::vhd {

constexpr size_t kFooterSize = 512;
constexpr size_t kDynamicHeaderSize = 1024;
constexpr uint32_t kDiskTypeFixed = 2;
constexpr uint32_t kDiskTypeDynamic = 3;
constexpr uint32_t kDiskTypeDifferencing = 4;
constexpr uint32_t kUnusedBatEntry = 0xFFFFFFFF;
// Block sizes this reader maps: powers of two from one sector to 256 MiB.
constexpr uint32_t kMinBlockSize = 512;
constexpr uint32_t kMaxBlockSize = 256u << 20;

struct Footer {
    uint64_t dataOffset = 0;
    uint64_t currentSize = 0;
    uint32_t diskType = 0;
};

struct DynamicHeader {
    uint64_t tableOffset = 0;
    uint32_t maxTableEntries = 0;
    uint32_t blockSize = 0;
};

// nullopt when the span is short or the cookie is not "conectix".
std::optional<Footer> decodeFooter(std::span<const std::byte> bytes);
// nullopt when the span is short or the cookie is not "cxsparse".
std::optional<DynamicHeader> decodeDynamicHeader(std::span<const std::byte> bytes);

bool validBlockSize(uint32_t blockSize);
// Sectors of the bitmap in front of each block's data.
uint64_t bitmapSectors(uint32_t blockSize);

}  // namespace halvern::vhd
