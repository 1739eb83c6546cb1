// The walks over the NTFS engine on real volumes made by the kit, without a
// window: the whole volume ticked and saved, a folder never opened saved
// from its records, and every saved file checked against the source tree's
// manifest (bytes and modification time).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <map>
#include <set>

#include "browser/ntfs_adapter.h"
#include "browser/save_walk.h"
#include "browser/walks.h"
#include "common/check_tree.h"
#include "common/text.h"
#include "filesystems/ntfs/ntfs.h"
#include "tests/browser/walk_fakes.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"

namespace halvern {
namespace {

namespace fs = std::filesystem;

// Unpacks one fixture image with its manifest and runs the whole scan in the constructor, so a
// test starts with a filled tree and only has to tick items and save.
struct ScannedVolume {
    explicit ScannedVolume(const std::string& name) {
        image = test::unpackFixture("ntfs/" + name + ".img.xz");
        for (const auto& e : test::readManifest(test::fixturePath("ntfs/" + name + ".manifest"))) manifest[e.path] = e;
        // A constructor cannot use the ASSERT macros, because they return from the function; a
        // failed open is reported here and the scan still goes on.
        EXPECT_TRUE(reader.openPath(image));
        tree.Initialize();
        tree.m_bPropagateChecks = true;
        // The engine is given the addresses of members of this struct, so a copied or moved struct
        // would still have them aimed at the old one.
        engine.m_pTree = &tree;
        engine.m_pReader = &reader;
        engine.m_volume.startSector = 0;
        // The shift by 20 drops the fraction of a MiB: an image of 10,000,000 bytes reads "9 MB".
        engine.m_volume.sizeText = fromAscii(std::to_string(fs::file_size(image) >> 20) + " MB");
        engine.initTreeRoot(&reader);
        engine.readBootSector();
        engine.m_nMode = kScanStandard;
        engine.ParsingBasedOnMFT();
        // The entries have to be collected before the next call, which is handed m_entries. The
        // placeholders come last, since they are added to folders that the scan has put into the
        // tree.
        engine.collectMftEntries();
        engine.parseMftEntries(engine.m_entries);
        addPlaceholderChildren(tree, adapter);
    }
    // Looks only at the items directly below the root, by exact name, and gives kNoTreeItem when
    // none matches, so callers test the result before using it.
    TreeItem top(std::u16string_view name) const {
        for (TreeItem c = tree.GetChildItem(tree.GetRootItem()); c; c = tree.GetNextSiblingItem(c))
            if (tree.GetItemText(c) == name) return c;
        return kNoTreeItem;
    }
    // The session is gone on return and only its counters survive; tests that ask how a save ended
    // build their own session instead.
    SaveCounters save(const std::string& out) {
        SaveSession session(adapter, tree, report, out);
        session.saveCheckedItems();
        return session.counters();
    }
    // The ASSERTs leave just this function, so the calling test goes on with its next file. The
    // count is checked first because at() throws on a path the manifest does not hold.
    void expectLikeSource(const std::string& outRoot, const std::string& rel) const {
        SCOPED_TRACE(rel);
        ASSERT_EQ(manifest.count(rel), 1u);
        const auto& want = manifest.at(rel);
        EXPECT_EQ(test::sha256File(outRoot + "/" + rel), want.sha256);
        struct stat st {};
        ASSERT_EQ(::stat((outRoot + "/" + rel).c_str(), &st), 0);
        // Compared in whole seconds; a fraction of a second in the file's time is not looked at.
        EXPECT_EQ(int64_t(st.st_mtime), want.mtime);
    }
    std::set<std::string> manifestFiles(const std::string& prefix = "") const {
        std::set<std::string> out;
        // Searching backwards from position 0 can only match at the start, so this is a "begins
        // with" test, and the default empty prefix lets every path through. Entries of a type
        // other than 'f' are left out.
        for (const auto& [path, e] : manifest)
            if (e.type == 'f' && path.rfind(prefix, 0) == 0) out.insert(path);
        return out;
    }

