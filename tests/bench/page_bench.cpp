// The scan page at scale, offscreen, each figure beside the same work done
// without a window, with their ratio:
//
//   claims     16 000 files of one name claimed in one folder
//   checkall   the list header's check-all over 100 000 rows mirrored onto
//              tree items, beside the same ticks on the tree's records
//
//   page_bench [section ...]     (no section: all of them)
//
// QT_QPA_PLATFORM defaults to offscreen.
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "browser/check_list.h"
#include "browser/xhtml_tree.h"
#include "common/check_tree.h"
#include "common/output_name.h"
#include "platform/qt/ui_dispatch.h"

using namespace halvern;

namespace {

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void ratio(const char* what, double page, double windowless, const char* goal) {
    std::printf("%-34s page %8.3f s   windowless %8.3f s   ratio %6.2f   (goal %s)\n", what, page, windowless,
                windowless > 0 ? page / windowless : 0.0, goal);
}

void benchClaims() {
    constexpr int kFiles = 16000;
    double numbered = 0, distinct = 0;
    numbered = seconds([] {
        OutputPathClaims claims;
        for (int i = 0; i < kFiles; ++i) claims.claim("/out/folder", u"~WRL0001.tmp", uintptr_t(i + 1), false);
    });
    // The same count of claims of distinct names: the floor of the work.
    distinct = seconds([] {
        OutputPathClaims claims;
        for (int i = 0; i < kFiles; ++i)
            claims.claim("/out/folder", u"~WRL" + std::u16string(std::to_string(i).begin(), std::to_string(i).end()),
                         uintptr_t(i + 1), false);
    });
    std::printf("claims: %d same-named files %.3f s (goal under 0.2 s); %d distinct names %.3f s; ratio %.2f\n",
                kFiles, numbered, kFiles, distinct, distinct > 0 ? numbered / distinct : 0.0);
}

void benchCheckAll() {
    constexpr int kRows = 100000;
    // Windowless: the same ticks straight on the tree's records.
    CheckTreeModel records;
    records.Initialize();
    records.m_bPropagateChecks = true;
    const TreeItem recordsRoot = records.InsertItem(u"ROOT", 0, 0);
    const TreeItem recordsFolder = records.InsertItem(u"folder", 0, 0, recordsRoot);
    std::vector<TreeItem> plain;
    plain.reserve(kRows);
    for (int i = 0; i < kRows; ++i) plain.push_back(records.InsertItem(u"file.txt", 0, 0, recordsFolder));
    const double windowless = seconds([&] {
        for (TreeItem item : plain) records.SetCheck(item, true);
    });

    CXHtmlTree tree;
    tree.Initialize();
    tree.m_bPropagateChecks = true;
    CCheckListCtrl list;
    for (int c = 0; c < 6; ++c) list.InsertColumn(c, u"COLUMN", 80);
    list.InitCheckHeader();
    list.SetCheckBoxes(true);
    list.SetTreeLink(&tree);
    list.resize(600, 400);
    list.show();
    const TreeItem root = tree.InsertItem(u"ROOT", 0, 0);
    const TreeItem folder = tree.InsertItem(u"folder", 0, 0, root);
    const double fill = seconds([&] {
        for (int i = 0; i < kRows; ++i) {
            const TreeItem item = tree.InsertItem(u"file.txt", 0, 0, folder);
            const int row = list.InsertItem(i, u"file.txt");
            list.SetItemData(row, item);
        }
    });
    QApplication::processEvents();
    const double page = seconds([&] {
        list.header()->OnItemClicked(0);
        QApplication::processEvents();
    });
    std::printf("checkall: %d rows filled in %.3f s; all checked: list %s, tree %s\n", kRows, fill,
                list.GetCheck(kRows - 1) && list.header()->headerImage() == 2 ? "yes" : "NO",
                tree.GetCheck(folder) ? "yes" : "NO");
    ratio("check-all over 100 000 rows", page, windowless, "under 1 s");
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    platform::initUiDispatcher();
    std::vector<std::string> sections;
    for (int i = 1; i < argc; ++i) sections.emplace_back(argv[i]);
    auto wanted = [&](const char* name) {
        if (sections.empty()) return true;
        for (const auto& s : sections)
            if (s == name) return true;
        return false;
    };
    if (wanted("claims")) benchClaims();
    if (wanted("checkall")) benchCheckAll();
    return 0;
}
