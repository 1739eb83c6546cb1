// Extraction, size texts and list texts of the exFAT engine.
#include <algorithm>
#include <cstring>
#include <new>

#include "common/app_state.h"
#include "filesystems/exfat/exfat.h"
#include "platform/clock.h"

namespace halvern {

using namespace exfat_layout;

namespace {

// Data is copied in pieces of at most this size, whatever the file's size.
constexpr uint64_t kCopyChunk = uint64_t(1) << 20;

// The instant a stored local wall-clock time names in the local time zone,
// with its 10 ms increment (0 to 199: up to 1.99 s past the even second);
// nullopt for a time that is no calendar date (a zero timestamp among them).
std::optional<platform::FileInstant> instantOf(uint32_t timestamp, uint8_t tenMs) {
    const Timestamp t = decodeTimestamp(timestamp);
    const platform::CivilTime c{t.year, t.month, t.day, t.hour, t.minute, t.second};
    if (!platform::isValidCivil(c)) return std::nullopt;
    const auto seconds = platform::localToUnix(c);
    if (!seconds) return std::nullopt;
    const unsigned hundredths = tenMs < 200 ? tenMs : 0;
    return platform::FileInstant{*seconds + int64_t(hundredths / 100), int32_t(hundredths % 100) * 10'000'000};
}

std::u16string storedDateText(uint32_t timestamp) {
    const Timestamp t = decodeTimestamp(timestamp);
    return dateText(t.year, t.month, t.day, t.hour, t.minute);
}

bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

}  // namespace

bool Fat64Class::writeRun(platform::OutputFile& file, uint64_t position, uint64_t count, ExFatSaveReport& rep,
                          std::vector<uint8_t>& buffer) {
    while (count > 0) {
        const size_t take = size_t(std::min(count, kCopyChunk));
        if (buffer.size() < take) buffer.resize(take);
        if (!readAt(position, buffer.data(), take)) {
            // Never a shifted file: the save ends here.
            rep.dataMissing = true;
            return false;
        }
        const bool ok = allZero(buffer.data(), take) ? file.writeZeros(take) : file.write(buffer.data(), take);
        if (!ok) {
            rep.writeFailed = true;
            rep.diskFull = file.diskFull();
            return false;
        }
        position += take;
        count -= take;
    }
    return true;
}

bool Fat64Class::saveFile(const std::string& path, const ExFatEntryRecord* record, ExFatSaveReport* report) {
    std::lock_guard lock(m_engineLock);
    ExFatSaveReport local;
    ExFatSaveReport& rep = report ? *report : local;
    rep = ExFatSaveReport{};
    if (!record || m_clusterSize == 0) return false;
    const ExFatEntryRecord& r = *record;
    const uint64_t size = fileBytes(r);
    const uint64_t valid = validBytes(r);
    const uint64_t c = m_clusterSize;
    const uint64_t clusters = size / c + (size % c != 0);
    const bool chained =
        (r.secondaryFlags & (kFlagAllocationPossible | kFlagNoFatChain)) == kFlagAllocationPossible &&
        !theApp.m_bDriveFormatted;
    // A size the heap cannot hold, or contiguous clusters past its end, fail
    // at once: no file is made.
    if (clusters > m_heapClusters ||
        (!chained && size > 0 &&
         (!isHeapCluster(r.firstCluster) || clusters > m_heapClusters - (r.firstCluster - kFirstCluster)))) {
        rep.dataMissing = true;
        return false;
    }
    platform::OutputFile file;
    if (!file.create(path)) {
        rep.writeFailed = true;
        rep.diskFull = file.diskFull();
        return false;
    }
    rep.created = true;
    std::vector<uint8_t> buffer;
    bool ok = true;
    if (!chained) {
        ok = writeRun(file, clusterPosition(r.firstCluster), valid, rep, buffer);
    } else if (valid > 0) {
        // The clusters holding the written data, along the FAT, as runs of
        // consecutive clusters; a chain that ends early, leaves the heap or
        // comes back to a cluster it met leaves the file short.
        const uint64_t needed = valid / c + (valid % c != 0);
        ClusterRunSet seen;
        uint64_t done = 0;
        int64_t cluster = r.firstCluster;
        while (ok && done < needed) {
            if (cluster < 0 || !isHeapCluster(uint32_t(cluster)) || !seen.insert(uint32_t(cluster))) {
                rep.dataMissing = true;
                ok = false;
                break;
            }
            const uint32_t start = uint32_t(cluster);
            uint64_t run = 1;
            cluster = done + run < needed ? getNextCluster(start) : -1;
            while (done + run < needed && run < kCopyChunk / c + 1 && cluster == int64_t(start) + int64_t(run) &&
                   seen.insert(uint32_t(cluster))) {
                ++run;
                cluster = done + run < needed ? getNextCluster(uint32_t(cluster)) : -1;
            }
            const uint64_t bytes = std::min(run * c, valid - done * c);
            ok = writeRun(file, clusterPosition(start), bytes, rep, buffer);
            done += run;
        }
    }
    // Beyond ValidDataLength the file reads as zeros.
    if (ok && size > valid && !file.writeZeros(size - valid)) {
        rep.writeFailed = true;
        rep.diskFull = file.diskFull();
        ok = false;
    }
    file.setTimes(instantOf(r.accessTimestamp, 0), instantOf(r.modifyTimestamp, r.modify10ms));
    if (!file.close()) {
        rep.writeFailed = true;
        rep.diskFull = file.diskFull();
        ok = false;
    }
    return ok;
}

std::u16string Fat64Class::getFileSizeString(const ExFatEntryRecord* record) {
    std::lock_guard lock(m_engineLock);
    if (!record) return sizeText(0);
    return sizeText(int64_t(std::min<uint64_t>(fileBytes(*record), INT64_MAX)));
}

FileTimeText Fat64Class::getListRow(const ExFatEntryRecord* record) {
    std::lock_guard lock(m_engineLock);
    FileTimeText row;
    if (!record) return row;
    row.created = storedDateText(record->createTimestamp);
    row.accessed = storedDateText(record->accessTimestamp);
    row.modified = storedDateText(record->modifyTimestamp);
    if (record->attributes & kAttrReadOnly) row.attributes += u"-R";
    if (record->attributes & kAttrHidden) row.attributes += u"-H";
    if (record->attributes & kAttrSystem) row.attributes += u"-S";
    if (record->attributes & kAttrArchive) row.attributes += u"-A";
    return row;
}

}  // namespace halvern
