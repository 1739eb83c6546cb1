// Hostile NTFS volumes (tests/fixtures/hostile): each must end cleanly, in
// bounded time, memory and output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <set>

#include "common/app_state.h"
#include "common/text.h"
#include "image/vhdx_reader.h"
#include "tests/ntfs/ntfs_support.h"

namespace halvern::test {
namespace {

// While it lives, no file of this process may grow past `bytes`: a write
// beyond fails (EFBIG) instead of filling the disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_previous = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        signal(SIGXFSZ, m_previous);
    }

private:
    rlimit m_saved{};
    sighandler_t m_previous = SIG_DFL;
};

int64_t positionOf(const ntfs& engine, std::u16string_view name) {
    for (const auto& l : listEntries(engine))
        if (engine.m_entries[size_t(l.position)].name == name) return l.position;
    return -1;
}

// data.bin claims far more than the 4 MiB volume (a run past its end, a
// sparse run of 2^49 bytes, a compressed size of 2^62): the save ends with
// the volume, as damage, and never writes more than the volume holds.
TEST(NtfsHostile, AmplifiedDataEndsWithTheVolume) {
    for (const char* name : {"ntfs_amplify_plain", "ntfs_amplify_sparse", "ntfs_amplify_compressed"}) {
        SCOPED_TRACE(name);
        auto v = openVolume(unpackFixture(std::string("hostile/") + name + ".img.xz"));
        standardScan(*v);
        const int64_t at = positionOf(*v->engine, u"data.bin");
        ASSERT_GE(at, 0);
        const uint64_t volumeBytes = uint64_t(v->reader.fileLength);
        EXPECT_LE(uint64_t(v->engine->m_volumeSizeBytes), volumeBytes);
        TempFolder out;
        NtfsSaveReport report;
        bool saved = false;
        {
            FileSizeLimit limit(64u << 20);
            saved = v->engine->saveFile(std::to_string(at), out.path(), &report);
        }
        EXPECT_FALSE(saved);
        EXPECT_TRUE(report.dataDamaged);
        EXPECT_FALSE(report.writeFailed);
        struct stat st {};
        ASSERT_EQ(stat(out.file("data.bin").c_str(), &st), 0);
        EXPECT_LE(uint64_t(st.st_size), volumeBytes);
        // Zeros of sparse and missing data are holes, compressed units too.
        EXPECT_LE(uint64_t(st.st_blocks) * 512, volumeBytes);
    }
}

// The boot sector and the $MFT record claim the whole 2 TiB disk: the scan's
// entries follow the records really there, never the claimed count.
TEST(NtfsHostile, MftClaimingTheWholeDiskEndsWithItsRecords) {
    const std::string image = unpackFixture("hostile/ntfs_2tib_mft.vhdx.xz");
    FileReadSeekVHDX reader;
    ASSERT_TRUE(reader.open(fromUtf8(image)));
    ntfs engine;
    engine.m_pReader = &reader;
    engine.m_volume.startSector = 2048;
    engine.m_volume.sizeText = u"2097151 MB";
    runScan(engine, reader, 1);
    EXPECT_LT(engine.m_entries.size(), size_t(1) << 20);
    EXPECT_LT(engine.m_entries.capacity(), size_t(1) << 21);
    std::set<std::u16string> names;
    for (const auto& e : engine.m_entries) names.insert(e.name);
    EXPECT_TRUE(names.count(u"$MFT"));
}

// A stop request ends a save inside the file's data and removes the file.
TEST(NtfsHostile, SaveStopsInsideAFile) {
    auto v = openVolume(unpackFixture("hostile/ntfs_amplify_plain.img.xz"));
    standardScan(*v);
    const int64_t at = positionOf(*v->engine, u"data.bin");
    ASSERT_GE(at, 0);
    TempFolder out;
    NtfsSaveReport report;
    v->engine->m_bStop = true;
    EXPECT_FALSE(v->engine->saveFile(std::to_string(at), out.path(), &report));
    EXPECT_TRUE(report.stopped);
    // The file it had begun is not left behind.
    struct stat st {};
    EXPECT_NE(stat(out.file("data.bin").c_str(), &st), 0);
    EXPECT_EQ(report.path, "");
}

// A file whose name is only blanks is saved under the output-name rule's
// name for it ("_"), with its own bytes.
TEST(NtfsHostile, NameOfBlanksIsSavedAsUnderscore) {
    std::vector<uint8_t> bytes = readWholeFile(unpackFixture("ntfs/ntfs_4k.img.xz"));
    // Every copy of the name (record and index) becomes 13 blanks.
    const std::u16string from = u"trailing.dot.";
    const size_t width = from.size() * 2;
    std::vector<uint8_t> needle(width), blanks(width, 0);
    for (size_t i = 0; i < from.size(); ++i) {
        needle[2 * i] = uint8_t(from[i]);
        blanks[2 * i] = ' ';
    }
    int patched = 0;
    for (size_t at = 0; at + width <= bytes.size(); ++at)
        if (std::memcmp(bytes.data() + at, needle.data(), width) == 0) {
            std::memcpy(bytes.data() + at, blanks.data(), width);
            ++patched;
        }
    ASSERT_GT(patched, 0);
    MemoryReader reader(bytes);
    theApp.m_strRootItemText = u"ROOT";
    RecordingTree tree;
    ntfs engine;
    engine.m_pTree = &tree;
    engine.m_pReader = &reader;
    engine.m_volume.sizeText = u"24 MB";
    runScan(engine, reader, 1);
    const int64_t at = positionOf(engine, u"             ");
    ASSERT_GE(at, 0);
    TempFolder out;
    NtfsSaveReport report;
    EXPECT_TRUE(engine.saveFile(std::to_string(at), out.path(), &report));
    EXPECT_EQ(report.path, out.file("_"));
    EXPECT_EQ(sha256File(out.file("_")), "50aee34cc204739c537ed96d80343fa4d0ce03e8e209e0da7a729095f6c8f679");
}

}  // namespace
}  // namespace halvern::test
