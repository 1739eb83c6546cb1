/*
 * Checks the walks that fill the tree from engine records, count files, dump a file and choose an
 * engine, with the fake engine and tree in place of real ones. Tree items carry record numbers as
 * their data, and the walks use these to get from a clicked item to its record. Folders first get
 * a placeholder child, and opening one replaces it with the real entries, so the tests add
 * placeholders before they open anything. What opening does depends on the engine kind and on the
 * way it was opened.
 */
#include <gtest/gtest.h>

#include "browser/walks.h"
#include "common/icon_index.h"
#include "tests/browser/walk_fakes.h"

namespace halvern {
namespace {

using test::FakeEngine;
using test::FakeRecord;
using test::FakeTree;
using test::file;
using test::folder;
using test::special;

// ROOT item (no record) with the first level of a small volume below it:
//   docs/ (a.txt, deleted b.doc, sub/ (deep.txt), "" (empty name), c.txt)
//   empty/          (no children)
//   top.txt
struct SmallVolume {
    // Records are numbered in the order they are added: rootRec is 1, docs 2, and so on up to top
    // with 10. Only docs, empty and top get tree items here; deeper records enter the tree when a
    // walk opens their folder.
    explicit SmallVolume(EngineKind kind = EngineKind::Ntfs) : engine(kind) {
        rootRec = engine.add(folder(u"."));
        docs = engine.addChild(rootRec, folder(u"docs"));
        a = engine.addChild(docs, file(u"a.txt", "aaa", false));
        b = engine.addChild(docs, file(u"b.doc", "bb", true));
        sub = engine.addChild(docs, folder(u"sub"));
        deep = engine.addChild(sub, file(u"deep.txt", "deep", false));
        unnamed = engine.addChild(docs, file(u"", "x", false));
        c = engine.addChild(docs, file(u"c.txt", "c", false));
        empty = engine.addChild(rootRec, folder(u"empty"));
        top = engine.addChild(rootRec, file(u"top.txt", "top", false));
        root = tree.InsertItem(u"ROOT", kIconFolder, kIconFolder);
        // Passes the record number as the item's data, which recordOf later reads back. Root was
        // inserted without one, so it leads to no record.
        for (RecordId r = engine.firstChild(rootRec); r; r = engine.nextSibling(r))
            items[r] = tree.InsertItem(engine.name(r), engine.isFolder(r) ? kIconFolder : kIconText, 0, root, r);
    }
    FakeEngine engine;
    FakeTree tree;
    RecordId rootRec, docs, a, b, sub, deep, unnamed, c, empty, top;
    TreeItem root;
    std::map<RecordId, TreeItem> items;
};

TEST(Placeholders, MarkFirstLevelFoldersWithEntriesOnce) {
    SmallVolume v;
    // An item that already has a child gets no placeholder in front of it.
    const TreeItem emptyItem = v.items[v.empty];
    // Now that empty has an entry, only the child already in the tree can keep the placeholder
    // away, and that is the case being tested.
    v.engine.rec(v.empty).firstChild = v.top;  // pretend it has entries
    const TreeItem real = v.tree.InsertItem(u"already", 0, 0, emptyItem, v.top);
    addPlaceholderChildren(v.tree, v.engine);

    EXPECT_EQ(v.tree.childTexts(v.items[v.docs]), std::vector<std::u16string>{u"..DUMY.."});
    EXPECT_EQ(v.tree.item(v.tree.GetChildItem(v.items[v.docs])).image, kPlaceholderImage);
    EXPECT_EQ(v.tree.GetChildItem(emptyItem), real);
    EXPECT_EQ(v.tree.childTexts(emptyItem).size(), 1u);
    // A file gets no placeholder.
    EXPECT_EQ(v.tree.GetChildItem(v.items[v.top]), kNoTreeItem);
    EXPECT_FALSE(v.tree.IsExpanded(v.root));
}

TEST(Placeholders, EngineWithItsOwnRootExpandsIt) {
    SmallVolume v(EngineKind::Ext);
    addPlaceholderChildren(v.tree, v.engine);
    // The same call leaves root closed for NTFS, as the test above shows, so it is the engine kind
    // that decides.
    EXPECT_TRUE(v.tree.IsExpanded(v.root));
}

TEST(OpenFolder, LabelClickInsertsEveryChildWithIconsColourAndPlaceholders) {
    SmallVolume v;
    addPlaceholderChildren(v.tree, v.engine);
    const TreeItem docs = v.items[v.docs];
    // Ticked before opening, so that the new children have a tick to take over.
    v.tree.SetCheck(docs, true);

    const ListUpdate list = labelClicked(v.tree, v.engine, docs);
    EXPECT_EQ(v.tree.childTexts(docs), (std::vector<std::u16string>{u"a.txt", u"b.doc", u"sub", u"", u"c.txt"}));
    const TreeItem sub = v.tree.childNamed(docs, u"sub");
    EXPECT_EQ(v.tree.item(sub).image, kIconFolder);
    // Folders found while opening get a placeholder of their own, so that they can be opened in
    // turn.
    EXPECT_EQ(v.tree.childTexts(sub), std::vector<std::u16string>{u"..DUMY.."});
    EXPECT_EQ(v.tree.item(v.tree.childNamed(docs, u"a.txt")).image, kIconText);
    EXPECT_EQ(v.tree.item(v.tree.childNamed(docs, u"b.doc")).color, kDeletedItemColor);
    EXPECT_EQ(v.tree.item(v.tree.childNamed(docs, u"a.txt")).color, kDefaultTextColor);
    // NTFS passes the folder's tick on to the new children.
    EXPECT_TRUE(v.tree.GetCheck(docs));
    EXPECT_TRUE(v.tree.GetCheck(sub));

    ASSERT_EQ(list.kind, ListUpdate::Replace);
    std::vector<std::u16string> rows;
    for (const auto& r : list.rows) rows.push_back(r.name);
    // The list holds only files: sub is in the tree but has no row, so b.doc is row 1. The file
    // without a name is listed as well.
    EXPECT_EQ(rows, (std::vector<std::u16string>{u"a.txt", u"b.doc", u"", u"c.txt"}));
    EXPECT_EQ(list.rows[1].times.attributes, u"D");
    // The data "aaa" has 3 bytes.
    EXPECT_EQ(list.rows[0].size, u"3");

    // Opened once: a second click inserts nothing more.
    labelClicked(v.tree, v.engine, docs);
    // The placeholder is gone after the first click, and opening again must not add the same five
    // entries twice.
    EXPECT_EQ(v.tree.childTexts(docs).size(), 5u);
}

TEST(OpenFolder, ExpandingSkipsAnEmptyNameAndGoesOn) {
    SmallVolume v;
    addPlaceholderChildren(v.tree, v.engine);
    expanding(v.tree, v.engine, v.items[v.docs]);
    // The nameless record sits between sub and c.txt. It is passed over, but c.txt must still
    // appear, so an empty name does not end the chain. A label click on the same folder inserts
    // all five.
    EXPECT_EQ(v.tree.childTexts(v.items[v.docs]), (std::vector<std::u16string>{u"a.txt", u"b.doc", u"sub", u"c.txt"}));
    // Expanding draws nothing red.
    EXPECT_EQ(v.tree.item(v.tree.childNamed(v.items[v.docs], u"b.doc")).color, kDefaultTextColor);
}

TEST(OpenFolder, OtherEnginesLeaveNewChildrenUntickedAndDoubleClickKeepsThePlaceholder) {
    SmallVolume v(EngineKind::Fat16);
    addPlaceholderChildren(v.tree, v.engine);
    const TreeItem docs = v.items[v.docs];

    // Starts at a value no record has, so the check below proves that the call itself sets it to
    // kNoRecord for a folder.
    RecordId dump = 99;
    ListUpdate list = doubleClicked(v.tree, v.engine, docs, kIconFolder, &dump);
    EXPECT_EQ(dump, kNoRecord);
    EXPECT_EQ(v.tree.childTexts(docs), std::vector<std::u16string>{u"..DUMY.."});
    ASSERT_EQ(list.kind, ListUpdate::Replace);  // name listing of the placeholder
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0].name, u"..DUMY..");

