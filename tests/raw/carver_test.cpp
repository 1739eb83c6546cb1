// The carver on small disks held in memory: matching, the pairing of starts
// and ends, size fields, skips, the volume's end, failed reads, stop.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/check_tree.h"
#include "common/messages.h"
#include "common/text.h"
#include "raw/carver.h"
#include "raw/default_signatures.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"

namespace halvern::test {
namespace {

constexpr int64_t kMiB = 1 << 20;

FileSettingRecord type(const char16_t* ext, std::vector<uint8_t> start, std::vector<uint8_t> end, int64_t approx,
                       const char16_t* category = u"Cat") {
    FileSettingRecord r;
    r.extension = ext;
    r.extensionLength = uint8_t(r.extension.size());
    r.startLength = uint8_t(start.size());
    std::copy(start.begin(), start.end(), r.startSignature.begin());
    r.endLength = uint8_t(end.size());
    std::copy(end.begin(), end.end(), r.endSignature.begin());
    r.approxFileSize = approx;
    r.category = category;
    return r;
}

struct Carved {
    std::string name;
    int64_t start;
    int64_t length;
    std::string folder;
    bool operator==(const Carved&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Carved& c) {
    return o << "{" << c.name << ", " << c.start << ", " << c.length << ", " << c.folder << "}";
}

class RecordingOwner : public MessageTarget {
public:
    int64_t sendMessage(uint32_t message, uint64_t w, int64_t l) override {
        calls.push_back({message, w, l});
        return 0;
    }
    bool postMessage(uint32_t, uint64_t, int64_t) override { return true; }
    struct Call {
        uint32_t message;
        uint64_t w;
        int64_t l;
    };
    std::vector<Call> calls;
};

class Carve : public testing::Test {
protected:
    void SetUp() override { tree.Initialize(); }
    void put(int64_t at, std::vector<uint8_t> bytes) {
        if (disk.size() < size_t(at) + bytes.size()) disk.resize(size_t(at) + bytes.size());
        std::memcpy(disk.data() + at, bytes.data(), bytes.size());
    }
    std::vector<Carved> run(const std::vector<FileSettingRecord>& types, int64_t volumeBytes = -1) {
        if (volumeBytes < 0) volumeBytes = int64_t(disk.size());
        reader = std::make_unique<MemoryReader>(disk);
        carver = std::make_unique<myJpg>();
        for (const auto& t : types) carver->addFileSetting(t);
        carver->m_pReader = reader.get();
        carver->m_pTree = &tree;
        carver->m_hOwnerWnd = &owner;
        carver->m_volumeSizeBytes = volumeBytes;
        carver->m_bStop = stopFirst;
        EXPECT_TRUE(carver->scanForSignatures());
        std::vector<Carved> out;
        const TreeItem root = tree.GetRootItem();
        for (TreeItem f = tree.GetChildItem(root); f; f = tree.GetNextSiblingItem(f))
            for (TreeItem i = tree.GetChildItem(f); i; i = tree.GetNextSiblingItem(i)) {
                const CarvedFile& c = carver->m_carvedFiles.at(tree.GetItemData(i));
                out.push_back({toUtf8(tree.GetItemText(i)), c.startOffset, c.length, toUtf8(tree.GetItemText(f))});
            }
        return out;
    }

    std::vector<uint8_t> disk = std::vector<uint8_t>(size_t(2 * kMiB));
    CheckTreeModel tree;
    RecordingOwner owner;
    RecordingMessageSink boxes;
    std::unique_ptr<MemoryReader> reader;
    std::unique_ptr<myJpg> carver;
    bool stopFirst = false;
};

TEST_F(Carve, StartsAtTheirOffsetAndWildcards) {
    FileSettingRecord atTen = type(u"aaa", {0xAB, 0xCD}, {}, 1000);
    atTen.startOffset = 10;
    put(512 * 3 + 10, {0xAB, 0xCD});
    put(512 * 5, {0xAB, 0xCD});  // at 0, not where the type looks
    put(512 * 7, {0x11});        // one-byte signatures never match
    put(512 * 9, {0x77, 0x01, 0x55});
    put(512 * 11, {0x77, 0x2A, 0x55});
    const auto got = run({atTen, type(u"one", {0x11}, {}, 1000), type(u"any", {0x77, 0x2A, 0x55}, {}, 600, u"Other")});
    EXPECT_EQ(got, (std::vector<Carved>{{"1536 .aaa", 1536, 1000, "Cat (1)"},
                                        {"4608 .any", 4608, 600, "Other (2)"},
                                        {"5632 .any", 5632, 600, "Other (2)"}}));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"done.."});
    EXPECT_EQ(toUtf8(tree.GetItemText(tree.GetRootItem())), "RAW RECOVERY ");
}

TEST_F(Carve, TheLastSectorOfEveryChunkIsTested) {
    put(kMiB - 512, {0xAB, 0xCD});
    put(2 * kMiB - 512, {0xAB, 0xCD});
    const auto got = run({type(u"x", {0xAB, 0xCD}, {}, 100)});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].start, kMiB - 512);
    EXPECT_EQ(got[1].start, 2 * kMiB - 512);
    // Cut at the volume's end.
    EXPECT_EQ(got[1].length, 100);
}

