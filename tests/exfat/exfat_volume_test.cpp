// The exFAT engine on real volumes made by mkfs.exfat and exfat-fuse
// (tests/kit/make_exfat.sh), against sleuthkit's listings, icat and the
// kit's manifests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/app_state.h"
#include "common/text.h"
#include "image/vhdx_reader.h"
#include "tests/exfat/exfat_support.h"

namespace halvern::test {
namespace {

// exfat-fuse takes 2100 for a leap year: the time it was given for this
// file, 2107-12-31 23:59:58 (the manifest's), is stored as 2107-12-30.
constexpr const char* kExFatFuseLeapYear = "times/y2107.txt";

std::string fixture(const std::string& name, const std::string& ext) { return fixturePath("exfat/" + name + ext); }

class ExFatVolume : public ::testing::TestWithParam<const char*> {
protected:
    // The modification times of saved files are compared as seconds since 1970, while the volume
    // stores local clock fields, so the result depends on the time zone.
    static void SetUpTestSuite() { pinTimeZone("UTC"); }
};

// Every file and folder sleuthkit lists is listed under its parent, marked
// deleted and shown as a folder as sleuthkit says; nothing else is listed.
TEST_P(ExFatVolume, TreeMatchesFls) {
    const std::string name = GetParam();
    auto v = scanExFatImage(unpackFixture("exfat/" + name + ".img.xz"));
    // Keyed by path, so the check on emplace below also catches a record listed twice under one
    // name.
    std::map<std::string, std::pair<bool, bool>> listed;  // path -> folder, deleted
    for (const auto& l : listRecords(v->engine()))
        EXPECT_TRUE(listed.emplace(l.path, std::make_pair(l.record->isFolder(), l.record->deleted())).second)
            << "listed twice: " << l.path;
    const auto fls = readFls(fixture(name, ".fls"));
    // An unreadable or nearly empty listing would let the loop below pass with hardly anything
    // compared.
    ASSERT_GT(fls.size(), 20u);
    size_t deleted = 0;
    for (const auto& f : fls) {
        auto it = listed.find(f.path);
        ASSERT_NE(it, listed.end()) << name << ": not listed: " << f.path;
        EXPECT_EQ(it->second.first, f.folder) << f.path;
        EXPECT_EQ(it->second.second, f.deleted) << f.path;
        deleted += f.deleted;
    }
    // Each listed path was found above, so equal counts leave no room for a record that sleuthkit
    // does not know.
    EXPECT_EQ(listed.size(), fls.size()) << name;
    if (name == "exfat_kit") {
        EXPECT_EQ(deleted, 4u);
    }
    // The first level is the root record's children; the root record itself
    // is never shown.
    const auto top = v->scan->tree.children(v->engine().m_rootItem);
    size_t rootChildren = 0;
    // A path without a slash lies directly in the root.
    for (const auto& f : fls) rootChildren += f.path.find('/') == std::string::npos;
    EXPECT_EQ(top.size(), rootChildren);
    for (TreeItem i : top) EXPECT_NE(v->scan->tree.item(i).text, u"DUMMY ENTRY");
    EXPECT_TRUE(v->scan->tree.item(v->engine().m_rootItem).expanded);
    EXPECT_EQ(v->engine().m_entries[0].name, u"DUMMY ENTRY");
}

// Files of the source tree, saved, equal their manifest hash, icat and the
// manifest's modification time.
TEST_P(ExFatVolume, ExtractedFilesEqualManifestAndIcat) {
    const std::string name = GetParam();
    const std::string image = unpackFixture("exfat/" + name + ".img.xz");
    auto v = scanExFatImage(image);
    std::map<std::string, const ExFatEntryRecord*> byPath;
    // Deleted records are left out, so a manifest path can only be met by a live one.
    for (const auto& l : listRecords(v->engine()))
        if (!l.record->deleted()) byPath[l.path] = l.record;
    std::map<std::string, uint64_t> inodes;
    // icat addresses a file by inode, which the manifest does not give, so the number is looked up
    // by path.
    for (const auto& f : readFls(fixture(name, ".fls"))) inodes[f.path] = f.inode;
    // Comparing with icat is an extra that is skipped where the tool is not installed; the
    // manifest hash is checked either way.
    const bool icat = haveTool("icat");
    TempFolder out;
    size_t checked = 0;
    for (const auto& m : readManifest(fixture(name, ".manifest"))) {
        auto it = byPath.find(m.path);
        ASSERT_NE(it, byPath.end()) << m.path;
        // Anything in the manifest other than a file must be listed as a folder, and there is
        // nothing to save for it.
        if (m.type != 'f') {
            EXPECT_TRUE(it->second->isFolder()) << m.path;
            continue;
        }
        // At most 300 files are saved to bound the run time. The loop goes on rather than ending,
        // so the remaining paths are still checked for being listed.
        if (checked >= 300) continue;
        const std::string path = out.file("f" + std::to_string(checked));
        ASSERT_TRUE(v->engine().saveFile(path, it->second)) << m.path;
        EXPECT_EQ(sha256File(path), m.sha256) << m.path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The stored time of this file is a day earlier than the manifest's, so the two cannot
        // agree. Its stored value has a check in the tests on the single kit volume.
        if (m.path != kExFatFuseLeapYear) {
            EXPECT_EQ(int64_t(st.st_mtime), m.mtime) << m.path;
        }
        // Each comparison starts a process, so it is held to the first 60 files.
        if (icat && checked < 60) {
            const auto data = commandOutput("icat '" + image + "' " + std::to_string(inodes[m.path]));
            ASSERT_TRUE(data.has_value());
            EXPECT_EQ(sha256Hex(data->data(), data->size()), m.sha256) << "icat " << m.path;
        }
        // Removing each file at once keeps the temporary folder from growing to the size of the
        // volume's contents.
        std::remove(path.c_str());
        ++checked;
    }
    // Fails if the manifest held no file at all, when the loop would have proved nothing.
    EXPECT_GT(checked, 0u);
}

// Names the tests after the volume instead of a running number.
INSTANTIATE_TEST_SUITE_P(Kit, ExFatVolume, ::testing::Values("exfat_kit", "exfat_manyfiles"),
                         [](const auto& info) { return std::string(info.param); });

// The image is unpacked once for the suite, but each test scans it again and so starts with a
// fresh engine. byPath points into the records of that engine and is valid as long as v is.
class ExFatKit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pinTimeZone("UTC");
        s_image = new std::string(unpackFixture("exfat/exfat_kit.img.xz"));
    }
    void SetUp() override {
        v = scanExFatImage(*s_image);
        for (const auto& l : listRecords(v->engine())) byPath[l.path] = l.record;
    }
    const ExFatEntryRecord& at(const std::string& path) {
        auto it = byPath.find(path);
        if (it == byPath.end()) {
            ADD_FAILURE() << "not listed: " << path;
            // ASSERT cannot be used in a function that returns a value. The root record stands in
            // so that the caller has a valid reference, and the test has already failed.
            return v->engine().m_entries[0];
        }
        return *it->second;
    }
    // Counts direct children, deleted ones included.
    size_t childCount(const ExFatEntryRecord& folder) {
        size_t n = 0;
        for (auto* c = folder.firstChild; c; c = c->nextSibling) ++n;
        return n;
    }
    // The second argument picks the manifest by its ending. A missing path fails the test and
    // gives an empty entry.
    ManifestEntry manifest(const std::string& path, const char* which = ".manifest") {
        for (const auto& m : readManifest(fixture("exfat_kit", which)))
            if (m.path == path) return m;
        ADD_FAILURE() << "not in the manifest: " << path;
        return {};
    }
    static std::string* s_image;
    std::unique_ptr<ScannedExFat> v;
    std::map<std::string, const ExFatEntryRecord*> byPath;
};
std::string* ExFatKit::s_image = nullptr;

