// The deep volume scan: every 512-byte sector of the chosen range is tested
// for an NTFS, FAT or exFAT boot sector or an HFS+ volume header.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/app_state.h"
#include "common/messages.h"
#include "common/text.h"
#include "image/partition.h"
#include "image/probe_exfat.h"
#include "image/probe_fat.h"
#include "image/probe_hfsplus.h"
#include "image/probe_ntfs.h"
#include "image/reader_access.h"

using namespace halvern;

namespace {

// One read per window: 1 MiB, 2048 sectors.
constexpr int64_t kWindowSectors = 2048;
// HFS+ volumes larger than this many MiB (20 TiB) are not listed.
constexpr uint64_t kMaxHfsPlusMb = 20971519;

std::u16string format(const char* fmt, long long value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, value);
    return fromAscii(buf);
}

long long asLongLong(uint64_t v) {
    return v > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<long long>(v);
}

// `count` sectors of `bytesPerSector` bytes (512 or more) in 512-byte
// sectors, saturating.
uint64_t diskSectorsOf(uint64_t count, uint32_t bytesPerSector) {
    const uint64_t factor = bytesPerSector / uint64_t(kSectorSize);
    if (factor == 0) return count;
    return count > UINT64_MAX / factor ? UINT64_MAX : count * factor;
}

// What one sector turned out to be. A volume is listed when `name` is set;
// with the jump on, the scan goes on behind `extentSectors` when it is set
// (also for an HFS+ volume too large to list).
struct Found {
    const char16_t* name = nullptr;  // null: not listed
    const char* sizeFormat = "%lld  MB";
    uint64_t mb = 0;
    int64_t startSector = 0;
    // Sectors the volume covers from startSector; 0: no jump.
    uint64_t extentSectors = 0;
};

}  // namespace

