// The NTFS engine on real volumes made by mkfs.ntfs and ntfs-3g
// (tests/kit/make_ntfs.sh), against sleuthkit's listings and the kit's
// manifests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "common/text.h"
#include "tests/ntfs/ntfs_support.h"

namespace halvern::test {
namespace {

// The name picks the image, listing and manifest of one fixture and is also the test's suffix, so
// it must be unique within a suite and hold only letters, digits and underscores, as gtest
// demands.
struct VolumeCase {
    const char* name;
};

class NtfsVolume : public ::testing::TestWithParam<VolumeCase> {};

std::string fixture(const std::string& base, const std::string& ext) { return fixturePath("ntfs/" + base + ext); }

// sleuthkit's "$OrphanFiles" is our "ORPHAN_ENTRY"; it nests orphans below
// their nameless parent record ("OrphanFile-N/"), which lists nothing here.
std::string mapOrphans(std::string p) {
    if (p.rfind("$OrphanFiles/", 0) != 0) return p;
    // 13 is the length of "$OrphanFiles/". "$OrphanFiles/OrphanFile-70/a/b.txt" loses both leading
    // parts and becomes "ORPHAN_ENTRY/a/b.txt".
    p = p.substr(13);
    while (p.rfind("OrphanFile-", 0) == 0 && p.find('/') != std::string::npos) p = p.substr(p.find('/') + 1);
    return "ORPHAN_ENTRY/" + p;
}

// fls shows control characters as '^'.
std::string flsView(std::string p) {
    // The cast matters where char is signed: the bytes of a UTF-8 letter above 0x7F would be
    // negative, compare below 0x20 and turn into '^'.
    for (char& c : p)
        if (static_cast<unsigned char>(c) < 0x20) c = '^';
    return p;
}

// Hard links give several paths with one record number. If a path occurs twice in the listing, for
// instance deleted and live, the later line wins.
std::map<std::string, uint64_t> inodesByPath(const std::string& name) {
    std::map<std::string, uint64_t> out;
    for (const auto& f : readFls(fixture(name, ".fls"))) out[f.path] = f.inode;
    return out;
}

// Every record sleuthkit lists appears under its parent with its name (one
// of its names, for hard links), marked deleted as sleuthkit marks it; and
// nothing else is listed.
TEST_P(NtfsVolume, TreeMatchesFls) {
    const std::string name = GetParam().name;
    auto v = openVolume(unpackFixture("ntfs/" + name + ".img.xz"));
    standardScan(*v);
    const auto listed = listEntries(*v->engine);
    // In a standard scan an entry's position in m_entries is its MFT record number, which lets
    // sleuthkit's numbers be looked up here directly. The deep scan has no such rule.
    std::map<int64_t, ListedEntry> byPosition;
    for (const auto& l : listed) byPosition[l.position] = l;
    std::map<uint64_t, std::set<std::string>> flsPaths;
    std::map<uint64_t, bool> flsDeleted;
    for (const auto& f : readFls(fixture(name, ".fls"))) {
        if (f.inode == 0) continue;  // the $MFT's own record is never a child
        flsPaths[f.inode].insert(mapOrphans(f.path));
        flsDeleted[f.inode] = f.deleted;
    }
    // An empty or cut-off listing would let the loop below pass without checking anything.
    ASSERT_GT(flsPaths.size(), 12u);
    for (const auto& [inode, paths] : flsPaths) {
        auto it = byPosition.find(int64_t(inode));
        ASSERT_NE(it, byPosition.end()) << name << ": record " << inode << " (" << *paths.begin() << ") not listed";
        // A record with several hard links is listed under one of them, so membership in the set
        // is enough.
        EXPECT_TRUE(paths.count(flsView(it->second.path))) << name << ": record " << inode << " listed as " << it->second.path
                                                  << ", sleuthkit: " << *paths.begin();
        EXPECT_EQ(it->second.deleted, flsDeleted[inode]) << it->second.path;
    }
    // The opposite direction: the loop above finds missing records, this one finds surplus ones.
    // The orphan folder is the engine's own entry and has no line in the listing.
    for (const auto& l : listed) {
        if (l.path == "ORPHAN_ENTRY") continue;
        EXPECT_TRUE(flsPaths.count(uint64_t(l.position))) << name << ": listed but not in sleuthkit: " << l.path;
    }
    // The first level is the root folder's children, the orphan folder last.
    const auto top = v->tree.children(v->engine->m_rootItem);
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(v->tree.item(top.back()).text, u"ORPHAN_ENTRY");
    EXPECT_TRUE(v->tree.item(v->engine->m_rootItem).expanded);
}

// Every file of the source tree, saved, equals its manifest hash and icat.
TEST_P(NtfsVolume, ExtractedFilesEqualManifestAndIcat) {
    const std::string name = GetParam().name;
    const std::string image = unpackFixture("ntfs/" + name + ".img.xz");
    auto v = openVolume(image);
    standardScan(*v);
    // By sleuthkit's record number: every hard link's path leads to its record.
    const auto byPath = inodesByPath(name);
    TempFolder out;
    size_t checked = 0;
    const auto manifest = readManifest(fixture(name, ".manifest"));
    const bool icat = haveTool("icat");
    for (const auto& m : manifest) {
        if (m.type != 'f') continue;
        // Thousands of empty files say no more than their first few hundred.
        if (checked >= 400) break;
        // The keys come from fls and hold '^' for control characters, while the manifest has the
        // real names.
        auto it = byPath.find(flsView(m.path));
        ASSERT_NE(it, byPath.end()) << m.path;
        NtfsSaveReport report;
        // saveFile takes the position in m_entries as decimal text; the record number serves
        // because the two agree after a standard scan.
        ASSERT_TRUE(v->engine->saveFile(std::to_string(it->second), out.path(), &report)) << m.path;
        EXPECT_EQ(sha256File(report.path), m.sha256) << m.path;
        // icat starts a process for each file, so it confirms only the first 120; the manifest
        // hash covers the rest up to the limit of 400. Without the tool just this second check
        // drops out.
        if (icat && checked < 120) {
            const auto data = commandOutput("icat '" + image + "' " + std::to_string(it->second));
            ASSERT_TRUE(data.has_value());
            EXPECT_EQ(sha256Hex(data->data(), data->size()), m.sha256) << "icat " << m.path;
        }
        // Files from different folders are saved straight into the one output folder, so removing
        // each keeps equal names from meeting there and limits the disk space used.
        std::remove(report.path.c_str());
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kit, NtfsVolume,
                         ::testing::Values(VolumeCase{"ntfs_4k"}, VolumeCase{"ntfs_512"}, VolumeCase{"ntfs_orphan"},
                                           VolumeCase{"ntfs_reformat"}, VolumeCase{"ntfs_manyfiles"},
                                           VolumeCase{"ntfs_mftlist"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The image is unpacked once for the suite, but each test opens and scans it anew, so a test may
// change its engine without touching the next one. byPath maps listed paths to positions in
// m_entries.
class Ntfs4k : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // POSIX zone strings count westward, so "CET-1" is one hour ahead of UTC. It names no
        // daylight rule, which keeps the offset at one hour in June too.
        pinTimeZone("CET-1");
        s_image = new std::string(unpackFixture("ntfs/ntfs_4k.img.xz"));
    }
    void SetUp() override {
        v = openVolume(*s_image);
        standardScan(*v);
        for (const auto& l : listEntries(*v->engine)) byPath[l.path] = l.position;
    }
    // A missing path is a non-fatal failure and yields -1, which is no valid position in
    // m_entries.
    int64_t at(const std::string& path) {
        auto it = byPath.find(path);
        EXPECT_NE(it, byPath.end()) << path;
        return it == byPath.end() ? -1 : it->second;
    }
    static std::string* s_image;
    std::unique_ptr<ScannedVolume> v;
    std::map<std::string, int64_t> byPath;
};
std::string* Ntfs4k::s_image = nullptr;

TEST_F(Ntfs4k, SizeTexts) {
    // The expected texts divide by 1024 and keep two decimals: 10000 bytes give 9.77 KB and 300000
    // bytes give 292.97 KB. A folder shows 0 Bytes.
    const struct {
        const char* path;
        const char16_t* text;
    } rows[] = {
        {"resident/small.txt", u"300 Bytes"},   {"resident/empty", u"0 Bytes"},
        {"plain/tenk.bin", u"9.77 KB"},          {"plain/big.bin", u"300.00 KB"},
        {"frag.bin", u"1.00 MB"},                {"streams/bigstream.txt", u"120 Bytes"},
        {"streams/zone.txt", u"1.95 KB"},        {"comp/text.txt", u"292.97 KB"},
        {"plain", u"0 Bytes"},
    };
    for (const auto& r : rows) EXPECT_EQ(v->engine->getFileSizeString(at(r.path)), r.text) << r.path;
    // The file with 40 names is listed once, under one of them.
    int64_t linked = -1;
    for (const auto& [path, pos] : byPath)
        if (path.rfind("links/", 0) == 0) linked = pos;
    EXPECT_EQ(v->engine->getFileSizeString(linked), u"1.14 MB");
}

TEST_F(Ntfs4k, ListTextsAreLocalTimes) {
    const auto& e = v->engine->m_entries[size_t(at("times/known.txt"))];
    const FileTimeText row = v->engine->getListRow(&e);
    // 2020-01-01 00:30 UTC in UTC+1; access 2021-06-15 13:05 UTC.
    EXPECT_EQ(row.created, u"01/01/2020  01:30 AM");
    EXPECT_EQ(row.modified, u"01/01/2020  01:30 AM");
    EXPECT_EQ(row.accessed, u"06/15/2021  02:05 PM");
    EXPECT_EQ(row.attributes, u"-A");
}

TEST_F(Ntfs4k, SavedFileGetsStoredTimes) {
    TempFolder out;
    NtfsSaveReport report;
    ASSERT_TRUE(v->engine->saveFile(std::to_string(at("times/known.txt")), out.path(), &report));
    struct stat st {};
    ASSERT_EQ(::stat(report.path.c_str(), &st), 0);
    // Seconds since 1970 in UTC, independent of the pinned zone: 1577838600 is 2020-01-01 00:30
    // and 1623762300 is 2021-06-15 13:05.
    EXPECT_EQ(st.st_mtim.tv_sec, 1577838600);
    EXPECT_EQ(st.st_atim.tv_sec, 1623762300);
    // istat's view of the same record, at kit time.
    std::ifstream istat(fixturePath("ntfs/ntfs_4k.istat"));
    std::string line;
    bool inKnown = false, sawModified = false;
    while (std::getline(istat, line)) {
        // The istat file holds several records under "### " headings. Each heading switches
        // inKnown on or off, so a modified time from another file's section is not taken.
        if (line.rfind("### ", 0) == 0) inKnown = line.find("times/known.txt") != std::string::npos;
        if (inKnown && line.rfind("File Modified:", 0) == 0) {
            EXPECT_NE(line.find("2020-01-01 00:30:00"), std::string::npos) << line;
            sawModified = true;
            break;
        }
    }
    // Without this, a missing section or line would leave the comparison above unrun and the test
    // green.
    EXPECT_TRUE(sawModified);
}

TEST_F(Ntfs4k, NamedStreamsAreNotTheFile) {
    TempFolder out;
    for (const char* path : {"streams/zone.txt", "streams/bigstream.txt"}) {
        NtfsSaveReport report;
        ASSERT_TRUE(v->engine->saveFile(std::to_string(at(path)), out.path(), &report));
        const auto data = readWholeFile(report.path);
        for (const auto& m : readManifest(fixturePath("ntfs/ntfs_4k.manifest"))) {
            if (m.path == path) {
                // The manifest size is that of the file's own data, so saving a named stream
                // instead, or appending one, would show as a different length.
                EXPECT_EQ(data.size(), m.size) << path;
            }
        }
    }
}

TEST_F(Ntfs4k, DeletedFileAndFolderAreRedAndRecoverable) {
    const int64_t file = at("deleted.txt");
    const int64_t folder = at("deldir");
    const int64_t inner = at("deldir/inner.txt");
    // Position 0 is the $MFT's own record, so a found file must lie above it; at() gives -1 for a
    // missing one.
    ASSERT_GT(file, 0);
    ASSERT_GT(inner, 0);
    EXPECT_FALSE(v->engine->m_entries[size_t(folder)].inUse());
    bool red = false;
    // Only the first level of the tree is searched, where deleted.txt sits. red stays false both
    // for a wrong colour and for a missing item.
    for (TreeItem i : v->tree.children(v->engine->m_rootItem))
        if (v->tree.item(i).text == u"deleted.txt") red = v->tree.item(i).color == kDeletedItemColor;
    EXPECT_TRUE(red);
    TempFolder out;
    // Deleted files have their own manifest. Their content must match in full, so the scan has to
    // keep their data runs as well as their names.
    for (const auto& m : readManifest(fixturePath("ntfs/ntfs_4k.deleted.manifest"))) {
        if (m.type != 'f') continue;
        NtfsSaveReport report;
        ASSERT_TRUE(v->engine->saveFile(std::to_string(at(m.path)), out.path(), &report)) << m.path;
        EXPECT_EQ(sha256File(report.path), m.sha256) << m.path;
    }
}

TEST_F(Ntfs4k, NamesBecomeSafeComponents) {
    TempFolder out;
    std::set<std::string> written;
    int64_t longName = -1;
    for (const auto& [path, pos] : byPath) {
        if (path.rfind("names/", 0) != 0) continue;
        NtfsSaveReport report;
        // A new claims object for each file carries nothing over from the one before, so it is the
        // set in written that checks that no two names end up as the same component.
        OutputPathClaims claims;
        ASSERT_TRUE(v->engine->saveFile(std::to_string(pos), out.path(), &report, &claims)) << path;
        // The prefix includes the slash, so the substring below starts exactly at the component; a
        // further slash in it would mean the name had made a subfolder.
        ASSERT_EQ(report.path.rfind(out.path() + "/", 0), 0u) << report.path;
        const std::string component = report.path.substr(out.path().size() + 1);
        EXPECT_EQ(component.find('/'), std::string::npos);
        // Linux file systems commonly limit a component to 255 bytes, while NTFS allows 255 UTF-16
        // units. A long name with non-ASCII letters can therefore fit on the volume and still need
        // shortening here.
        EXPECT_LE(component.size(), 255u);
        EXPECT_TRUE(written.insert(component).second) << component;
        if (v->engine->m_entries[size_t(pos)].name.size() == 255) longName = pos;
    }
    EXPECT_GE(written.size(), 14u);
    EXPECT_GT(longName, 0) << "the 255-character name is listed";
    EXPECT_TRUE(written.count("colon_name"));
    EXPECT_TRUE(written.count("trailing.dot"));
    EXPECT_TRUE(written.count("back_slash"));
}

TEST_F(Ntfs4k, ScanReportsProgressAndStatus) {
    EXPECT_TRUE(v->status.saw(u"boot sector is fine.Getting run of mft entry..."));
    EXPECT_TRUE(v->status.saw(u"Got run..."));
    bool range = false;
    // The upper bound of the progress range is the last index, one less than the number of
    // entries.
    for (const auto& m : v->target.messages())
        if (m.message == UWM_PROGRESS_SETRANGE && m.lParam == int64_t(v->engine->m_entries.size()) - 1) range = true;
    EXPECT_TRUE(range);
}

TEST_F(Ntfs4k, WipedBootSignatureFindsMftBySearch) {
    TempFolder tmp;
    const std::string copy = tmp.file("wiped.img");
    // The damage goes into a copy because s_image is shared by the whole suite.
    ASSERT_EQ(runCommand("cp '" + *s_image + "' '" + copy + "'"), 0);
    {
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        // Bytes 3 to 6 of an NTFS boot sector hold the letters "NTFS". Only these change; the
        // geometry fields after them stay as they were. Leaving the block closes the stream, so
        // the bytes are in the file before openVolume reads it.
        f.seekp(3);
        f.write("XXXX", 4);
    }
    auto w = openVolume(copy);
    standardScan(*w);
    EXPECT_TRUE(w->status.saw(u"boot sector corrupt.Scanning for first mft entry..."));
    EXPECT_TRUE(w->engine->m_bMftFound);
    std::set<std::string> paths;
    for (const auto& l : listEntries(*w->engine)) paths.insert(l.path);
    // One direction only: whatever the normal scan lists must be found again, while extra entries
    // from the search are tolerated.
    for (const auto& [path, pos] : byPath) EXPECT_TRUE(paths.count(path)) << path;
}

TEST_F(Ntfs4k, StopEndsScanWithConsistentTree) {
    auto s = openVolume(*s_image);
    int seen = 0;
    // seen rises only for texts that begin with the parsing message, since the prefix test comes
    // first. The stop flag is thus set at the second such message, in the middle of the parse.
    s->status.onText = [&](const std::u16string& t) {
        if (t.rfind(u"parsing MFT entry", 0) == 0 && ++seen == 2) s->engine->m_bStop = true;
    };
    standardScan(*s);
    // Stopped early: fewer named entries, but the tree is whole and loop-free.
    const auto listed = listEntries(*s->engine);
    EXPECT_LT(listed.size(), byPath.size());
    // The orphan folder is the last entry even after a stop, so code that relies on it needs no
    // special case for an early end.
    EXPECT_EQ(s->engine->m_entries.back().name, u"ORPHAN_ENTRY");
}

TEST_F(Ntfs4k, PauseHoldsTheScanUntilResume) {
    auto s = openVolume(*s_image);
    PauseGate gate;
    // Atomic because the worker writes both while the test thread reads them.
    std::atomic<bool> done{false};
    std::atomic<int> texts{0};
    s->status.onText = [&](const std::u16string&) { ++texts; };
    // Paused before the thread starts, so the scan cannot slip past its first check.
    gate.pause();
    std::thread worker([&] {
        setCurrentPauseGate(&gate);
        standardScan(*s);
        setCurrentPauseGate(nullptr);
        done = true;
    });
    // Held at its first stop check: the scan neither ends nor goes on.
    for (int i = 0; i < 50 && !gate.paused(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // 300 ms give a scan that ignores the gate time to finish, and the 100 ms further down would
    // show one that still reports texts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // EXPECT and not ASSERT: a return from here would destroy a thread that has not been joined,
    // which ends the whole process.
    EXPECT_FALSE(done.load());
    const int heldAt = texts.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(texts.load(), heldAt);
    gate.resume();
    worker.join();
    EXPECT_TRUE(done.load());
    // Resuming must lose nothing: the count equals that of the unpaused scan made in SetUp.
    EXPECT_EQ(listEntries(*s->engine).size(), byPath.size());
}

TEST(NtfsOrphan, DeletedFileWhoseParentWasReusedIsOrphan) {
    auto v = openVolume(unpackFixture("ntfs/ntfs_orphan.img.xz"));
    standardScan(*v);
    std::set<std::string> paths;
    for (const auto& l : listEntries(*v->engine)) paths.insert(l.path);
    // The parent's record now belongs to something else, so the file must not be hung below the
    // new owner. It goes to the orphan folder, while the live reuser.txt stays at the top.
    EXPECT_TRUE(paths.count("ORPHAN_ENTRY/orphan.txt"));
    EXPECT_TRUE(paths.count("reuser.txt"));
}

TEST(NtfsReformat, OffersBothMftsAndDeepScanFindsOldFiles) {
    const std::string image = unpackFixture("ntfs/ntfs_reformat.img.xz");
    {
        auto v = openVolume(image);
        // The two opening steps of runScan are made by hand here, because the candidate search
        // takes the place of the normal parse.
        v->engine->initTreeRoot(&v->reader);
        v->engine->readBootSector();
        EXPECT_EQ(v->engine->scanForMftCandidates(3), 2);
        ASSERT_EQ(v->engine->m_mftCandidates.size(), 2u);
        EXPECT_LT(v->engine->m_mftCandidates[0].recordOffset, v->engine->m_mftCandidates[1].recordOffset);
        // The first on the volume is the new one at 16 KiB.
        EXPECT_EQ(v->engine->m_mftCandidates[0].recordOffset, 16384u);
        // Choosing the first candidate only has to succeed; its contents are not scanned in this
        // test.
        EXPECT_TRUE(v->engine->selectMftCandidate(0));
    }
    auto d = openVolume(image);
    deepScan(*d);
    std::set<std::u16string> names;
    // Bare names are compared, so the test does not depend on which folder the old files end up
    // in.
    for (const auto& l : listEntries(*d->engine, true)) names.insert(d->engine->m_entries[size_t(l.position)].name);
    for (const char16_t* n : {u"old-alpha.txt", u"old-beta.txt", u"old-gamma.txt", u"olddir", u"new.txt"})
        EXPECT_TRUE(names.count(n)) << toUtf8(n);
    const auto top = d->tree.children(d->engine->m_rootItem);
    // The deep scan hangs everything below the orphan folder, which leaves it as the root's only
    // child.
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(d->tree.item(top[0]).text, u"ORPHAN_ENTRY");
}

// The deep scan on the kit's volumes: the $MFTMirr's copies of records 0-3
// are not listed again, the first record found is listed too, and every
// record sits where sleuthkit lists it, the root's entries at the top (below
// the orphan folder). ntfs_mftlist's folder "fill" keeps its names in an
// extension record.
class NtfsDeep : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(NtfsDeep, MirrorIsSkippedAndFilesSitUnderTheirParents) {
    const std::string name = GetParam().name;
    auto v = openVolume(unpackFixture("ntfs/" + name + ".img.xz"));
    deepScan(*v);
    const auto& entries = v->engine->m_entries;
    const auto listed = listEntries(*v->engine, true);
    std::map<std::string, int> systemCopies;
    std::map<uint64_t, std::set<std::string>> deepPaths;
    for (const auto& l : listed) {
        const auto& e = entries[size_t(l.position)];
        // Keyed by the record number stored in the entry, as positions in a deep scan follow no
        // such order. The paths start below the orphan folder and carry no "ORPHAN_ENTRY/", so
        // they compare directly with those of fls.
        deepPaths[e.recordNumber].insert(flsView(l.path));
        for (const char* s : {"$MFT", "$MFTMirr", "$LogFile", "$Volume"})
            if (toUtf8(e.name) == s) {
                ++systemCopies[s];
                // A path equal to the bare name means the entry sits directly below the orphan
                // folder.
                EXPECT_EQ(l.path, s) << name << ": a copy inside a folder";
            }
    }
    for (const char* s : {"$MFT", "$MFTMirr", "$LogFile", "$Volume"})
        EXPECT_EQ(systemCopies[s], 1) << name << ": " << s;
    std::map<uint64_t, std::set<std::string>> flsPaths;
    for (const auto& f : readFls(fixture(name, ".fls")))
        if (f.inode != 0 && f.path.rfind("$OrphanFiles", 0) != 0) flsPaths[f.inode].insert(f.path);
    size_t checked = 0;
    for (const auto& [inode, paths] : flsPaths) {
        auto it = deepPaths.find(inode);
        ASSERT_NE(it, deepPaths.end()) << name << ": record " << inode << " (" << *paths.begin() << ") not found";
        bool match = false;
        // One shared path is enough, since a record with hard links may have been listed under any
        // of its names.
        for (const auto& p : it->second) match |= paths.count(p) > 0;
        EXPECT_TRUE(match) << name << ": record " << inode << " listed as " << *it->second.begin()
                           << ", sleuthkit: " << *paths.begin();
        // Adds one for a record whose first path has a folder in it. The check after the loop then
        // proves that placement below folders was tested, not just the top level.
        checked += paths.begin()->find('/') != std::string::npos;
    }
    EXPECT_GT(checked, 0u);

    // What the deep tree lists saves as the files held, also where their
    // data lies in extension records (links/target.txt on ntfs_4k).
    std::map<uint64_t, int64_t> positionByRecord;
    // emplace keeps the first position when a record number turns up again.
    for (const auto& l : listed) positionByRecord.emplace(entries[size_t(l.position)].recordNumber, l.position);
    const auto byPath = inodesByPath(name);
    TempFolder out;
    size_t saved = 0;
    for (const auto& m : readManifest(fixture(name, ".manifest"))) {
        if (m.type != 'f' || saved >= 300) continue;
        const auto inode = byPath.find(flsView(m.path));
        ASSERT_NE(inode, byPath.end()) << m.path;
        const auto it = positionByRecord.find(inode->second);
        ASSERT_NE(it, positionByRecord.end()) << m.path;
        NtfsSaveReport report;
        // Here the position has to be passed, found by way of the record number; the two differ
        // after a deep scan.
        EXPECT_TRUE(v->engine->saveFile(std::to_string(it->second), out.path(), &report)) << name << ": " << m.path;
        EXPECT_EQ(sha256File(report.path), m.sha256) << name << ": " << m.path;
        std::remove(report.path.c_str());
        ++saved;
    }
    EXPECT_GT(saved, 0u);
}

// ntfs_reformat is left out: it holds two MFTs, while these checks expect one copy of each system
// file.
INSTANTIATE_TEST_SUITE_P(KitVolumes, NtfsDeep,
                         ::testing::Values(VolumeCase{"ntfs_4k"}, VolumeCase{"ntfs_512"}, VolumeCase{"ntfs_orphan"},
                                           VolumeCase{"ntfs_manyfiles"}, VolumeCase{"ntfs_mftlist"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NtfsManyFiles, EveryRecordIsListed) {
    auto v = openVolume(unpackFixture("ntfs/ntfs_manyfiles.img.xz"));
    standardScan(*v);
    size_t files = 0;
    // Counts paths such as "d07/x": a 'd', two more characters, a slash and at least one character
    // after it. The length test comes first and guards the indexing.
    for (const auto& l : listEntries(*v->engine)) files += l.path.size() > 4 && l.path[0] == 'd' && l.path[3] == '/';
    EXPECT_EQ(files, 20000u);
}

// The $MFT's run list continues through its attribute list in record 15:
// the records it places (the last ~1600) are listed too.
TEST(NtfsMftList, RecordsThroughTheMftAttributeListAreListed) {
    std::ifstream istat(fixture("ntfs_mftlist", ".istat0"));
    const std::string text((std::istreambuf_iterator<char>(istat)), std::istreambuf_iterator<char>());
    // Checks the fixture before the engine: if the $MFT had no attribute list, the scan could pass
    // without following one.
    ASSERT_NE(text.find("$ATTRIBUTE_LIST"), std::string::npos) << "the fixture's $MFT has no attribute list";
    ASSERT_NE(text.find("Type: 128-0 \tMFT Entry: 15"), std::string::npos);
    auto v = openVolume(unpackFixture("ntfs/ntfs_mftlist.img.xz"));
    standardScan(*v);
    size_t files = 0;
    int64_t last = 0;
    for (const auto& l : listEntries(*v->engine)) {
        // Counts paths such as "m3/x", with one character between the 'm' and the slash.
        if (l.path.size() > 3 && l.path[0] == 'm' && l.path[2] == '/') ++files;
        last = std::max(last, l.position);
    }
    EXPECT_EQ(files, 8000u);
    // 10 200 records of 1 KiB; the first extent holds 2128 clusters of 4 KiB.
    EXPECT_GT(last, 2128 * 4);
}

}  // namespace
}  // namespace halvern::test
