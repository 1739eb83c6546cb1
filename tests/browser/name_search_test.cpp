#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "browser/name_search.h"
#include "browser/save_walk.h"
#include "browser/walks.h"
#include "common/icon_index.h"
#include "tests/browser/walk_fakes.h"
#include "tests/support/fixtures.h"

namespace halvern {
namespace {

namespace fs = std::filesystem;
using test::FakeEngine;
using test::FakeTree;
using test::file;
using test::folder;

class RecordingSearchReport : public SearchReport {
public:
    void addRow(SearchRow row, uint64_t count) override {
        rows.push_back(std::move(row));
        counts.push_back(count);
        if (onRow) onRow(rows.back());
    }
    void progressRange(int64_t low, int64_t high) override { ranges.push_back({low, high}); }
    void progressPos(int64_t) override {}
    bool stopRequested() override { return stop || (stopAfter >= 0 && ++checks > stopAfter); }

    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(toUtf8(searchPathText(r.path)));
        return out;
    }

    std::vector<SearchRow> rows;
    std::vector<uint64_t> counts;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::function<void(const SearchRow&)> onRow;
    bool stop = false;
    int stopAfter = -1;
    int checks = 0;
};

// ROOT with a first level as a scan leaves it (folders hold only their
// placeholder, never opened):
//   photos/ (a.JPG, raw/ (b.png, c.txt), "" unnamed folder (d.jpg))
//   docs/ (notes.txt, e.jpg)
//   emptyjpg/   (no children: tested like a file)
//   top.png
struct SearchVolume {
    SearchVolume() {
        rootRec = engine.add(folder(u"."));
        photos = engine.addChild(rootRec, folder(u"photos"));
        a = engine.addChild(photos, file(u"a.JPG", "aaaa"));
        raw = engine.addChild(photos, folder(u"raw"));
        b = engine.addChild(raw, file(u"b.png", "bb"));
        engine.addChild(raw, file(u"c.txt", "c"));
        unnamed = engine.addChild(photos, folder(u""));
        d = engine.addChild(unnamed, file(u"d.jpg", "d"));
        docs = engine.addChild(rootRec, folder(u"docs"));
        engine.addChild(docs, file(u"notes.txt", "n"));
        e = engine.addChild(docs, file(u"e.jpg", "eee"));
        emptyFolder = engine.addChild(rootRec, folder(u"emptyjpg"));
        top = engine.addChild(rootRec, file(u"top.png", "top"));
        root = tree.InsertItem(u"ROOT", kIconFolder, kIconFolder);
        for (RecordId r = engine.firstChild(rootRec); r; r = engine.nextSibling(r))
            tree.InsertItem(engine.name(r), engine.isFolder(r) ? kIconFolder : kIconText, 0, root, r);
        addPlaceholderChildren(tree, engine);
    }
    std::vector<std::string> search(std::u16string_view pattern, RecordingSearchReport& report) {
        const auto p = NamePattern::compile(pattern);
        EXPECT_TRUE(p);
        searchNames(tree, engine, *p, report);
        return report.paths();
    }
    FakeEngine engine;
    FakeTree tree;
    RecordId rootRec, photos, a, raw, b, unnamed, d, docs, e, emptyFolder, top;
    TreeItem root;
};

TEST(NameSearch, FindsNamesInFoldersNeverOpenedWithTheirPaths) {
    SearchVolume v;
    RecordingSearchReport report;
    const auto paths = v.search(u"jpg|png", report);
    // Depth first in the engine's order; an unnamed folder adds no
    // component; a first-level folder without children is tested like a file.
    EXPECT_EQ(paths, (std::vector<std::string>{"ROOT\\photos\\a.JPG", "ROOT\\photos\\raw\\b.png",
                                               "ROOT\\photos\\d.jpg", "ROOT\\docs\\e.jpg", "ROOT\\emptyjpg",
                                               "ROOT\\top.png"}));
    ASSERT_EQ(report.rows.size(), 6u);
    EXPECT_EQ(report.rows[1].record, v.b);
    EXPECT_EQ(report.rows[1].path, (std::vector<std::u16string>{u"ROOT", u"photos", u"raw", u"b.png"}));
    EXPECT_EQ(toUtf8(report.rows[1].size), "2");
    EXPECT_EQ(report.counts, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
    // Each first-level folder sets the progress range to its file count.
    EXPECT_EQ(report.ranges, (std::vector<std::pair<int64_t, int64_t>>{{0, 4}, {0, 2}}));
}

TEST(NameSearch, SiblingChainsThatLoopBackEnd) {
    SearchVolume v;
    v.engine.rec(v.e).nextSibling = v.docs;
    v.engine.rec(v.b).nextSibling = v.raw;
    RecordingSearchReport report;
    const auto paths = v.search(u"jpg|png", report);
    EXPECT_EQ(paths, (std::vector<std::string>{"ROOT\\photos\\a.JPG", "ROOT\\photos\\raw\\b.png",
                                               "ROOT\\photos\\d.jpg", "ROOT\\docs\\e.jpg", "ROOT\\emptyjpg",
                                               "ROOT\\top.png"}));
}

// A Stop inside the first first-level folder ends the search there: the
// rows found so far stay, and no later folder or file is searched.
TEST(NameSearch, StopInAFolderEndsTheWholeSearch) {
    SearchVolume v;
    RecordingSearchReport report;
    report.stopAfter = 2;  // the first-level check, then "photos" after its first child
    const auto paths = v.search(u"jpg|png", report);
    EXPECT_EQ(paths, (std::vector<std::string>{"ROOT\\photos\\a.JPG"}));
    EXPECT_EQ(report.ranges.size(), 1u);
}

// A Stop met between first-level items ends the search too.
TEST(NameSearch, StopAmongTheFirstLevelFilesEndsTheSearch) {
    SearchVolume v;
    RecordingSearchReport report;
    report.onRow = [&](const SearchRow& row) {
        if (row.path.back() == u"emptyjpg") report.stop = true;
    };
    const auto paths = v.search(u"jpg|png", report);
    EXPECT_EQ(paths, (std::vector<std::string>{"ROOT\\photos\\a.JPG", "ROOT\\photos\\raw\\b.png",
                                               "ROOT\\photos\\d.jpg", "ROOT\\docs\\e.jpg", "ROOT\\emptyjpg"}));
}

TEST(NameSearch, ResultRowsSaveTheirRecordBelowTheirFolders) {
    SearchVolume v;
    // A name holding "\" stays one component of the row's path.
    v.engine.rec(v.raw).name = u"r\\aw";
    RecordingSearchReport report;
    v.search(u"png$", report);
    ASSERT_EQ(report.rows.size(), 2u);

    test::TempFolder out;
    test::RecordingSaveReport saveReport;
    SaveSession session(v.engine, v.tree, saveReport, out.path());
    std::vector<ResultRowToSave> rows;
    for (const auto& r : report.rows) rows.push_back({r.path, r.record, true});
    rows.push_back({{u"ROOT", u"docs", u"e.jpg"}, v.e, false});  // not ticked
    session.saveCheckedListItems(rows);

    EXPECT_EQ(session.counters().saved, 2u);
    EXPECT_EQ(session.counters().failed, 0u);
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_EQ(read(fs::path(out.path()) / "photos" / "r_aw" / "b.png"), "bb");
    EXPECT_EQ(read(fs::path(out.path()) / "top.png"), "top");
    EXPECT_FALSE(fs::exists(fs::path(out.path()) / "docs"));
    // Rows show nothing on the status and size lines; the bar counts rows.
    EXPECT_TRUE(saveReport.statuses.empty());
    EXPECT_EQ(saveReport.ranges.back(), (std::pair<int64_t, int64_t>{0, 3}));
}

}  // namespace
}  // namespace halvern
