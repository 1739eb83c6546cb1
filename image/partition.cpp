#include "image/partition.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "common/messages.h"
#include "common/text.h"
#include "image/partition_table.h"
#include "image/probe_exfat.h"
#include "image/probe_ext.h"
#include "image/probe_fat.h"
#include "image/probe_hfsplus.h"
#include "image/probe_ntfs.h"
#include "image/reader_access.h"

using namespace halvern;

namespace halvern {

uint64_t sizeInMb(uint64_t count, uint32_t bytesPerSector) {
    if (bytesPerSector == 0) return 0;
    const uint64_t perMb = (uint64_t(1) << 20) / bytesPerSector;
    return perMb == 0 ? count * (bytesPerSector >> 20) : count / perMb;
}

int lastReadError() { return errno != 0 ? errno : EIO; }

}  // namespace halvern

namespace {

// Chains of extended boot records that loop or run on end here.
constexpr int kMaxExtendedBootRecords = 50;
// Bounds on the GPT entry array read in one piece (the standard array is
// 128 entries of 128 bytes).
constexpr uint32_t kMaxGptEntries = 1024;
constexpr uint32_t kMaxGptEntrySize = 4096;
constexpr size_t kMaxGptArrayBytes = size_t(1) << 20;

std::u16string format(const char* fmt, long long value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, value);
    return fromAscii(buf);
}

std::span<const std::byte> asSpan(const uint8_t* p, size_t n) {
    return {reinterpret_cast<const std::byte*>(p), n};
}

// Reads `count` bytes at absolute disk sector `sector`; false also for a
// sector whose byte offset does not fit.
bool readSectors(readWriteInterface& reader, uint64_t sector, void* buffer, size_t count) {
    errno = 0;
    if (sector > uint64_t(std::numeric_limits<int64_t>::max() / kSectorSize)) {
        std::memset(buffer, 0, count);
        errno = EINVAL;
        return false;
    }
    return readBytesAtBase(reader, 0, int64_t(sector) * kSectorSize, buffer, count);
}

// Every number is printed with "%lld": the same text as a 32-bit "%d" for
// every value that fits, and no wrap for the rest.
long long mbValue(uint64_t mb) {
    return mb > uint64_t(std::numeric_limits<long long>::max()) ? std::numeric_limits<long long>::max()
                                                                  : static_cast<long long>(mb);
}

}  // namespace

void Partition::setStatus(std::u16string_view text) {
    if (m_pStatusText) m_pStatusText->setWindowText(text);
}

void Partition::sendProgress(uint32_t message, uint64_t wParam, int64_t lParam) {
    if (m_hOwnerWnd) m_hOwnerWnd->sendMessage(message, wParam, lParam);
}

VolumeEntry Partition::makeRecord(int index, std::u16string_view name, std::u16string sizeText, int64_t start) {
    VolumeEntry e;
    e.fileSystemName = std::u16string(name);
    e.indexText = format("%lld", index);
    e.sizeText = std::move(sizeText);
    e.startSector = start;
    return e;
}

void Partition::appendRecord(const VolumeEntry& record) {
    if (m_pOwnerDlg) m_pOwnerDlg->m_volumeList.push_back(record);
}

bool Partition::isExFatVolume(readWriteInterface& reader, int64_t sector) {
    uint8_t buf[512];
    if (sector < 0 || !readSectors(reader, uint64_t(sector), buf, sizeof buf)) return false;
    return bool(probeExFat(asSpan(buf, sizeof buf)));
}

bool Partition::isHfsPlusVolume(readWriteInterface& reader, int64_t sector) {
    uint8_t buf[512];
    if (sector < 0 || uint64_t(sector) > UINT64_MAX - 2) return false;
    if (!readSectors(reader, uint64_t(sector) + 2, buf, sizeof buf)) return false;
    return bool(probeHfsPlus(asSpan(buf, sizeof buf)));
}

const char16_t* Partition::nameByContent(readWriteInterface& reader, int64_t sector) {
    if (sector < 0 || uint64_t(sector) > UINT64_MAX - 2) return nullptr;
    uint8_t first[512];
    if (readSectors(reader, uint64_t(sector), first, sizeof first)) {
        const auto boot = asSpan(first, sizeof first);
        if (const auto ntfs = probeNtfs(boot); ntfs && ntfs->bytesPerSector == 512) return u"NTFS";
        if (probeExFat(boot)) return u"FAT64";
        if (const auto fat = probeFat(boot)) {
            switch (fat->kind) {
                case FatKind::Fat12: return u"FAT12";
                case FatKind::Fat16: return u"FAT16";
                case FatKind::Fat32: return u"FAT32";
            }
        }
    }
    uint8_t second[512];
    if (!readSectors(reader, uint64_t(sector) + 2, second, sizeof second)) return nullptr;
    if (probeHfsPlus(asSpan(second, sizeof second))) return u"HFS+";
    if (probeExt(asSpan(second, sizeof second))) return u"extX";
    return nullptr;
}

