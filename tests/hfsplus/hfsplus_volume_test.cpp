// The HFS+ engine on real volumes: two public images made on macOS (hard
// links, symbolic links, empty files, NFC/NFD names, a stored "/", a
// resource fork) and a volume made by xorriso (tests/kit/make_hfsplus.sh)
// whose catalog has many nodes and three levels; against sleuthkit's
// listings and file contents (fls, icat), fshfsinfo's hierarchy and the
// kit's manifest.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>

#include "common/text.h"
#include "tests/hfsplus/hfsplus_support.h"

namespace halvern::test {
namespace {

struct VolumeCase {
    const char* name;     // oracle files: hfsplus/<name>.fls, .icat
    const char* fixture;  // the volume
};

const VolumeCase kVolumes[] = {
    {"keramics-hfsplus", "public/hfsplus/keramics-hfsplus.hfs"},
    {"dfvfs-hfsplus", "public/hfsplus/dfvfs-hfsplus.raw"},
    {"hfs_many", "hfsplus/hfs_many.img.xz"},
};

std::string volumePath(const VolumeCase& c) {
    const std::string f = c.fixture;
    return f.ends_with(".xz") ? unpackFixture(f) : fixturePath(f);
}

std::map<uint32_t, std::string> readIcat(const std::string& name) {
    std::map<uint32_t, std::string> out;
    std::ifstream in(fixturePath("hfsplus/" + name + ".icat"));
    uint32_t n;
    std::string hash;
    while (in >> n >> hash) out[n] = hash;
    return out;
}

// The CNID sleuthkit gives an entry: a hard link is shown as its iNode.
uint32_t oracleId(const HFSP& engine, uint32_t cnid) {
    const HfsCatalogEntry* e = engine.entryOf(cnid);
    return e && e->hardLinkTarget ? e->hardLinkTarget : cnid;
}

class HfsVolume : public ::testing::TestWithParam<std::tuple<VolumeCase, int>> {};

// Every entry sleuthkit lists (the volume's special files aside) appears at
// its path with its CNID and kind, and nothing else is listed; the deep
// mode finds the same tree.
TEST_P(HfsVolume, TreeMatchesFls) {
    const auto& [c, mode] = GetParam();
    FlatFileReader reader;
    ASSERT_TRUE(reader.openPath(volumePath(c)));
    auto s = scanHfs(reader, mode);
    ASSERT_TRUE(s->read);
    std::map<std::string, HfsListed> listed;
    for (const auto& l : listHfs(s->engine)) {
        std::string view;
        // fls's view of each component.
        const HfsCatalogEntry* e = s->engine.entryOf(l.cnid);
        ASSERT_NE(e, nullptr);
        listed[l.path] = l;
    }
    std::map<std::string, HfsListed> byFlsPath;
    for (const auto& [path, l] : listed) {
        // Rebuild the path from the entries' names in fls's view.
        std::vector<std::u16string> names;
        for (const HfsCatalogEntry* e = s->engine.entryOf(l.cnid); e && e->id != 2; e = s->engine.entryOf(e->parentId))
            names.insert(names.begin(), e->name);
        std::string p;
        for (const auto& n : names) p += (p.empty() ? "" : "/") + flsView(n);
        byFlsPath[p] = l;
    }
    const auto fls = readHfsFls(fixturePath(std::string("hfsplus/") + c.name + ".fls"));
    size_t matched = 0;
    for (const auto& f : fls) {
        if (f.inode < 16) continue;  // $ExtentsFile, $CatalogFile, ...: not catalog records
        auto it = byFlsPath.find(f.path);
        ASSERT_NE(it, byFlsPath.end()) << c.name << ": " << f.path << " not listed";
        EXPECT_EQ(oracleId(s->engine, it->second.cnid), f.inode) << f.path;
        EXPECT_EQ(it->second.folder, f.kind == 'd') << f.path;
        ++matched;
    }
    size_t extra = 0;
    for (const auto& [p, l] : byFlsPath)
        if (p != "ORPHAN_ENTRY") ++extra;
    EXPECT_EQ(extra, matched) << "entries listed that sleuthkit does not list";
    EXPECT_GT(matched, 10u);
    // The first level: the root folder's children below the expanded root.
    const auto top = s->tree.children(s->engine.m_rootItem);
    EXPECT_FALSE(top.empty());
    EXPECT_TRUE(s->tree.item(s->engine.m_rootItem).expanded);
    for (const TreeItem t : top) {
        const HfsCatalogEntry* e = s->engine.entryOf(uint32_t(s->tree.item(t).data));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->parentId, 2u);
        EXPECT_EQ(s->tree.item(t).text, e->name);
    }
}

// Every regular file and symbolic link, saved, equals icat's output.
TEST_P(HfsVolume, SavedFilesEqualIcat) {
    const auto& [c, mode] = GetParam();
    FlatFileReader reader;
    ASSERT_TRUE(reader.openPath(volumePath(c)));
    auto s = scanHfs(reader, mode);
    const auto icat = readIcat(c.name);
    ASSERT_FALSE(icat.empty());
    TempFolder out;
    std::set<uint32_t> checked;
    for (const auto& l : listHfs(s->engine)) {
        if (l.folder) continue;
        const HfsCatalogEntry& e = *s->engine.entryOf(l.cnid);
        const uint32_t id = oracleId(s->engine, l.cnid);
        auto it = icat.find(id);
        if (it == icat.end()) continue;
        const std::string path = out.file(std::to_string(l.cnid));
        HfsSaveReport report;
        EXPECT_TRUE(s->engine.saveFile(path, e, &report)) << l.path;
        // An empty file is saved as an empty file.
        ASSERT_TRUE(report.created) << l.path;
        EXPECT_EQ(sha256File(path), it->second) << l.path;
        checked.insert(id);
    }
    EXPECT_EQ(checked.size(), icat.size()) << "files icat reads that were not saved";
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<VolumeCase, int>>& info) {
    std::string n = std::get<0>(info.param).name;
    for (char& ch : n)
        if (ch == '-') ch = '_';
    return n + (std::get<1>(info.param) == 1 ? "_standard" : "_deep");
}

INSTANTIATE_TEST_SUITE_P(Volumes, HfsVolume, ::testing::Combine(::testing::ValuesIn(kVolumes), ::testing::Values(1, 3)),
                         caseName);

// fshfsinfo's hierarchy of the public images, path by path (it shows a
// NUL as U+2400 and "\r" as "\x0d", and a stored "/" as ":").
TEST(HfsPublic, HierarchyMatchesFshfsinfo) {
    for (const VolumeCase& c : {kVolumes[0], kVolumes[1]}) {
        FlatFileReader reader;
        ASSERT_TRUE(reader.openPath(volumePath(c)));
        auto s = scanHfs(reader, 1);
        std::set<std::string> ours{"/"};
        for (const auto& l : listHfs(s->engine)) {
            std::vector<std::u16string> names;
            for (const HfsCatalogEntry* e = s->engine.entryOf(l.cnid); e && e->id != 2; e = s->engine.entryOf(e->parentId))
                names.insert(names.begin(), e->name);
            std::string p;
            for (const auto& n : names) {
                std::string part;
                for (char16_t ch : n) {
                    if (ch == 0) part += "\u2400";
                    else if (ch == u'\r') part += "\\x0d";
                    else if (ch == u'/') part += ":";
                    else part += toUtf8(std::u16string(1, ch));
                }
                p += "/" + part;
            }
            ours.insert(p);
        }
        std::set<std::string> theirs;
        std::ifstream in(fixturePath(std::string("hfsplus/") + c.name + ".fshfsinfo"));
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] == '/') theirs.insert(line);
        EXPECT_EQ(ours, theirs) << c.name;
    }
}

