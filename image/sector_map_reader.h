#pragma once
// The part every image reader shares: the sector loop, the lock, the base
// offset, zeros for data the image does not hold and the end of the disk.
// A format supplies only its header parsing (in `open`) and `mapOffset`,
// which maps a byte of the virtual disk onto its image file.
//
// Semantics (those of a reader that maps and reads one 512-byte sector at a
// time): `seek` positions at the sector holding the offset plus
// `baseOffset` (or at the byte itself for readers that keep the position
// within the sector); `read` delivers `byteCount` bytes from there and
// advances by the whole sectors it delivered; a remainder below 512 bytes is
// delivered but does not advance. Contiguous bytes of one run are fetched
// with a single read of the file, which gives the same bytes.
#include <cstdint>
#include <string>

#include "image/readWriteInterface.h"
#include "platform/file.h"

namespace halvern {

// A stretch of the virtual disk that maps onto one place.
struct DiskRun {
    // The file holding the run's bytes; null when the image holds no data
    // for it (it reads as zeros).
    const platform::ReadOnlyFile* file = nullptr;
    // Byte offset in `file` of the run's first byte.
    uint64_t fileOffset = 0;
    // Bytes of the virtual disk the run covers, from the mapped byte on; > 0.
    uint64_t length = 0;
    // The image's tables for the run cannot be read (they lie past the file
    // end, or the read failed): it reads as zeros and the read answers false.
    bool unreadable = false;
};

class SectorMapReader : public readWriteInterface {
public:
    bool read(void* buffer, unsigned byteCount) override;
    bool seek(int64_t byteOffset, unsigned origin) override;

    // Offset of the last seek, without `baseOffset`; advanced by each whole
    // sector a read delivers.
    int64_t position = 0;

    // Bytes of the virtual disk that can be read (0 before a successful open).
    uint64_t diskBytes() const { return m_diskBytes; }
    int64_t readableDiskBytes() override;

protected:
    // Maps the virtual-disk byte `diskOffset` (below diskBytes()). False when
    // the image's tables do not reach that far: the sector then reads as
    // zeros and the read answers false, but it is no end of the disk (a
    // seek there succeeds, and what lies behind stays reachable).
    // Runs a format returns never need to stop at sector boundaries, but may.
    virtual bool mapOffset(uint64_t diskOffset, DiskRun& run) = 0;

    // Forgets the previous image: closes `imageFile`, empties `blockTable`,
    // drops the position. Every `open` starts with it, under the lock.
    virtual void closeImage();
    // Ends a failed open: closes the image, shows `text` in the application's
    // box when there is one, answers false.
    bool failOpen(std::u16string_view text);

    // Sets the end of the virtual disk in bytes; reads stop there.
    void setDiskBytes(uint64_t bytes) { m_diskBytes = bytes; }

    // True for readers whose seek keeps the offset's position within its
    // sector instead of dropping it.
    bool m_keepByteInSector = false;

    // The image file, opened read-only by `open`.
    platform::ReadOnlyFile imageFile;

private:
    struct Cursor {
        bool valid = false;
        uint64_t diskOffset = 0;
        DiskRun run;
    };
    bool place(Cursor& cursor, uint64_t diskOffset);
    // Delivers `count` bytes from `cursor` and moves it on; false when any
    // byte could not be read (those are zeros).
    bool deliver(Cursor& cursor, uint8_t* out, uint64_t count);

    uint64_t m_diskBytes = 0;
    Cursor m_cursor;
};

// True when `path` is longer than three characters and does not end in
// `suffix` (ASCII, compared without regard to case): the readers' name test.
bool failsNameTest(const std::u16string& path, std::u16string_view suffix);

}  // namespace halvern