namespace {

// An MBR whose only used entries are of the GPT protective type 0xEE: the
// disk is partitioned by its GUID partition table, whatever the user ticked.
// A hybrid MBR (0xEE beside other types) is read as an MBR.
bool onlyProtectiveEntries(const uint8_t* mbr) {
    bool protective = false;
    for (const MbrEntry& e : decodeMbrEntries(asSpan(mbr, 512))) {
        if (e.type == 0) continue;
        if (e.type != kMbrProtectiveType) return false;
        protective = true;
    }
    return protective;
}

}  // namespace

int Partition::findPartitions(readWriteInterface& reader) {
    uint8_t first[1024];
    const bool ok = readSectors(reader, 0, first, sizeof first);
    if (ok && (m_bGpt || onlyProtectiveEntries(first))) return readGpt(reader, first + 512);
    return readMbr(reader);
}

// GUID partition table: every entry of the array (at most the header's
// count, bounded) is examined; unused ones (type GUID zero) are skipped.
int Partition::readGpt(readWriteInterface& reader, const uint8_t* headerSector) {
    const auto header = decodeGptHeader(asSpan(headerSector, 512));
    if (!header) return 0;
    uint32_t entrySize = header->entrySize;
    if (entrySize < kGptEntryMinSize || entrySize > kMaxGptEntrySize || entrySize % kGptEntryMinSize != 0)
        entrySize = kGptEntryMinSize;
    uint32_t count = std::min(header->entryCount, kMaxGptEntries);
    count = std::min<uint32_t>(count, uint32_t(kMaxGptArrayBytes / entrySize));
    std::vector<uint8_t> array(size_t(count) * entrySize);
    if (count > 0 && !readSectors(reader, header->partitionEntryLba, array.data(), array.size()))
        return lastReadError();

    int counter = 0;
    int ntfsCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const GptEntry entry = decodeGptEntry(asSpan(array.data() + size_t(i) * entrySize, entrySize));
        if (entry.unused()) continue;
        // A used entry that overlaps the header or ends before it starts
        // describes no volume.
        if (entry.startingLba <= 2 || entry.endingLba < entry.startingLba) continue;
        if (entry.isMicrosoftReserved()) continue;
        uint8_t boot[512];
        if (!readSectors(reader, entry.startingLba, boot, sizeof boot)) return lastReadError();
        const auto bootSpan = asSpan(boot, sizeof boot);
        const int64_t start = int64_t(entry.startingLba);
        // Every row gets the size its table entry gives (EndingLBA is
        // inclusive), in the MBR rows' form: one volume shows one size text
        // whichever table lists it, and its End Sector is the entry's.
        const uint64_t sectors = entry.endingLba - entry.startingLba + 1;
        const std::u16string tableSize = format("%lld   MB", mbValue(sectors / 2048));
        auto tableRecord = [&](int index, std::u16string_view name) {
            VolumeEntry e = makeRecord(index, name, tableSize, start);
            e.sectorCount = sectors > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(sectors);
            return e;
        };

        bool stopPoint = true;
        if (const auto ntfs = probeNtfs(bootSpan); ntfs && ntfs->bytesPerSector == 512) {
            // The index text is taken before the size is tested.
            const int index = counter++;
            const uint64_t mb = sizeInMb(ntfs->totalSectors, 512);
            if (mb >= 1) {
                appendRecord(tableRecord(index, u"NTFS"));
                setStatus(format("found NTFS %lld...", ++ntfsCount));
            }
        } else if (const auto exfat = probeExFat(bootSpan)) {
            setStatus(u"found FAT 64...");
            const uint64_t mb = sizeInMb(exfat->volumeLength, exfat->bytesPerSector);
            if (mb >= 1) appendRecord(tableRecord(counter++, u"FAT64"));
        } else if (const auto fat = probeFat(bootSpan)) {
            const char16_t* name = u"FAT16";
            if (fat->kind == FatKind::Fat32) {
                name = u"FAT32";
                setStatus(u"found FAT 32...");
            } else if (fat->kind == FatKind::Fat16) {
                setStatus(u"found FAT 16...");
            } else {
                name = u"FAT12";
                setStatus(u"found FAT 12...");
            }
            const uint64_t mb = sizeInMb(fat->totalSectors, fat->bytesPerSector);
            if (mb >= 1) appendRecord(tableRecord(counter++, name));
        } else {
            stopPoint = false;
            // Bytes 1024..2047 of the volume: the HFS+ volume header or the
            // first half of the ext superblock.
            uint8_t second[1024];
            const bool haveSecond = readSectors(reader, entry.startingLba + 2, second, sizeof second);
            std::u16string name;
            if (haveSecond && probeHfsPlus(asSpan(second, 512))) {
                name = u"HFS+";
            } else if (haveSecond && probeExt(asSpan(second, 512))) {
                name = u"extX";
            } else {
                name = fromCp1252(toCp1252(entry.name));
            }
            appendRecord(tableRecord(counter++, name));
        }
        if (stopPoint && m_bStop) break;
    }
    sendProgress(UWM_PROGRESS_SETPOS, 1000, 0);
    return 0;
}