    v.tree.SetCheck(docs, true);
    list = expanding(v.tree, v.engine, docs);
    // Expanding empties the list for this engine, where the double click above had replaced its
    // rows.
    EXPECT_EQ(list.kind, ListUpdate::Clear);
    // Five and not four: unlike NTFS, this engine keeps the entry without a name when expanding.
    EXPECT_EQ(v.tree.childTexts(docs).size(), 5u);
    EXPECT_FALSE(v.tree.GetCheck(v.tree.childNamed(docs, u"a.txt")));
    // The folder had been ticked just before, and it loses that tick as well when its new children
    // arrive unticked.
    EXPECT_FALSE(v.tree.GetCheck(docs));
}

TEST(OpenFolder, ItemsWithoutRecordsAndFilesAreNeverOpened) {
    SmallVolume v;
    EXPECT_FALSE(openFolderItem(v.tree, v.engine, v.root, OpenHow::LabelClick));
    EXPECT_EQ(labelClicked(v.tree, v.engine, v.root).kind, ListUpdate::Keep);
    EXPECT_EQ(labelClicked(v.tree, v.engine, kNoTreeItem).kind, ListUpdate::Keep);
    // A stale value that leads to no record.
    const TreeItem stale = v.tree.InsertItem(u"stale", 0, 0, v.root, 12345);
    EXPECT_EQ(labelClicked(v.tree, v.engine, stale).kind, ListUpdate::Keep);
    RecordId dump = 0;
    EXPECT_EQ(doubleClicked(v.tree, v.engine, stale, kIconFolder, &dump).kind, ListUpdate::Keep);
    EXPECT_EQ(dump, kNoRecord);

    // A file item lists itself, and a double click asks for its dump.
    const ListUpdate one = labelClicked(v.tree, v.engine, v.items[v.top]);
    ASSERT_EQ(one.kind, ListUpdate::Replace);
    ASSERT_EQ(one.rows.size(), 1u);
    EXPECT_EQ(one.rows[0].item, v.items[v.top]);
    doubleClicked(v.tree, v.engine, v.items[v.top], kIconFolder, &dump);
    // The same variable held kNoRecord after the stale item, so this value comes from the double
    // click on the file.
    EXPECT_EQ(dump, v.top);
}

