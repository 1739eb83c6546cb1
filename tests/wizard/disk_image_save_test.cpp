// The disk-image copy without its page: names, chunks, progress, stop and
// every way it can fail.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>

#include "common/text.h"
#include "platform/folders.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"
#include "wizard/disk_image_save.h"

namespace halvern {
namespace {

using test::MemoryReader;
using test::TempFolder;

// Fills the buffer from a linear congruential generator with a fixed seed, so two calls of one
// size give equal bytes. The bytes repeat only after 16 MiB, so a chunk copied to the wrong offset
// shows up in a comparison, which a constant fill would hide.
std::vector<uint8_t> pattern(size_t bytes) {
    std::vector<uint8_t> disk(bytes);
    uint32_t x = 0x12345678;
    for (auto& b : disk) {
        x = x * 1103515245 + 12345;
        // Bits 16 to 23 are taken because the low bits of such a generator cycle quickly; the
        // lowest one merely alternates.
        b = uint8_t(x >> 16);
    }
    return disk;
}

void touch(const std::string& path) { std::ofstream(path) << "x"; }

// What the copy reported through its callbacks, in call order. A rangeHigh still at -1 means that
// setRange was never called.
struct Recorded {
    std::vector<int64_t> positions;
    std::vector<std::string> statuses;
    int64_t rangeHigh = -1;
    bool started = false;
};

// The callbacks hold r by reference, so the Recorded must outlive the returned object and every
// copy of it. Tests replace single callbacks afterwards; what a replaced one would have recorded
// then stays at its default.
DiskImageProgress recorder(Recorded& r) {
    DiskImageProgress p;
    p.copyStarting = [&r] { r.started = true; };
    p.setRange = [&r](int64_t, int64_t high) { r.rangeHigh = high; };
    p.setPos = [&r](int64_t pos) { r.positions.push_back(pos); };
    p.setStatus = [&r](const std::u16string& text) { r.statuses.push_back(toUtf8(text)); };
    return p;
}

TEST(DiskImageName, NamesFollowTheImageAndCountUpWhileTaken) {
    TempFolder out;
    const std::u16string folder = fromUtf8(out.path());
    const std::string expected0 = out.path() + "/disk1.vhdx.img";
    EXPECT_EQ(toUtf8(diskImageFileName(folder, u"/vm/disk1.vhdx")), expected0);
    // A folder already ending in "/" gets no second one.
    EXPECT_EQ(toUtf8(diskImageFileName(folder + u"/", u"/vm/disk1.vhdx")), expected0);
    // Creating the name just returned forces the next call one step further. The number goes in
    // front of the file name, not before the extension: disk1.vhdx.img, 1disk1.vhdx.img, and so
    // on.
    touch(expected0);
    EXPECT_EQ(toUtf8(diskImageFileName(folder, u"/vm/disk1.vhdx")), out.path() + "/1disk1.vhdx.img");
    touch(out.path() + "/1disk1.vhdx.img");
    // A folder of the name counts as taken too.
    ASSERT_TRUE(platform::makeFolder(out.path() + "/2disk1.vhdx.img"));
    EXPECT_EQ(toUtf8(diskImageFileName(folder, u"/vm/disk1.vhdx")), out.path() + "/3disk1.vhdx.img");
    // Without a folder part in the image path.
    EXPECT_EQ(toUtf8(diskImageFileName(folder, u"disk1.vhdx")), out.path() + "/Recovered_diskimg.img");
    // The fixed name used for a path without a folder counts up by the same rule.
    touch(out.path() + "/Recovered_diskimg.img");
    EXPECT_EQ(toUtf8(diskImageFileName(folder, u"disk1.vhdx")), out.path() + "/1Recovered_diskimg.img");
    // The root as folder.
    EXPECT_EQ(toUtf8(diskImageFileName(u"/", u"/vm/no-such-disk-here.vhdx")), "/no-such-disk-here.vhdx.img");
}

TEST(DiskImageCopy, TwelveMiBGoesInChunksOfFiveFiveTwoWithTheLastKept) {
    MemoryReader reader(pattern(12 << 20));
    TempFolder out;
    const std::string path = out.file("disk.img");
    std::atomic<bool> stop{false};
    Recorded r;
    // The size is passed in sectors of 512 bytes: 12 MiB are 24576 of them.
    const auto result = copyDiskImage(reader, (12 << 20) / 512, path, stop, recorder(r));
    EXPECT_EQ(result.status, DiskImageStatus::Saved);
    EXPECT_EQ(result.bytesCopied, uint64_t(12) << 20);
    EXPECT_EQ(test::readWholeFile(path), reader.disk());
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.rangeHigh, (12 << 20) / 512);
    // Positions are sectors too, and fewer than the chunks: 0 and 20480 (10 MiB) are expected, but
    // neither 10240 after the first chunk nor the end at 24576.
    EXPECT_EQ(r.positions, (std::vector<int64_t>{0, (10 << 20) / 512}));
    // Both units are binary: 5 MB is 5 / 1024 = 0.0048828 GB, printed with six decimals as
    // 0.004883. The last, shorter chunk must still report the full size.
    EXPECT_EQ(r.statuses, (std::vector<std::string>{"5 MB of 12 MB or 0.004883 GB of 0.011719 GB Saved",
                                                    "10 MB of 12 MB or 0.009766 GB of 0.011719 GB Saved",
                                                    "12 MB of 12 MB or 0.011719 GB of 0.011719 GB Saved"}));
    EXPECT_EQ(toUtf8(diskImageFinalStatus(result)), "Image Saved, click next to continue recovery proess.");
    EXPECT_TRUE(diskImageMessage(result).empty());
}

TEST(DiskImageCopy, SizeFromTheFileLengthWhenTheCountIsZero) {
    // A count of 0 falls back to the file's length in whole sectors.
    MemoryReader reader(pattern(7 * 512 + 100));
    // The reported length is 3684 bytes, which ends 100 bytes into the eighth sector.
    reader.fileLength = 7 * 512 + 100;
    TempFolder out;
    std::atomic<bool> stop{false};
    Recorded r;
    const auto result = copyDiskImage(reader, 0, out.file("d.img"), stop, recorder(r));
    EXPECT_EQ(result.status, DiskImageStatus::Saved);
    auto expected = reader.disk();
    // 3684 / 512 rounds down to 7 sectors, so the copy ends at byte 3584 and the 100 bytes of the
    // partial sector are left out.
    expected.resize(7 * 512);
    EXPECT_EQ(test::readWholeFile(out.file("d.img")), expected);
}

TEST(DiskImageCopy, StopEndsAfterTheCurrentChunkAndIsReportedAsStopped) {
    MemoryReader reader(pattern(20 << 20));
    TempFolder out;
    std::atomic<bool> stop{false};
    Recorded r;
    DiskImageProgress p = recorder(r);
    // The user stops while the second chunk is being copied.
    p.setStatus = [&](const std::u16string&) { stop = true; };
    // The flag goes up at the first status, yet two of the four 5 MiB chunks reach the file: a
    // request lets the chunk in progress finish.
    const auto result = copyDiskImage(reader, (20 << 20) / 512, out.file("d.img"), stop, p);
    EXPECT_EQ(result.status, DiskImageStatus::Stopped);
    // Since the flag is false again on return, a caller has to learn of the stop from the result's
    // status.
    EXPECT_FALSE(stop.load()) << "the copy clears the stop request";
    const auto written = test::readWholeFile(out.file("d.img"));
    // This must be fatal: std::equal takes its length from the written bytes alone and would run
    // past the disk's end if the file were longer.
    ASSERT_EQ(written.size(), size_t(10) << 20);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), reader.disk().begin()));
    EXPECT_EQ(toUtf8(diskImageFinalStatus(result)), "Image saving stopped: 10 MB of 20 MB saved.");
    EXPECT_TRUE(diskImageMessage(result).empty());
}

