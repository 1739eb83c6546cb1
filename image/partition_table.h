#pragma once
// MBR, EBR and GPT structures, decoded from bytes. Little-endian.
//
// MBR / EBR (one 512-byte sector): four 16-byte entries from byte 0x1BE.
//   entry +0x04  1  partition type (0 empty; 0x05 and 0x0F extended)
//   entry +0x08  4  first sector (MBR: absolute; EBR: see partition.cpp)
//   entry +0x0C  4  sector count
//
// GPT header (sector 1):
//   0x000  8  "EFI PART" (not required)
//   0x048  8  first sector of the entry array (PartitionEntryLBA)
//   0x050  4  number of entries
//   0x054  4  size of one entry: 128 x 2^n
// GPT entry:
//   0x000 16  partition type GUID (all zero: unused entry)
//   0x010 16  unique partition GUID
//   0x020  8  StartingLBA
//   0x028  8  EndingLBA (inclusive)
//   0x030  8  attributes
//   0x038 72  name, UTF-16LE, 36 characters, NUL-padded
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace halvern {

inline constexpr size_t kMbrEntryTable = 0x1BE;
inline constexpr size_t kMbrEntrySize = 16;

struct MbrEntry {
    uint8_t type = 0;
    uint32_t firstSector = 0;
    uint32_t sectorCount = 0;
};

constexpr bool isExtendedPartitionType(uint8_t type) { return type == 0x05 || type == 0x0F; }
// The type of the protective MBR entry that covers a GPT disk (UEFI, section 5.2.3).
inline constexpr uint8_t kMbrProtectiveType = 0xEE;

// The four entries of an MBR or EBR sector (`sector` holds >= 512 bytes).
std::array<MbrEntry, 4> decodeMbrEntries(std::span<const std::byte> sector);

inline constexpr size_t kGptHeaderSize = 92;
inline constexpr size_t kGptEntryMinSize = 128;

struct GptHeader {
    bool hasSignature = false;
    uint64_t partitionEntryLba = 0;
    uint32_t entryCount = 0;
    uint32_t entrySize = 0;  // as stored
};

std::optional<GptHeader> decodeGptHeader(std::span<const std::byte> sector);

struct GptEntry {
    std::array<uint8_t, 16> typeGuid{};  // as stored
    uint64_t startingLba = 0;
    uint64_t endingLba = 0;
    std::u16string name;  // up to the first NUL, at most 36 characters
    bool unused() const;
    bool isMicrosoftReserved() const;
};

// `entry` holds >= 128 bytes.
GptEntry decodeGptEntry(std::span<const std::byte> entry);

}  // namespace halvern
