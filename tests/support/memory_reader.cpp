/*
 * Serves reads from a byte vector or an open file through a sector-aligned cursor. A seek places
 * the cursor and a read starts there and moves it on, so consecutive sector reads need no seek
 * between them. Seek and read hold accessMutex only for their own call, so threads sharing a
 * reader must keep their seek and read pairs together.
 */
#include "tests/support/memory_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/app_state.h"
#include "common/text.h"

namespace halvern::test {
namespace {

// Base is added before rounding down: with 512-byte sectors, offset 500 and base 100 give 512. On
// failure position keeps its old value.
bool mapSeek(int64_t byteOffset, int64_t base, int64_t size, int64_t& position) {
    if (byteOffset < 0 || base < 0 || byteOffset > std::numeric_limits<int64_t>::max() - base) return false;
    const int64_t v = (byteOffset + base) / kSectorSize * kSectorSize;
    if (v >= size) return false;
    position = v;
    return true;
}

}  // namespace

MemoryReader::MemoryReader(std::vector<uint8_t> disk) : m_disk(std::move(disk)) {
    fileLength = int64_t(m_disk.size());
    blockTable.assign(size_t((m_disk.size() + kSectorSize - 1) / kSectorSize), 1);
}

bool MemoryReader::seek(int64_t byteOffset, unsigned) {
    std::lock_guard guard(accessMutex);
    return mapSeek(byteOffset, baseOffset, int64_t(m_disk.size()), m_position);
}

bool MemoryReader::read(void* buffer, unsigned byteCount) {
    std::lock_guard guard(accessMutex);
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t size = int64_t(m_disk.size());
    const int64_t avail = m_position < size ? size - m_position : 0;
    const int64_t take = std::min<int64_t>(avail, byteCount);
    if (take > 0) std::memcpy(out, m_disk.data() + m_position, size_t(take));
    if (take < int64_t(byteCount)) std::memset(out + take, 0, size_t(byteCount - take));
    // Counts the sectors asked for, not the bytes delivered: with 512-byte sectors, a request of
    // 700 moves 512 even when the data ran short.
    m_position += int64_t(byteCount) / kSectorSize * kSectorSize;
    return take == int64_t(byteCount);
}

bool FlatFileReader::open(const std::u16string& imagePath) { return openPath(toUtf8(imagePath)); }

bool FlatFileReader::openPath(const std::string& path) {
    blockTable.clear();
    if (!m_file.open(path)) return false;
    m_size = m_file.size();
    fileLength = m_size;
    // The block table gives a partial last sector its own entry, while the program-wide sector
    // count leaves it out.
    blockTable.assign(size_t((m_size + kSectorSize - 1) / kSectorSize), 1);
    theApp.m_nDiskSectorCount = m_size / kSectorSize;
    return true;
}

bool FlatFileReader::seek(int64_t byteOffset, unsigned) {
    std::lock_guard guard(accessMutex);
    return mapSeek(byteOffset, baseOffset, m_size, m_position);
}

bool FlatFileReader::read(void* buffer, unsigned byteCount) {
    std::lock_guard guard(accessMutex);
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t got = m_file.readAt(uint64_t(m_position), out, byteCount);
    // A negative result counts as zero bytes, so the whole buffer is cleared.
    const int64_t take = got < 0 ? 0 : got;
    if (take < int64_t(byteCount)) std::memset(out + take, 0, size_t(byteCount - take));
    m_position += int64_t(byteCount) / kSectorSize * kSectorSize;
    return take == int64_t(byteCount);
}

}  // namespace halvern::test