// Reads fail from a given byte on.
class FailingReader : public MemoryReader {
public:
    FailingReader(std::vector<uint8_t> disk, int64_t failFrom) : MemoryReader(std::move(disk)), m_failFrom(failFrom) {}
    // Only the offset is remembered, whatever the origin, so m_at is right for seeks counted from
    // the start of the disk.
    bool seek(int64_t byteOffset, unsigned origin) override {
        m_at = byteOffset;
        return MemoryReader::seek(byteOffset, origin);
    }
    // A read fails as a whole if any part of it lies past m_failFrom, although the base class has
    // already filled the buffer. m_at does not advance here, so each read is judged from the
    // latest seek.
    bool read(void* buffer, unsigned byteCount) override {
        const bool ok = MemoryReader::read(buffer, byteCount);
        return ok && m_at + int64_t(byteCount) <= m_failFrom;
    }

private:
    int64_t m_failFrom;
    int64_t m_at = 0;
};

TEST(DiskImageCopy, AReadFailureIsReportedAndKeepsWhatWasCopied) {
    // With the limit at 7 MiB the first chunk (0 to 5 MiB) passes and the second (5 to 10 MiB)
    // fails.
    FailingReader reader(pattern(12 << 20), 7 << 20);
    TempFolder out;
    std::atomic<bool> stop{false};
    Recorded r;
    const auto result = copyDiskImage(reader, (12 << 20) / 512, out.file("d.img"), stop, recorder(r));
    EXPECT_EQ(result.status, DiskImageStatus::ReadFailed);
    // The 2 MiB of the second chunk below the limit are not saved either. The file ends at 5 MiB,
    // which is the sector 10240 named in the message.
    EXPECT_EQ(test::readWholeFile(out.file("d.img")).size(), size_t(5) << 20);
    EXPECT_EQ(toUtf8(diskImageMessage(result)),
              "The image could not be read from sector 10240 on. The disk image file holds the sectors before it only.");
    EXPECT_NE(toUtf8(diskImageFinalStatus(result)).find("read error"), std::string::npos);
}

