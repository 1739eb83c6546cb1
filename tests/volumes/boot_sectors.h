/*
 * Builds 512-byte sectors that look like volume headers and places them on a byte-vector disk. The
 * builders write at fixed byte offsets, little-endian except for HFS+. The caller chooses the
 * sector, since HFS+ and ext headers belong 1024 bytes into their volume, not at its start.
 * Partition entries are written separately, straight into the disk.
 */
#pragma once
// Hand-made boot sectors and volume headers for the finder's tests: just the
// fields the probes check, the rest zero.
#include <cstdint>
#include <cstring>
#include <vector>

namespace halvern::test {

// Byte-wise stores, independent of host order and alignment: 0x1234 becomes 34 12 here and 12 34
// in putBe16.
inline void putLe16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void putLe32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
inline void putLe64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }
inline void putBe16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void putBe32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i)); }

using Sector = std::vector<uint8_t>;

inline Sector ntfsBoot(uint64_t totalSectors) {
    Sector s(512, 0);
    s[0] = 0xEB; s[1] = 0x52; s[2] = 0x90;
    std::memcpy(&s[3], "NTFS    ", 8);
    putLe16(&s[0x0B], 512);
    s[0x0D] = 8;
    putLe64(&s[0x28], totalSectors);
    putLe64(&s[0x30], 4);
    putLe64(&s[0x38], 2);
    // Read as signed, 0xF6 is -10, which NTFS takes as 2^10, a 1024-byte file record; a positive
    // value would count clusters.
    s[0x40] = 0xF6;
    s[510] = 0x55; s[511] = 0xAA;
    return s;
}

// FAT16 (rootEntries 512) or FAT32 (spf16 0) boot sector; `oem` is free text.
inline Sector fatBoot(bool fat32, uint64_t totalSectors, uint16_t sectorsPerFat, const char* oem = "mkfs.fat",
                      uint8_t sectorsPerCluster = 1) {
    Sector s(512, 0);
    s[0] = 0xEB; s[1] = fat32 ? 0x58 : 0x3C; s[2] = 0x90;
    // At most eight bytes, so a long name cannot run into the sector size at 0x0B; a short one
    // leaves zeros behind it.
    std::memcpy(&s[3], oem, std::min<size_t>(8, std::strlen(oem)));
    putLe16(&s[0x0B], 512);
    s[0x0D] = sectorsPerCluster;
    putLe16(&s[0x0E], fat32 ? 32 : 4);
    s[0x10] = 2;
    s[0x15] = 0xF8;
    if (fat32) {
        putLe32(&s[0x20], uint32_t(totalSectors));
        putLe32(&s[0x24], sectorsPerFat);
        putLe32(&s[0x2C], 2);
        putLe16(&s[0x30], 1);
        putLe16(&s[0x32], 6);
    } else {
        putLe16(&s[0x11], 512);
        // Only one of the two count fields is filled and the other stays zero: 40000 lands at
        // 0x13, 70000 at 0x20.
        if (totalSectors < 65536)
            putLe16(&s[0x13], uint16_t(totalSectors));
        else
            putLe32(&s[0x20], uint32_t(totalSectors));
        putLe16(&s[0x16], sectorsPerFat);
    }
    s[510] = 0x55; s[511] = 0xAA;
    return s;
}

inline Sector exfatBoot(uint64_t volumeLength) {
    Sector s(512, 0);
    s[0] = 0xEB; s[1] = 0x76; s[2] = 0x90;
    std::memcpy(&s[3], "EXFAT   ", 8);
    putLe64(&s[0x48], volumeLength);
    putLe32(&s[0x50], 128);
    putLe32(&s[0x54], 8);
    putLe32(&s[0x58], 256);
    putLe32(&s[0x5C], uint32_t(volumeLength / 8));
    putLe32(&s[0x60], 5);
    putLe16(&s[0x68], 0x0100);
    // Exponents of two: 9 gives 512-byte sectors, and the 3 after it gives 8 sectors per cluster.
    s[0x6C] = 9;
    s[0x6D] = 3;
    s[0x6E] = 1;
    s[510] = 0x55; s[511] = 0xAA;
    return s;
}

inline Sector hfsPlusHeader(uint32_t blockSize, uint32_t totalBlocks) {
    Sector s(512, 0);
    s[0] = 'H'; s[1] = '+';
    putBe16(&s[2], 4);
    putBe32(&s[0x28], blockSize);
    putBe32(&s[0x2C], totalBlocks);
    putBe32(&s[0x30], totalBlocks / 2);
    return s;
}

inline Sector extSuperblock(uint32_t blockCount, uint32_t logBlockSize) {
    Sector s(512, 0);
    putLe32(&s[0x00], 2048);
    putLe32(&s[0x04], blockCount);
    // With 1024-byte blocks (log 0) the superblock at byte 1024 is block 1; with larger blocks it
    // lies inside block 0.
    putLe32(&s[0x14], logBlockSize == 0 ? 1 : 0);
    putLe32(&s[0x18], logBlockSize);
    putLe32(&s[0x20], 8192);
    putLe32(&s[0x28], 2048);
    putLe16(&s[0x38], 0xEF53);
    putLe32(&s[0x4C], 1);
    putLe16(&s[0x58], 256);
    putLe32(&s[0x60], 0x0040);
    return s;
}

// A virtual disk in memory with helpers to place sectors.
struct DiskBuilder {
    explicit DiskBuilder(uint64_t sectors) : bytes(sectors * 512, 0) {}
    void put(uint64_t sector, const Sector& s) { std::memcpy(&bytes[sector * 512], s.data(), s.size()); }
    uint8_t* at(uint64_t sector) { return &bytes[sector * 512]; }
    // An MBR/EBR entry in slot 0..3 of the sector.
    void entry(uint64_t sector, int slot, uint8_t type, uint32_t first, uint32_t count) {
        // Slot 3 starts at 0x1EE and ends right before the signature at 510. Bytes not written
        // here keep their value, so separate calls can fill several slots of one sector.
        uint8_t* e = at(sector) + 0x1BE + 16 * slot;
        e[4] = type;
        putLe32(e + 8, first);
        putLe32(e + 12, count);
        at(sector)[510] = 0x55;
        at(sector)[511] = 0xAA;
    }
    std::vector<uint8_t> bytes;
};

}  // namespace halvern::test