    std::string image;
    std::map<std::string, test::ManifestEntry> manifest;
    test::FlatFileReader reader;
    CheckTreeModel tree;
    ntfs engine;
    // Has to stay below `engine`: members are set up in the order they are declared, and this one
    // is built from the engine.
    NtfsAdapter adapter{engine};
    test::RecordingSaveReport report;
};

// Paths are relative to `root`, so they compare directly with those of the manifest. Folders are
// left out, so an empty folder goes unnoticed here.
std::set<std::string> filesBelow(const std::string& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

// Files of the manifest saved under their own path: not the hostile names
// (renamed by the output rule) and not the 40 hard links of one record, which
// the engine shows once, under one of its names.
bool plainName(const std::string& path) { return path.rfind("names/", 0) != 0 && path.rfind("links/", 0) != 0; }

TEST(SaveNtfs, WholeVolumeTickedGivesEveryFileWithBytesAndTimes) {
    // Fixes the zone so that the times do not depend on the machine that runs the test.
    test::pinTimeZone("UTC");
    for (const char* name : {"ntfs_4k", "ntfs_512"}) {
        SCOPED_TRACE(name);
        ScannedVolume v(name);
        ASSERT_NE(v.tree.GetRootItem(), kNoTreeItem);
        v.tree.SetCheck(v.tree.GetRootItem(), true);
        test::TempFolder out;
        const SaveCounters c = v.save(out.path());
        const std::set<std::string> got = filesBelow(out.path());
        for (const auto& f : v.manifestFiles()) {
            if (!plainName(f)) continue;
            EXPECT_EQ(got.count(f), 1u) << f;
            // A missing file is already reported by the line above; comparing it too would only
            // add failures about the same file.
            if (got.count(f)) v.expectLikeSource(out.path(), f);
        }
        EXPECT_EQ(c.failed, 0u);
        // The name under which the engine shows the linked record is not fixed, so the test counts
        // what landed in links/ and compares the bytes with the target's. One file is expected
        // however many links the manifest lists, and none if it lists none.
        size_t linked = 0;
        for (const auto& f : got) {
            if (f.rfind("links/", 0) != 0) continue;
            ++linked;
            EXPECT_EQ(test::sha256File(out.path() + "/" + f), v.manifest.at("links/target.txt").sha256);
        }
        EXPECT_EQ(linked, v.manifestFiles("links/").empty() ? 0u : 1u);
    }
}

TEST(SaveNtfs, UnopenedFolderFromRecordsAndHostileNamesStayInside) {
    ScannedVolume v("ntfs_4k");
    const TreeItem names = v.top(u"names");
    ASSERT_NE(names, kNoTreeItem);
    // A placeholder as first child shows that the folder was never opened, so this save has to
    // take its files from the records.
    EXPECT_TRUE(firstChildIsPlaceholder(v.tree, names));
    v.tree.SetCheck(names, true);
    const TreeItem comp = v.top(u"comp");
    // Opening "comp" puts its real children into the tree, which makes "sub" findable below; "sub"
    // itself stays closed.
    expanding(v.tree, v.adapter, comp);
    const TreeItem sub = [&] {
        for (TreeItem c = v.tree.GetChildItem(comp); c; c = v.tree.GetNextSiblingItem(c))
            if (v.tree.GetItemText(c) == u"sub") return c;
        return kNoTreeItem;
    }();
    ASSERT_NE(sub, kNoTreeItem);
    v.tree.SetCheck(sub, true);  // a never-opened folder one level down

    test::TempFolder parent;
    // The save goes one level below the temporary folder, so a name that climbs out with ".."
    // leaves something beside "out", where the check below sees it.
    const std::string out = parent.path() + "/out";
    fs::create_directory(out);
    const SaveCounters c = v.save(out);
    EXPECT_EQ(c.failed, 0u);
    std::set<std::string> beside;
    for (const auto& e : fs::directory_iterator(parent.path())) beside.insert(e.path().filename().string());
    EXPECT_EQ(beside, std::set<std::string>{"out"});

    const std::set<std::string> got = filesBelow(out);
    for (const auto& f : v.manifestFiles("comp/sub/")) v.expectLikeSource(out, f);
    // Hostile names are changed on the way out, so these files are matched by their hashes. A
    // multiset keeps duplicates: if two sources hold the same bytes, both copies must arrive.
    std::multiset<std::string> want, have;
    for (const auto& f : v.manifestFiles("names/")) want.insert(v.manifest.at(f).sha256);
    for (const auto& f : got) {
        if (f.rfind("names/", 0) == 0) have.insert(test::sha256File(out + "/" + f));
        else {
            // Only two folders were ticked, so a file anywhere else was saved without being asked
            // for.
            EXPECT_EQ(f.rfind("comp/sub/", 0), 0u) << f;
        }
    }
    EXPECT_EQ(have, want);
    // The progress range of an unopened folder is its number of files.
    EXPECT_NE(std::find(v.report.ranges.begin(), v.report.ranges.end(),
                        std::pair<int64_t, int64_t>{0, int64_t(v.manifestFiles("names/").size())}),
              v.report.ranges.end());
}

TEST(SaveNtfs, OpenedFoldersListTheirFilesAndDeletedEntriesShowRed) {
    ScannedVolume v("ntfs_4k");
    const TreeItem plain = v.top(u"plain");
    // A click on the label must give a full new list of rows for the folder, with no tick and no
    // save involved.
    const ListUpdate list = labelClicked(v.tree, v.adapter, plain);
    ASSERT_EQ(list.kind, ListUpdate::Replace);
    std::set<std::u16string> rows;
    for (const auto& r : list.rows) rows.insert(r.name);
    EXPECT_EQ(rows, (std::set<std::u16string>{u"big.bin", u"tenk.bin"}));
    for (const auto& r : list.rows) {
        if (r.name == u"tenk.bin") {
            // At 1024 bytes to the KB, 10,000 bytes are 9.765..., shown with two decimals as 9.77.
            EXPECT_EQ(r.size, u"9.77 KB");
        }
        EXPECT_FALSE(r.times.modified.empty());
    }
    // Ancestors and the root item never lead to a record.
    EXPECT_EQ(v.adapter.recordOf(v.tree.GetItemData(v.tree.GetRootItem())), kNoRecord);
    // A number that is no address of an entry must be turned down. The next line tries a harder
    // case: an address inside the first entry, but one byte past its start.
    EXPECT_EQ(v.adapter.recordOf(12345), kNoRecord);
    EXPECT_EQ(v.adapter.recordOf(TreeItemData(reinterpret_cast<uintptr_t>(v.engine.m_entries.data()) + 1)), kNoRecord);
}

// A small tmpfs of its own below a temporary folder, for one test (needs
// root, or at least the right to mount; `refused` otherwise).
class SmallMount {
public:
    // The folder must exist before it can be mounted on. A refused mount is no failure here: the
    // reason is kept as text, so that the test can skip itself and say why.
    SmallMount(const char* options, unsigned long flags) : path(m_parent.path() + "/mnt") {
        fs::create_directory(path);
        if (::mount("tmpfs", path.c_str(), "tmpfs", flags, options) == 0) {
            m_mounted = true;
        } else {
            refused = std::strerror(errno);
        }
    }
    // This body runs before m_parent is destroyed, so the mount is already off the path by then.
    // MNT_DETACH takes it away even while something still uses it.
    ~SmallMount() {
        if (m_mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    std::string refused;
    // Must stay above `path`, which is built from it in the constructor's initialiser list.
    test::TempFolder m_parent;
    const std::string path;

private:
    bool m_mounted = false;
};

std::string endText(const SaveSession& session) { return toUtf8(saveEndMessage(session)); }

TEST(SaveNtfs, FullFolderStopsAtTheFirstNoSpaceAndLeavesNoBrokenFile) {
    ScannedVolume v("ntfs_4k");
    v.tree.SetCheck(v.tree.GetRootItem(), true);
    // What each file holds when there is room: the oracle for what is left.
    test::TempFolder roomy;
    // Runs before the small mount is filled, and must save everything: the later comparison relies
    // on this copy being complete.
    EXPECT_EQ(v.save(roomy.path()).failed, 0u);

    SmallMount full("size=1m", 0);
    if (!full.mounted()) GTEST_SKIP() << "a 1 MiB tmpfs could not be mounted: " << full.refused;
    SaveSession session(v.adapter, v.tree, v.report, full.path);
    session.saveCheckedItems();
    // The session must tell a full disk from other write errors, since the status text and the end
    // message depend on it.
    EXPECT_EQ(session.end(), SaveEnd::DiskFull);
    EXPECT_TRUE(session.stopped());
    EXPECT_EQ(toUtf8(saveEndStatus(session)), "Insufficient Disk Space in saving Location");
    const uint64_t saved = session.counters().saved;
    EXPECT_EQ(endText(session), "Insufficient Disk Space in saving Location\nSaving process stopped. " +
                                    std::to_string(saved) + (saved == 1 ? " item was saved." : " items were saved."));
    // Stopped at the first failure: far fewer attempts than files, and every
    // file left is whole (the one whose write failed is gone).
    EXPECT_GE(session.counters().failed, 1u);
    const std::set<std::string> left = filesBelow(full.path);
    EXPECT_EQ(left.size(), saved);
    // The margin shows a real early stop: if the roomy folder held 30 files, at most 19 could be
    // left here.
    EXPECT_LT(left.size() + 10, filesBelow(roomy.path()).size());
    for (const auto& f : left) {
        SCOPED_TRACE(f);
        EXPECT_EQ(fs::file_size(full.path + "/" + f), fs::file_size(roomy.path() + "/" + f));
        EXPECT_EQ(test::sha256File(full.path + "/" + f), test::sha256File(roomy.path() + "/" + f));
    }
}

TEST(SaveNtfs, FolderThatCannotBeWrittenStopsAtTheFirstFailureAndNamesIt) {
    ScannedVolume v("ntfs_4k");
    v.tree.SetCheck(v.tree.GetRootItem(), true);
    // Root ignores permission bits: a read-only mount then; others get a
    // folder without write permission.
    std::unique_ptr<SmallMount> readOnly;
    test::TempFolder parent;
    std::string folder = parent.path() + "/locked";
    fs::create_directory(folder);
    std::string reason = "Permission denied";
    if (::geteuid() == 0) {
        // Held by a pointer outside this block, so that the mount lasts until the test ends.
        // MS_RDONLY makes writes fail for root too.
        readOnly = std::make_unique<SmallMount>("size=64k", MS_RDONLY);
        if (!readOnly->mounted()) GTEST_SKIP() << "a read-only tmpfs could not be mounted: " << readOnly->refused;
        folder = readOnly->path;
        reason = "Read-only file system";
    } else {
        // Read and execute keep the folder listable, while creating anything in it fails.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    SaveSession session(v.adapter, v.tree, v.report, folder);
    session.saveCheckedItems();
    if (::geteuid() != 0) fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(session.end(), SaveEnd::FolderNotWritable);
    EXPECT_EQ(session.failedFolder(), folder);
    EXPECT_EQ(session.counters().saved, 0u);
    // Exactly one failure: the first file that cannot be written ends the walk, and the rest are
    // not tried or counted.
    EXPECT_EQ(session.counters().failed, 1u);
    EXPECT_EQ(endText(session),
              "Cannot write in the folder \"" + folder + "\" (" + reason + ").\nSaving process stopped. 0 items were saved.");
    EXPECT_EQ(toUtf8(saveEndStatus(session)), "Saving failed..");
    EXPECT_TRUE(filesBelow(folder).empty());
}

TEST(SaveNtfs, StoppedSaveSaysSoAndHowManyItemsItSaved) {
    ScannedVolume v("ntfs_4k");
    v.tree.SetCheck(v.tree.GetRootItem(), true);
    v.report.stopAfter = 4;
    test::TempFolder out;
    SaveSession session(v.adapter, v.tree, v.report, out.path());
    session.saveCheckedItems();
    EXPECT_EQ(session.end(), SaveEnd::Stopped);
    const uint64_t saved = session.counters().saved;
    // How many files are done by the time of the stop is left open. The test wants at least one,
    // then holds the files on disk and the message to the session's own number.
    EXPECT_GE(saved, 1u);
    EXPECT_EQ(filesBelow(out.path()).size(), saved);
    EXPECT_EQ(endText(session),
              "Saving process stopped. " + std::to_string(saved) + (saved == 1 ? " item was saved." : " items were saved."));
    EXPECT_EQ(toUtf8(saveEndStatus(session)), "Saving Stopped..");

    // A save that runs to its end keeps the usual texts.
    ScannedVolume w("ntfs_4k");
    w.tree.SetCheck(w.tree.GetRootItem(), true);
    test::TempFolder out2;
    // A second volume is used because the report of the first still has its stop set.
    SaveSession whole(w.adapter, w.tree, w.report, out2.path());
    whole.saveCheckedItems();
    EXPECT_EQ(whole.end(), SaveEnd::Completed);
    EXPECT_EQ(endText(whole), "Saving process completed done.....");
    EXPECT_EQ(toUtf8(saveEndStatus(whole)), "Saving Completed..");
}

}  // namespace
}  // namespace halvern