TEST_F(Carve, StartsAndEndsPair) {
    // Two starts, one end: the end closes the later start; the earlier runs
    // to the later one. A further start with no end gets the full size, and
    // an end with nothing pending carves nothing.
    put(0, {0xEE, 0xEE});  // end, nothing pending
    put(4096, {0xAA, 0xBB});
    put(8192, {0xAA, 0xBB});
    put(9216, {0xCC, 0xDD});
    put(20480, {0xAA, 0xBB});
    put(22528, {0xAA, 0xBB});
    const auto got = run({type(u"t", {0xAA, 0xBB}, {0xCC, 0xDD}, 50000), type(u"u", {0x01, 0x02}, {0xEE, 0xEE}, 9)});
    EXPECT_EQ(got, (std::vector<Carved>{{"9216 .t", 8192, 9216 + 2 - 8192 + 1, "Cat (4)"},
                                        {"4096 .t", 4096, 20480 - 4096, "Cat (4)"},
                                        {"20480 .t", 20480, 22528 - 20480, "Cat (4)"},
                                        {"22528 .t", 22528, 50000, "Cat (4)"}}));
}

TEST_F(Carve, AFileFollowedCloselyKeepsItsLength) {
    // Back-to-back files of one type: each runs to the next, the last one to
    // its approximate size (capped by the volume).
    put(0, {0xFF, 0xD8, 0xFF, 0xE0});
    put(1024, {0xFF, 0xD8, 0xFF, 0xE0});
    put(2 * kMiB - 1024, {0xFF, 0xD8, 0xFF, 0xE0});
    const auto got = run({type(u"jpg", {0xFF, 0xD8, 0xFF, 0xE0}, {0xFF, 0xD9}, 4 * kMiB)});
    EXPECT_EQ(got, (std::vector<Carved>{{"0 .jpg", 0, 1024, "Cat (3)"},
                                        {"1024 .jpg", 1024, 2 * kMiB - 2048, "Cat (3)"},
                                        {"2096128 .jpg", 2 * kMiB - 1024, 1024, "Cat (3)"}}));
}

TEST_F(Carve, SizeFieldsAndSkips) {
    FileSettingRecord riff = type(u"avi", {0x52, 0x49, 0x46, 0x46}, {}, 100000);
    riff.sizeFieldOffset = 4;
    riff.sizeFieldBytes = 4;
    riff.headerSize = 8;
    FileSettingRecord twoBytes = type(u"two", {0x22, 0x22}, {}, 100000);
    twoBytes.sizeFieldOffset = 4;
    twoBytes.sizeFieldBytes = 2;
    FileSettingRecord skipBig = type(u"big", {0x33, 0x33}, {}, 1000);
    skipBig.skipSize = 2097152;
    FileSettingRecord skipSmall = type(u"sml", {0x44, 0x44}, {}, 1000);
    skipSmall.skipSize = 1000;
    // RIFF of 5000 bytes after its header at 0: the scan goes on at 5120,
    // where the next file is found; a start inside the file is passed over.
    put(0, {0x52, 0x49, 0x46, 0x46, 0x80, 0x13, 0, 0});
    put(2048, {0x44, 0x44});
    put(5120, {0x44, 0x44});
    put(5632, {0x44, 0x44});  // 1000 skips 512 only
    put(8192, {0x22, 0x22, 0, 0, 0x10, 0});  // 2-byte size: nothing
    put(10240, {0x52, 0x49, 0x46, 0x46, 0xFF, 0xFF, 0xFF, 0x7F});  // above the size: 0
    put(12288, {0x33, 0x33});
    put(12288 + 4096, {0x33, 0x33});         // inside the 2 MiB skip
    put(12288 + 2097152, {0x33, 0x33});      // past the volume
    put(65536, {0x44, 0x44});                // inside the skip
    const auto got = run({riff, twoBytes, skipBig, skipSmall}, 2 * kMiB);
    std::vector<int64_t> starts;
    for (const auto& c : got) starts.push_back(c.start);
    EXPECT_EQ(starts, (std::vector<int64_t>{0, 5120, 5632, 12288}));
    EXPECT_EQ(got[0].length, 100000);
}

