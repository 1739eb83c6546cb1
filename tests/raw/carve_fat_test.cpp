// The carver and the save over real volumes with the default settings file:
// a FAT16 volume (mkfs.vfat + mcopy, tests/kit/make_raw.sh) on a VHDX, where
// it finds every file that foremost or photorec found, at the same offsets;
// and bare volumes of real files at 4 KiB offsets in random filler: one of
// every shipped type (tests/kit/make_raw_ends.sh), and PDFs followed by
// other bytes with "%%EOF" lines (tests/kit/make_raw_pdf_ends.sh). Every
// saved carved file is its original, byte for byte: it ends where its format
// ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/check_tree.h"
#include "common/icon_index.h"
#include "common/text.h"
#include "image/reader_access.h"
#include "image/vhdx_reader.h"
#include "raw/carved_save.h"
#include "raw/carver.h"
#include "tests/raw/carve_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"

namespace halvern::test {
namespace {

// 2048 sectors of 512 bytes, so the volume starts 1048576 bytes into the disk.
constexpr int64_t kVolumeStart = 2048 * 512;
constexpr int64_t kVolumeBytes = 8 << 20;

std::vector<FileSettingRecord> defaultSettingsFile() {
    const auto settings = readWholeFile(fixturePath("../../resources/FileSetting.txt"));
    const auto loaded = decodeSettingsFile(std::as_bytes(std::span(settings)));
    EXPECT_TRUE(loaded.valid);
    return loaded.records;
}

// Lets a save run to its end without a stop, and keeps the messages so the test can require that
// there were none.
class NullReport : public CarveSaveReport {
public:
    void statusText(std::u16string_view) override {}
    void progressPos(int64_t p) override { last = p; }
    void message(std::u16string_view t) override { messages.push_back(toUtf8(t)); }
    bool stopRequested() override { return false; }
    int64_t last = 0;
    std::vector<std::string> messages;
};

// The carver with the default settings file over `reader`, its items in a
// check tree that propagates checks, as the raw-recovery page sets them up.
struct DefaultCarve {
    DefaultCarve(readWriteInterface& reader, int64_t volumeBytes) : reader(reader) {
        for (const auto& r : defaultSettingsFile()) carver.addFileSetting(r);
        tree.Initialize();
        tree.m_bPropagateChecks = true;
        carver.m_pReader = &reader;
        carver.m_pTree = &tree;
        carver.m_volumeSizeBytes = volumeBytes;
    }
    // Ticks every item and saves them all below `folder`: how many the save
    // counted as saved, and the messages it gave.
    std::pair<int64_t, std::vector<std::string>> saveEverything(const std::string& folder) {
        tree.SetCheck(tree.GetRootItem(), true);
        NullReport report;
        CarvedFileSaver saver(carver, reader, tree, folder, report, kIconFolder);
        saver.saveCheckedItems();
        return {saver.counters().saved, report.messages};
    }
    readWriteInterface& reader;
    CheckTreeModel tree;
    myJpg carver;
};

TEST(CarveFat, FindsWhatThePeersFindAndKeepsWholeFiles) {
    RecordingMessageSink boxes;
    FileReadSeekVHDX reader;
    ASSERT_TRUE(reader.open(fromUtf8(unpackFixture("raw/carve.vhdx.xz"))));
    reader.baseOffset = kVolumeStart;

    DefaultCarve carve(reader, kVolumeBytes);
    ASSERT_TRUE(carve.carver.scanForSignatures());
    myJpg& carver = carve.carver;

    std::map<int64_t, CarvedFile> carved;
    for (const auto& c : carver.m_carvedFiles) carved[c.startOffset] = c;

    const auto foremost = offsetsIn(fixturePath("raw/carve.foremost"));
    const auto photorec = offsetsIn(fixturePath("raw/carve.photorec"));
    ASSERT_FALSE(foremost.empty());
    ASSERT_FALSE(photorec.empty());
    std::set<int64_t> peers;
    for (const auto& [off, name] : foremost) peers.insert(off);
    for (const auto& [off, name] : photorec) peers.insert(off);
    std::set<int64_t> ours;
    for (const auto& [off, c] : carved) ours.insert(off);
    EXPECT_EQ(ours, peers);

    // Every carved file holds its whole original from its first byte.
    const auto starts = offsetsIn(fixturePath("raw/carve.starts"));
    std::map<std::string, ManifestEntry> manifest;
    for (const auto& e : readManifest(fixturePath("raw/carve.manifest"))) manifest[e.path] = e;
    for (auto& [off, c] : carved) {
        ASSERT_TRUE(starts.count(off)) << off;
        const ManifestEntry& original = manifest.at(starts.at(off));
        SCOPED_TRACE(original.path);
        ASSERT_GE(c.length, int64_t(original.size));
        std::vector<uint8_t> bytes(original.size);
        ASSERT_TRUE(readBytes(reader, off, bytes.data(), bytes.size()));
        EXPECT_EQ(sha256Hex(bytes.data(), bytes.size()), original.sha256);
    }

    // Saved with everything ticked: below RAW RECOVERY/<category (count)>.
    TempFolder out;
    const auto [savedCount, messages] = carve.saveEverything(out.path());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(savedCount, int64_t(carved.size()));
    for (const auto& [off, c] : carved) {
        const ManifestEntry& original = manifest.at(starts.at(off));
        const std::string folder = original.path.ends_with(".pdf") ? "Documents (1)" : "Pictures (6)";
        const std::string ext = original.path.substr(original.path.size() - 3);
        const auto saved = readWholeFile(out.path() + "/RAW RECOVERY/" + folder + "/" + std::to_string(off) + " ." + ext);
        SCOPED_TRACE(original.path);
        // Each file ends where its format ends, not where its carved range does.
        ASSERT_EQ(saved.size(), original.size);
        EXPECT_EQ(sha256Hex(saved.data(), saved.size()), original.sha256);
    }
}

// A bare volume of the kit, its name below tests/fixtures/raw/.
struct EndsVolume {
    const char* name;
};
void PrintTo(const EndsVolume& v, std::ostream* os) { *os << v.name; }

class CarveEnds : public testing::TestWithParam<EndsVolume> {};

TEST_P(CarveEnds, EveryFileIsSavedExactlyAndLittleMoreIsWritten) {
    const std::string name = GetParam().name;
    RecordingMessageSink boxes;
    FlatFileReader reader;
    const std::string image = unpackFixture("raw/" + name + ".img.xz");
    ASSERT_TRUE(reader.openPath(image));
    DefaultCarve carve(reader, int64_t(std::filesystem::file_size(image)));
    ASSERT_TRUE(carve.carver.scanForSignatures());
    myJpg& carver = carve.carver;
    CheckTreeModel& tree = carve.tree;

    // The scan finds each file at its start, and nothing else.
    const auto starts = offsetsIn(fixturePath("raw/" + name + ".starts"));
    std::set<int64_t> truth, ours;
    for (const auto& [off, file] : starts) truth.insert(off);
    for (const auto& c : carver.m_carvedFiles) ours.insert(c.startOffset);
    ASSERT_EQ(ours, truth);

    TempFolder out;
    const auto [savedCount, messages] = carve.saveEverything(out.path());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(savedCount, int64_t(truth.size()));

    // Saved files by name, whatever category folder holds them.
    std::map<std::string, std::string> saved;
    uint64_t written = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out.path()))
        if (e.is_regular_file()) {
            saved[e.path().filename().string()] = e.path().string();
            written += e.file_size();
        }
    std::map<std::string, ManifestEntry> manifest;
    uint64_t originals = 0;
    for (const auto& e : readManifest(fixturePath("raw/" + name + ".manifest"))) {
        manifest[e.path] = e;
        originals += e.size;
    }
    ASSERT_EQ(manifest.size(), starts.size());
    const auto items = itemTextsByStart(carver, tree);
    size_t exact = 0;
    for (const auto& [off, file] : starts) {
        SCOPED_TRACE(file);
        const auto it = saved.find(items.at(off));
        ASSERT_NE(it, saved.end());
        EXPECT_EQ(std::filesystem::file_size(it->second), manifest.at(file).size);
        const bool same = sha256File(it->second) == manifest.at(file).sha256;
        EXPECT_TRUE(same);
        exact += same ? 1 : 0;
    }
    EXPECT_EQ(exact, starts.size()) << "files saved exactly";
    EXPECT_LE(double(written), 1.05 * double(originals));
}

// ends: one real file of every shipped type. pdf_ends: PDFs from
// ghostscript, img2pdf, qpdf (linearized, object streams) and by hand, with
// 0 to 3 incremental updates, each followed in its range by a PostScript
// file, text with "%%EOF" lines, random bytes, a ZIP or a tar holding a PDF,
// or a PDF that does not start at a sector.
INSTANTIATE_TEST_SUITE_P(Volumes, CarveEnds, testing::Values(EndsVolume{"ends"}, EndsVolume{"pdf_ends"}),
                         [](const testing::TestParamInfo<EndsVolume>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvern::test