// The root is longer than one cluster (60 files and more), the folder of 100
// files has no FAT chain and spans several clusters, and the folder grown
// between other files has one: all are read whole.
TEST_F(ExFatKit, LongDirectoriesAreReadWhole) {
    size_t rootFiles = 0;
    for (const auto& [path, r] : byPath) rootFiles += path.rfind("root-file-", 0) == 0;
    EXPECT_EQ(rootFiles, 60u);
    // Works out how many directory slots the root needs: a file entry, a stream extension and the
    // name entries for each record. A set takes at least 3 slots or 96 bytes, so the 60 files
    // alone come to 5760 bytes. The check below shows that the root really runs past its first
    // cluster.
    size_t rootSlots = 0;
    for (const auto& [path, r] : byPath)
        if (path.find('/') == std::string::npos) rootSlots += 2 + (r->name.size() + 14) / 15;
    EXPECT_GT(rootSlots * 32, v->engine().m_clusterSize);

    const ExFatEntryRecord& many = at("many100");
    // Checks the kit as much as the engine: with this bit unset the folder would be read by its
    // chain, and reading consecutive clusters would go untested.
    EXPECT_EQ(many.secondaryFlags & 2, 2) << "the folder was meant to have no FAT chain";
    EXPECT_GT(many.dataLength, 2 * v->engine().m_clusterSize);
    EXPECT_EQ(childCount(many), 100u);

    const ExFatEntryRecord& grown = at("fragdir");
    // Of the two flag bits just the one for a possible allocation is set, so the clusters after
    // the first can be found through the FAT alone.
    EXPECT_EQ(grown.secondaryFlags & 3, 1) << "the folder was meant to have a FAT chain";
    EXPECT_GT(grown.dataLength, v->engine().m_clusterSize);
    EXPECT_EQ(childCount(grown), 90u);
    EXPECT_EQ(at("frag.bin").secondaryFlags & 3, 1) << "the file was meant to be fragmented";
}

