#pragma once
// The raw disk-image save without its page: the output file's name and the
// copy of every 512-byte sector of the virtual disk, in order, as the reader
// presents it (blocks without data as zeros), with no header. Runs on the
// save worker; it touches no window and reports through the callbacks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "image/readWriteInterface.h"

namespace halvern {

// One buffer of this size serves the whole copy.
constexpr uint64_t kDiskImageChunkBytes = uint64_t(5) << 20;
// The progress position moves whenever the bytes copied reach a multiple of this.
constexpr uint64_t kDiskImageProgressStepBytes = uint64_t(10) << 20;

// The file name of a save of `imagePath` into `folder`: folder + the image's
// file name + ".img", or, while that name is taken, folder + n + name + ".img"
// for n = 1, 2, 3, ...; "Recovered_diskimg.img" stands for the name when the
// path has no folder part. The folder gets one trailing "/" when it has none.
std::u16string diskImageFileName(std::u16string_view folder, std::u16string_view imagePath);

enum class DiskImageStatus {
    Saved,          // every sector copied
    ImageNotOpened, // the reader refused the image (it reports why itself)
    Stopped,        // the user stopped the copy; the file holds whole chunks
    ReadFailed,     // the reader failed; the file holds what was copied before
    ProbeFailed,    // the output file could not be created at all
    NoSpace,        // the space for the whole disk could not be reserved
    CreateFailed,   // the output file could not be opened for the copy
    DiskFull,       // a write found the disk full
    WriteFailed,    // a write failed otherwise (`error` holds errno)
};

struct DiskImageResult {
    DiskImageStatus status = DiskImageStatus::Saved;
    int error = 0;              // errno of the failure, 0 when none
    uint64_t totalBytes = 0;    // size of the virtual disk
    uint64_t bytesCopied = 0;   // bytes in the output file
};

// What the copy tells its page, all on the worker's thread; each may be empty.
struct DiskImageProgress {
    std::function<void()> copyStarting;                         // show progress bar and Stop
    std::function<void(int64_t low, int64_t high)> setRange;    // in sectors
    std::function<void(int64_t position)> setPos;               // in sectors
    std::function<void(const std::u16string& text)> setStatus;  // the running status line
};

// Copies `sectorCount` sectors (or, when it is 0 or less, the reader's
// fileLength / 512) from `reader`, which has been opened, into the new file
// `outputPath`. First reserves the whole size on disk and refuses when it
// does not fit. `stop` is polled once per chunk; the copy clears it when it
// stops. A stopped or failed copy leaves what it wrote.
DiskImageResult copyDiskImage(readWriteInterface& reader, int64_t sectorCount, const std::string& outputPath,
                              std::atomic<bool>& stop, const DiskImageProgress& progress);

// "12 MB of 12 MB or 0.011719 GB of 0.011719 GB Saved": the running status.
std::u16string diskImageProgressText(uint64_t doneBytes, uint64_t totalBytes);

// The message box a result calls for; empty when none.
std::u16string diskImageMessage(const DiskImageResult& result);
// The last text of the status line after the copy.
std::u16string diskImageFinalStatus(const DiskImageResult& result);

}  // namespace halvern
