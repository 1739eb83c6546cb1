// Mutation tests of the exFAT engine: the kit's volume with its boot sector,
// FAT, directory entry sets and data clusters damaged (bit flips, random
// bytes, 0x00/0xFF fills, boundary values in fields, a truncated volume),
// each then scanned, listed and saved into a temporary folder. Nothing is
// expected of the listing; the sanitizer build catches crashes, overflows
// and uninitialised reads, and the test checks that the scans stay bounded
// and that every file lands inside the chosen folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/endian.h"
#include "common/output_name.h"
#include "common/text.h"
#include "filesystems/exfat/exfat.h"
#include "tests/exfat/exfat_support.h"
#include "tests/support/mutation.h"

namespace halvern::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Files claiming more than this are listed but not saved (a damaged size
// asks for that many zeros: sound, but no test's business).
constexpr uint64_t kMaxSavedBytes = 64u << 20;

void add(std::vector<ByteArea>& out, const Bytes& volume, uint64_t offset, uint64_t length, const std::string& what,
         uint64_t owner = 0) {
    if (offset >= volume.size() || length == 0) return;
    out.push_back({offset, std::min(length, volume.size() - offset), what, owner});
}

// Where the damage goes, from a scan of the undamaged volume: the boot
// sector's fields, the FAT entries of every record's first clusters, every
// entry set of every directory, and the first cluster of files' data.
std::vector<ByteArea> volumeAreas(MemoryReader& reader) {
    const Bytes& volume = reader.disk();
    std::vector<ByteArea> out;
    add(out, volume, 0, 0x78, "boot sector fields");
    add(out, volume, 0x48, 0x1C, "boot sector geometry");
    add(out, volume, 0x6C, 2, "boot sector shifts");
    auto s = exfatEngine(reader, volume.size());
    EXPECT_TRUE(s->run());
    const Fat64Class& e = *s->engine;
    const uint64_t c = e.m_clusterSize;
    // Entry sets: every file entry followed by a stream extension, anywhere
    // in the heap (live and deleted).
    for (uint64_t at = uint64_t(e.m_clusterHeapOffsetBytes); at + 64 <= volume.size(); at += 32) {
        const uint8_t t = volume[at], u = volume[at + 32];
        if ((t == 0x85 || t == 0x05) && (u == 0xC0 || u == 0x40)) {
            add(out, volume, at, 32, "file entry", at);
            add(out, volume, at + 32, 32, "stream extension", at);
            add(out, volume, at + 64, 32 * std::max<uint64_t>(1, volume[at + 1] - 1), "name entries", at);
        }
    }
    for (const auto& r : e.m_entries) {
        if (!e.isHeapCluster(r.firstCluster)) continue;
        add(out, volume, uint64_t(e.m_fatOffsetBytes) + 4 * uint64_t(r.firstCluster), 16, "FAT entries");
        if (!r.isFolder()) add(out, volume, e.clusterPosition(r.firstCluster), std::min<uint64_t>(c, 512), "data");
    }
    add(out, volume, e.clusterPosition(e.m_rootDirectoryCluster), c, "root directory");
    return out;
}

void checkOutput(const std::string& outer, const std::string& out) {
    for (const auto& item : fs::directory_iterator(outer))
        EXPECT_EQ(item.path(), fs::path(out)) << "written outside the chosen folder: " << item.path();
    for (const auto& item : fs::recursive_directory_iterator(out)) {
        EXPECT_TRUE(item.is_regular_file() && !item.is_symlink()) << item.path();
        EXPECT_EQ(item.path().parent_path(), fs::path(out)) << item.path();
        EXPECT_LE(item.file_size(), kMaxSavedBytes) << item.path();
    }
}

TEST(ExFatMutation, DamagedVolumesScanListAndSaveInsideTheFolder) {
    pinTimeZone("UTC");
    const char* name = "exfat/exfat_kit.img.xz";
    const std::string path = unpackFixture(name);
    ASSERT_FALSE(path.empty());
    const Bytes original = readWholeFile(path);
    MemoryReader reader(original);
    MutationRng rng(seedOf(name));
    const std::vector<ByteArea> areas = volumeAreas(reader);
    ASSERT_GT(areas.size(), 300u);
    TempFolder outer;
    const std::string out = outer.file("out");
    size_t listed = 0, saved = 0, whole = 0;
    const int mutations = mutationCount(200);
    for (int k = 0; k < mutations; ++k) {
        MutableBytes edit(reader.disk(), original);
        std::string text;
        std::set<uint64_t> owners;
        const int count = rng.chance(25) ? 2 + int(rng.below(3)) : 1;
        for (int i = 0; i < count && !edit.truncated(); ++i) {
            const Mutation m = edit.apply(pickMutation(rng, areas, reader.disk().size(), 2), rng);
            text += (i ? "; " : "") + m.describe();
        }
        SCOPED_TRACE(std::string(name) + " #" + std::to_string(k) + ": " + text);
        traceMutation(name, k, text);
        fs::create_directory(out);
        auto s = exfatEngine(reader, original.size());
        s->run();
        Fat64Class& e = *s->engine;
        // One record per three slots of the heap at most, and the root record.
        EXPECT_LE(e.m_entries.size(), original.size() / 96 + 1);
        listed += e.m_entries.size();
        for (size_t i = 1; i < e.m_entries.size(); ++i) {
            const ExFatEntryRecord& r = e.m_entries[i];
            e.getListRow(&r);
            e.getFileSizeString(&r);
            if (r.isFolder() || Fat64Class::fileBytes(r) > kMaxSavedBytes || (i % 5 != size_t(k) % 5)) continue;
            const std::string file = out + "/" + std::to_string(i) + "-" + outputComponent(r.name);
            whole += e.saveFile(file, &r);
            ++saved;
        }
        for (const auto& l : listRecords(e)) (void)l;
        checkOutput(outer.path(), out);
        fs::remove_all(out);
        edit.undoAll();
    }
    EXPECT_TRUE(reader.disk() == original) << "the volume was not restored";
    EXPECT_GT(saved, size_t(mutations));
    std::cout << name << ": " << listed << " entries listed, " << saved << " saves, " << whole << " whole\n";
}

// Hand-made damage with a known outcome, on the kit volume in memory.
class ExFatDamage : public ::testing::Test {
protected:
    void SetUp() override {
        pinTimeZone("UTC");
        original = readWholeFile(unpackFixture("exfat/exfat_kit.img.xz"));
        reader.disk() = original;
        auto s = exfatEngine(reader, original.size());
        ASSERT_TRUE(s->run());
        clean = std::move(s);
    }
    const ExFatEntryRecord& record(Fat64Class& e, const std::string& path) {
        for (const auto& l : listRecords(e))
            if (l.path == path) return *l.record;
        ADD_FAILURE() << "not listed: " << path;
        return e.m_entries[0];
    }
    void putFat(uint32_t cluster, uint32_t value) {
        const uint64_t at = uint64_t(clean->engine->m_fatOffsetBytes) + 4 * uint64_t(cluster);
        for (int i = 0; i < 4; ++i) reader.disk()[at + size_t(i)] = uint8_t(value >> (8 * i));
    }
    std::unique_ptr<ExFatScan> rescan() {
        auto s = exfatEngine(reader, original.size());
        EXPECT_TRUE(s->run());
        return s;
    }
    Bytes original;
    MemoryReader reader;
    std::unique_ptr<ExFatScan> clean;
    TempFolder out;
};

// The fragmented file's chain: a loop back to its first cluster, a bad
// cluster mark, a cluster outside the heap. Each ends the save as a
// failure, with the data before it in place and nothing shifted.
TEST_F(ExFatDamage, BrokenChainsEndTheSaveAsAFailure) {
    const ExFatEntryRecord& frag = record(*clean->engine, "frag.bin");
    const uint32_t first = frag.firstCluster;
    const int64_t second = clean->engine->getNextCluster(first);
    ASSERT_GT(second, 0);
    const Bytes whole = [&] {
        EXPECT_TRUE(clean->engine->saveFile(out.file("whole"), &frag));
        return readWholeFile(out.file("whole"));
    }();
    ASSERT_EQ(whole.size(), frag.dataLength);
    for (const uint32_t value : {first, 0xFFFFFFF7u, 0x7FFFFFFFu, 0u, 1u}) {
        SCOPED_TRACE(value);
        putFat(uint32_t(second), value);
        auto s = rescan();
        ExFatSaveReport report;
        EXPECT_FALSE(s->engine->saveFile(out.file("cut"), &record(*s->engine, "frag.bin"), &report));
        EXPECT_TRUE(report.dataMissing);
        const Bytes cut = readWholeFile(out.file("cut"));
        const uint64_t c = s->engine->m_clusterSize;
        ASSERT_EQ(cut.size(), 2 * c);
        EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin()));
        reader.disk() = original;
    }
}

