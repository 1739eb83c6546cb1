/*
 * Checks the save walk on volumes built in memory: which files and folders it writes, where they
 * land and how failures are counted. A fake engine holds the records, and a fake tree gets only
 * their first level, then the placeholders. Folders opened through expanding() are saved by the
 * ticks on their children, unopened ones straight from their records, and the tests cover both
 * ways. Ticks are set before the SaveSession runs; it writes into a temporary folder that
 * listing() reads back for comparison.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "browser/save_walk.h"
#include "browser/walks.h"
#include "common/icon_index.h"
#include "tests/browser/walk_fakes.h"
#include "tests/support/fixtures.h"

namespace halvern {
namespace {

namespace fs = std::filesystem;
using test::FakeEngine;
using test::FakeRecord;
using test::FakeTree;
using test::RecordingSaveReport;
using test::file;
using test::folder;


// Every file below `root` with its bytes, paths relative and "/"-separated;
// folders end with "/".
std::map<std::string, std::string> listing(const std::string& root) {
    // A sorted map, because the directory iterator gives entries in no fixed order.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) {
            // The slash in the key keeps an empty folder apart from an empty file, as both have ""
            // for their bytes.
            out[rel + "/"] = "";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

// A volume with its first level in the tree, placeholders added:
//   A/ (B/ (deep.txt, other.txt), a1.txt)
//   N/ (n1.txt, M/ (m1.txt), E/ (nothing))      never opened
//   top.txt
struct Volume {
    // Builds the records first, then the tree. The kind of file system is a parameter of the
    // engine, with NTFS as the default.
    explicit Volume(EngineKind kind = EngineKind::Ntfs) : engine(kind) {
        rootRec = engine.add(folder(u"."));
        A = engine.addChild(rootRec, folder(u"A"));
        // The trailing space is deliberate: the tree is searched for "B ", while on disk the
        // folder is expected as "B".
        B = engine.addChild(A, folder(u"B "));
        deep = engine.addChild(B, file(u"deep.txt", "deep bytes"));
        other = engine.addChild(B, file(u"other.txt", "other"));
        a1 = engine.addChild(A, file(u"a1.txt", "a1"));
        N = engine.addChild(rootRec, folder(u"N"));
        n1 = engine.addChild(N, file(u"n1.txt", "n1"));
        M = engine.addChild(N, folder(u"M"));
        m1 = engine.addChild(M, file(u"m1.txt", "m1"));
        E = engine.addChild(N, folder(u"E"));
        top = engine.addChild(rootRec, file(u"top.txt", "top"));
        root = tree.InsertItem(u"ROOT", kIconFolder, kIconFolder);
        // Only the children of the root record become items here; deeper ones appear when
        // expanding() opens their parent. Each item carries its record as data, which leads from a
        // tick back to the bytes.
        for (RecordId r = engine.firstChild(rootRec); r; r = engine.nextSibling(r))
            tree.InsertItem(engine.name(r), engine.isFolder(r) ? kIconFolder : 0, 0, root, r);
        addPlaceholderChildren(tree, engine);
    }
    // Opens each folder on the way before looking for the next name, but not the item it returns:
    // for {"A", "B "} the root and A are opened, and B stays closed.
    TreeItem item(std::initializer_list<std::u16string_view> path) {
        TreeItem at = root;
        for (auto name : path) {
            expanding(tree, engine, at);
            at = tree.childNamed(at, name);
        }
        return at;
    }
    // Each call makes a new session with fresh counters, while `report` belongs to the volume and
    // keeps collecting.
    SaveCounters save(const std::string& out) {
        SaveSession session(engine, tree, report, out);
        session.saveCheckedItems();
        return session.counters();
    }
    FakeEngine engine;
    FakeTree tree;
    RecordingSaveReport report;
    RecordId rootRec, A, B, deep, other, a1, N, n1, M, m1, E, top;
    TreeItem root;
};

TEST(SaveTicked, DeepFileOpenedFolderAndUnopenedFolderLandInTheirFolders) {
    Volume v;
    v.tree.SetCheck(v.item({u"A", u"B ", u"deep.txt"}), true);
    v.tree.SetCheck(v.item({u"top.txt"}), true);
    v.tree.SetCheck(v.tree.childNamed(v.root, u"N"), true);  // never opened
    test::TempFolder out;
    const SaveCounters c = v.save(out.path());

    const std::map<std::string, std::string> expected = {
        {"A/", ""},          {"A/B/", ""},        {"A/B/deep.txt", "deep bytes"}, {"N/", ""},
        {"N/n1.txt", "n1"},  {"N/M/", ""},        {"N/M/m1.txt", "m1"},           {"N/E/", ""},
        {"top.txt", "top"},
    };
    EXPECT_EQ(listing(out.path()), expected);
    // Only files count: deep.txt, n1.txt, m1.txt and top.txt. The folders made along the way do
    // not.
    EXPECT_EQ(c.saved, 4u);
    EXPECT_EQ(c.failed, 0u);
    EXPECT_EQ(toUtf8(saveEndMessage(c)), "Saving process completed done.....");
    // The unopened folder sets its own range: the files below it.
    ASSERT_FALSE(v.report.ranges.empty());
    // N holds n1.txt and, one level down, m1.txt, so the range is 0 to 2, and the position must
    // finish at its end.
    EXPECT_EQ(v.report.ranges.back(), (std::pair<int64_t, int64_t>{0, 2}));
    EXPECT_EQ(v.report.positions.back(), 2);
    EXPECT_NE(std::find(v.report.statuses.begin(), v.report.statuses.end(), "saving Folder: N"),
              v.report.statuses.end());
    EXPECT_NE(std::find(v.report.statuses.begin(), v.report.statuses.end(),
                        "saving File  " + out.path() + "/A/B/deep.txt"),
              v.report.statuses.end());
    // The size is shown in whole kilobytes, so the 10 bytes of deep.txt read as 0.
    EXPECT_NE(std::find(v.report.sizes.begin(), v.report.sizes.end(), "File size: 0 kb"), v.report.sizes.end());
    EXPECT_EQ(v.report.sizes.back(), "");
}

TEST(SaveTicked, WholeOpenedFolderAndTheRootWriteNoRootFolder) {
    Volume v;
    // Called just to open A; the item it returns is not needed.
    v.item({u"A", u"B "});  // A opened, B still closed
    v.tree.SetCheck(v.root, true);
    test::TempFolder out;
    const SaveCounters c = v.save(out.path());
    const auto got = listing(out.path());
    // The root item stands for the volume itself, so its children go straight into the chosen
    // folder.
    EXPECT_EQ(got.count("ROOT/"), 0u);
    EXPECT_EQ(got.at("A/B/deep.txt"), "deep bytes");
    EXPECT_EQ(got.at("A/B/other.txt"), "other");
    EXPECT_EQ(got.at("A/a1.txt"), "a1");
    EXPECT_EQ(got.at("N/M/m1.txt"), "m1");
    EXPECT_EQ(got.at("top.txt"), "top");
    EXPECT_EQ(c.saved, 6u);
}

TEST(SaveTicked, OnlyTickedChildrenOfAnOpenedFolderAreWritten) {
    Volume v;
    v.tree.SetCheck(v.item({u"A", u"a1.txt"}), true);
    test::TempFolder out;
    v.save(out.path());
    // The unticked B leaves no trace, not even an empty folder.
    EXPECT_EQ(listing(out.path()), (std::map<std::string, std::string>{{"A/", ""}, {"A/a1.txt", "a1"}}));
}

TEST(SaveTicked, HostileNamesStayInsideTheChosenFolder) {
    FakeEngine e;
    const RecordId r = e.add(folder(u"."));
    // Folder and file names that would climb out, start at the top of the disk, be empty or mean
    // the folder itself if used as they are.
    const RecordId up = e.addChild(r, folder(u".."));
    e.addChild(up, file(u"../../escape.txt", "1"));
    e.addChild(up, file(u"/etc/passwd", "2"));
    e.addChild(up, file(u"", "3"));
    e.addChild(up, file(u".", "4"));
    // The same with backslashes and a drive letter, which are separators on Windows but plain
    // characters in a Linux file name.
    const RecordId slash = e.addChild(r, folder(u"a\\..\\.."));
    e.addChild(slash, file(u"c:evil", "5"));
    e.addChild(r, file(u"..", "6"));
    FakeTree tree;
    const TreeItem root = tree.InsertItem(u"ROOT", 2, 2);
    for (RecordId c = e.firstChild(r); c; c = e.nextSibling(c)) tree.InsertItem(e.name(c), 0, 0, root, c);
    addPlaceholderChildren(tree, e);
    // The opened folder is saved through its tree items and the closed ".." through its records,
    // so both ways have to clean names.
    expanding(tree, e, tree.childNamed(root, u"a\\..\\.."));  // one opened, one not
    tree.SetCheck(root, true);

    test::TempFolder parent;
    const std::string out = parent.path() + "/out";
    ASSERT_TRUE(fs::create_directory(out));
    RecordingSaveReport report;
    SaveSession session(e, tree, report, out);
    session.saveCheckedItems();
    // A hostile name is changed, not refused: all six files must be saved.
    EXPECT_EQ(session.counters().saved, 6u);
    EXPECT_EQ(session.counters().failed, 0u);
    // Nothing beside the chosen folder, six files inside it.
    EXPECT_EQ(listing(parent.path()).size(), listing(out).size() + 1);
    size_t files = 0;
    for (const auto& [path, bytes] : listing(out)) {
        if (path.back() != '/') ++files;
        // Looks at whole path parts, so a name that merely contains two dots is still allowed.
        for (const auto& part : fs::path(path)) EXPECT_TRUE(part != ".." && part != ".") << path;
    }
    EXPECT_EQ(files, 6u);
}

TEST(SaveTicked, TwoItemsOnOnePathDoNotOverwriteEachOther) {
    FakeEngine e;
    const RecordId r = e.add(folder(u"."));
    const RecordId f = e.addChild(r, folder(u"F"));
    e.addChild(f, file(u"same.txt", "first"));
    e.addChild(f, file(u"same.txt", "second"));  // a deleted and a live entry of one name
    e.addChild(f, file(u"same.txt ", "third"));   // lands on the same path once trimmed
    e.addChild(r, folder(u"F"));                  // a second folder "F" at the top
    // A file may not share a path with a folder either. "F" and "F (1)" are taken by the two
    // folders, so this one becomes "F (2)".
    e.addChild(r, file(u"F", "a file named like the folder"));
    FakeTree tree;
    const TreeItem root = tree.InsertItem(u"ROOT", 2, 2);
    for (RecordId c = e.firstChild(r); c; c = e.nextSibling(c)) tree.InsertItem(e.name(c), 0, 0, root, c);
    addPlaceholderChildren(tree, e);
    tree.SetCheck(root, true);
    test::TempFolder out;
    RecordingSaveReport report;
    SaveSession session(e, tree, report, out.path());
    session.saveCheckedItems();
    // The first to arrive keeps the name and later ones get the next free number, put before the
    // extension if there is one. "same.txt " is trimmed to "same.txt", finds that and "same
    // (1).txt" taken, and becomes "same (2).txt".
    const std::map<std::string, std::string> expected = {
        {"F/", ""},
        {"F/same.txt", "first"},
        {"F/same (1).txt", "second"},
        {"F/same (2).txt", "third"},
        {"F (1)/", ""},
        {"F (2)", "a file named like the folder"},
    };
    EXPECT_EQ(listing(out.path()), expected);
}

TEST(SaveTicked, FailuresAreCountedAndSkipWhatIsBelow) {
    Volume v;
    // Makes the engine fail for this one record, while its neighbour deep.txt in the same folder
    // must still be saved.
    v.engine.rec(v.other).failExtract = true;
    v.tree.SetCheck(v.item({u"A", u"B ", u"deep.txt"}), true);
    v.tree.SetCheck(v.item({u"A", u"B ", u"other.txt"}), true);
    v.tree.SetCheck(v.tree.childNamed(v.root, u"N"), true);
    test::TempFolder out;
    // "N" is taken by a file the user had there: the folder cannot be made.
    { std::ofstream(out.file("N")) << "user's own"; }
    const SaveCounters c = v.save(out.path());
    EXPECT_EQ(c.saved, 1u);
    EXPECT_EQ(c.failed, 3u);  // other.txt, and the two files below N
    const auto got = listing(out.path());
    // A file that was there before the save is neither replaced nor renamed to make room for the
    // folder.
    EXPECT_EQ(got.at("N"), "user's own");
    EXPECT_EQ(got.at("A/B/deep.txt"), "deep bytes");
    // The total is saved plus failed, 1 + 3 = 4. The message still says completed, as single
    // failures do not stop the walk.
    EXPECT_EQ(toUtf8(saveEndMessage(c)), "Saving process completed done.....\n3 of 4 items could not be saved.");

    // An ancestor folder that cannot be made: nothing written in its place,
    // the file counts as failed.
    Volume w;
    w.tree.SetCheck(w.item({u"A", u"a1.txt"}), true);
    test::TempFolder out2;
    { std::ofstream(out2.file("A")) << "x"; }
    const SaveCounters c2 = w.save(out2.path());
    EXPECT_EQ(c2.failed, 1u);
    EXPECT_EQ(c2.saved, 0u);
    // The one entry is the file "A" that was put there beforehand.
    EXPECT_EQ(listing(out2.path()).size(), 1u);
    // The folder is tried before any bytes are read, so the engine is never asked for a1.txt.
    EXPECT_TRUE(w.engine.extracted.empty());
}

TEST(SaveTicked, AFolderRecordAlwaysGivesAFolder) {
    Volume v;
    // E has no entries: opened, it shows no children and is saved like a file.
    v.tree.SetCheck(v.item({u"N", u"E"}), true);
    test::TempFolder out;
    const SaveCounters c = v.save(out.path());
    // The record decides, not the lack of children: E must become a folder and not an empty file.
    EXPECT_EQ(listing(out.path()), (std::map<std::string, std::string>{{"N/", ""}, {"N/E/", ""}}));
    EXPECT_TRUE(v.engine.extracted.empty());
    EXPECT_EQ(c.failed, 0u);
}

TEST(SaveTicked, BadClusIsShownButNotWrittenAndStopEndsTheWalk) {
    Volume v;
    const RecordId bad = v.engine.addChild(v.rootRec, file(u"$BadClus", "bad"));
    // The constructor has already filled the tree, so a record added later needs its item put in
    // by hand.
    v.tree.InsertItem(u"$BadClus", 0, 0, v.root, bad);
    v.tree.SetCheck(v.tree.childNamed(v.root, u"$BadClus"), true);
    test::TempFolder out;
    v.save(out.path());
    EXPECT_TRUE(listing(out.path()).empty());
    // The status line names the file although nothing is written for it.
    EXPECT_EQ(v.report.statuses.back(), "saving File  " + out.path() + "/$BadClus");

    Volume s;
    s.tree.SetCheck(s.root, true);
    s.report.stopAfter = 2;
    test::TempFolder out2;
    SaveSession session(s.engine, s.tree, s.report, out2.path());
    session.saveCheckedItems();
    EXPECT_TRUE(session.stopped());
    // An upper limit, not an exact count: the stop may come before the first file is extracted,
    // but no later than after one.
    EXPECT_LE(s.engine.extracted.size(), 1u);
}

TEST(SaveFolderRecords, CyclesDepthDotAndUnnamedFolders) {
    // NTFS: a "." folder is not gone into; a sibling chain that loops ends;
    // a folder that holds its own ancestor is not walked again.
    FakeEngine e;
    const RecordId r = e.add(folder(u"."));
    const RecordId f = e.addChild(r, folder(u"F"));
    const RecordId one = e.addChild(f, file(u"1", "1"));
    const RecordId dot = e.addChild(f, folder(u"."));
    e.addChild(dot, file(u"hidden", "h"));
    const RecordId back = e.addChild(f, folder(u"back"));
    // Going into "back" leads to the children of F again. With the next line, the sibling chain
    // runs 1, ".", back and then 1 once more, so a walk without a check would never end.
    e.rec(back).firstChild = f;
    e.rec(back).nextSibling = one;  // the chain loops
    test::TempFolder out;
    RecordingSaveReport report;
    FakeTree tree;
    SaveSession session(e, tree, report, out.path());
    uint64_t handled = 0;
    // The contents of F go directly into the given folder; F itself is not made. The counter is
    // passed in by the caller, who sets it to zero.
    session.saveFolderRecords(f, out.path(), handled);
    EXPECT_EQ(listing(out.path()), (std::map<std::string, std::string>{{"1", "1"}, {"back/", ""}}));
    // Just the file "1", counted once in spite of both loops. Folders do not count, and "hidden"
    // lies below the "." folder.
    EXPECT_EQ(handled, 1u);

    // FAT: an unnamed folder is not made, its files land in its parent.
    FakeEngine fat(EngineKind::Fat32);
    const RecordId fr = fat.add(folder(u"."));
    const RecordId unnamed = fat.addChild(fr, folder(u""));
    fat.addChild(unnamed, file(u"inner.txt", "i"));
    test::TempFolder out2;
    // The tree is empty and can be shared between sessions, as this walk starts from a record and
    // not from ticks.
    SaveSession fatSession(fat, tree, report, out2.path());
    handled = 0;
    fatSession.saveFolderRecords(fr, out2.path(), handled);
    EXPECT_EQ(listing(out2.path()), (std::map<std::string, std::string>{{"inner.txt", "i"}}));

    // A chain of folders deeper than the cap ends there, counted as failed.
    FakeEngine deep;
    RecordId level = deep.add(folder(u"top"));
    // Keeps the top of the chain, because `level` moves down with each folder added.
    const RecordId start = level;
    // Each level adds two characters, "d/", so 1100 of them take about 2200. That is below the
    // 4096 Linux allows for a path, so it is the depth cap that ends the walk, not the path
    // length.
    for (int i = 0; i < 1100; ++i) level = deep.addChild(level, folder(u"d"));
    deep.addChild(level, file(u"bottom", "b"));
    test::TempFolder out3;
    SaveSession deepSession(deep, tree, report, out3.path());
    handled = 0;
    deepSession.saveFolderRecords(start, out3.path(), handled);
    // The only file lies at the very bottom, beyond the cap, so nothing is handled or extracted;
    // the failure count is what shows that something was left out.
    EXPECT_EQ(handled, 0u);
    EXPECT_GE(deepSession.counters().failed, 1u);
    EXPECT_TRUE(deep.extracted.empty());
}

}  // namespace
}  // namespace halvern