TEST(OpenFolder, CyclesInChildLinksEndAndAncestorsAreNotInsertedAgain) {
    SmallVolume v;
    // sub's child chain: deep.txt -> loop1 -> docs, which is sub's own
    // parent (and whose chain would lead on round the volume).
    const RecordId loop1 = v.engine.addChild(v.sub, file(u"loop1"));
    // Without a stop at docs the chain would go on to its siblings empty and top.txt, and these
    // would show up below sub.
    v.engine.rec(loop1).nextSibling = v.docs;
    addPlaceholderChildren(v.tree, v.engine);
    expanding(v.tree, v.engine, v.items[v.docs]);
    const TreeItem sub = v.tree.childNamed(v.items[v.docs], u"sub");
    expanding(v.tree, v.engine, sub);
    // The walk ends at the ancestor and does not merely skip it, since nothing that follows docs
    // is inserted.
    EXPECT_EQ(v.tree.childTexts(sub), (std::vector<std::u16string>{u"deep.txt", u"loop1"}));
}

TEST(CountFiles, CyclesAndDepthAreBounded) {
    FakeEngine e;
    const RecordId root = e.add(folder(u"."));
    const RecordId f = e.addChild(root, folder(u"f"));
    e.addChild(f, file(u"1"));
    e.addChild(f, file(u"2"));
    e.addChild(f, special(u"dev"));  // neither file nor folder
    const RecordId back = e.addChild(f, folder(u"back"));
    e.rec(back).firstChild = f;  // a folder that holds its own parent
    // Only 1 and 2 count. The device is neither file nor folder, and going through back leads to f
    // again, whose files must not be counted a second time.
    EXPECT_EQ(countFilesBelow(e, f), 2u);
    EXPECT_EQ(countFilesBelow(e, root), 2u);

    // A chain of folders far deeper than the cap, a file at every level.
    FakeEngine deep;
    RecordId level = deep.add(folder(u"top"));
    const RecordId start = level;
    // Each level holds one file, so the count equals the number of levels visited. The 3000 levels
    // must stay above kMaxWalkDepth: with a higher cap the walk would reach the end and count
    // 3000.
    for (int i = 0; i < 3000; ++i) {
        deep.addChild(level, file(u"file"));
        level = deep.addChild(level, folder(u"d"));
    }
    EXPECT_EQ(countFilesBelow(deep, start), kMaxWalkDepth);
}