TEST_F(ExFatKit, SizeTextsAndListTexts) {
    Fat64Class& e = v->engine();
    // Two decimals hide a single byte: a cluster and one byte more both read 4.00 KB. Sizes below
    // 1024 are given in bytes, with "Bytes" also for one.
    const struct {
        const char* path;
        const char16_t* size;
    } rows[] = {{"sizes/empty", u"0 Bytes"},          {"sizes/one-byte.bin", u"1 Bytes"},
                {"sizes/one-cluster.bin", u"4.00 KB"}, {"sizes/cluster-plus-one.bin", u"4.00 KB"},
                {"frag.bin", u"292.97 KB"},            {"nested/level1/level2/level3/deep.txt", u"4.88 KB"}};
    for (const auto& r : rows) EXPECT_EQ(e.getFileSizeString(&at(r.path)), r.size) << r.path;
    // Stored local fields as they are, hours 0 and 12 both AM. (The access
    // times are those of the kit's manifest reads, istat's.)
    const FileTimeText even = e.getListRow(&at("times/even.txt"));
    // Half past midnight stays 00:30 and is not turned into 12:30.
    EXPECT_EQ(even.modified, u"01/01/2020  00:30 AM");
    EXPECT_EQ(even.attributes, u"-A");
    const FileTimeText odd = e.getListRow(&at("times/odd.txt"));
    EXPECT_EQ(odd.modified, u"07/04/2019  11:59 PM");
    EXPECT_EQ(odd.accessed, u"12/26/2026  07:35 PM");
    EXPECT_EQ(e.getListRow(&at(kExFatFuseLeapYear)).modified, u"12/30/2107  11:59 PM");
    EXPECT_EQ(e.getListRow(&at("nested")).attributes, u"");
    // Without a record the row comes back empty.
    EXPECT_EQ(e.getListRow(nullptr).created, u"");
}

TEST_F(ExFatKit, SavedFilesGetTheirStoredTimes) {
    TempFolder out;
    // Expected values are seconds since 1970 in UTC. The odd file is stored with second 58 in the
    // two-second field and one more second in the 10 ms field, which gives 23:59:59; leaving out
    // the second field would make it one second early.
    const struct {
        const char* path;
        int64_t modified;
    } rows[] = {{"times/even.txt", 1577838600},
                // An odd second lives in the 10 ms field.
                {"times/odd.txt", 1562284799},
                // 2107-12-30 23:59:58 as stored, past 2038.
                {kExFatFuseLeapYear, 4354732798}};
    for (const auto& r : rows) {
        // The same path serves each row, so every save after the first replaces an existing file
        // and must set its time anew.
        const std::string path = out.file("t");
        ASSERT_TRUE(v->engine().saveFile(path, &at(r.path))) << r.path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(int64_t(st.st_mtime), r.modified) << r.path;
        // Compares with a std::string because two plain character pointers would be compared by
        // address.
        if (r.path != std::string(kExFatFuseLeapYear)) {
            EXPECT_EQ(int64_t(st.st_mtime), manifest(r.path).mtime) << r.path;
        }
        // istat: "Accessed: 2026-12-26 19:35:04 (UTC)".
        if (std::string(r.path) == "times/odd.txt") {
            // The access time is carried over to the saved file as well.
            EXPECT_EQ(int64_t(st.st_atime), 1798313704);
        }
    }
}

