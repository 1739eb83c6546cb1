// Mutation tests of the NTFS engine: the kit's bare NTFS volumes with their
// boot sector, FILE records (headers, update sequences, attribute headers,
// run lists, attribute lists, names, times), compressed and plain data and
// other clusters outside $LogFile damaged (bit flips, random bytes,
// 0x00/0xFF fills, boundary values in fields, a truncated volume), each then
// scanned (standard and deep), listed and saved whole into a temporary
// folder. Nothing is expected of the listing; the sanitizer build catches
// crashes, overflows and uninitialised reads, and the test checks that the
// scans stay bounded and that every file lands inside the chosen folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/app_state.h"
#include "common/endian.h"
#include "common/output_name.h"
#include "common/text.h"
#include "filesystems/ntfs/ntfs.h"
#include "tests/ntfs/ntfs_support.h"
#include "tests/ntfs/recorders.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"
#include "tests/support/mutation.h"

namespace halvern::test {
namespace {

namespace fs = std::filesystem;
using namespace ntfs_layout;
using Bytes = std::vector<uint8_t>;

// Files whose size text claims more than this are listed but not saved (a
// damaged size asks for that many zeros; the save writes them, which is
// sound but no test's business).
constexpr uint64_t kMaxSavedBytes = 64u << 20;

struct Engine {
    RecordingTree tree;
    RecordingStatus status;
    RecordingTarget target;
    ntfs engine;
    Engine(MemoryReader& reader, uint64_t volumeBytes) {
        theApp.m_strRootItemText = u"ROOT";
        engine.m_pTree = &tree;
        engine.m_hOwnerWnd = &target;
        engine.m_pReader = &reader;
        engine.m_pStatusText = &status;
        engine.m_volume.fileSystemName = u"NTFS";
        engine.m_volume.startSector = 0;
        engine.m_volume.sizeText = fromAscii(std::to_string(volumeBytes >> 20) + " MB");
    }
    void scan(int mode) {
        runScan(engine, *engine.m_pReader, mode);
    }
};

// A record of the undamaged volume with its update sequence applied.
Bytes fixedRecord(const Bytes& volume, uint64_t offset) {
    Bytes r(volume.begin() + std::ptrdiff_t(offset), volume.begin() + std::ptrdiff_t(offset + kRecordSize));
    applyFixups(r);
    return r;
}

void add(std::vector<ByteArea>& out, const Bytes& volume, uint64_t offset, uint64_t length, const std::string& what,
         uint64_t record = UINT64_MAX) {
    if (offset >= volume.size() || length == 0) return;
    out.push_back({offset, std::min(length, volume.size() - offset), what, record});
}

// What the damage is aimed at, from the undamaged volume.
struct VolumeMap {
    std::vector<ByteArea> areas;
    // Records (by offset) whose files are saved after every mutation: those
    // with compressed data or an attribute list.
    std::set<uint64_t> alwaysSaved;
};

// Where the damage goes, from a standard scan of the undamaged volume: the
// boot sector; each FILE record's header, update sequence, sector ends,
// attribute headers, run lists and resident values ($FILE_NAME, attribute
// lists, $STANDARD_INFORMATION, resident data); the first cluster of each
// run of data (compressed units among them) and of each non-resident
// attribute list; clusters spread over the volume outside $LogFile.
VolumeMap volumeAreas(MemoryReader& reader, MutationRng& rng) {
    const Bytes& volume = reader.disk();
    VolumeMap map;
    std::vector<ByteArea>& out = map.areas;
    add(out, volume, 0, 0x50, "boot sector");
    add(out, volume, 0x0B, 3, "boot sector size fields");
    add(out, volume, 0x28, 0x18, "boot sector MFT fields");
    add(out, volume, 0x1FE, 2, "boot signature");
    Engine e(reader, volume.size());
    e.scan(1);
    const uint64_t c = uint64_t(e.engine.m_clusterSize);
    const uint64_t clusters = volume.size() / c;
    std::set<uint64_t> logClusters;
    for (const auto& entry : e.engine.m_entries) {
        if (!entry.isFileTag() || entry.recordOffset + kRecordSize > volume.size()) continue;
        const uint64_t at = entry.recordOffset;
        const Bytes r = fixedRecord(volume, at);
        const RecordHeader h = decodeRecordHeader(r);
        const bool isLog = entry.name == u"$LogFile";
        add(out, volume, at, 0x30, "record header", at);
        add(out, volume, at + h.usaOffset, uint64_t(h.usaCount) * 2, "update sequence", at);
        add(out, volume, at + 510, 2, "sector end", at);
        add(out, volume, at + 1022, 2, "sector end", at);
        for (const AttributeHeader& a : walkAttributes(r)) {
            const uint64_t attr = at + a.offset;
            add(out, volume, attr, a.nonResident ? 0x40 : 0x18, "attribute header", at);
            if (a.type == kAttrAttributeList) map.alwaysSaved.insert(at);
            if (a.nonResident) {
                add(out, volume, attr + a.runListOffset, a.length - a.runListOffset, "run list", at);
                std::vector<ClusterRun> runs;
                decodeRunList(runListBytes(r, a), a.firstVcn, a.lastVcn - a.firstVcn + 1, clusters, runs);
                if (a.type == kAttrData && (a.flags & kAttrFlagCompressed)) map.alwaysSaved.insert(at);
                for (const ClusterRun& run : runs) {
                    if (run.sparse) continue;
                    if (isLog) {
                        for (uint64_t k = 0; k < run.length; ++k) logClusters.insert(uint64_t(run.lcn) + k);
                        continue;
                    }
                    if (a.type == kAttrData || a.type == kAttrAttributeList)
                        add(out, volume, uint64_t(run.lcn) * c, std::min<uint64_t>(c * 2, 8192),
                            a.type == kAttrData ? "data" : "attribute list clusters", at);
                }
                continue;
            }
            const uint64_t value = attr + a.valueOffset;
            switch (a.type) {
            case kAttrFileName:
                add(out, volume, value, 0x42, "file name", at);
                add(out, volume, value + 0x40, 2, "file name length", at);
                break;
            case kAttrAttributeList: add(out, volume, value, a.valueLength, "attribute list", at); break;
            case kAttrStandardInformation: add(out, volume, value, 0x24, "standard information", at); break;
            case kAttrData: add(out, volume, value, std::min<uint64_t>(a.valueLength, 64), "resident data", at); break;
            default: break;
            }
        }
    }
    // The $MFT's own record is the root of everything: twice the weight.
    const uint64_t mft = uint64_t(e.engine.m_nMftOffset);
    add(out, volume, mft, 0x200, "$MFT record");
    add(out, volume, mft + 0x200, 0x200, "$MFT record");
    for (int k = 0; k < 24 && clusters > 0; ++k) {
        const uint64_t cluster = rng.below(clusters);
        if (!logClusters.count(cluster)) add(out, volume, cluster * c, c, "cluster");
    }
    return map;
}

struct SaveCounts {
    size_t saved = 0, skipped = 0;
};

// Lists the entries `chosen` picks and saves the named ones into `folder`.
template <class Choice>
void listAndSave(ntfs& engine, const std::string& folder, SaveCounts& counts, Choice chosen) {
    OutputPathClaims claims;
    const size_t n = engine.m_entries.size();
    for (size_t i = 0; i < n; ++i) {
        const NtfsEntryRecord& entry = engine.m_entries[i];
        if (!entry.isFileTag() || !chosen(entry)) continue;
        engine.getListRow(&entry);
        const std::string size = toUtf8(engine.getFileSizeString(int64_t(i)));
        if (entry.name.empty()) continue;
        // "12.34 MB" and up: the number before the unit.
        const bool large = size.ends_with(" GB") || (size.ends_with(" MB") && std::stod(size) * 1048576.0 > kMaxSavedBytes);
        if (large) {
            ++counts.skipped;
            continue;
        }
        NtfsSaveReport report;
        engine.saveFile(std::to_string(i), folder, &report, &claims);
        ++counts.saved;
        if (!report.path.empty()) {
            EXPECT_EQ(fs::path(report.path).parent_path(), fs::path(folder)) << report.path;
        }
    }
}

// Every file written lies directly in `out`, which is the only thing in
// `outer`; together they hold no more than the saves may write.
void checkOutput(const std::string& outer, const std::string& out, size_t saved) {
    size_t files = 0;
    for (const auto& item : fs::directory_iterator(outer))
        EXPECT_EQ(item.path(), fs::path(out)) << "written outside the chosen folder: " << item.path();
    for (const auto& item : fs::recursive_directory_iterator(out)) {
        EXPECT_TRUE(item.is_regular_file() && !item.is_symlink()) << item.path();
        EXPECT_EQ(item.path().parent_path(), fs::path(out)) << item.path();
        EXPECT_LE(item.file_size(), kMaxSavedBytes) << item.path();
        ++files;
    }
    EXPECT_LE(files, saved);
}

struct VolumeCase {
    const char* fixture;
    int mutations;
};

void runVolumeMutations(const VolumeCase& c) {
    const std::string path = unpackFixture(c.fixture);
    ASSERT_FALSE(path.empty());
    const Bytes original = readWholeFile(path);
    MemoryReader reader(original);
    MutationRng rng(seedOf(c.fixture));
    const VolumeMap map = volumeAreas(reader, rng);
    const std::vector<ByteArea>& areas = map.areas;
    ASSERT_GT(areas.size(), 100u) << c.fixture;
    TempFolder outer;
    const std::string out = outer.file("out");
    SaveCounts counts;
    size_t listed = 0;
    const int mutations = mutationCount(c.mutations);
    for (int k = 0; k < mutations; ++k) {
        MutableBytes edit(reader.disk(), original);
        std::string text;
        std::set<uint64_t> damagedRecords;
        const int count = rng.chance(25) ? 2 + int(rng.below(3)) : 1;
        for (int i = 0; i < count && !edit.truncated(); ++i) {
            const Mutation m = edit.apply(pickMutation(rng, areas, reader.disk().size(), 2), rng);
            text += (i ? "; " : "") + m.describe();
            damagedRecords.insert(m.owner);
            // Records near the damage (a deep scan's slots, damaged headers).
            damagedRecords.insert(m.offset / kRecordSize * kRecordSize);
        }
        // Every entry is listed and saved after the damage of its record or
        // data, after every mutation for the files with interesting data, and
        // otherwise in turn (one in 61, a different slice each time).
        auto chosen = [&](const NtfsEntryRecord& e) {
            return damagedRecords.count(e.recordOffset) || map.alwaysSaved.count(e.recordOffset) ||
                   (e.recordOffset / kRecordSize) % 61 == uint64_t(k) % 61;
        };
        SCOPED_TRACE(std::string(c.fixture) + " #" + std::to_string(k) + ": " + text);
        traceMutation(c.fixture, k, text);
        const uint64_t volumeBytes = reader.disk().size();

        // The standard scan every time, the deep scan every other time.
        for (const int mode : {1, 3}) {
            if (mode == 3 && k % 2 != 0) continue;
            fs::create_directory(out);
            Engine e(reader, original.size());
            e.scan(mode);
            // One entry per record slot the volume can hold, plus the orphan folder.
            EXPECT_LE(e.engine.m_entries.size(), original.size() / kRecordSize + 1);
            listed += e.engine.m_entries.size();
            const size_t before = counts.saved;
            listAndSave(e.engine, out, counts, chosen);
            checkOutput(outer.path(), out, counts.saved - before);
            fs::remove_all(out);
        }
        (void)volumeBytes;
        edit.undoAll();
    }
    EXPECT_TRUE(reader.disk() == original) << "the volume was not restored";
    EXPECT_GT(counts.saved, size_t(mutations)) << "the damage left nothing to save";
    std::cout << c.fixture << ": " << map.alwaysSaved.size() << " files saved every time, " << listed << " entries listed, " << counts.saved << " saves, " << counts.skipped
              << " skipped as too large\n";
}

class NtfsMutation : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(NtfsMutation, DamagedVolumesScanListAndSaveInsideTheFolder) { runVolumeMutations(GetParam()); }

const VolumeCase kVolumes[] = {{"ntfs/ntfs_4k.img.xz", 150}, {"ntfs/ntfs_512.img.xz", 150}};

std::string volumeName(const ::testing::TestParamInfo<VolumeCase>& info) {
    std::string n = info.param.fixture;
    return n.substr(5, n.find('.') - 5);
}

INSTANTIATE_TEST_SUITE_P(KitVolumes, NtfsMutation, ::testing::ValuesIn(kVolumes), volumeName);

}  // namespace
}  // namespace halvern::test