// The kit volume: saved bytes and times equal the source tree's, the file
// dated 1965 too.
TEST(HfsKit, SavedFilesAndTimesEqualTheManifest) {
    pinTimeZone("UTC");
    FlatFileReader reader;
    ASSERT_TRUE(reader.openPath(unpackFixture("hfsplus/hfs_many.img.xz")));
    auto s = scanHfs(reader, 1);
    std::map<std::string, uint32_t> byPath;
    for (const auto& l : listHfs(s->engine)) byPath[l.path] = l.cnid;
    TempFolder out;
    size_t files = 0;
    for (const auto& m : readManifest(fixturePath("hfsplus/hfs_many.manifest"))) {
        auto it = byPath.find(m.path);
        // xorriso stores ":" of a Linux name as "/".
        if (it == byPath.end()) {
            std::string stored = m.path;
            const size_t slash = stored.rfind('/');
            for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < stored.size(); ++i)
                if (stored[i] == ':') stored[i] = '/';
            it = byPath.find(stored);
        }
        ASSERT_NE(it, byPath.end()) << m.path;
        const HfsCatalogEntry& e = *s->engine.entryOf(it->second);
        EXPECT_EQ(e.recordType == 1, m.type == 'd') << m.path;
        if (m.type != 'f') continue;
        const std::string path = out.file("f");
        ASSERT_TRUE(s->engine.saveFile(path, e)) << m.path;
        EXPECT_EQ(sha256File(path), m.sha256) << m.path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        const FileTimeText row = s->engine.getListRow(e);
        EXPECT_EQ(int64_t(st.st_mtime), m.mtime) << m.path;
        EXPECT_EQ(row.modified, m.mtime < 0 ? u"01/02/1965  03:04 AM" : u"03/04/2024  05:06 AM") << m.path;
        EXPECT_EQ(s->engine.getFileSizeString(e), sizeText(int64_t(m.size))) << m.path;
        ::unlink(path.c_str());
        ++files;
    }
    EXPECT_GT(files, 300u);
    // Several leaf nodes below more than one index level.
    size_t leaves = 0, index = 0;
    for (const auto& d : s->engine.m_catalogNodes) (d.kind == -1 ? leaves : index) += d.kind == -1 || d.kind == 0;
    EXPECT_GT(leaves, 20u);
    EXPECT_GT(index, 1u);
    EXPECT_EQ(s->engine.m_nodeSize, 4096u);
    EXPECT_EQ(s->engine.m_blockSize, 2048u);
}

