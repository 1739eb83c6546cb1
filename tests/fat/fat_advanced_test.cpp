// The advanced mode's FAT-copy search and rebuild on real volumes
// (tests/kit/make_fat_copies.sh): mkfs.fat volumes of one and two FATs and
// 512-byte to 32 KiB clusters, as made, with their boot sector wiped and
// reformatted, against the FAT copies `fsck.fat -v` places, the kit's
// manifests and sleuthkit's `icat`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "common/app_state.h"
#include "common/text.h"
#include "common/worker_gate.h"
#include "filesystems/fat/fat_advanced.h"
#include "tests/fat/fat_support.h"

namespace halvern::test {
namespace {

using namespace fat_advanced;
using Bytes = std::vector<uint8_t>;

std::vector<int64_t> readOffsets(const std::string& path) {
    std::vector<int64_t> out;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    for (int64_t v; in >> v;) out.push_back(v);
    return out;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The page's two stages on one engine: the search after the boot sector
// is read, then, for a candidate, the rebuild.
struct Advanced {
    Advanced(FatKind kind, readWriteInterface& reader, uint64_t volumeBytes) : fat(kind, reader) {
        FatWalker& e = *fat.engine;
        e.initTreeRoot(&reader);
        e.m_volumeSizeBytes = int64_t(volumeBytes);
        e.readBootSector();
    }
    std::vector<int64_t> search(uint64_t max = 8) {
        return fat.engine->m_fatOffsetList = fat.engine->findFatEntries(max);
    }
    std::vector<ListedEntry> rebuild(int64_t offset, uint32_t sectorsPerCluster) {
        FatWalker& e = *fat.engine;
        e.m_bStop = false;
        e.m_entries.clear();
        e.loadFatAtOffset(offset, sectorsPerCluster);
        e.scanDirectoryEntries();
        e.m_resultEntries = e.buildScannedEntries();
        e.maintainTreeStructure();
        e.createTreeStructure();
        return listEntries(e);
    }
    FatEngine fat;
};

// The names of `truth` that `saved` lacks or holds other bytes for, and
// the names saved that `truth` does not know.
std::vector<std::string> mismatches(const std::map<std::string, std::string>& saved,
                                    const std::map<std::string, std::string>& truth) {
    std::vector<std::string> out;
    for (const auto& [name, sha] : truth)
        if (!saved.count(name) || saved.at(name) != sha) out.push_back(name);
    for (const auto& [name, sha] : saved)
        if (!truth.count(name)) out.push_back("unknown " + name);
    return out;
}

// What a rebuild saved: every file it reports saved, by its name, with
// the sha256 of what was written.
struct Saved {
    std::map<std::string, std::string> good;  // base name -> sha256 (reported saved)
    size_t notSaved = 0;
};

Saved saveAll(FatWalker& engine, const std::vector<ListedEntry>& listed, const std::string& folder) {
    Saved out;
    size_t n = 0;
    for (const auto& e : listed) {
        if (e.folder) continue;
        const std::string path = folder + "/" + std::to_string(n++);
        if (engine.saveFile(path, e.record))
            out.good.emplace(baseName(e.path), sha256File(path));
        else
            ++out.notSaved;
    }
    return out;
}

struct CopiesCase {
    const char* name;
    FatKind kind;
    uint32_t sectorsPerCluster;
};

void PrintTo(const CopiesCase& c, std::ostream* os) { *os << c.name; }

const CopiesCase kCopies[] = {
    {"copies16_512_2", FatKind::Fat16, 1},  {"copies16_8k_1", FatKind::Fat16, 16},
    {"copies16_32k_2", FatKind::Fat16, 64}, {"copies32_512_1", FatKind::Fat32, 1},
    {"copies32_1k_2", FatKind::Fat32, 2},   {"copies32_32k_2", FatKind::Fat32, 64},
    // Files in the root only: no "." entry tells where cluster 2 lies.
    {"root16_1", FatKind::Fat16, 1},        {"root16_2", FatKind::Fat16, 1},
    {"root16_32k_2", FatKind::Fat16, 64},   {"root32_1", FatKind::Fat32, 1},
    {"root32_2", FatKind::Fat32, 1},
};

class FatCopies : public ::testing::TestWithParam<CopiesCase> {};

// As made and with its boot sector wiped: the candidates are the first
// sectors of the copies, first copy first, nothing inside a copy; the
// rebuild from each (and from the first when the page's maximum lets only
// it be found) brings back every file with its bytes, on the volumes with
// files in the root only too, where the copies found and the FAT's own
// sectors tell where cluster 2 lies.
TEST_P(FatCopies, CandidatesAreTheCopiesAndEachGivesTheFilesBack) {
    pinTimeZone("UTC");
    const CopiesCase& c = GetParam();
    const std::string base = std::string("advanced/") + c.name;
    Bytes bytes = readWholeFile(unpackFixture(base + ".img.xz"));
    ASSERT_FALSE(bytes.empty());
    const auto copies = readOffsets(fixturePath(base + ".fats"));
    std::map<std::string, std::string> truth;
    for (const auto& m : readManifest(fixturePath(base + ".manifest")))
        if (m.type == 'f') truth.emplace(baseName(m.path), m.sha256);
    for (const bool wiped : {false, true}) {
        SCOPED_TRACE(wiped ? "boot sector wiped" : "as made");
        if (wiped) std::fill(bytes.begin(), bytes.begin() + 512, 0);
        MemoryReader reader(bytes);
        Advanced a(c.kind, reader, bytes.size());
        EXPECT_EQ(a.search(), copies);
        // The page's maximum holds, and the first copy, found alone, still
        // gives the files back.
        EXPECT_EQ(a.search(1), std::vector<int64_t>(copies.begin(), copies.begin() + 1));
        const auto rebuildAndSave = [&](int64_t offset) {
            SCOPED_TRACE(offset);
            const auto listed = a.rebuild(offset, c.sectorsPerCluster);
            TempFolder out;
            const Saved saved = saveAll(*a.fat.engine, listed, out.path());
            EXPECT_EQ(mismatches(saved.good, truth), std::vector<std::string>{});
            EXPECT_EQ(saved.notSaved, 0u);
        };
        {
            SCOPED_TRACE("one candidate");
            rebuildAndSave(copies.at(0));
        }
        a.search();
        for (const int64_t offset : copies) rebuildAndSave(offset);
    }
}

std::string copiesName(const ::testing::TestParamInfo<CopiesCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(RealVolumes, FatCopies, ::testing::ValuesIn(kCopies), copiesName);

// One FAT, files in the root only, the boot sector wiped and the first
// slot after the FAT overwritten (0xFF bytes): nothing tells where cluster
// 2 lies. Whatever the rebuild lists saves right bytes or is reported not
// saved; no file is saved with another's bytes.
TEST(FatCopiesUntold, NothingPinsClusterTwoAndNoWrongBytesAreSaved) {
    pinTimeZone("UTC");
    for (const auto& [name, kind] : {std::pair{"root16_1", FatKind::Fat16}, std::pair{"root32_1", FatKind::Fat32}}) {
        SCOPED_TRACE(name);
        const std::string base = std::string("advanced/") + name;
        Bytes bytes = readWholeFile(unpackFixture(base + ".img.xz"));
        ASSERT_GT(bytes.size(), 512u);
        const auto copies = readOffsets(fixturePath(base + ".fats"));
        ASSERT_EQ(copies.size(), 1u);
        // Sectors per FAT from the boot sector, before it is wiped.
        const uint64_t fatSectors = kind == FatKind::Fat16 ? uint64_t(bytes[0x16]) | uint64_t(bytes[0x17]) << 8
                                                           : uint64_t(bytes[0x24]) | uint64_t(bytes[0x25]) << 8 |
                                                                 uint64_t(bytes[0x26]) << 16 | uint64_t(bytes[0x27]) << 24;
        const uint64_t after = uint64_t(copies[0]) + fatSectors * 512;
        ASSERT_LT(after + 32, bytes.size());
        std::fill(bytes.begin(), bytes.begin() + 512, 0);
        std::fill(bytes.begin() + ptrdiff_t(after), bytes.begin() + ptrdiff_t(after + 32), 0xFF);
        std::map<std::string, std::string> truth;
        for (const auto& m : readManifest(fixturePath(base + ".manifest")))
            if (m.type == 'f') truth.emplace(baseName(m.path), m.sha256);
        MemoryReader reader(bytes);
        Advanced a(kind, reader, bytes.size());
        EXPECT_EQ(a.search(), copies);
        const auto listed = a.rebuild(copies[0], 1);
        TempFolder out;
        const Saved saved = saveAll(*a.fat.engine, listed, out.path());
        for (const auto& [file, sha] : saved.good) {
            SCOPED_TRACE(file);
            ASSERT_TRUE(truth.count(file));
            EXPECT_EQ(sha, truth.at(file));
        }
    }
}

// mkfs.fat over an older FAT16 of another layout 4 MiB into the same
// space: the new volume's two copies, then the old one's; each candidate
// saves right bytes or reports the file as not saved, the new copies the
// new file, the old copy every old file.
TEST(FatCopiesReformatted, NewCopiesThenTheOldOneEachSavingRightBytes) {
    pinTimeZone("UTC");
    const std::string base = "advanced/reformat16_copies";
    Bytes bytes = readWholeFile(unpackFixture(base + ".img.xz"));
    ASSERT_FALSE(bytes.empty());
    const auto copies = readOffsets(fixturePath(base + ".fats"));
    ASSERT_EQ(copies.size(), 3u);
    std::map<std::string, std::string> oldFiles, newFiles, truth;
    for (const auto& m : readManifest(fixturePath(base + ".manifest")))
        if (m.type == 'f') oldFiles.emplace(baseName(m.path), m.sha256);
    for (const auto& m : readManifest(fixturePath(base + ".new.manifest")))
        if (m.type == 'f') newFiles.emplace(baseName(m.path), m.sha256);
    truth = oldFiles;
    truth.insert(newFiles.begin(), newFiles.end());
    for (const bool wiped : {false, true}) {
        SCOPED_TRACE(wiped ? "boot sector wiped" : "as made");
        if (wiped) std::fill(bytes.begin(), bytes.begin() + 512, 0);
        MemoryReader reader(bytes);
        Advanced a(FatKind::Fat16, reader, bytes.size());
        EXPECT_EQ(a.search(), copies);
        for (size_t k = 0; k < copies.size(); ++k) {
            SCOPED_TRACE(k);
            const bool old = k == 2;
            const auto listed = a.rebuild(copies[k], old ? 1 : 4);
            TempFolder out;
            const Saved saved = saveAll(*a.fat.engine, listed, out.path());
            for (const auto& [name, sha] : saved.good) {
                SCOPED_TRACE(name);
                ASSERT_TRUE(truth.count(name));
                EXPECT_EQ(sha, truth.at(name));
            }
            for (const auto& [name, sha] : old ? oldFiles : newFiles) EXPECT_EQ(saved.good.count(name), 1u) << name;
        }
    }
}

// A FAT32 reformatted in place, rebuilt from its first copy: what the
// rebuild lists, and the sizes and bytes of the files it saves beside those
// icat gives of the old volume's files.
struct InPlaceRebuild {
    std::vector<ListedEntry> listed;
    std::multiset<std::pair<uint64_t, std::string>> saved, icat;
};
InPlaceRebuild rebuildInPlace(const std::string& base) {
    InPlaceRebuild r;
    FlatFileReader reader;
    const std::string image = unpackFixture(base + ".img.xz");
    EXPECT_TRUE(reader.openPath(image));
    Advanced a(FatKind::Fat32, reader, std::filesystem::file_size(image));
    const auto copies = readOffsets(fixturePath(base + ".fats"));
    EXPECT_EQ(a.search(), copies);
    if (copies.empty()) return r;
    r.listed = a.rebuild(copies.at(0), 1);
    TempFolder out;
    size_t n = 0;
    for (const auto& e : r.listed) {
        if (e.folder) continue;
        const std::string path = out.path() + "/" + std::to_string(n++);
        EXPECT_TRUE(a.fat.engine->saveFile(path, e.record)) << e.path;
        r.saved.insert({std::filesystem::file_size(path), sha256File(path)});
    }
    std::ifstream icat(fixturePath(base + ".old.icat"));
    for (std::string size, sha, path; icat >> size >> sha && std::getline(icat, path);)
        r.icat.insert({std::stoull(size), sha});
    return r;
}

// The same mkfs.fat over a FAT32 in place: its FATs and root cluster are
// new, the old folders' clusters stay. The old files come back as
// orphans, every one sleuthkit finds, with icat's bytes: "olddir", whose
// entries go on in clusters the FAT no longer names, and "contig", whose
// entries run on into the clusters after its first.
TEST(FatReformattedInPlace, EveryFileFlsFindsComesBack) {
    pinTimeZone("UTC");
    const std::string base = "advanced/reformat32_inplace";
    std::set<std::string> names;
    for (const auto& m : readManifest(fixturePath(base + ".manifest")))
        if (m.type == 'f' && m.path.rfind("contig/", 0) == 0) names.insert(m.path.substr(7));
    // With and without "Is Drive Formated..?" (no chain taken from the FAT).
    for (const bool formatted : {false, true}) {
        SCOPED_TRACE(formatted ? "drive formatted" : "chains from the FAT");
        theApp.m_bDriveFormatted = formatted;
        const InPlaceRebuild r = rebuildInPlace(base);
        theApp.m_bDriveFormatted = false;
        ASSERT_EQ(r.icat.size(), 72u);
        for (const auto& f : r.icat) EXPECT_GE(r.saved.count(f), r.icat.count(f)) << f.first << " " << f.second;
        // The run-on clusters of "contig" are read as its own (its name
        // went with the old root, so its entries are orphans): its 40 files
        // with their long names, also where a name's parts lie in the
        // cluster before its short entry.
        std::set<std::string> contig;
        for (const auto& e : r.listed)
            if (!e.folder && e.path.find("an empty file") != std::string::npos) contig.insert(baseName(e.path));
        EXPECT_EQ(contig, names);
    }
}

// The same, the old root's entries in seven clusters: the first went with
// the new root, the rest come back as orphans, "later" (whose entry lies
// in one of them) with its name and its file.
TEST(FatReformattedInPlace, TheOldRootsLaterClustersComeBack) {
    pinTimeZone("UTC");
    for (const bool formatted : {false, true}) {
        SCOPED_TRACE(formatted ? "drive formatted" : "chains from the FAT");
        theApp.m_bDriveFormatted = formatted;
        const InPlaceRebuild r = rebuildInPlace("advanced/reformat32_rootspill");
        theApp.m_bDriveFormatted = false;
        ASSERT_EQ(r.icat.size(), 26u);
        for (const auto& f : r.icat) EXPECT_GE(r.saved.count(f), r.icat.count(f)) << f.first << " " << f.second;
        std::set<std::string> paths;
        for (const auto& e : r.listed) paths.insert(e.path);
        EXPECT_TRUE(paths.count("ORPHAN ENTRY/later/inside the later folder.txt")) << testing::PrintToString(paths);
    }
}

// Lost folders in levels (tests/kit/fat_loose_levels.py; the larger
// volume is the one the fault was found on): the root names a lost full
// folder, and each of LEVELS loose directory clusters (free in the FAT)
// names the lost full folder one level down, each one's overflow lowering
// the bound of the loose clusters still to walk. The rebuild from the FAT
// copy with one sector per cluster, as the advanced-options page runs it,
// with the page's pause gate installed: every level comes back below
// "ORPHAN ENTRY", the top first, and the work stays a few stop checks
// and reads per sector of the volume (it once walked every directory
// sector of the volume once per level: 1.6e9 stop checks at 40 000 levels).
TEST(FatLooseLevels, EveryLevelComesBackWithAFewChecksPerSector) {
    const struct {
        const char* image;
        uint32_t levels;
    } cases[] = {{"hostile/fat_loose_levels_200.img.xz", 200}, {"hostile/fat_loose_levels.img.xz", 40000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const Bytes bytes = readWholeFile(unpackFixture(c.image));
        const uint64_t sectors = bytes.size() / 512;
        ASSERT_GT(sectors, 3 * c.levels);
        CountingReader reader(bytes);
        Advanced a(FatKind::Fat32, reader, bytes.size());
        ASSERT_EQ(a.search(), std::vector<int64_t>{32 * 512});
        PauseGate gate;
        setCurrentPauseGate(&gate);
        reader.bytesRead = 0;
        a.rebuild(32 * 512, 1);
        setCurrentPauseGate(nullptr);
        EXPECT_LE(gate.checks(), 4 * sectors);
        EXPECT_LE(reader.bytesRead, 4 * uint64_t(bytes.size()));

        const auto& entries = a.fat.engine->m_entries;
        ASSERT_EQ(entries.size(), 4 + 3 * size_t(c.levels));
        const auto cluster = [](const FatEntryRecord& r) {
            return uint32_t(r.firstClusterHigh) << 16 | r.firstClusterLow;
        };
        const auto expect = [&](size_t i, const char16_t* name, uint32_t parent, uint32_t first) {
            SCOPED_TRACE(i);
            EXPECT_EQ(entries[i].name, name);
            EXPECT_EQ(entries[i].parentIndex, parent);
            EXPECT_EQ(cluster(entries[i]), first);
            EXPECT_TRUE(entries[i].isFolder());
            EXPECT_FALSE(entries[i].deleted);
        };
        expect(1, u"ORPHAN ENTRY", 0, 0);
        expect(2, u"D", 0, 3);
        expect(3, u"S1", 0, 8 + 3 * c.levels);
        for (uint32_t k = 0; k < c.levels && !testing::Test::HasFailure(); ++k) {
            expect(4 + 3 * k, u"DA", 1, 3);
            expect(5 + 3 * k, u"DB", 1, 3);
            expect(6 + 3 * k, u"SN", 1, 5 + 3 * (c.levels - k));
        }
    }
}

// The copy tests from bytes: what a copy's first sector holds, and what it
// does not.
TEST(FatCopyStart, MediaByteAndEntryOneAsFormattedNotTwoChainEnds) {
    const struct {
        std::vector<uint8_t> bytes;
        bool fat16, fat32;
    } cases[] = {
        {{0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, true, false},                      // mkfs.fat FAT16
        {{0xF8, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, true, false},                      // not shut down cleanly
        {{0xF0, 0xFF, 0xFF, 0x3F, 0, 0, 0, 0}, true, false},                      // media F0, both flags
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, false},           // 0xFF bytes
        {{0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, true, false},                      // media FF, a flag clear
        {{0xF5, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, false, false},                     // no media byte
        {{0xF8, 0xFF, 0x03, 0x00, 0, 0, 0, 0}, false, false},                     // entry 1 a cluster
        {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, false, true},         // mkfs.fat FAT32
        {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF}, false, true},         // upper bits set
        {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x07}, false, true},         // dirty flag
        {{0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, false, false},         // two chain ends
        {{0xF8, 0xFF, 0xFF, 0x0F, 0x05, 0x00, 0x00, 0x00}, false, false},         // entry 1 a cluster
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(looksLikeFat16Start(c.bytes), c.fat16);
        EXPECT_EQ(looksLikeFat32Start(c.bytes), c.fat32);
    }
}

// The copy extents from bytes: a sector inside a copy that begins like
// one (a writer's 0xFFF8 chain end) is passed over; the next copy is told
// by repeating the first sector, or by following an empty one; with a boot
// sector its FAT size decides.
TEST(FatCopyFinder, SkipsTheSectorsACopyCovers) {
    auto sector = [](std::vector<uint16_t> entries) {
        std::vector<uint8_t> s(512, 0);
        for (size_t i = 0; i < entries.size(); ++i) {
            s[2 * i] = uint8_t(entries[i]);
            s[2 * i + 1] = uint8_t(entries[i] >> 8);
        }
        return s;
    };
    const auto first = sector({0xFFF8, 0xFFFF, 0x0003, 0xFFFF});
    const auto inner = sector({0xFFF8, 0xFFFF, 0x0005, 0x0006});
    const auto other = sector({0xFFF8, 0xFFFF, 0xFFFF, 0x0000});
    const auto empty = sector({});
    const auto data = sector({0xFFF0, 0x1234});
    const std::vector<std::vector<uint8_t>> volume = {empty, first, inner, empty, first, inner, empty, other, data};
    auto run = [&](std::vector<uint64_t> bootCopies, uint64_t bootFatBytes) {
        FatCopyFinder finder(FatKind::Fat16, 4 << 20, std::move(bootCopies), bootFatBytes);
        std::vector<uint64_t> found;
        for (size_t k = 0; k < volume.size(); ++k)
            if (finder.sector(k * 512, volume[k])) found.push_back(k * 512);
        return found;
    };
    EXPECT_EQ(run({}, 0), (std::vector<uint64_t>{512, 2048, 3584}));
    // The boot sector's copies of two sectors: what lies within them is theirs.
    EXPECT_EQ(run({512, 1536}, 1024), (std::vector<uint64_t>{512, 2048, 3584}));
    EXPECT_EQ(run({512}, 3584), (std::vector<uint64_t>{512}));
}

}  // namespace
}  // namespace halvern::test