TEST_F(Carve, TheScanEndsWithTheDisk) {
    // A volume that claims 8 MiB on a 2 MiB disk: 2 chunks, and the file at
    // the end is cut where the disk ends.
    put(2 * kMiB - 512, {0xAB, 0xCD});
    const auto got = run({type(u"x", {0xAB, 0xCD}, {}, 10 * kMiB)}, 8 * kMiB);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].length, 512);
    EXPECT_EQ(carver->scannedEnd(), 2 * kMiB);
    bool rangeOfTwo = false;
    for (const auto& c : owner.calls) rangeOfTwo |= c.message == UWM_PROGRESS_SETRANGE && c.l == 2;
    EXPECT_TRUE(rangeOfTwo);
    EXPECT_EQ(owner.calls.back().message, UWM_PROGRESS_SETPOS);
    EXPECT_EQ(owner.calls.back().w, 2u);
}

// A reader that fails every read of its second MiB.
class HoleReader : public MemoryReader {
public:
    using MemoryReader::MemoryReader;
    bool seek(int64_t off, unsigned o) override {
        m_at = off;
        return MemoryReader::seek(off, o);
    }
    bool read(void* buffer, unsigned count) override {
        if (m_at >= kMiB && m_at < 2 * kMiB) {
            std::memset(buffer, 0xAB, count);  // garbage, and a failure
            m_at += count;
            return false;
        }
        m_at += count;
        return MemoryReader::read(buffer, count);
    }
    int64_t m_at = 0;
};

TEST_F(Carve, AFailedReadCarvesNothing) {
    put(512, {0xAB, 0xCD});
    std::vector<uint8_t> d = disk;
    d.resize(3 * kMiB);
    HoleReader hole(d);
    carver = std::make_unique<myJpg>();
    carver->addFileSetting(type(u"x", {0xAB, 0xCD}, {}, 100));
    carver->m_pReader = &hole;
    carver->m_pTree = &tree;
    carver->m_volumeSizeBytes = 3 * kMiB;
    ASSERT_TRUE(carver->scanForSignatures());
    ASSERT_EQ(carver->m_carvedFiles.size(), 1u);
    EXPECT_EQ(carver->m_carvedFiles[0].startOffset, 512);
}

TEST_F(Carve, StopStillCarvesThePendingStarts) {
    put(512, {0xAA, 0xBB});
    stopFirst = true;
    const auto got = run({type(u"t", {0xAA, 0xBB}, {0xCC, 0xDD}, 100)});
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(carver->stopped());
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"done.."});
}

TEST_F(Carve, NoTreeOrReaderIsRefused) {
    myJpg bare;
    EXPECT_FALSE(bare.scanForSignatures());
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"not properly initialized"});
}

