// The exFAT advanced mode's finders and rebuild, on the kit's damaged
// volumes and on a hostile one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/app_state.h"
#include "common/text.h"
#include "tests/exfat/exfat_support.h"

namespace halvern::test {
namespace {

// The advanced-options page's steps over a volume of `volumeBytes`.
struct Candidates {
    std::vector<int64_t> fats, heaps;
};
Candidates findCandidates(Fat64Class& e, uint64_t volumeBytes, uint64_t max) {
    e.initTreeRoot(e.m_pReader);
    e.m_volumeSizeBytes = int64_t(volumeBytes);
    e.readBootSector();
    Candidates c;
    c.fats = e.m_fatOffsetList = e.findFatEntries(max);
    c.heaps = e.m_heapOffsetList = e.findHeapOffsetEntries(max);
    return c;
}

// The scan page's rebuild with one choice of cluster size, FAT and heap.
void rebuild(Fat64Class& e, uint8_t shift, int64_t fat, int64_t heap) {
    e.m_bStop = false;
    e.initTreeRoot(e.m_pReader);
    e.setClusterShift(shift);
    e.m_entries.clear();
    e.scanDirectoryEntries();
    e.m_resultEntries = e.buildScannedEntries(heap, fat);
    e.maintainTreeStructure();
}

// What the search offers on the kit's damaged volumes, and the heap each
// rebuild settles on with the volumes' own 4 KiB clusters (shift 3).
TEST(ExFatHeapSearch, CandidatesOnRealVolumes) {
    struct Case {
        const char* fixture;
        std::vector<int64_t> fats, heaps;
        // The heap taken with each FAT (rows) and each heap offered
        // (columns): a chosen heap that the FAT's root directory does not
        // fit gives way to the first after the FAT that it does.
        std::vector<std::vector<int64_t>> taken;
    };
    const Case cases[] = {
        {"advanced/exfat_reformat.img.xz",
         {1048576, 7340032},
         {2097152, 8388608, 2100736, 8392192},
         {{2097152, 8388608, 2097152, 2097152}, {8388608, 8388608, 8388608, 8388608}}},
        {"advanced/exfat_wiped.img.xz",
         {1048576},
         {2100736, 2100224, 2099200, 2097152},
         {{2097152, 2097152, 2097152, 2097152}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        FlatFileReader reader;
        ASSERT_TRUE(reader.openPath(unpackFixture(c.fixture)));
        auto s = exfatEngine(reader, uint64_t(reader.fileLength));
        Fat64Class& e = *s->engine;
        const Candidates found = findCandidates(e, uint64_t(reader.fileLength), 3);
        EXPECT_EQ(found.fats, c.fats);
        ASSERT_EQ(found.heaps, c.heaps);
        for (size_t f = 0; f < found.fats.size() && f < c.taken.size(); ++f)
            for (size_t h = 0; h < found.heaps.size(); ++h) {
                rebuild(e, 3, found.fats[f], found.heaps[h]);
                EXPECT_EQ(e.m_advancedHeapOffset, c.taken[f][h]) << "FAT " << found.fats[f] << " heap " << found.heaps[h];
            }
    }
}

// 256 up-case table starts and 256 root directories whose up-case entry
// fits none of them: each table is read and summed once, not once per root,
// table and cluster size (that read 8 GiB and took minutes under ASan). The
// reads stop the test as soon as they pass a budget of a few volume sizes.
// Where one root's checksum is made to fit one table, that heap is found.
TEST(ExFatHeapSearch, HostileVolumeIsReadAFewTimesNotOncePerTry) {
    struct Overread {};
    struct Case {
        const char* name;
        bool ownLengths;  // each root names its own table length
        bool oneFits;     // root 100 gets the checksum of the table at sector 5
        std::vector<int64_t> heaps;
    };
    const Case cases[] = {
        {"as made", false, false, {}},
        {"a length per root", true, false, {}},
        // Root 100 (sector 356) lies 351 sectors after the table: a heap at
        // sector 5 with 512-byte clusters.
        {"one root fits", true, true, {5 * 512}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = readWholeFile(unpackFixture("hostile/exfat_heap_search.img.xz"));
        ASSERT_EQ(bytes.size(), 256u * 1024);
        auto rootField = [&](size_t root, size_t at) { return bytes.data() + (256 + root) * 512 + 32 + at; };
        if (c.ownLengths)
            for (size_t root = 0; root < 256; ++root)
                for (size_t b = 0; b < 8; ++b) rootField(root, 0x18)[b] = uint8_t((128 * 1024 - 2 * root) >> (8 * b));
        if (c.oneFits) {
            const size_t length = 128 * 1024 - 2 * 100;
            uint32_t sum = 0;
            for (size_t i = 0; i < length; ++i) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + bytes[5 * 512 + i];
            for (size_t b = 0; b < 4; ++b) rootField(100, 0x04)[b] = uint8_t(sum >> (8 * b));
        }
        const uint64_t volume = bytes.size();
        CountingReader reader(bytes);
        reader.overBudget = [] { throw Overread{}; };
        auto s = exfatEngine(reader, volume);
        Fat64Class& e = *s->engine;
        auto within = [&](const char* step, const std::function<void()>& run) {
            reader.bytesRead = reader.reads = 0;
            reader.budgetBytes = 3 * volume;
            try {
                run();
            } catch (const Overread&) {
                ADD_FAILURE() << step << ": read more than " << reader.budgetBytes << " bytes";
                return;
            }
            EXPECT_LE(reader.reads, volume / 512) << step;
        };
        within("heap search", [&] { EXPECT_EQ(findCandidates(e, volume, 3).heaps, c.heaps); });
        for (const uint8_t shift : {0, 3})
            for (const int64_t heap : {int64_t(512), int64_t(64 * 1024), int64_t(-1)})
                within("rebuild", [&] {
                    rebuild(e, shift, 0, heap);
                    // With 512-byte clusters the fitting heap is taken
                    // whatever heap is chosen.
                    const int64_t taken = c.oneFits && shift == 0 ? 5 * 512 : std::max<int64_t>(heap, 0);
                    EXPECT_EQ(e.m_advancedHeapOffset, taken);
                });
    }
}

}  // namespace
}  // namespace halvern::test
