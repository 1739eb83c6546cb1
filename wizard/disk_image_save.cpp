/*
 * Copies an opened disk image into a new raw file and words the outcome for the user.
 * copyDiskImage first checks that the target can hold the whole size, then copies chunk by chunk,
 * reporting through optional callbacks and watching a stop flag. Its DiskImageResult then goes to
 * diskImageMessage and diskImageFinalStatus, which turn it into texts. diskImageFileName proposes
 * an unused output path but does not create the file.
 */
#include "wizard/disk_image_save.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "common/text.h"
#include "image/reader_access.h"
#include "platform/file.h"
#include "platform/folders.h"

namespace halvern {
namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kGiB = uint64_t(1) << 30;

std::string decimal(uint64_t value) { return std::to_string(value); }

// "%.6f" without the C locale's decimal point.
std::string fixed6(double value) {
    // Large enough for the values used here: a 64-bit byte count divided by kGiB has at most 11
    // digits before the point, so 18 characters in all. to_chars writes no terminating zero, hence
    // the string is built from the end pointer.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}

}  // namespace

// The image's own extension is kept: "/img/disk.vhd" saved in "/out" gives "/out/disk.vhd.img",
// and if that exists, "/out/1disk.vhd.img". An empty folder becomes "/".
std::u16string diskImageFileName(std::u16string_view folder, std::u16string_view imagePath) {
    std::u16string base(folder);
    if (base.empty() || base.back() != u'/') base += u'/';
    const size_t slash = imagePath.rfind(u'/');
    // A path without any slash gets the fixed name, not its own text.
    const std::u16string name =
        slash == std::u16string_view::npos ? std::u16string(u"Recovered_diskimg") : std::u16string(imagePath.substr(slash + 1));
    const std::u16string suffix = u".img";
    std::u16string candidate = base + name + suffix;
    for (uint64_t n = 1; platform::pathExists(toUtf8(candidate)); ++n)
        candidate = base + fromAscii(decimal(n)) + name + suffix;
    return candidate;
}

// The MB figures are whole units of 2^20 bytes, rounded down, while the GB figures keep six
// decimals: 1536 MB is shown beside 1.500000 GB.
std::u16string diskImageProgressText(uint64_t doneBytes, uint64_t totalBytes) {
    const std::string text = decimal(doneBytes / kMiB) + " MB of " + decimal(totalBytes / kMiB) + " MB or " +
                             fixed6(double(doneBytes) / double(kGiB)) + " GB of " +
                             fixed6(double(totalBytes) / double(kGiB)) + " GB Saved";
    return fromAscii(text);
}

DiskImageResult copyDiskImage(readWriteInterface& reader, int64_t sectorCount, const std::string& outputPath,
                              std::atomic<bool>& stop, const DiskImageProgress& progress) {
    DiskImageResult result;
    // Without a positive sector count the reader's length decides. The division drops a partial
    // last sector, and a negative length counts as 0.
    const int64_t sectors = sectorCount > 0 ? sectorCount : std::max<int64_t>(reader.fileLength, 0) / kSectorSize;
    const uint64_t size = uint64_t(sectors) * uint64_t(kSectorSize);
    result.totalBytes = size;

    // Space probe: reserve the whole size in a file of that name, then let it
    // go again. A file system that cannot hold the disk refuses here, before
    // any data is copied.
    {
        platform::OutputFile probe;
        if (!probe.create(outputPath)) {
            result.status = DiskImageStatus::ProbeFailed;
            result.error = probe.lastError();
            return result;
        }
        // Only a full disk ends the save here. A reservation that fails for another reason, such
        // as a file system that does not support it, lets the copy go ahead.
        const bool reserved = size == 0 || probe.reserve(size);
        // The error and the disk-full state are taken before the probe is closed and its file
        // removed.
        const int error = probe.lastError();
        const bool full = !reserved && probe.diskFull();
        probe.close();
        platform::removeFile(outputPath);
        if (full) {
            result.status = DiskImageStatus::NoSpace;
            result.error = error;
            return result;
        }
    }

    platform::OutputFile file;
    if (!file.create(outputPath)) {
        result.status = DiskImageStatus::CreateFailed;
        result.error = file.lastError();
        return result;
    }

    if (progress.copyStarting) progress.copyStarting();
    std::vector<uint8_t> buffer(kDiskImageChunkBytes);
    if (progress.setRange) progress.setRange(0, sectors);
    if (progress.setPos) progress.setPos(0);

    // Offsets in the loop count from the start of the image, so any partition offset left in the
    // reader has to go. It stays 0 after the copy.
    reader.baseOffset = 0;
    uint64_t done = 0;
    while (done < size) {
        const uint64_t chunk = std::min<uint64_t>(kDiskImageChunkBytes, size - done);
        std::memset(buffer.data(), 0, buffer.size());
        // Nothing of a chunk that cannot be read is written, so the output ends with the chunk
        // before it.
        if (!readBytes(reader, int64_t(done), buffer.data(), size_t(chunk))) {
            result.status = DiskImageStatus::ReadFailed;
            break;
        }
        if (!file.write(buffer.data(), size_t(chunk))) {
            result.status = file.diskFull() ? DiskImageStatus::DiskFull : DiskImageStatus::WriteFailed;
            result.error = file.lastError();
            break;
        }
        done += chunk;
        // Reading the flag also clears it, so one request does not stop a later save too. A
        // request seen after the last chunk changes nothing: the copy is complete and is not
        // marked as stopped.
        if (stop.exchange(false)) {
            if (done < size) result.status = DiskImageStatus::Stopped;
            break;
        }
        // The bar moves only at multiples of the step size, while the status text is renewed after
        // each chunk that the loop continues past.
        if (done % kDiskImageProgressStepBytes == 0 && progress.setPos) progress.setPos(int64_t(done / kSectorSize));
        if (progress.setStatus) progress.setStatus(diskImageProgressText(done, size));
    }
    result.bytesCopied = file.written();
    // An earlier failure or stop keeps its status; a failed close only replaces Saved.
    if (!file.close() && result.status == DiskImageStatus::Saved) {
        // The last data reached the disk only at close (a network or full file system).
        result.status = file.diskFull() ? DiskImageStatus::DiskFull : DiskImageStatus::WriteFailed;
        result.error = file.lastError();
    }
    return result;
}

// An empty text means that there is no message to show for that outcome.
std::u16string diskImageMessage(const DiskImageResult& result) {
    switch (result.status) {
        case DiskImageStatus::Saved:
        case DiskImageStatus::Stopped:
        case DiskImageStatus::ImageNotOpened:
            return {};
        case DiskImageStatus::ProbeFailed:
            return u"File cannot be Created";
        case DiskImageStatus::NoSpace:
        case DiskImageStatus::DiskFull:
            return u"Insufficient Disk Space in saving Location";
        case DiskImageStatus::CreateFailed:
            return u"Disk Image file cannot be created";
        case DiskImageStatus::WriteFailed:
            return u"Error " + fromAscii(decimal(uint64_t(result.error))) + u" while writing in File";
        case DiskImageStatus::ReadFailed: {
            // Sectors count from 0, so the number of whole sectors copied is also the number of
            // the first one missing: after 2048 sectors the text names sector 2048.
            const uint64_t first = result.bytesCopied / uint64_t(kSectorSize);
            return u"The image could not be read from sector " + fromAscii(decimal(first)) +
                   u" on. The disk image file holds the sectors before it only.";
        }
    }
    return {};
}

// Unlike diskImageMessage, this has a text for every status. Outcomes that end before the copying
// begins share one line without amounts.
std::u16string diskImageFinalStatus(const DiskImageResult& result) {
    const std::u16string amount =
        fromAscii(decimal(result.bytesCopied / kMiB) + " MB of " + decimal(result.totalBytes / kMiB) + " MB");
    switch (result.status) {
        case DiskImageStatus::Saved:
            return u"Image Saved, click next to continue recovery proess.";
        case DiskImageStatus::Stopped:
            return u"Image saving stopped: " + amount + u" saved.";
        case DiskImageStatus::ReadFailed:
            return u"Image not saved completely (read error): " + amount + u" saved.";
        case DiskImageStatus::DiskFull:
        case DiskImageStatus::WriteFailed:
            return u"Image not saved completely (write error): " + amount + u" saved.";
        case DiskImageStatus::ImageNotOpened:
        case DiskImageStatus::ProbeFailed:
        case DiskImageStatus::NoSpace:
        case DiskImageStatus::CreateFailed:
            return u"Image not saved.";
    }
    return {};
}

}  // namespace halvern
