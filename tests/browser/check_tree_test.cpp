/*
 * Tests how the check-box tree model carries checks between parents and children and keeps its
 * counts. The table-driven test builds a tree from paths, applies the operations in order and
 * compares the listed items. It then walks the descendants of each item left and compares the
 * result with the counts the model stores. The map from path to handle links the table to the
 * model, so it has to lose deleted items too. Separate tests cover a model without propagation,
 * handles of deleted items, the hot picture and four threads at once.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/check_tree.h"

namespace halvern {
namespace {

// A tree described by paths: "R", "R/F", "R/F/a" ...; each parent before its
// children. Operations name items by path.
struct Op {
    char kind;  // 'i' insert, 'c' check, 'u' uncheck, 'k' click (inverse of own flag), 'd' delete
    const char* path;
};
struct Expect {
    const char* path;
    // 1 is unchecked, 2 checked and 3 mixed. In the table only 2 goes with a true getCheck, so a
    // mixed folder does not count as checked.
    int32_t picture;
    bool getCheck;
};
struct PropagationCase {
    const char* name;
    std::vector<const char*> tree;
    std::vector<Op> ops;
    std::vector<Expect> expect;
    // Total after the last operation, with folders and placeholders included and mixed folders
    // left out. With a checked and b unchecked under R/F it is 1; once b is checked too it is 4,
    // for R, F, a and b.
    int32_t checkedCount;
};

// Pairs a model with a map from path to handle, so that a case can name its items before any
// handle exists.
class Tree {
public:
    Tree() {
        model.Initialize();
        // The table depends on this: checks then pass down to the loaded descendants and up to the
        // ancestors.
        model.m_bPropagateChecks = true;
        model.m_bToolTips = false;
    }
    // The part before the last slash names the parent, so R/F/a becomes the text a below the
    // handle of R/F, and a path without a slash goes below kTreeRoot. A parent that is not in the
    // map makes items.at throw.
    void insert(const std::string& path) {
        const size_t slash = path.rfind('/');
        const TreeItem parent = slash == std::string::npos ? kTreeRoot : items.at(path.substr(0, slash));
        const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
        // Widens the text one char at a time, which is right only for ASCII paths.
        const TreeItem item = model.InsertItem(std::u16string(leaf.begin(), leaf.end()), 0, 0, parent);
        // A failure here leaves only this function; the path then stays out of the map and a later
        // at() for it throws.
        ASSERT_NE(item, kNoTreeItem) << path;
        items[path] = item;
    }
    TreeItem at(const std::string& path) const { return items.at(path); }
    CheckTreeModel model;
    std::map<std::string, TreeItem> items;
};

// Expectations describe the state after the last operation. An item inserted late arrives
// unchecked: R, F and a are all checked, then adding b turns F and R mixed and the count drops
// from 3 to 1.
const PropagationCase kCases[] = {
    {"unloaded folder checks its placeholder",
     {"R", "R/F", "R/F/..DUMY.."},
     {{'c', "R/F"}},
     {{"R/F", 2, true}, {"R/F/..DUMY..", 2, true}, {"R", 2, true}},
     3},
    {"one of two children gives mixed, both give checked and pass up",
     {"R", "R/F", "R/F/a", "R/F/b", "R/g"},
     {{'c', "R/F/a"}},
     {{"R/F", 3, false}, {"R", 3, false}},
     1},
    {"second child completes the folder",
     {"R", "R/F", "R/F/a", "R/F/b"},
     {{'c', "R/F/a"}, {'c', "R/F/b"}},
     {{"R/F", 2, true}, {"R", 2, true}},
     4},
    {"unchecked child under a checked folder, then checked",
     {"R", "R/F", "R/F/a"},
     {{'c', "R"}, {'i', "R/F/b"}},
     {{"R/F", 3, false}, {"R", 3, false}, {"R/F/a", 2, true}},
     1},
    {"checking the late child completes folder and root",
     {"R", "R/F", "R/F/a"},
     {{'c', "R"}, {'i', "R/F/b"}, {'c', "R/F/b"}},
     {{"R/F", 2, true}, {"R", 2, true}},
     4},
    {"click on a mixed folder checks all loaded below",
     {"R", "R/F", "R/F/a", "R/F/b", "R/F/b/x"},
     {{'c', "R/F/a"}, {'k', "R/F"}},
     {{"R/F", 2, true}, {"R/F/b", 2, true}, {"R/F/b/x", 2, true}, {"R", 2, true}},
     5},
    {"click on a checked folder unchecks all below",
     {"R", "R/F", "R/F/a", "R/F/b"},
     {{'c', "R/F"}, {'k', "R/F"}},
     {{"R/F", 1, false}, {"R/F/a", 1, false}, {"R", 1, false}},
     0},
    {"unchecking a deep child passes up through every level",
     {"R", "R/F", "R/F/G", "R/F/G/x", "R/F/G/y"},
     {{'c', "R"}, {'u', "R/F/G/x"}},
     {{"R/F/G", 3, false}, {"R/F", 3, false}, {"R", 3, false}, {"R/F/G/y", 2, true}},
     1},
    {"counted inside collapsed branches, folder and children alike",
     {"R", "R/F", "R/F/a", "R/F/b", "R/H", "R/H/c"},
     {{'c', "R/F"}},
     {{"R/H", 1, false}},
     3},
    // Deleting an item recounts every ancestor, checked or not.
    {"deleting the last unchecked child completes the folder",
     {"R", "R/F", "R/F/a", "R/F/b"},
     {{'c', "R/F/a"}, {'d', "R/F/b"}},
     {{"R/F", 2, true}, {"R", 2, true}},
     3},
    {"deleting a checked child leaves the folder unchecked",
     {"R", "R/F", "R/F/a", "R/F/b"},
     {{'c', "R/F/a"}, {'d', "R/F/a"}},
     {{"R/F", 1, false}, {"R", 1, false}},
     0},
    {"deleting an unchecked placeholder does not check its folder",
     {"R", "R/F", "R/F/..DUMY.."},
     {{'d', "R/F/..DUMY.."}},
     {{"R/F", 1, false}, {"R", 1, false}},
     0},
    {"deleting a checked placeholder keeps its folder checked",
     {"R", "R/F", "R/F/..DUMY..", "R/G"},
     {{'c', "R/F"}, {'d', "R/F/..DUMY.."}},
     {{"R/F", 2, true}, {"R", 3, false}},
     1},
    {"deleting a subtree recounts by its size",
     {"R", "R/F", "R/F/a", "R/F/b", "R/G"},
     {{'c', "R/G"}, {'d', "R/F"}},
     {{"R", 2, true}},
     2},
    {"replacing a checked placeholder by unchecked children makes the folder mixed",
     {"R", "R/F", "R/F/..DUMY.."},
     {{'c', "R/F"}, {'d', "R/F/..DUMY.."}, {'i', "R/F/a"}, {'i', "R/F/b"}},
     {{"R/F", 1, false}, {"R", 1, false}},
     0},
};

// GoogleTest finds this overload through the namespace of its argument and shows the case name
// instead of the raw bytes of the struct.
void PrintTo(const PropagationCase& c, std::ostream* os) { *os << c.name; }

class CheckPropagation : public testing::TestWithParam<PropagationCase> {};

TEST_P(CheckPropagation, Case) {
    const PropagationCase& c = GetParam();
    Tree tree;
    for (const char* path : c.tree) tree.insert(path);
    for (const Op& op : c.ops) {
        switch (op.kind) {
            case 'i': tree.insert(op.path); break;
            case 'c': tree.model.SetCheck(tree.at(op.path), true); break;
            case 'u': tree.model.SetCheck(tree.at(op.path), false); break;
            // Inverts the item's own flag, so a click on a mixed folder checks everything below it
            // and a click on a checked one unchecks it.
            case 'k': tree.model.SetCheck(tree.at(op.path), !tree.model.GetOwnCheck(tree.at(op.path))); break;
            case 'd': {
                tree.model.DeleteItem(tree.at(op.path));
                const std::string gone = op.path;
                // The model drops the whole subtree, so the map must as well, or the recount below
                // would ask for records of deleted items. The added slash keeps siblings that
                // merely share a prefix: deleting R/F would not touch R/FG.
                std::erase_if(tree.items, [&gone](const auto& entry) {
                    return entry.first == gone || entry.first.rfind(gone + "/", 0) == 0;
                });
                break;
            }
        }
    }
    for (const Expect& e : c.expect) {
        EXPECT_EQ(tree.model.GetStatePicture(tree.at(e.path)), e.picture) << e.path;
        EXPECT_EQ(tree.model.GetCheck(tree.at(e.path)), e.getCheck) << e.path;
    }
    EXPECT_EQ(tree.model.GetCheckedCount(), c.checkedCount);
    // Counts stay consistent with a recount from the leaves.
    for (const auto& [path, item] : tree.items) {
        XHTMLTREEDATA record;
        ASSERT_TRUE(tree.model.GetRecord(item, record));
        int32_t below = 0, checkedBelow = 0;
        // Starts from the children, so the item itself is not counted, unlike in GetCheckedCount.
        // With R, F, a and b all checked, R has 3 checked descendants while the total is 4.
        std::vector<TreeItem> pending(record.children);
        while (!pending.empty()) {
            XHTMLTREEDATA child;
            ASSERT_TRUE(tree.model.GetRecord(pending.back(), child));
            pending.pop_back();
            ++below;
            checkedBelow += child.checked ? 1 : 0;
            pending.insert(pending.end(), child.children.begin(), child.children.end());
        }
        EXPECT_EQ(record.descendantCount, below) << path;
        EXPECT_EQ(record.checkedDescendantCount, checkedBelow) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckPropagation, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PropagationCase>& info) {
                             std::string name;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and they must stay unique after the replacement. The cast
                             // matters because isalnum is undefined for negative char values.
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(CheckTreeModel, WithoutPropagationOnlyTheOwnFlag) {
    CheckTreeModel model;
    model.Initialize();
    const TreeItem f = model.InsertItem(u"F", 2, 2);
    const TreeItem a = model.InsertItem(u"a", 0, 0, f);
    model.SetCheck(f, true);
    EXPECT_TRUE(model.GetCheck(f));
    EXPECT_FALSE(model.GetCheck(a));
    EXPECT_EQ(model.GetStatePicture(f), kPictureChecked);
    EXPECT_EQ(model.GetCheckedCount(), 1);
    // Hiding the boxes makes both queries report nothing checked, although f was checked just
    // before.
    model.m_bCheckBoxes = false;
    EXPECT_FALSE(model.GetCheck(f));
    EXPECT_EQ(model.GetCheckedCount(), 0);
}

TEST(CheckTreeModel, ItemRecordsAndStaleHandles) {
    CheckTreeModel model;
    model.Initialize();
    model.m_bPropagateChecks = true;
    const TreeItem root = model.InsertItem(u"ROOT", 2, 2, kTreeRoot, 77);
    const TreeItem a = model.InsertItem(u"a.txt", 4, 4, root, 1);
    const TreeItem b = model.InsertItem(u"b.txt", 4, 4, root, 2);
    EXPECT_EQ(model.GetRootItem(), root);
    EXPECT_EQ(model.GetChildItem(kTreeRoot), root);
    EXPECT_EQ(model.GetChildItem(root), a);
    EXPECT_EQ(model.GetNextSiblingItem(a), b);
    EXPECT_EQ(model.GetNextSiblingItem(b), kNoTreeItem);
    EXPECT_EQ(model.GetParentItem(a), root);
    EXPECT_EQ(model.GetItemData(root), 77u);
    EXPECT_TRUE(model.SetItemData(b, 99));
    EXPECT_EQ(model.GetItemData(b), 99u);
    EXPECT_EQ(model.SetItemTextColor(a), kDefaultTextColor);
    // The call returns the colour it replaces, so this second one reveals what the first one set.
    EXPECT_EQ(model.SetItemTextColor(a), kDeletedItemColor);
    EXPECT_EQ(model.ViewOf(a).textColor, kDeletedItemColor);
    EXPECT_FALSE(model.Expand(a, ExpandCode::Expand));  // no children
    EXPECT_TRUE(model.Expand(root, ExpandCode::Toggle));
    EXPECT_TRUE(model.IsExpanded(root));
    model.DeleteItem(a);
    // Row numbers close up after a deletion: b moves from row 1 to row 0.
    EXPECT_EQ(model.RowOf(b), 0);
    // A deleted item's handle finds nothing and is never handed out again.
    EXPECT_EQ(model.GetItemText(a), u"");
    EXPECT_EQ(model.SetItemTextColor(a), 0u);
    EXPECT_EQ(model.InsertItem(u"x", 0, 0, a), kNoTreeItem);
    // Has no result to test; it must simply do nothing for a deleted item.
    model.SetCheck(a, true);
    EXPECT_NE(model.InsertItem(u"c", 0, 0, root), a);
    model.DeleteAllItems();
    EXPECT_EQ(model.GetRootItem(), kNoTreeItem);
    EXPECT_EQ(model.GetCheckedCount(), 0);
}

TEST(CheckTreeModel, HotPictureUntilSetAgain) {
    CheckTreeModel model;
    model.Initialize();
    model.m_bPropagateChecks = true;
    const TreeItem a = model.InsertItem(u"a", 0, 0);
    model.SetCheck(a, true);
    model.SetHotItem(a);
    EXPECT_EQ(model.GetStatePicture(a), kPictureChecked + kPictureHotOffset);
    // A new check state writes the plain picture, so the hot offset is gone although the hot item
    // was not changed.
    model.SetCheck(a, false);
    EXPECT_EQ(model.GetStatePicture(a), kPictureUnchecked);
}

// Each worker fills its own folder, but all of them update the counts of the shared root, so a
// lost update would show in the final total.
TEST(CheckTreeModel, WorkersInsertAndCheckConcurrently) {
    CheckTreeModel model;
    model.Initialize();
    model.m_bPropagateChecks = true;
    const TreeItem root = model.InsertItem(u"ROOT", 2, 2);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&model, root] {
            const TreeItem folder = model.InsertItem(u"F", 2, 2, root);
            for (int i = 0; i < 200; ++i) {
                const TreeItem item = model.InsertItem(u"f", 0, 0, folder);
                // Each insert brings an unchecked item that makes the folder and root incomplete
                // again; this check completes the folder.
                model.SetCheck(item, true);
                (void)model.GetCheckedCount();
            }
        });
    }
    for (auto& t : workers) t.join();
    EXPECT_TRUE(model.GetCheck(root));
    // The root, 4 folders and 4 * 200 files give 805.
    EXPECT_EQ(model.GetCheckedCount(), 1 + 4 + 800);
}

}  // namespace
}  // namespace halvern
