#include "image/reader_access.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace halvern {
namespace {

// Largest single read handed to the reader; a multiple of the sector size
// that fits its unsigned byte count.
constexpr size_t kChunkBytes = size_t(1) << 20;

bool readAlignedRun(readWriteInterface& reader, int64_t sectorOffset, uint8_t* out, size_t count) {
    bool ok = true;
    size_t done = 0;
    while (done < count) {
        const size_t n = std::min(kChunkBytes, count - done);
        const int64_t at = sectorOffset + int64_t(done);
        if (!reader.seek(at, 0)) {
            std::memset(out + done, 0, count - done);
            return false;
        }
        if (!reader.read(out + done, unsigned(n))) ok = false;
        done += n;
    }
    return ok;
}

}  // namespace

bool readBytes(readWriteInterface& reader, int64_t offset, void* buffer, size_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    if (count == 0) return true;
    if (offset < 0 || uint64_t(count) > uint64_t(std::numeric_limits<int64_t>::max() - offset)) {
        std::memset(out, 0, count);
        return false;
    }
    std::lock_guard guard(reader.accessMutex);
    const int64_t head = offset % kSectorSize;
    const int64_t first = offset - head;
    if (head == 0 && count % kSectorSize == 0) return readAlignedRun(reader, first, out, count);
    // Unaligned: read the covering sectors and copy the wanted part.
    const uint64_t span = uint64_t(head) + count;
    const uint64_t covered = (span + kSectorSize - 1) / kSectorSize * kSectorSize;
    bool ok = true;
    std::vector<uint8_t> tmp;
    uint64_t copied = 0;
    int64_t at = first;
    uint64_t skip = uint64_t(head);
    uint64_t remaining = covered;
    while (remaining > 0) {
        const size_t n = size_t(std::min<uint64_t>(remaining, kChunkBytes));
        tmp.resize(n);
        if (!readAlignedRun(reader, at, tmp.data(), n)) ok = false;
        const uint64_t avail = n - skip;
        const uint64_t take = std::min<uint64_t>(avail, count - copied);
        std::memcpy(out + copied, tmp.data() + skip, size_t(take));
        copied += take;
        skip = 0;
        at += int64_t(n);
        remaining -= n;
    }
    return ok;
}

uint64_t readableBytes(readWriteInterface& reader, uint64_t limit) {
    std::lock_guard guard(reader.accessMutex);
    const uint64_t limitSectors = limit / kSectorSize + (limit % kSectorSize != 0 ? 1 : 0);
    const uint64_t maxSector = uint64_t(std::numeric_limits<int64_t>::max()) / kSectorSize;
    auto reaches = [&](uint64_t sector) { return sector <= maxSector && reader.seek(int64_t(sector) * kSectorSize, 0); };
    if (limitSectors == 0) return 0;
    const int64_t end = reader.readableDiskBytes();
    if (end >= 0) {
        // The reader knows its end: every sector from the base up to it.
        const int64_t base = reader.baseOffset;
        if (base < 0 || base >= end) return 0;
        const uint64_t sectors = (uint64_t(end - base) + kSectorSize - 1) / kSectorSize;
        return std::min<uint64_t>(limit, std::min(sectors, limitSectors) * kSectorSize);
    }
    // Otherwise the end is searched for, on the assumption that a reader
    // which cannot tell its end reaches every sector before the first it
    // does not.
    if (!reaches(0)) return 0;
    // Sector `lo` is reachable, `hi` is not (or is the limit): grow the step
    // until a seek fails, then halve the gap.
    uint64_t lo = 0, hi = limitSectors;
    for (uint64_t step = 1; lo + step < limitSectors; step *= 2) {
        if (!reaches(lo + step)) {
            hi = lo + step;
            break;
        }
        lo += step;
    }
    if (hi == limitSectors && reaches(limitSectors - 1)) return limit;
    if (hi == limitSectors) hi = limitSectors - 1;
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (reaches(mid)) lo = mid;
        else hi = mid;
    }
    return std::min(limit, (lo + 1) * kSectorSize);
}

bool readBytesAtBase(readWriteInterface& reader, int64_t base, int64_t offset, void* buffer, size_t count) {
    std::lock_guard guard(reader.accessMutex);
    const int64_t saved = reader.baseOffset;
    reader.baseOffset = base;
    const bool ok = readBytes(reader, offset, buffer, count);
    reader.baseOffset = saved;
    return ok;
}

}  // namespace halvern