TEST_F(ExFatKit, DeletedFileAndFolderAreRedAndRecoverable) {
    const ExFatEntryRecord& file = at("deleted.txt");
    const ExFatEntryRecord& folder = at("deldir");
    EXPECT_TRUE(file.deleted());
    EXPECT_TRUE(folder.deleted());
    // The children of a deleted folder are still found, since its clusters are read like those of
    // a live one.
    EXPECT_EQ(childCount(folder), 2u);
    // Both start as false, so an item missing from the tree fails the test just like one in the
    // wrong colour.
    bool red = false, redFolder = false;
    for (TreeItem i : v->scan->tree.children(v->engine().m_rootItem)) {
        if (v->scan->tree.item(i).text == u"deleted.txt") red = v->scan->tree.item(i).color == kDeletedItemColor;
        if (v->scan->tree.item(i).text == u"deldir") redFolder = v->scan->tree.item(i).color == kDeletedItemColor;
        if (v->scan->tree.item(i).text == u"nested") {
            // A live folder for contrast: colouring every item red would pass the other checks.
            EXPECT_EQ(v->scan->tree.item(i).color, kDefaultTextColor);
            EXPECT_EQ(v->scan->tree.item(i).image, kIconFolder);
        }
    }
    EXPECT_TRUE(red);
    EXPECT_TRUE(redFolder);
    // exfat-fuse writes them contiguous: their clusters still hold the data.
    TempFolder out;
    for (const auto& m : readManifest(fixture("exfat_kit", ".deleted.manifest"))) {
        if (m.type != 'f') continue;
        const std::string path = out.file("d");
        // Looking the path up with at also checks that the deleted file is listed.
        ASSERT_TRUE(v->engine().saveFile(path, &at(m.path))) << m.path;
        EXPECT_EQ(sha256File(path), m.sha256) << m.path;
    }
}

TEST_F(ExFatKit, UnicodeAndLongNames) {
    // The emoji lies outside the 16-bit range and takes two UTF-16 units. Blanks at either end
    // belong to the name and must survive in the record's path.
    for (const char* name : {"names/ünïcødé €.txt", "names/emoji-\U0001F600.txt", "names/日本語のファイル名.txt",
                             "names/trailing blank ", "names/ leading blank"})
        EXPECT_EQ(byPath.count(name), 1u) << name;
    // 251 letters and ".txt" make 255 characters, the longest name exFAT allows, spread over 17
    // name entries.
    EXPECT_EQ(at("names/" + std::string(251, 'L') + ".txt").name.size(), 255u);
}

// A 4 GiB + 96 KiB file (contiguous, 128 KiB clusters) in a bare volume
// inside a dynamic VHDX: written whole, its pieces where they belong, zeros
// (holes) elsewhere.
TEST(ExFatBig, FileOf4GiBAndMoreIsSavedWhole) {
    pinTimeZone("UTC");
    const std::string vhdx = unpackFixture("exfat/exfat_big.vhdx.xz");
    FileReadSeekVHDX reader;
    ASSERT_TRUE(reader.open(fromUtf8(vhdx)));
    // The size is given by hand, 4224 MB, rather than taken from the container's file, which is
    // smaller or larger than the disk inside it.
    auto s = exfatEngine(reader, uint64_t(4096 + 128) << 20);
    ASSERT_TRUE(s->run());
    const ExFatEntryRecord* huge = nullptr;
    for (const auto& l : listRecords(*s->engine))
        if (l.path == "huge.bin") huge = l.record;
    ASSERT_NE(huge, nullptr);
    // The size is 4295065600, more than 32 bits can hold; a length cut to 32 bits would leave just
    // the 96 KiB, 98304 bytes.
    const uint64_t size = (uint64_t(4) << 30) + 96 * 1024;
    EXPECT_EQ(huge->dataLength, size);
    // The 96 KiB are less than a hundredth of a gigabyte and vanish in the rounding.
    EXPECT_EQ(s->engine->getFileSizeString(huge), u"4.00 GB");
    TempFolder out;
    const std::string path = out.file("huge.bin");
    ASSERT_TRUE(s->engine->saveFile(path, huge));
    // st_size is the length of the file, while st_blocks counts the 512-byte units really
    // allocated. Less than 16 MiB for a file of this length is possible only if the zeros were
    // left as holes.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), size);
    // Takes no more space than its pieces' chunks.
    EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(16) << 20);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::ifstream pieces(fixture("exfat_big", ".pieces"));
    std::string line;
    // Start and end of each piece, the end not included. The search for stray bytes below uses
    // them to tell data from what must be zero.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    while (std::getline(pieces, line)) {
        std::istringstream f(line);
        uint64_t offset = 0, length = 0;
        std::string sha;
        f >> offset >> length >> sha;
        std::vector<uint8_t> data(length);
        // A short read is a failure here, since the hash would then cover bytes that were not read
        // from the file.
        ASSERT_EQ(::pread(fd, data.data(), length, off_t(offset)), ssize_t(length));
        EXPECT_EQ(sha256Hex(data.data(), data.size()), sha) << offset;
        spans.emplace_back(offset, offset + length);
    }
    ASSERT_EQ(spans.size(), 3u);
    // Every data extent of the output outside the pieces reads as zeros.
    for (off_t at = ::lseek(fd, 0, SEEK_DATA); at >= 0 && uint64_t(at) < size;) {
        // Finds the end of this stretch of data. The end of the file counts as a hole, so there is
        // one to find even after the last stretch.
        const off_t hole = ::lseek(fd, at, SEEK_HOLE);
        // Guarantees that the loop moves forward.
        ASSERT_GT(hole, at);
        std::vector<uint8_t> data(size_t(hole - at));
        ASSERT_EQ(::pread(fd, data.data(), data.size(), at), ssize_t(data.size()));
        // A stretch can be larger than the piece in it, because the file system allocates whole
        // blocks, so each byte is checked against the spans.
        for (size_t i = 0; i < data.size(); ++i) {
            const uint64_t pos = uint64_t(at) + i;
            bool inPiece = false;
            for (const auto& [b, e] : spans) inPiece |= pos >= b && pos < e;
            if (!inPiece && data[i] != 0) {
                ADD_FAILURE() << "nonzero byte at " << pos;
                // One report for a stretch is enough; without this a misplaced piece would print a
                // line for every byte.
                break;
            }
        }
        // With no data left lseek returns -1, which ends the loop.
        at = ::lseek(fd, hole, SEEK_DATA);
    }
    ::close(fd);
    // The small file after it.
    const ExFatEntryRecord* after = nullptr;
    for (const auto& l : listRecords(*s->engine))
        if (l.path == "after.txt") after = l.record;
    ASSERT_NE(after, nullptr);
    // Shows that saving still works for a small file once the engine has handled the large one.
    ASSERT_TRUE(s->engine->saveFile(out.file("after.txt"), after));
    for (const auto& m : readManifest(fixture("exfat_big", ".manifest")))
        if (m.path == "after.txt") {
            EXPECT_EQ(sha256File(out.file("after.txt")), m.sha256);
        }
}

}  // namespace
}  // namespace halvern::test

