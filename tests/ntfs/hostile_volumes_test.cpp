// Hostile NTFS volumes (tests/fixtures/hostile): each must end cleanly, in
// bounded time, memory and output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "common/text.h"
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

// A stop request ends a save inside the file's data.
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
    struct stat st {};
    ASSERT_EQ(stat(out.file("data.bin").c_str(), &st), 0);
    EXPECT_LT(st.st_size, 1 << 20);
}

}  // namespace
}  // namespace halvern::test