TEST(Dump, WritesNothingWithoutAnOutputFolder) {
    SmallVolume v;
    EXPECT_EQ(dumpFile(v.engine, v.top, ""), std::nullopt);
    // An empty output folder is turned down before the engine is asked, so not even an attempt is
    // noted.
    EXPECT_TRUE(v.engine.extracted.empty());
    EXPECT_EQ(dumpFile(v.engine, v.docs, "/nonexistent"), std::nullopt);  // a folder is never dumped
}

TEST(EngineTable, FileSystemNamesChooseTheirEngine) {
    // A null label means that no engine takes the name. Case does not matter, but the rest must
    // match exactly: "NTFS " with a trailing space and "ext4" find nothing, while "EXTX" does.
    // Plain "FAT" goes to FAT16, and FAT12 has no engine.
    const std::pair<std::u16string, const char*> cases[] = {
        {u"NTFS", "NTFS"},   {u"ntfs", "NTFS"},  {u"FAT", "FAT16"},   {u"fat16", "FAT16"},
        {u"FAT32", "FAT32"}, {u"eXFAT", "exFAT"}, {u"FAT64", "exFAT"}, {u"EXTX", "ext2/3/4"},
        {u"hfs+", "HFS+"},   {u"FAT12", nullptr}, {u"UNKNOWN", nullptr}, {u"CUSTOM ", nullptr},
        {u"NTFS ", nullptr}, {u"", nullptr},       {u"ext4", nullptr},
    };
    for (const auto& [name, label] : cases) {
        const EngineRow* row = engineRowForFileSystem(name);
        if (!label) {
            EXPECT_EQ(row, nullptr) << toUtf8(name);
        } else {
            // A null row has to end the test here, because the next line reads through it.
            ASSERT_NE(row, nullptr) << toUtf8(name);
            EXPECT_EQ(toUtf8(row->label), label);
        }
    }
    // NTFS has a separate worker for each of these two modes, while Ext has none for the advanced
    // scan and FAT16 none for the deep one.
    EXPECT_EQ(workerFor(engineRow(EngineKind::Ntfs), kScanDeep), ScanWorker::Ntfs);
    EXPECT_EQ(workerFor(engineRow(EngineKind::Ntfs), kScanAdvanced), ScanWorker::NtfsAdvanced);
    EXPECT_EQ(workerFor(engineRow(EngineKind::Ext), kScanAdvanced), ScanWorker::None);
    EXPECT_EQ(workerFor(engineRow(EngineKind::Fat16), kScanDeep), ScanWorker::None);
}

}  // namespace
}  // namespace halvern
