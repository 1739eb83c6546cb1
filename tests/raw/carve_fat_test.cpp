// The carver over a real FAT16 volume (mkfs.vfat + mcopy, tests/kit/make_raw.sh)
// on a VHDX, with the default settings file: it finds every file that
// foremost or photorec found there, at the same offsets, and every saved
// carved file is its original, byte for byte.
#include <gtest/gtest.h>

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
#include "tests/support/fixtures.h"

namespace halvern::test {
namespace {

constexpr int64_t kVolumeStart = 2048 * 512;
constexpr int64_t kVolumeBytes = 8 << 20;

std::map<int64_t, std::string> offsetsIn(const std::string& file) {
    std::map<int64_t, std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        int64_t off;
        std::string name;
        if (s >> off >> name) out[off] = name;
    }
    return out;
}

class NullReport : public CarveSaveReport {
public:
    void statusText(std::u16string_view) override {}
    void progressPos(int64_t p) override { last = p; }
    void message(std::u16string_view t) override { messages.push_back(toUtf8(t)); }
    bool stopRequested() override { return false; }
    int64_t last = 0;
    std::vector<std::string> messages;
};

TEST(CarveFat, FindsWhatThePeersFindAndKeepsWholeFiles) {
    RecordingMessageSink boxes;
    FileReadSeekVHDX reader;
    ASSERT_TRUE(reader.open(fromUtf8(unpackFixture("raw/carve.vhdx.xz"))));
    reader.baseOffset = kVolumeStart;

    const auto settings = readWholeFile(fixturePath("../../resources/FileSetting.txt"));
    const auto loaded = decodeSettingsFile(std::as_bytes(std::span(settings)));
    ASSERT_TRUE(loaded.valid);
    myJpg carver;
    for (const auto& r : loaded.records) carver.addFileSetting(r);
    CheckTreeModel tree;
    tree.Initialize();
    tree.m_bPropagateChecks = true;
    carver.m_pReader = &reader;
    carver.m_pTree = &tree;
    carver.m_volumeSizeBytes = kVolumeBytes;
    ASSERT_TRUE(carver.scanForSignatures());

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
    tree.SetCheck(tree.GetRootItem(), true);
    TempFolder out;
    NullReport report;
    CarvedFileSaver saver(carver, reader, tree, out.path(), report, kIconFolder);
    saver.saveCheckedItems();
    EXPECT_TRUE(report.messages.empty());
    EXPECT_EQ(saver.counters().saved, int64_t(carved.size()));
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

}  // namespace
}  // namespace halvern::test
