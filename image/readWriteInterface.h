#pragma once
// The image reader: the virtual disk as a flat, read-only run of 512-byte
// sectors. A caller sets `baseOffset` (once per volume), then for each access
// seeks and reads, all inside one hold of `accessMutex`; `seek` and `read`
// take the mutex themselves too, so a lone call is one step as well.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

constexpr int64_t kSectorSize = 512;

class readWriteInterface {
public:
    virtual ~readWriteInterface() = default;

    // Opens and maps the image at `imagePath` (read-only), fills `blockTable`
    // and sets theApp.m_nDiskSectorCount. Called before the reader is shared.
    // An open on a reader opened before starts afresh.
    virtual bool open(const std::u16string& imagePath) = 0;

    // Fills `buffer` with `byteCount` bytes of the virtual disk from the
    // sector the last seek chose, sector by sector; a block without data
    // reads as zeros. True when every step succeeded.
    virtual bool read(void* buffer, unsigned byteCount) {
        (void)buffer;
        (void)byteCount;
        return true;
    }

    // Positions at the sector holding `byteOffset` + `baseOffset` (the offset
    // within that sector is dropped). `origin` is always 0. False beyond the
    // block table, for a negative or overflowing offset.
    virtual bool seek(int64_t byteOffset, unsigned origin) {
        (void)byteOffset;
        (void)origin;
        return true;
    }

    // Bytes of the virtual disk the reader delivers, from the disk's first
    // byte (`baseOffset` not applied): a seek succeeds at every sector that
    // starts below it. -1 when the reader cannot tell.
    virtual int64_t readableDiskBytes() { return -1; }

    // One element per block of the virtual disk: the block's offset in the
    // image file in 512-byte units; 0 = the block has no data.
    std::vector<uint64_t> blockTable;
    // Bytes added to every seek offset; set by whoever reads one volume.
    int64_t baseOffset = 0;
    // Length of the image file in bytes, set by open.
    int64_t fileLength = 0;
    // False after a seek into a block without data, until the next sector.
    bool currentBlockAllocated = true;
    // Makes a seek and the reads that follow it one step.
    std::recursive_mutex accessMutex;
};