namespace {

struct TypeName {
    const char16_t* name;
    const char16_t* status;  // null: no status text
};

// Names of the primary (or, with `logical`, of the logical) partition
// types, for volumes whose contents no probe recognises. Type 0x07 is
// decided by the caller.
TypeName namePartitionType(uint8_t type, bool logical) {
    switch (type) {
        case 0x01: return {u"FAT12", nullptr};
        case 0x04:
        case 0x06:
        case 0x0E: return {u"FAT16", u"found FAT 16..."};
        case 0x0B:
        case 0x0C: return {u"FAT32", u"found FAT 32..."};
        case 0x42:
            if (!logical) return {u"NTFS", u"NTFS..."};
            break;
        case 0x83: return {u"extX", logical ? u"found extx..." : u"found ext2..."};
        default: break;
    }
    return {u"Unknown", u"found UNKNOWN..."};
}

// The status text of a volume named by its contents where its type byte
// names another file system.
const char16_t* contentStatus(std::u16string_view name, bool logical) {
    if (name == u"FAT16") return u"found FAT 16...";
    if (name == u"FAT32") return u"found FAT 32...";
    if (name == u"FAT64") return u"found FAT64...";
    if (name == u"HFS+") return u"found HFS+...";
    if (name == u"extX") return logical ? u"found extx..." : u"found ext2...";
    return nullptr;
}

}  // namespace

// MBR: all four primary entries are examined (empty ones skipped); the
// first extended entry's chain of EBRs is followed after them, so the order
// is the primaries in slot order, then the logical volumes.
int Partition::readMbr(readWriteInterface& reader) {
    uint8_t mbr[512];
    if (!readSectors(reader, 0, mbr, sizeof mbr)) {
        const int error = lastReadError();
        sendProgress(UWM_PROGRESS_SETPOS, 1000, 0);
        return error;
    }
    int counter = 0;
    int ntfsCount = 0;
    bool haveExtended = false;
    uint64_t extendedStart = 0;

    // A volume is named by what its first sectors hold where a probe knows
    // them (a FAT32 stick in fdisk's type 83, HFS+ in Apple's type af), else
    // by its type byte; type 0x07 without a known file system is NTFS.
    auto addTyped = [&](uint8_t type, uint64_t start, uint32_t count, bool logical) {
        const char16_t* content =
            start <= uint64_t(std::numeric_limits<int64_t>::max()) ? nameByContent(reader, int64_t(start)) : nullptr;
        const TypeName byType = type == 0x07 ? TypeName{u"NTFS", nullptr} : namePartitionType(type, logical);
        const std::u16string name = content ? content : byType.name;
        std::u16string status;
        if (name == byType.name && byType.status) {
            status = byType.status;
        } else if (name == u"NTFS") {
            ++ntfsCount;
            status = logical ? std::u16string(u"found NTFS...") : format("found NTFS %lld...", ntfsCount);
        } else if (const char16_t* s = contentStatus(name, logical)) {
            status = s;
        }
        VolumeEntry record = makeRecord(counter++, name, format("%lld   MB", count / 2048), int64_t(start));
        record.sectorCount = count;
        appendRecord(record);
        if (!status.empty()) setStatus(status);
    };

    for (const MbrEntry& e : decodeMbrEntries(asSpan(mbr, sizeof mbr))) {
        if (e.type == 0) continue;
        if (isExtendedPartitionType(e.type)) {
            if (!haveExtended) {
                haveExtended = true;
                extendedStart = e.firstSector;
            }
            continue;
        }
        addTyped(e.type, e.firstSector, e.sectorCount, false);
    }
    if (!haveExtended) return 0;

    // EBR chain. A logical entry's first sector counts from its own EBR; a
    // link entry's from the start of the extended partition. 64-bit sums.
    // A chain that comes back to an EBR already read ends there: its
    // volumes are listed once.
    uint64_t ebrSector = extendedStart;
    std::set<uint64_t> visited;
    for (int n = 0; n < kMaxExtendedBootRecords; ++n) {
        if (!visited.insert(ebrSector).second) break;
        uint8_t ebr[512];
        if (!readSectors(reader, ebrSector, ebr, sizeof ebr)) return lastReadError();
        bool haveLink = false;
        uint64_t next = 0;
        for (const MbrEntry& e : decodeMbrEntries(asSpan(ebr, sizeof ebr))) {
            if (e.type == 0) continue;
            if (isExtendedPartitionType(e.type)) {
                haveLink = true;
                next = extendedStart + e.firstSector;
                break;
            }
            addTyped(e.type, ebrSector + e.firstSector, e.sectorCount, true);
        }
        if (!haveLink) break;
        ebrSector = next;
    }
    return 0;
}
