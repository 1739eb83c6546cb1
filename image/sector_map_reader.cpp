/*
 * Serves reads of the virtual disk by walking runs, stretches that map onto one place in the image
 * file or onto zeros. A seek places the cursor on a run; a read consumes it and looks up the next
 * one through the format's mapOffset whenever a run is used up. The cursor, position and
 * currentBlockAllocated are shared state, so seek and read hold accessMutex, which is recursive
 * and may already be held by the caller.
 */
#include "image/sector_map_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "common/message_box.h"

namespace halvern {

void SectorMapReader::closeImage() {
    imageFile.close();
    blockTable.clear();
    m_diskBytes = 0;
    m_cursor = Cursor{};
    position = 0;
    currentBlockAllocated = true;
}

bool SectorMapReader::failOpen(std::u16string_view text) {
    closeImage();
    if (!text.empty()) appMessageBox(text);
    return false;
}

// Leaves the cursor valid only for an offset below the disk's end. Its run then covers at least
// one byte, which the loop in deliver needs to make progress.
bool SectorMapReader::place(Cursor& cursor, uint64_t diskOffset) {
    cursor.valid = false;
    cursor.diskOffset = diskOffset;
    if (diskOffset >= m_diskBytes) return false;
    DiskRun run;
    if (!mapOffset(diskOffset, run) || run.length == 0) {
        // Nothing maps this sector: it is unreadable, not the disk's end.
        run = DiskRun{};
        run.unreadable = true;
        // Covers just the rest of this sector, so the mapping is asked again at the next one:
        // offset 1000 gives 24 bytes.
        run.length = kSectorSize - diskOffset % kSectorSize;
    }
    run.length = std::min(run.length, m_diskBytes - diskOffset);
    cursor.run = run;
    cursor.valid = true;
    return true;
}

int64_t SectorMapReader::readableDiskBytes() {
    std::lock_guard guard(accessMutex);
    // Capped so that a huge size cannot turn negative, since -1 means the end is unknown.
    return m_diskBytes > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(m_diskBytes);
}

bool SectorMapReader::seek(int64_t byteOffset, unsigned) {
    std::lock_guard guard(accessMutex);
    position = byteOffset;
    // Both values are known to be nonnegative before the subtraction, which therefore cannot
    // overflow.
    if (byteOffset < 0 || baseOffset < 0 || byteOffset > std::numeric_limits<int64_t>::max() - baseOffset) {
        m_cursor.valid = false;
        return false;
    }
    uint64_t v = uint64_t(byteOffset + baseOffset);
    if (!m_keepByteInSector) v -= v % kSectorSize;
    Cursor next;
    if (!place(next, v)) {
        // Nothing to read here; currentBlockAllocated keeps its value.
        m_cursor.valid = false;
        return false;
    }
    m_cursor = next;
    currentBlockAllocated = m_cursor.run.file != nullptr;
    return true;
}

bool SectorMapReader::deliver(Cursor& cursor, uint8_t* out, uint64_t count) {
    bool ok = true;
    uint64_t done = 0;
    while (done < count) {
        if (!cursor.valid) {
            // Past the end of the disk or of its tables.
            std::memset(out + done, 0, size_t(count - done));
            return false;
        }
        const uint64_t take = std::min(count - done, cursor.run.length);
        if (cursor.run.file != nullptr) {
            const int64_t got = cursor.run.file->readAt(cursor.run.fileOffset, out + done, size_t(take));
            // A failed read counts as zero bytes, so the whole stretch is zeroed; the loop still
            // goes on to later runs.
            const uint64_t have = got < 0 ? 0 : uint64_t(got);
            if (have < take) {
                // The image file ends (or fails) inside the run.
                std::memset(out + done + have, 0, size_t(take - have));
                ok = false;
            }
        } else {
            std::memset(out + done, 0, size_t(take));
            if (cursor.run.unreadable) ok = false;
        }
        done += take;
        if (take < cursor.run.length) {
            cursor.diskOffset += take;
            cursor.run.length -= take;
            if (cursor.run.file != nullptr) cursor.run.fileOffset += take;
        } else {
            // This may reach the disk's end and invalidate the cursor. If count is met by then,
            // this call can still succeed and the next one fails.
            place(cursor, cursor.diskOffset + take);
        }
    }
    return ok;
}

bool SectorMapReader::read(void* buffer, unsigned byteCount) {
    std::lock_guard guard(accessMutex);
    if (byteCount == 0) return true;
    auto* out = static_cast<uint8_t*>(buffer);
    // Of 1000 bytes, 512 move the cursor and position on; the other 488 are delivered through a
    // copy of the cursor.
    const uint64_t whole = uint64_t(byteCount) / kSectorSize * kSectorSize;
    const uint64_t remainder = byteCount - whole;
    bool ok = deliver(m_cursor, out, whole);
    position += int64_t(whole);
    if (remainder > 0) {
        // The tail is delivered from where the whole sectors ended, without
        // moving on: the next read must be preceded by a seek.
        Cursor tail = m_cursor;
        if (!deliver(tail, out + whole, remainder)) ok = false;
    }
    currentBlockAllocated = m_cursor.valid ? m_cursor.run.file != nullptr : true;
    return ok;
}

bool failsNameTest(const std::u16string& path, std::u16string_view suffix) {
    // Paths of up to three characters pass whatever their ending.
    if (path.size() <= 3) return false;
    if (path.size() < suffix.size()) return true;
    const std::u16string_view tail = std::u16string_view(path).substr(path.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i) {
        char16_t a = tail[i], b = suffix[i];
        if (a >= u'A' && a <= u'Z') a = char16_t(a - u'A' + u'a');
        if (b >= u'A' && b <= u'Z') b = char16_t(b - u'A' + u'a');
        if (a != b) return true;
    }
    return false;
}

}  // namespace halvern
