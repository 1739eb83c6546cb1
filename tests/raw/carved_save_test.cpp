// Saving carved files: names from a settings file stay inside the chosen
// folder, a stop writes no tail, write failures are reported, a shipped type
// ends where its format ends and a user's type keeps the carved length.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/check_tree.h"
#include "common/icon_index.h"
#include "common/text.h"
#include "raw/carved_save.h"
#include "raw/default_signatures.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"

namespace halvern::test {
namespace {

// Carves small volumes held in memory, saves what was found and checks the resulting files,
// counters and messages. The order matters: the carver gets its types, reader, tree and volume
// size before the scan, the scan fills the check tree, and the root is ticked only after that, so
// that the saver finds checked items. A scripted report records what the saver says and decides
// when it is told to stop. The full-disk case bypasses the saver and copies one carved range
// directly.
constexpr int64_t kMiB = 1 << 20;

class ScriptedReport : public CarveSaveReport {
public:
    void statusText(std::u16string_view t) override { status = toUtf8(t); }
    void progressPos(int64_t) override {}
    void message(std::u16string_view t) override { messages.push_back(toUtf8(t)); }
    // Counts its own calls: with stopAfter = 3 the first three answer false, the fourth and later
    // ones true. The default is too high for these small volumes to reach.
    bool stopRequested() override { return ++calls > stopAfter; }
    int stopAfter = 1 << 30;
    int calls = 0;
    std::string status;
    std::vector<std::string> messages;
};

// Four files of one type, starting at 0, 1, 2 and 3 MiB, already scanned and ticked. The carver
// keeps raw pointers to the reader and tree beside it, so a copied or moved volume would still
// point into the old one.
struct CarvedVolume {
    CarvedVolume(const char16_t* ext, const char16_t* category, int64_t approx) : reader(std::vector<uint8_t>(4 * kMiB, 7)) {
        for (int i = 0; i < 4; ++i) reader.disk()[size_t(i) * kMiB] = 0xAB, reader.disk()[size_t(i) * kMiB + 1] = 0xCD;
        FileSettingRecord r;
        r.extension = ext;
        r.startLength = 2;
        r.startSignature[0] = 0xAB;
        r.startSignature[1] = 0xCD;
        r.approxFileSize = approx;
        r.category = category;
        carver.addFileSetting(r);
        tree.Initialize();
        tree.m_bPropagateChecks = true;
        carver.m_pReader = &reader;
        carver.m_pTree = &tree;
        carver.m_volumeSizeBytes = 4 * kMiB;
        EXPECT_TRUE(carver.scanForSignatures());
        tree.SetCheck(tree.GetRootItem(), true);
    }
    // Declared first so that it exists before the constructor's scan, which ends with a message
    // box.
    RecordingMessageSink boxes;
    MemoryReader reader;
    myJpg carver;
    CheckTreeModel tree;
};

TEST(CarvedSave, NamesFromTheSettingsFileStayInsideTheFolder) {
    CarvedVolume s(u"a/b", u"../..", 1000);
    TempFolder out;
    ScriptedReport report;
    CarvedFileSaver saver(s.carver, s.reader, s.tree, out.path(), report, kIconFolder);
    saver.saveCheckedItems();
    EXPECT_EQ(saver.counters().saved, 4);
    // The slashes in the category and the extension become underscores, so "../.." is one folder
    // name and not a way up.
    const auto saved = readWholeFile(out.path() + "/RAW RECOVERY/.._.. (4)/1048576 .a_b");
    EXPECT_EQ(saved.size(), 1024u);  // 1000 bytes, rounded up to whole sectors
    EXPECT_EQ(saved[0], 0xAB);
    EXPECT_EQ(toUtf8(carveSaveEndMessage(saver.counters())),
              "Saving process completed.Close the application or Click back to continue another process..");
}

TEST(CarvedSave, AStopWritesNoTail) {
    // The first range is two whole 1 MiB blocks and 100 bytes more, so a stop at the second block
    // leaves both a block and a tail unwritten.
    CarvedVolume s(u"bin", u"Data", 2 * kMiB + 100);
    TempFolder out;
    ScriptedReport report;
    // Two walk checks (folder level, file level), the first block's check; the
    // second block's check stops.
    report.stopAfter = 3;
    CarvedFileSaver saver(s.carver, s.reader, s.tree, out.path(), report, kIconFolder);
    saver.saveCheckedItems();
    EXPECT_TRUE(saver.counters().stopped);
    EXPECT_EQ(saver.counters().saved, 0);
    struct stat st {};
    ASSERT_EQ(::stat((out.path() + "/RAW RECOVERY/Data (4)/0 .bin").c_str(), &st), 0);
    // The block written before the stop stays on disk, though the file does not count as saved.
    EXPECT_EQ(st.st_size, kMiB);
    EXPECT_EQ(toUtf8(carveSaveEndMessage(saver.counters())),
              "Saving process stopped.Close the application or Click back to continue another process..");
}

TEST(CarvedSave, EmptyRangesAndUnwritableFolders) {
    CarvedVolume s(u"z", u"Zero", 0);
    TempFolder out;
    ScriptedReport report;
    CarvedFileSaver saver(s.carver, s.reader, s.tree, out.path() + "/missing/deeper", report, kIconFolder);
    saver.saveCheckedItems();
    // One message per item: an empty range still needs its file opened, so it fails too.
    EXPECT_EQ(report.messages, std::vector<std::string>(4, "Selected File could not be opened.."));
    EXPECT_EQ(saver.counters().failed, 4);
}

TEST(CarvedSave, AFullDiskIsReported) {
    struct stat full {};
    // Opening /dev/full works, but writing to it fails with ENOSPC.
    if (::stat("/dev/full", &full) != 0) GTEST_SKIP() << "no /dev/full";
    CarvedVolume s(u"bin", u"Data", 1000);
    ScriptedReport report;
    int error = 0;
    EXPECT_EQ(copyCarvedFile(s.reader, s.carver.m_carvedFiles[0], CarvedFormat::None, "/dev/full", [] { return false; }, &error),
              CarveCopyResult::WriteFailed);
    EXPECT_EQ(error, ENOSPC);
}

// A JPEG at the volume's start, zeros after it, carved by one type.
std::vector<uint8_t> savedJpeg(const FileSettingRecord& type, size_t* jpegBytes) {
    std::vector<uint8_t> disk(kMiB, 0);
    // In JPEG scan data FF 00 stands for a plain FF byte, so the file ends only at the last FF D9,
    // after 19 bytes.
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xDA, 0x00, 0x03,
                            0x01, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD9};
    std::copy(std::begin(jpeg), std::end(jpeg), disk.begin());
    *jpegBytes = sizeof jpeg;
    RecordingMessageSink boxes;
    MemoryReader reader(disk);
    myJpg carver;
    carver.addFileSetting(type);
    CheckTreeModel tree;
    tree.Initialize();
    tree.m_bPropagateChecks = true;
    carver.m_pReader = &reader;
    carver.m_pTree = &tree;
    carver.m_volumeSizeBytes = kMiB;
    EXPECT_TRUE(carver.scanForSignatures());
    EXPECT_EQ(carver.m_carvedFiles.size(), 1u);
    tree.SetCheck(tree.GetRootItem(), true);
    TempFolder out;
    ScriptedReport report;
    CarvedFileSaver saver(carver, reader, tree, out.path(), report, kIconFolder);
    saver.saveCheckedItems();
    EXPECT_EQ(saver.counters().saved, 1);
    return readWholeFile(out.path() + "/RAW RECOVERY/" + toUtf8(type.category) + " (1)/0 ." + toUtf8(type.extension));
}

TEST(CarvedSave, ShippedTypesEndWithTheirFormatUsersTypesKeepTheCarvedLength) {
    const FileSettingRecord shipped = defaultFileSettings().front();
    ASSERT_EQ(shipped.extension, u"jpg");
    size_t jpegBytes = 0;
    // EXPECT_EQ takes both values by reference, so jpegBytes is read after the call has set it.
    EXPECT_EQ(savedJpeg(shipped, &jpegBytes).size(), jpegBytes);
    // The same signature under the user's own extension: the carved range
    // (up to the volume's end).
    FileSettingRecord own = shipped;
    own.extension = u"jpeg";
    own.extensionLength = 4;
    EXPECT_EQ(savedJpeg(own, &jpegBytes).size(), size_t(kMiB));
}

}  // namespace
}  // namespace halvern::test
