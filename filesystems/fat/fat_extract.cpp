// Extraction and list texts of the FAT walker.
#include <algorithm>
#include <map>

#include "common/app_state.h"
#include "common/text.h"
#include "filesystems/fat/fat_walker.h"
#include "platform/clock.h"

namespace halvern {

using namespace fat_layout;

namespace {

// Consecutive clusters are read and written in pieces of up to this size.
constexpr uint64_t kCopyChunk = 1u << 20;

// The clusters a chain has met, as runs of consecutive numbers: a chain
// that comes back to one of them loops. Cheap for the usual one-run file.
class ClusterRuns {
public:
    bool contains(uint32_t c) const {
        auto it = m_runs.upper_bound(c);
        if (it == m_runs.begin()) return false;
        --it;
        return c <= it->second;
    }
    void add(uint32_t c) {
        if (!m_runs.empty() && m_last != m_runs.end() && m_last->second + 1 == c) {
            m_last->second = c;
            return;
        }
        m_last = m_runs.emplace(c, c).first;
    }

private:
    std::map<uint32_t, uint32_t> m_runs;
    std::map<uint32_t, uint32_t>::iterator m_last = m_runs.end();
};

// A FAT date and time (local wall-clock values) as an instant.
std::optional<platform::FileInstant> fatInstant(uint16_t date, uint16_t time) {
    const FatDate d = decodeFatDate(date);
    const FatTime t = decodeFatTime(time);
    platform::CivilTime c{d.year, d.month, d.day, t.hour, t.minute, t.second};
    if (!platform::isValidCivil(c)) return std::nullopt;
    const auto seconds = platform::localToUnix(c);
    if (!seconds) return std::nullopt;
    return platform::FileInstant{*seconds, 0};
}

std::u16string fatDateTimeText(uint16_t date, uint16_t time) {
    const FatDate d = decodeFatDate(date);
    const FatTime t = decodeFatTime(time);
    return dateText(d.year, d.month, d.day, t.hour, t.minute);
}

std::string twoDigits(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

}  // namespace

std::optional<uint32_t> FatWalker::nextDataCluster(uint32_t cluster, bool contiguous, bool freeOnly) {
    if (!m_geometry) return std::nullopt;
    if (contiguous) {
        const uint32_t next = cluster + 1;
        if (!m_geometry->validCluster(next)) return std::nullopt;
        if (freeOnly && fatValue(next) != FatValue::Free) return std::nullopt;
        return next;
    }
    const auto raw = fatEntry(cluster);
    if (!raw || classifyFatValue(*raw, *m_geometry) != FatValue::Next) return std::nullopt;
    return maskedFatValue(*raw, m_kind);
}

bool FatWalker::writeData(const FatEntryRecord& record, platform::OutputFile& file, FatSaveReport& report) {
    uint64_t remaining = record.size;
    if (remaining == 0 || record.isFolder() || record.isVolumeLabel()) return true;
    const uint32_t first = firstClusterOf(record);
    if (!m_geometry || !m_geometry->validCluster(first)) {
        report.dataIncomplete = true;
        return true;
    }
    const FatGeometry& g = *m_geometry;
    // A deleted file's chain was cleared: its data is taken as one run from
    // its first cluster, as long as the clusters are free. The drive-
    // formatted mode reads every file that way, without looking at the FAT.
    const bool formatted = theApp.m_bDriveFormatted;
    // A rebuild's FAT that has the first cluster of a live file free (a
    // reformat cleared it) no longer knows its chain: its data is taken as
    // a deleted file's.
    const bool lostChain = m_advancedLayout != 0 && !record.deleted && fatValue(first) == FatValue::Free;
    const bool contiguous = formatted || record.deleted || lostChain;
    const bool freeOnly = (record.deleted || lostChain) && !formatted;
    if (freeOnly && fatValue(first) != FatValue::Free) {
        report.dataIncomplete = true;  // the clusters belong to another file now
        return true;
    }
    const uint64_t cb = g.clusterBytes;
    ClusterRuns met;
    std::vector<uint8_t> buffer;
    uint32_t cur = first;
    while (remaining > 0) {
        const uint32_t start = cur;
        uint64_t count = 1;
        met.add(cur);
        std::optional<uint32_t> next;
        bool nextKnown = false;
        while (count * cb < remaining && count * cb < kCopyChunk) {
            next = nextDataCluster(cur, contiguous, freeOnly);
            nextKnown = true;
            if (!next || *next != cur + 1 || met.contains(*next)) break;
            cur = *next;
            met.add(cur);
            ++count;
            nextKnown = false;
        }
        const uint64_t take = std::min(count * cb, remaining);
        buffer.resize(size_t(take));
        if (!readAt(g.clusterOffset(start), buffer.data(), buffer.size())) report.readFailed = true;
        if (!file.write(buffer.data(), buffer.size())) {
            report.writeFailed = true;
            report.diskFull = file.diskFull();
            return false;
        }
        remaining -= take;
        if (remaining == 0) break;
        if (!nextKnown) next = nextDataCluster(cur, contiguous, freeOnly);
        if (!next || met.contains(*next)) {
            report.dataIncomplete = true;
            break;
        }
        cur = *next;
    }
    return true;
}

bool FatWalker::saveFile(const std::string& path, const FatEntryRecord* record, FatSaveReport* report) {
    std::lock_guard lock(m_engineLock);
    FatSaveReport local;
    FatSaveReport& rep = report ? *report : local;
    rep = FatSaveReport{};
    ++m_saveCount;
    if (!record) return false;
    platform::OutputFile file;
    if (!file.create(path)) {
        rep.writeFailed = true;
        rep.diskFull = file.diskFull();
        return false;
    }
    rep.created = true;
    // A failed write ends this file's save; what was written stays.
    writeData(*record, file, rep);
    file.setTimes(fatInstant(record->accessDate, 0), fatInstant(record->writeDate, record->writeTime));
    if (!file.close()) {
        rep.writeFailed = true;
        rep.diskFull = file.diskFull();
    }
    return !rep.writeFailed && !rep.readFailed && !rep.dataIncomplete;
}

FileTimeText FatWalker::getListRow(const FatEntryRecord* record) {
    std::lock_guard lock(m_engineLock);
    FileTimeText row;
    if (!record) return row;
    row.created = fatDateTimeText(record->createDate, record->createTime);
    const FatDate a = decodeFatDate(record->accessDate);
    row.accessed = fromAscii(twoDigits(a.month) + "/" + twoDigits(a.day) + "/" + std::to_string(a.year) + " ");
    row.modified = fatDateTimeText(record->writeDate, record->writeTime);
    if (record->attribute & kAttrReadOnly) row.attributes += u"-R";
    if (record->attribute & kAttrHidden) row.attributes += u"-H";
    if (record->attribute & kAttrSystem) row.attributes += u"-S";
    if (record->attribute & kAttrArchive) row.attributes += u"-A";
    return row;
}

std::u16string FatWalker::getFileSizeString(const FatEntryRecord* record) {
    std::lock_guard lock(m_engineLock);
    return sizeText(record ? int64_t(record->size) : 0);
}

}  // namespace halvern