// A folder whose entry points at the root's first cluster, and one that
// points at its own parent: each cluster is read once, the scan ends.
TEST_F(ExFatDamage, FoldersPointingBackAreReadOnce) {
    Fat64Class& e = *clean->engine;
    const size_t before = e.m_entries.size();
    // Finds the stream extension of a folder's entry set by its first cluster.
    auto streamOf = [&](uint32_t cluster) -> uint64_t {
        for (uint64_t at = uint64_t(e.m_clusterHeapOffsetBytes); at + 32 <= original.size(); at += 32)
            if (original[at] == 0xC0 && loadLe32(&original[at + 20]) == cluster && (original[at - 32] == 0x85)) return at;
        return 0;
    };
    const uint32_t level1 = record(e, "nested/level1").firstCluster;
    const uint32_t level3 = record(e, "nested/level1/level2/level3").firstCluster;
    const uint64_t at = streamOf(level3);
    ASSERT_GT(at, 0u);
    for (const uint32_t target : {e.m_rootDirectoryCluster, level1}) {
        reader.disk() = original;
        for (int i = 0; i < 4; ++i) reader.disk()[at + 20 + size_t(i)] = uint8_t(target >> (8 * i));
        auto s = rescan();
        EXPECT_LE(s->engine->m_entries.size(), before);
        std::set<std::string> paths;
        for (const auto& l : listRecords(*s->engine)) EXPECT_TRUE(paths.insert(l.path).second) << l.path;
        EXPECT_TRUE(paths.count("nested/level1/level2/level3"));
        EXPECT_TRUE(paths.count("root-file-60.txt"));
    }
}

// Boot sectors whose shifts or layout cannot be: refused, no geometry used.
TEST_F(ExFatDamage, ImpossibleBootSectorsAreRefused) {
    const struct {
        size_t offset;
        uint8_t value;
    } rows[] = {{0x6C, 8}, {0x6C, 13}, {0x6D, 17}, {0x6D, 255}, {0x03, 'X'}, {0x6E, 0}, {0x1FE, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.offset);
        reader.disk() = original;
        reader.disk()[r.offset] = r.value;
        auto s = exfatEngine(reader, original.size());
        EXPECT_FALSE(s->run());
        EXPECT_TRUE(s->engine->m_entries.empty());
    }
}

}  // namespace
}  // namespace halvern::test