// Dates at the edges of the HFS+ clock, on a volume xorriso made from files
// that touch dated (the manifest holds their times; istat shows every one up
// to 1970-01-01 00:00:00 as 0000-00-00). Every date but the zero one is a
// date, before 1970 too: its text is the local time, as the ext engine shows
// negative times, and the saved file gets it. The zero date (1904-01-01
// 00:00:00) is "no date": no text, the time of the output file left alone.
TEST(HfsKit, DatesBefore1970AreShownAndSet) {
    FlatFileReader reader;
    ASSERT_TRUE(reader.openPath(unpackFixture("hfsplus/hfs_dates.img.xz")));
    auto s = scanHfs(reader, 1);
    std::map<std::string, uint32_t> byPath;
    for (const auto& l : listHfs(s->engine)) byPath[l.path] = l.cnid;
    for (const auto& f : readHfsFls(fixturePath("hfsplus/hfs_dates.fls")))
        if (f.path[0] != '$') {
            EXPECT_EQ(byPath[f.path], f.inode) << f.path;
        }
    const struct {
        const char* tz;
        std::map<std::string, std::u16string> texts;
    } zones[] = {
        {"UTC",
         {{"zero.txt", u""},
          {"first.txt", u"01/01/1904  00:00 AM"},
          {"d1960.txt", u"01/01/1960  00:00 AM"},
          {"d1965.txt", u"01/02/1965  03:04 AM"},
          {"last1969.txt", u"12/31/1969  11:59 PM"},
          {"epoch.txt", u"01/01/1970  00:00 AM"},
          {"d2024.txt", u"03/04/2024  05:06 AM"}}},
        {"EST5",
         {{"zero.txt", u""},
          {"first.txt", u"12/31/1903  07:00 PM"},
          {"d1960.txt", u"12/31/1959  07:00 PM"},
          {"d1965.txt", u"01/01/1965  10:04 PM"},
          {"last1969.txt", u"12/31/1969  06:59 PM"},
          {"epoch.txt", u"12/31/1969  07:00 PM"},
          {"d2024.txt", u"03/04/2024  00:06 AM"}}},
    };
    constexpr int64_t kZeroDate = -2082844800;  // 1904-01-01 00:00:00 UTC
    for (const auto& zone : zones) {
        SCOPED_TRACE(zone.tz);
        pinTimeZone(zone.tz);
        TempFolder out;
        size_t files = 0;
        for (const auto& m : readManifest(fixturePath("hfsplus/hfs_dates.manifest"))) {
            ASSERT_TRUE(byPath.count(m.path)) << m.path;
            const HfsCatalogEntry& e = *s->engine.entryOf(byPath[m.path]);
            const FileTimeText row = s->engine.getListRow(e);
            ASSERT_TRUE(zone.texts.count(m.path)) << m.path;
            EXPECT_EQ(row.modified, zone.texts.at(m.path)) << m.path;
            EXPECT_EQ(row.accessed, zone.texts.at(m.path)) << m.path;
            const std::string path = out.file(m.path);
            ASSERT_TRUE(s->engine.saveFile(path, e)) << m.path;
            // The times before the bytes are read (reading may move the
            // access time).
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(sha256File(path), m.sha256) << m.path;
            if (m.mtime == kZeroDate) {
                // Made just now, and left so.
                EXPECT_GT(int64_t(st.st_mtime), 1700000000) << m.path;
                EXPECT_GT(int64_t(st.st_atime), 1700000000) << m.path;
            } else {
                EXPECT_EQ(int64_t(st.st_mtime), m.mtime) << m.path;
                EXPECT_EQ(int64_t(st.st_atime), m.mtime) << m.path;
            }
            ++files;
        }
        EXPECT_EQ(files, 7u);
    }
}

