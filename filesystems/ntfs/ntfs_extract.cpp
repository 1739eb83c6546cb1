// Extraction, size texts and list texts of the NTFS engine.
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/numbers.h"
#include "common/text.h"
#include "filesystems/ntfs/ntfs_internal.h"
#include "platform/clock.h"
#include "platform/folders.h"

namespace halvern {

using namespace ntfs_layout;

namespace {

// Plain data is copied in pieces of this size.
constexpr uint64_t kCopyChunk = 1u << 20;
// Largest compression unit accepted: 16 clusters of 64 KiB (NTFS writes 16
// clusters of at most 4 KiB).
constexpr uint64_t kMaxUnitBytes = 1u << 20;

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// Blanks inside the text stay. For a text of blanks only, the first loop brings b up to e and the
// result is empty.
std::u16string trimmed(const std::u16string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// A file time that cannot be converted becomes nullopt, so saveFile passes setTimes no instant for
// it.
std::optional<platform::FileInstant> instantOf(uint64_t fileTime) {
    const auto t = fileTimeToUnix(fileTime);
    if (!t) return std::nullopt;
    return platform::FileInstant{t->seconds, t->nanoseconds};
}

// Two conversions can fail, to Unix time and then to local time; either failure leaves the
// column's text empty.
std::u16string localDateText(uint64_t fileTime) {
    const auto t = fileTimeToUnix(fileTime);
    if (!t) return {};
    const auto local = platform::unixToLocal(t->seconds);
    if (!local) return {};
    return dateText(local->year, local->month, local->day, local->hour, local->minute);
}

}  // namespace

// Writes the data strictly from front to back. False means the output failed or a stop was
// requested; unreadable or undecodable data only sets report.dataDamaged and the writing goes on.
// Callers must therefore check the report as well as the answer.
bool ntfs::writeData(const DataExtents& data, platform::OutputFile& file, NtfsSaveReport& report) {
    auto put = [&](const void* bytes, uint64_t count) {
        if (count == 0) return true;
        if (file.write(bytes, size_t(count))) return true;
        report.writeFailed = true;
        report.diskFull = file.diskFull();
        return false;
    };
    auto zeros = [&](uint64_t count) {
        if (count == 0 || file.writeZeros(count)) return true;
        report.writeFailed = true;
        report.diskFull = file.diskFull();
        return false;
    };
    // Damage already met while the extents were gathered is kept, not overwritten.
    report.dataDamaged |= data.damaged;
    if (data.kind == 'R') return put(data.resident.data(), data.resident.size());
    // With no data attribute there is nothing to write, and the empty file counts as a success.
    if (data.kind != 'N') return true;
    const uint64_t c = uint64_t(m_clusterSize);
    // No file holds more than its volume: a size beyond it is damage, and
    // the save stops there instead of writing zeros or holes without end.
    const uint64_t volume = m_volumeSizeBytes > 0 ? uint64_t(m_volumeSizeBytes) : 0;
    uint64_t size = data.realSize;
    // An unknown volume size counts as 0 here, so any non-resident data with a nonzero size is
    // then cut to nothing and reported as damaged.
    if (size > volume) {
        size = volume;
        report.dataDamaged = true;
    }
    // The plain path below divides by the cluster size, so zero has to be dealt with first.
    if (c == 0) return zeros(size);
    uint64_t written = 0;
    size_t hint = 0;
    auto stopped = [&] {
        if (!stopRequested()) return false;
        report.stopped = true;
        return true;
    };

    if (data.compressed() && data.compressionUnitExponent != 0) {
        const unsigned e = data.compressionUnitExponent;
        // The exponent is tested first to keep the shift small. With e = 4 and 4096-byte clusters
        // a unit is 16 * 4096 = 65536 bytes and passes; 64 KiB clusters give exactly 1 MiB, which
        // still passes.
        if (e > 16 || (uint64_t(1) << e) * c > kMaxUnitBytes) {
            report.dataDamaged = true;
            return zeros(size);
        }
        const uint64_t unitClusters = uint64_t(1) << e;
        m_nCompressionUnit = uint16_t(unitClusters);
        const uint64_t unitBytes = unitClusters * c;
        std::vector<uint8_t> input(static_cast<size_t>(unitBytes)), output(static_cast<size_t>(unitBytes));
        std::vector<int64_t> lcns(static_cast<size_t>(unitClusters));
        // Units without data are zeros; a stretch of them is written at once
        // (a long one becomes a hole).
        uint64_t pendingZeros = 0;
        auto flushZeros = [&] {
            const uint64_t n = pendingZeros;
            pendingZeros = 0;
            return zeros(n);
        };
        for (uint64_t unit = 0; written < size; ++unit) {
            if (stopped()) return false;
            // Where each cluster of the unit lies (-1: sparse or missing).
            uint64_t used = 0;  // 1 + the last cluster with data
            for (uint64_t k = 0; k < unitClusters; ++k) {
                const uint64_t vcn = unit * unitClusters + k;
                const size_t i = findRun(data.runs, vcn, hint);
                // For a run with vcn 16 and lcn 1000, VCN 19 lies at cluster 1000 + (19 - 16) =
                // 1003.
                lcns[size_t(k)] = (i == data.runs.size() || data.runs[i].sparse)
                                      ? -1
                                      : data.runs[i].lcn + int64_t(vcn - data.runs[i].vcn);
                // The position of the last data cluster tells how the unit is stored: with 16
                // clusters, 0 means no data, 16 means stored uncompressed, and 5 means five
                // clusters of compressed input followed by a sparse tail.
                if (lcns[size_t(k)] >= 0) used = k + 1;
            }
            // The last unit may be partial: with 65536-byte units a size of 100000 is taken as
            // 65536 and then 34464.
            const uint64_t take = std::min(unitBytes, size - written);
            if (used == 0) {
                pendingZeros += take;
            } else {
                // The output is sequential, so zeros owed for earlier units must go out before
                // this unit's bytes.
                if (!flushZeros()) return false;
                // The buffer is reused; without the clearing, a cluster skipped as a hole would
                // carry the previous unit's bytes.
                std::fill(input.begin(), input.end(), 0);
                for (uint64_t k = 0; k < used; ++k) {
                    if (lcns[size_t(k)] < 0) {
                        report.dataDamaged = true;  // a hole among the unit's data clusters
                        continue;
                    }
                    if (!readAt(uint64_t(lcns[size_t(k)]) * c, input.data() + k * c, size_t(c)))
                        report.dataDamaged = true;
                }
                if (used == unitClusters) {
                    // Every cluster holds data: the unit is stored as it is.
                    if (!put(input.data(), take)) return false;
                } else {
                    CompressionUnitBuffer unitBuffer;
                    ntfs_uncompress_setup(&unitBuffer, uint32_t(unitClusters), input.data(), output.data());
                    // Only the clusters that hold data are offered to the decoder, not the sparse
                    // tail.
                    unitBuffer.inputLength = used * c;
                    // A decoding error is no damage when enough output came before it: the last
                    // unit may need only 34464 of its 65536 bytes.
                    if (ntfs_uncompress_compunit(&unitBuffer) != 0 && unitBuffer.outputLength < take)
                        report.dataDamaged = true;
                    // The whole unit is written: a short one keeps zeros at its end.
                    if (!put(output.data(), take)) return false;
                }
            }
            written += take;
        }
        // Data that ends in empty units still has its zeros pending here.
        return flushZeros();
    }

    // Plain (also encrypted, in its stored form): run by run, in pieces.
    const uint64_t initialized = std::min(data.initializedSize, size);
    std::vector<uint8_t> buffer;
    while (written < size) {
        if (stopped()) return false;
        const uint64_t vcn = written / c;
        const size_t i = findRun(data.runs, vcn, hint);
        if (i == data.runs.size()) {
            report.dataDamaged = true;
            return zeros(size - written);
        }
        const ClusterRun& run = data.runs[i];
        const uint64_t runEnd = (run.vcn + run.length) * c;
        // A piece never crosses a run's end. For a run of 1000 clusters of 4096 bytes from VCN 0,
        // with 3145728 bytes written, 950272 remain, less than the 1 MiB chunk.
        uint64_t take = std::min({runEnd - written, size - written, kCopyChunk});
        if (run.sparse || written >= initialized) {
            // Beyond the initialized size the data reads as zeros.
            if (!zeros(take)) return false;
            written += take;
            continue;
        }
        // Cuts the piece at the initialized size, so that the next pass starts exactly there and
        // takes the zeros branch.
        take = std::min(take, initialized - written);
        buffer.resize(size_t(take));
        // With 4096-byte clusters, a run at vcn 10 and lcn 500, and 45056 bytes written, this
        // gives 2048000 + 4096 = 2052096.
        const uint64_t from = uint64_t(run.lcn) * c + (written - run.vcn * c);
        if (!readAt(from, buffer.data(), size_t(take))) report.dataDamaged = true;  // zeros stand in
        if (!put(buffer.data(), take)) return false;
        written += take;
    }
    return true;
}

// Writes the runs in m_allRuns to the file m_outputFile points to, so both must be set beforehand.
// Unlike writeData, it also answers false for damaged data.
bool ntfs::AttributeListDataToFile(const DatStruct& data) {
    if (!m_outputFile) return false;
    DataExtents d;
    d.kind = 'N';
    d.realSize = data.realSize;
    d.allocatedSize = data.allocatedSize;
    // An initialized size of 0 is taken as not given; otherwise the whole file would be written as
    // zeros.
    d.initializedSize = data.initializedSize ? data.initializedSize : data.realSize;
    d.compressionUnitExponent = data.compressionUnitExponent;
    // This compares pointers, not characters: the text must be the kTextCompressed constant
    // itself.
    d.flags = data.compressionText == kTextCompressed ? kAttrFlagCompressed : 0;
    uint64_t vcn = 0;
    for (auto run : m_allRuns) {
        // VCNs are renumbered by order in the list, so runs of 8 and 4 clusters start at 0 and 8;
        // the list must already be in file order.
        run.vcn = vcn;
        vcn += run.length;
        d.runs.push_back(run);
    }
    NtfsSaveReport report;
    return writeData(d, *m_outputFile, report) && !report.dataDamaged;
}

bool ntfs::saveFile(const std::string& index, const std::string& outputFolder, NtfsSaveReport* report,
                    OutputPathClaims* claims) {
    std::lock_guard lock(m_engineLock);
    NtfsSaveReport local;
    NtfsSaveReport& rep = report ? *report : local;
    rep = NtfsSaveReport{};
    const int64_t n = parseDecimal32(fromUtf8(index));
    if (n < 0 || uint64_t(n) >= m_entries.size()) return false;
    const NtfsEntryRecord& entry = m_entries[size_t(n)];
    m_strFileName = trimmed(entry.name);
    // A name of blanks only is still a name: the output-name rule gives it
    // a harmless one ("_").
    if (m_strFileName.empty()) m_strFileName = entry.name;
    if (m_strFileName.empty()) return false;
    const std::string path = claims ? claims->claim(outputFolder, m_strFileName, uintptr_t(n) + 1, false)
                                    : joinPath(outputFolder, outputComponent(m_strFileName));
    m_outputPath = path;
    platform::OutputFile file;
    if (!file.create(path)) {
        rep.writeFailed = true;
        rep.diskFull = file.diskFull();
        return false;
    }
    rep.path = path;
    DataExtents data;
    if (!gatherData(n, data)) {
        file.close();
        return false;
    }
    m_bHasData = data.kind != 0;
    bool ok = true;
    if (!entry.isFolder()) {
        m_outputFile = &file;
        ok = writeData(data, file, rep);
        m_outputFile = nullptr;
    }
    m_runs.clear();
    m_allRuns.clear();
    if (rep.stopped) {
        // A file whose save the stop request ended is not left behind,
        // truncated or empty, looking like a saved one.
        file.close();
        platform::removeFile(path);
        rep.path.clear();
        return false;
    }
    const FileTimeStructure times = getFileTimeStructure(entry.recordOffset);
    file.setTimes(instantOf(times.accessTime), instantOf(times.modificationTime));
    if (!file.close()) {
        rep.writeFailed = true;
        rep.diskFull = file.diskFull();
        ok = false;
    }
    return ok && !rep.writeFailed && !rep.dataDamaged;
}

std::u16string ntfs::getFileSizeString(int64_t index) {
    std::lock_guard lock(m_engineLock);
    DataExtents data;
    int64_t size = 0;
    // The size is capped before the cast, as a damaged record's huge value would turn negative.
    // When gathering fails the text is that of size 0.
    if (gatherData(index, data)) size = int64_t(std::min<uint64_t>(data.realSize, INT64_MAX));
    m_bHasData = data.kind != 0;
    return sizeText(size);
}

FileTimeText ntfs::getListRow(const NtfsEntryRecord* entry) {
    std::lock_guard lock(m_engineLock);
    FileTimeText row;
    if (!entry) return row;
    // The times come from the record on the volume, as the entry itself stores only its offset.
    const FileTimeStructure t = getFileTimeStructure(entry->recordOffset);
    row.created = localDateText(t.creationTime);
    row.accessed = localDateText(t.accessTime);
    row.modified = localDateText(t.modificationTime);
    row.attributes = t.attributeLetters;
    return row;
}

}  // namespace halvern