// The hand-made records of tests/fixtures/hostile: a skip of 2^63 - 1 bytes
// after a start without an end signature, and after an end. The loader
// refuses them; given to the carver all the same, the scan ends with the
// volume and cuts nothing past it.
TEST_F(Carve, AHugeSkipEndsTheScanAtTheVolumesEnd) {
    const struct {
        const char* name;
        Carved carved;
    } cases[] = {
        {"carve_skip_start", {"512 .ab", 512, 512, "C (1)"}},
        {"carve_skip_end", {"512 .ab", 0, 512 + 2 + 1, "C (1)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = std::string("hostile/") + c.name;
        const auto settings = readWholeFile(unpackFixture(base + ".settings.xz"));
        const auto record = decodeFileSetting(std::as_bytes(std::span(settings)));
        ASSERT_TRUE(record);
        ASSERT_EQ(record->skipSize, INT64_MAX);
        disk = readWholeFile(unpackFixture(base + ".img.xz"));
        ASSERT_EQ(disk.size(), 1024u);
        tree.DeleteAllItems();
        boxes.clear();
        EXPECT_EQ(run({*record}), std::vector<Carved>{c.carved});
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{"done.."});
    }
}

// Every skip and size a record can hold, at every sector of a small volume:
// no scan overflows its position, runs past the volume or carves beyond it.
TEST_F(Carve, ExtremeSkipsAndSizesStayInsideTheVolume) {
    const int64_t values[] = {INT64_MIN, INT64_MIN + 1, -1, 0, 1, 511, 512, 513, INT32_MAX, int64_t(1) << 40,
                              INT64_MAX - 512, INT64_MAX - 511, INT64_MAX};
    disk.assign(8 * 512, 0);
    // Starts (with a size field of 2^31 - 1) and ends take turns.
    for (int64_t at = 0; at < 8 * 512; at += 1024) {
        put(at, {0x51, 0x5A, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F});
        put(at + 512, {0x45, 0x4E});
    }
    for (const int64_t skip : values)
        for (const int64_t approx : values) {
            SCOPED_TRACE(std::to_string(skip) + " / " + std::to_string(approx));
            FileSettingRecord withEnd = type(u"e", {0x51, 0x5A}, {0x45, 0x4E}, approx);
            FileSettingRecord bare = type(u"s", {0x51, 0x5A}, {}, approx);
            FileSettingRecord sized = bare;
            sized.sizeFieldOffset = 4;
            sized.sizeFieldBytes = 4;
            sized.headerSize = skip < INT32_MIN || skip > INT32_MAX ? INT32_MAX : int32_t(skip);
            for (FileSettingRecord* r : {&withEnd, &bare, &sized}) r->skipSize = skip;
            for (const FileSettingRecord& r : {withEnd, bare, sized}) {
                tree.DeleteAllItems();
                for (const Carved& c : run({r})) {
                    EXPECT_GE(c.start, 0);
                    EXPECT_GE(c.length, 0);
                    EXPECT_LE(c.length, 8 * 512 - c.start);
                }
                EXPECT_EQ(carver->scannedEnd(), 8 * 512);
            }
        }
}

TEST_F(Carve, NoApproximateSizeCarvesEmptyRangesOnly) {
    put(512, {0xAB, 0xCD});
    put(1024, {0xAA, 0xBB});
    const auto got = run({type(u"x", {0xAB, 0xCD}, {}, 0), type(u"t", {0xAA, 0xBB}, {0xCC, 0xDD}, 0)});
    EXPECT_EQ(got, (std::vector<Carved>{{"512 .x", 512, 0, "Cat (1)"}}));
}

}  // namespace
}  // namespace halvern::test

namespace halvern::test {
namespace {

// Damaged copies of the default settings file: whatever the loader accepts,
// the carver scans with, and neither reads outside its buffers.
TEST(CarveMutation, DamagedSettingsFilesNeverHurt) {
    RecordingMessageSink boxes;
    const auto shipped = readWholeFile(fixturePath("../../resources/FileSetting.txt"));
    // Every sector begins with the start or end signature of a default type.
    const auto defaults = defaultFileSettings();
    std::vector<uint8_t> disk(64 * 1024);
    for (size_t i = 0, k = 0; i < disk.size(); i += 512, ++k) {
        const FileSettingRecord& r = defaults[k % defaults.size()];
        const auto& bytes = (k / defaults.size()) % 2 ? r.endSignature : r.startSignature;
        std::copy(bytes.begin(), bytes.end(), disk.begin() + std::ptrdiff_t(i));
    }
    uint32_t x = 20261226;
    auto next = [&x] { return x = x * 1664525 + 1013904223; };
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> file = shipped;
        for (int k = 0, n = int(next() % 12) + 1; k < n; ++k) file[next() % file.size()] = uint8_t(next() >> 24);
        if (round % 5 == 0) file.resize(next() % (file.size() + 1));
        const auto got = decodeSettingsFile(std::as_bytes(std::span(file)));
        for (const auto& r : got.records) ASSERT_FALSE(fileSettingProblem(r));
        MemoryReader reader(disk);
        CheckTreeModel tree;
        tree.Initialize();
        myJpg carver;
        for (const auto& r : got.records) carver.addFileSetting(r);
        carver.m_pReader = &reader;
        carver.m_pTree = &tree;
        carver.m_volumeSizeBytes = int64_t(disk.size());
        ASSERT_TRUE(carver.scanForSignatures());
        for (const auto& c : carver.m_carvedFiles) {
            ASSERT_GE(c.startOffset, 0);
            ASSERT_LE(c.startOffset + c.length, int64_t(disk.size()));
        }
    }
}

}  // namespace
}  // namespace halvern::test