// Hard links, empty files, NFD and odd names of the macOS-made volume.
TEST(HfsPublic, HardLinksEmptyFilesAndNamesAsStored) {
    FlatFileReader reader;
    ASSERT_TRUE(reader.openPath(fixturePath("public/hfsplus/keramics-hfsplus.hfs")));
    auto s = scanHfs(reader, 1);
    std::map<std::string, uint32_t> byPath;
    for (const auto& l : listHfs(s->engine)) byPath[l.path] = l.cnid;
    // Both links read the iNode file's 9 bytes; their size text says so.
    for (const char* link : {"file_hardlink1", "testdir1/testfile1"}) {
        ASSERT_TRUE(byPath.count(link)) << link;
        const HfsCatalogEntry& e = *s->engine.entryOf(byPath[link]);
        EXPECT_EQ(e.hardLinkTarget, 21u);
        EXPECT_EQ(s->engine.getFileSizeString(e), u"9 Bytes");
    }
    // Names are shown as stored: decomposed (macOS stored the NFC name
    // decomposed as well), "/" as it is.
    EXPECT_TRUE(byPath.count(toUtf8(u"nfd_te\u0301stfile\u0300")));
    EXPECT_TRUE(byPath.count(toUtf8(u"nfc_te\u0301stfile\u0300")));
    EXPECT_TRUE(byPath.count("forward/slash"));
    EXPECT_TRUE(byPath.count(std::string("\0\0\0\0HFS+ Private Data", 21)));
    // The folder's mode and dates are not a file's: empty texts.
    const FileTimeText folder = s->engine.getListRow(*s->engine.entryOf(byPath["testdir1"]));
    EXPECT_EQ(folder.created, u"");
    EXPECT_EQ(s->engine.getFileSizeString(*s->engine.entryOf(byPath["testdir1"])), u"0 Bytes");
    // rw-r--r--
    EXPECT_EQ(s->engine.getListRow(*s->engine.entryOf(byPath["emptyfile"])).attributes, u"-Owner:W-Owner:R-OR-GR");
}

}  // namespace
}  // namespace halvern::test
