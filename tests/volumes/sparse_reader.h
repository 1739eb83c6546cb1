/*
 * Keeps its sectors in an ordered map: seek sets the current sector, and read copies from there
 * and moves on. The filling methods take no lock, so fill the disk before another thread reads it.
 */
#pragma once
// A large virtual disk that holds only the sectors a test puts in it; every
// other sector reads as zeros. Counts reads and can fail from a sector on.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "image/readWriteInterface.h"
#include "tests/volumes/boot_sectors.h"

namespace halvern::test {

class SparseReader : public readWriteInterface {
public:
    explicit SparseReader(int64_t sectors) : m_sectors(sectors) {}
    bool open(const std::u16string&) override { return true; }
    bool seek(int64_t byteOffset, unsigned) override {
        std::lock_guard g(accessMutex);
        // The sign of baseOffset is tested before the subtraction, and the sum is formed only once
        // it cannot overflow.
        if (byteOffset < 0 || baseOffset < 0 || byteOffset > INT64_MAX - baseOffset) return false;
        const int64_t sector = (byteOffset + baseOffset) / kSectorSize;
        if (sector >= m_sectors) return false;
        m_position = sector;
        return true;
    }
    bool read(void* buffer, unsigned byteCount) override {
        std::lock_guard g(accessMutex);
        ++reads;
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, byteCount);
        // Whole sectors only: of 1000 bytes, the last 488 stay zero.
        const int64_t count = byteCount / kSectorSize;
        const int64_t first = m_position;
        m_position += count;
        bool ok = first + count <= m_sectors;
        // With failFromSector 10, reading sectors 8 and 9 succeeds and 8 to 10 fails. A failed
        // read still moves the position and copies the stored sectors that lie on the disk.
        if (failFromSector >= 0 && first + count > failFromSector) ok = false;
        for (auto it = m_data.lower_bound(first); it != m_data.end() && it->first < first + count; ++it) {
            if (it->first >= m_sectors) break;
            std::memcpy(out + (it->first - first) * kSectorSize, it->second.data(), 512);
        }
        return ok;
    }
    // Replaces the whole sector: shorter data is padded with zeros, longer data cut at 512 bytes.
    void put(int64_t sector, const Sector& s) {
        auto& d = m_data[sector];
        d.fill(0);
        std::memcpy(d.data(), s.data(), std::min<size_t>(512, s.size()));
    }
    // Creates a zeroed sector if none is stored; the pointer stays valid as others are added.
    uint8_t* at(int64_t sector) { return m_data[sector].data(); }
    // An MBR/EBR entry in slot 0..3 of the sector (adds the 0x55AA mark).
    void entry(int64_t sector, int slot, uint8_t type, uint32_t first, uint32_t count) {
        uint8_t* s = at(sector);
        // The table starts at 446, so slot 3 is at 494 and ends just before the mark at 510.
        uint8_t* e = s + 0x1BE + 16 * slot;
        e[4] = type;
        putLe32(e + 8, first);
        putLe32(e + 12, count);
        s[510] = 0x55;
        s[511] = 0xAA;
    }
    int64_t sectors() const { return m_sectors; }

    std::atomic<int> reads{0};
    // Negative means no forced failure.
    int64_t failFromSector = -1;

private:
    int64_t m_sectors;
    int64_t m_position = 0;
    std::map<int64_t, std::array<uint8_t, 512>> m_data;
};

}  // namespace halvern::test