TEST(DiskImageCopy, AnOtherWriteErrorGivesItsCode) {
    // A file-size limit makes the second chunk's write fail with EFBIG.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Only when it is ignored does the write return EFBIG for
    // the copy to report.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered, since an unprivileged process could not raise a lowered hard
    // limit again. 6 MiB leaves room for the first chunk but not for the second.
    limited.rlim_cur = 6 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    MemoryReader reader(pattern(12 << 20));
    TempFolder out;
    std::atomic<bool> stop{false};
    Recorded r;
    const auto result = copyDiskImage(reader, (12 << 20) / 512, out.file("d.img"), stop, recorder(r));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and signal handling apply to the whole process, so both are put back before the
    // checks; otherwise later tests would inherit them.
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result.status, DiskImageStatus::WriteFailed);
    EXPECT_EQ(toUtf8(diskImageMessage(result)), "Error " + std::to_string(EFBIG) + " while writing in File");
    EXPECT_NE(toUtf8(diskImageFinalStatus(result)).find("write error"), std::string::npos);
}

// A small tmpfs stands for a full disk; tests that need one skip where
// mounting is refused.
class SmallFileSystem {
public:
    // Mounts over the temporary folder, which exists by now because members are built before this
    // body runs. Any exit code but 0 counts as not mounted.
    explicit SmallFileSystem(const char* size) {
        m_mounted = test::runCommand("mount -t tmpfs -o size=" + std::string(size) + " tmpfs '" + m_dir.path() +
                                     "' 2>/dev/null") == 0;
    }
    // This body runs before m_dir is destroyed, so the folder is no longer a mount point when its
    // turn comes.
    ~SmallFileSystem() {
        if (m_mounted) test::runCommand("umount '" + m_dir.path() + "'");
    }
    // To be checked before file() is used: without the mount those paths lie in an ordinary folder
    // that has no size limit.
    bool mounted() const { return m_mounted; }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    TempFolder m_dir;
    bool m_mounted = false;
};

TEST(DiskImageCopy, ATargetTooSmallIsRefusedBeforeAnyCopy) {
    SmallFileSystem fs("1m");
    if (!fs.mounted()) GTEST_SKIP() << "mounting a tmpfs is refused here";
    MemoryReader reader(pattern(4 << 20));
    std::atomic<bool> stop{false};
    Recorded r;
    const auto result = copyDiskImage(reader, (4 << 20) / 512, fs.file("d.img"), stop, recorder(r));
    EXPECT_EQ(result.status, DiskImageStatus::NoSpace);
    // copyStarting must not fire for a refused target, so a caller can use it as the sign that the
    // space check has passed.
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(platform::pathExists(fs.file("d.img"))) << "the probe removes itself";
    EXPECT_EQ(toUtf8(diskImageMessage(result)), "Insufficient Disk Space in saving Location");
}

TEST(DiskImageCopy, ADiskThatFillsUpDuringTheCopyIsReportedAsFull) {
    SmallFileSystem fs("1m");
    if (!fs.mounted()) GTEST_SKIP() << "mounting a tmpfs is refused here";
    // 768 KiB fit into the empty 1 MiB file system, so the probe passes. The 512 KiB filler then
    // leaves at most 512 KiB, and the copy runs out of room midway.
    MemoryReader reader(pattern(768 << 10));
    std::atomic<bool> stop{false};
    Recorded r;
    DiskImageProgress p = recorder(r);
    // Something else takes the space after the probe.
    p.copyStarting = [&] {
        // The stream is local to the callback, so it is flushed and closed, and the space really
        // taken, before the copy goes on.
        std::ofstream filler(fs.file("filler"), std::ios::binary);
        const std::vector<char> bytes(512 << 10, 'f');
        filler.write(bytes.data(), std::streamsize(bytes.size()));
    };
    const auto result = copyDiskImage(reader, (768 << 10) / 512, fs.file("d.img"), stop, p);
    // The status differs from the NoSpace of a target refused up front, though the message to the
    // user is the same.
    EXPECT_EQ(result.status, DiskImageStatus::DiskFull);
    EXPECT_EQ(toUtf8(diskImageMessage(result)), "Insufficient Disk Space in saving Location");
    EXPECT_NE(toUtf8(diskImageFinalStatus(result)), "Image Saved, click next to continue recovery proess.");
}

TEST(DiskImageCopy, AFolderThatCannotHoldFilesIsReported) {
    MemoryReader reader(pattern(4096));
    std::atomic<bool> stop{false};
    Recorded r;
    const auto result = copyDiskImage(reader, 8, "/nonexistent-folder/d.img", stop, recorder(r));
    EXPECT_EQ(result.status, DiskImageStatus::ProbeFailed);
    EXPECT_EQ(toUtf8(diskImageMessage(result)), "File cannot be Created");
}

}  // namespace
}  // namespace halvern