namespace halvern::test {
namespace {

// The drive-formatted mode (the FAT is not trusted): data and folders are
// read as consecutive clusters; the root, which has no length of its own,
// as its first cluster.
TEST(ExFatDriveFormatted, ClustersAreReadOneAfterAnother) {
    pinTimeZone("UTC");
    // The flag is shared by the whole process. It is switched off again after the scan and after
    // the saves, so that other tests read through the FAT.
    theApp.m_bDriveFormatted = true;
    auto v = scanExFatImage(unpackFixture("exfat/exfat_kit.img.xz"));
    theApp.m_bDriveFormatted = false;
    std::map<std::string, const ExFatEntryRecord*> byPath;
    for (const auto& l : listRecords(v->engine())) byPath[l.path] = l.record;
    size_t rootFiles = 0;
    for (const auto& [path, r] : byPath) rootFiles += path.rfind("root-file-", 0) == 0;
    // One cluster cannot hold the entries of all 60 files, so a full count would mean that the
    // root's chain was followed after all.
    EXPECT_LT(rootFiles, 60u);
    ASSERT_TRUE(byPath.count("many100"));
    size_t many = 0;
    for (auto* c = byPath["many100"]->firstChild; c; c = c->nextSibling) ++many;
    // This folder has no FAT chain and its length is stored in its entry, so reading consecutive
    // clusters gives all 100 files.
    EXPECT_EQ(many, 100u);
    TempFolder out;
    // Saving reads clusters too and has to run in the same mode as the scan.
    theApp.m_bDriveFormatted = true;
    for (const auto& m : readManifest(fixturePath("exfat/exfat_kit.manifest"))) {
        // Limited to this folder, since a fragmented file such as "frag.bin" would come out wrong
        // when read as consecutive clusters.
        if (m.path.rfind("many100/", 0) != 0) continue;
        ASSERT_TRUE(byPath.count(m.path)) << m.path;
        ASSERT_TRUE(v->engine().saveFile(out.file("f"), byPath[m.path])) << m.path;
        EXPECT_EQ(sha256File(out.file("f")), m.sha256) << m.path;
    }
    theApp.m_bDriveFormatted = false;
}

}  // namespace
}  // namespace halvern::test