int Partition::scanDiskForVolumes(readWriteInterface& reader) {
    if (m_pOwnerDlg) m_pOwnerDlg->enableFilterEntries(false);
    m_bStop = false;
    setStatus(u"Scanning partition.....");
    sendProgress(UWM_PROGRESS_SETRANGE, 0, 1000);

    const int64_t diskSectors = theApp.m_nDiskSectorCount;
    int64_t n = m_startSector > 0 ? m_startSector : 0;  // first sector of the window
    // The bar runs over the sectors this scan covers: from its first sector to
    // its end sector (or the disk's end), and ends full when the scan does.
    const int64_t firstSector = n;
    const int64_t lastSector = m_endSector > 0 && m_endSector < diskSectors ? m_endSector + 1 : diskSectors;
    uint64_t shownPosition = 0;
    auto showProgress = [&](int64_t at) {
        const int64_t span = lastSector - firstSector;
        const int64_t done = std::clamp<int64_t>(at, firstSector, lastSector) - firstSector;
        const uint64_t position = span <= 0 ? 1000 : uint64_t(double(done) / double(span) * 1000.0);
        shownPosition = position;
        sendProgress(UWM_PROGRESS_SETPOS, position, 0);
    };
    bool stoppedEarly = false;
    int answer = 1;
    int counter = 0;
    int ntfsCount = 0;
    std::vector<uint8_t> window(size_t(kWindowSectors * kSectorSize), 0);

    // Lists a volume: a copy into the owner's list and a heap copy as the
    // item data of a new top row.
    auto add = [&](const Found& f) {
        VolumeEntry e = makeRecord(counter++, f.name, format(f.sizeFormat, asLongLong(f.mb)), f.startSector);
        // The length its boot sector (or volume header) gives, up to the
        // disk's end.
        const uint64_t room = diskSectors > f.startSector ? uint64_t(diskSectors - f.startSector) : 0;
        e.sectorCount = int64_t(std::min<uint64_t>({f.extentSectors, room, uint64_t(INT64_MAX)}));
        appendRecord(e);
        if (m_pOwnerDlg) m_pOwnerDlg->insertVolumeRow(std::make_unique<VolumeEntry>(e));
    };

    // Classifies the sector `sector` held at `s`; cheap markers first.
    auto classify = [&](const uint8_t* s, int64_t sector) -> Found {
        Found f;
        const auto span = std::span<const std::byte>(reinterpret_cast<const std::byte*>(s), size_t(kSectorSize));
        if (s[510] == 0x55 && s[511] == 0xAA) {
            if (std::memcmp(s + 3, "NTFS    ", 8) == 0) {
                const auto ntfs = probeNtfs(span);
                if (!ntfs || ntfs->bytesPerSector != 512) return f;
                f.mb = sizeInMb(ntfs->totalSectors, 512);
                if (f.mb == 0) return f;
                f.name = u"NTFS";
                f.sizeFormat = "%lld   MB";
                f.startSector = sector;
                // The backup boot sector follows the counted sectors.
                f.extentSectors = ntfs->totalSectors == UINT64_MAX ? UINT64_MAX : ntfs->totalSectors + 1;
                setStatus(format("found NTFS %lld...", ++ntfsCount));
                return f;
            }
            if (std::memcmp(s + 3, "EXFAT   ", 8) == 0) {
                const auto exfat = probeExFat(span);
                if (!exfat) return f;
                setStatus(u"found FAT 64...");
                f.mb = sizeInMb(exfat->volumeLength, exfat->bytesPerSector);
                if (f.mb == 0) return f;
                f.name = u"FAT64";
                f.startSector = sector;
                f.extentSectors = diskSectorsOf(exfat->volumeLength, exfat->bytesPerSector);
                return f;
            }
            if (hasX86Jump(s)) {
                const auto fat = probeFat(span);
                if (!fat) return f;
                if (fat->kind == FatKind::Fat32) {
                    setStatus(u"found FAT 32...");
                    f.name = u"FAT32";
                } else if (fat->kind == FatKind::Fat16) {
                    setStatus(u"found FAT 16...");
                    f.name = u"FAT16";
                } else {
                    setStatus(u"found FAT 12...");
                    f.name = u"FAT12";
                }
                f.mb = sizeInMb(fat->totalSectors, fat->bytesPerSector);
                if (f.mb == 0) {
                    f.name = nullptr;
                    return f;
                }
                f.startSector = sector;
                f.extentSectors = diskSectorsOf(fat->totalSectors, fat->bytesPerSector);
                return f;
            }
        }
        // An HFS+ header lies 1024 bytes into its volume: one in sector 0
        // or 1 would put the volume before the disk.
        if (s[0] == 'H' && (s[1] == '+' || s[1] == 'X') && sector >= 2) {
            const auto hfs = probeHfsPlus(span);
            if (!hfs) return f;
            f.mb = hfs->sizeBytes() >> 20;
            if (f.mb == 0) return f;
            f.startSector = sector - 2;
            f.extentSectors = hfs->sizeBytes() / kSectorSize;
            if (f.mb > kMaxHfsPlusMb) return f;  // jumped over, not listed
            f.name = u"HFS+";
            setStatus(u"found HFS+...");
        }
        return f;
    };

    while (n < diskSectors) {
        if (m_endSector > 0 && m_endSector < n) break;
        // The last window may be short: it ends with the disk.
        const int64_t windowSectors = std::min(kWindowSectors, diskSectors - n);
        errno = 0;
        if (!readBytesAtBase(reader, 0, n * kSectorSize, window.data(), size_t(windowSectors * kSectorSize))) {
            // The error is the answer. A stretch the image cannot give
            // (zeros) is no end of the disk: where the disk goes on after
            // it, so does the scan.
            answer = lastReadError();
            const int64_t after = n + windowSectors;
            bool goesOn = false;
            if (after < diskSectors) {
                std::lock_guard guard(reader.accessMutex);
                const int64_t saved = reader.baseOffset;
                reader.baseOffset = 0;
                goesOn = reader.seek(after * kSectorSize, 0);
                reader.baseOffset = saved;
            }
            if (!goesOn) break;
        }
        int64_t next = n + windowSectors;  // first sector of the next window
        bool stopped = false;
        for (int64_t f = 0; f < windowSectors; ++f) {
            if (m_bStop) {
                stopped = true;
                break;
            }
            const int64_t sector = n + f;
            const Found found = classify(window.data() + f * kSectorSize, sector);
            if (found.name) add(found);
            if (!m_bSkipFoundVolume || found.extentSectors == 0) continue;
            // Continue in the sector right after the volume, clamped to the
            // disk; never backwards.
            const uint64_t room = uint64_t(diskSectors - found.startSector);
            const int64_t target =
                found.extentSectors >= room ? diskSectors : found.startSector + int64_t(found.extentSectors);
            if (target <= sector) continue;
            if (target < n + windowSectors) {
                f = target - n - 1;  // the loop's step lands on target
            } else {
                next = target;
                break;
            }
        }
        if (stopped || m_bStop) {
            setStatus(u"Scanned Partitions");
            stoppedEarly = true;
            break;
        }
        n = next;
        showProgress(n);
    }
    // A scan that ran to its end (the disk's, or its end sector's window)
    // leaves the bar full.
    if (!stoppedEarly && answer == 1 && shownPosition != 1000) showProgress(lastSector);
    if (m_pOwnerDlg) m_pOwnerDlg->enableFilterEntries(true);
    return answer;
}
