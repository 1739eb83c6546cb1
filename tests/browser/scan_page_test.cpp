// The scan page headless, on real NTFS volumes made by the kit: scan, lazy
// browsing, ticking, Save through a scripted folder chooser, and the page's
// Pause, Resume, Stop, Back and close box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "browser/VolumeScanDlg.h"
#include "browser/check_list.h"
#include "browser/ntfs_adapter.h"
#include "browser/volume_scan_template.h"
#include "browser/xhtml_tree.h"
#include "common/app_state.h"
#include "common/list_texts.h"
#include "common/text.h"
#include "image/partition.h"
#include "image/vhdx_reader.h"
#include "platform/qt/controls.h"
#include "platform/qt/message_sink_qt.h"
#include "platform/qt/page.h"
#include "platform/qt/ui_dispatch.h"
#include "tests/browser/scan_page_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"

namespace halvern {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::ensureQt;
using test::ModeSourcePage;
using test::spinFor;
using test::spinUntil;
using test::VolumeList;

// Tests the scan page as a user would drive it, mostly on one NTFS image and also on NTFS, FAT,
// ext4 and recycle-bin volumes. A test opens the page on a volume entry, serves the worker's calls
// by spinning the event loop until the page is idle, then acts through commands and handlers and
// checks boxes, status, tree, list and saved files. The fixture shares the unpacked image and its
// manifest among all tests, but gives each one its own reader, boxes and choosers. This helper
// builds an entry for an image that is itself a volume, with its size rounded down to whole MiB.
VolumeEntry bareVolume(const std::string& fileSystem, int64_t sizeBytes) {
    VolumeEntry v;
    v.fileSystemName = fromAscii(fileSystem);
    v.indexText = u"1";
    v.sizeText = fromAscii(std::to_string(sizeBytes >> 20) + " MB");
    v.startSector = 0;
    return v;
}

std::vector<std::string> texts(const test::RecordingMessageSink& sink) { return sink.texts(); }
// Compares whole texts, so "Scanning process completed." does not match the variant that ends in
// three dots.
bool has(const std::vector<std::string>& all, const std::string& text) {
    return std::find(all.begin(), all.end(), text) != all.end();
}

// Holds a default reader on the NTFS image. Tests on other images publish their own reader in
// theApp after SetUp has run, which replaces the default one for the page.
class ScanPageTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ensureQt();
        test::pinTimeZone("UTC");
        // Unpacked and parsed once for the suite, since the tests only read the image and the
        // manifest.
        s_image = test::unpackFixture("ntfs/ntfs_4k.img.xz");
        for (const auto& e : test::readManifest(test::fixturePath("ntfs/ntfs_4k.manifest"))) s_manifest[e.path] = e;
    }

    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a reader
        // that did not open.
        ASSERT_TRUE(m_reader.openPath(s_image));
        theApp.initSharedState();
        theApp.m_pFileReadSeek = &m_reader;
        setenv("HOME", m_home.path().c_str(), 1);
        platform::resetQuitMessage();
    }
    void TearDown() override {
        // Skipped when the owner is already gone, as the QPointer is then null. Otherwise the spin
        // lets the deferred deletion finish while the fixture's reader still exists.
        if (m_owner) {
            m_owner->destroyPage(true);
            spinFor(20ms);
        }
        theApp.m_pFileReadSeek = nullptr;
    }

    // Opens the scan page for the fixture volume; answers it once the scan
    // worker has ended (or at once with `wait` false).
    VolumeScanDlg* open(const std::string& fileSystem = "NTFS", int32_t mode = 1, bool wait = true) {
        // The name need not match the image: "FAT12" or "extX" over this NTFS image steers the
        // page to a missing engine or to a refusal.
        return openVolume(bareVolume(fileSystem, int64_t(fs::file_size(s_image))), mode, wait);
    }
    // With wait false the page may still be scanning on return, which the Stop and close-box tests
    // need. m_page turns null when the page is deleted, so it can be tested when the plain pointer
    // no longer can.
    VolumeScanDlg* openVolume(const VolumeEntry& volume, int32_t mode = 1, bool wait = true) {
        m_page = test::openScanPage(m_owner, volume, mode, wait);
        return m_page;
    }
    void waitIdle(VolumeScanDlg* page) { test::waitScanIdle(page); }
    TreeItem child(VolumeScanDlg* page, TreeItem parent, std::u16string_view name) {
        return test::childItem(page, parent, name);
    }
    TreeItem reach(VolumeScanDlg* page, std::initializer_list<std::u16string_view> path) {
        return test::reachItem(page, path);
    }
    std::u16string status(VolumeScanDlg* page) { return page->m_statusLine->GetWindowText(); }

    // Every file below `root` ("/"-separated relative paths).
    static std::set<std::string> filesBelow(const std::string& root) {
        // Collects regular files only, as a set, so the order in which the folder is walked does
        // not matter.
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
        return out;
    }
    // Checks a saved file's bytes and modification time against the manifest.
    void expectLikeSource(const std::string& outRoot, const std::string& rel) {
        SCOPED_TRACE(rel);
        ASSERT_EQ(s_manifest.count(rel), 1u);
        const auto& want = s_manifest.at(rel);
        const std::string path = outRoot + "/" + rel;
        EXPECT_EQ(test::sha256File(path), want.sha256);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(int64_t(st.st_mtime), want.mtime);
    }
    // rfind with position 0 is a starts-with test. The prefix should end in "/": "plain/" matches
    // plain/big.bin but not a sibling folder whose name merely begins with plain.
    std::vector<std::string> manifestFilesUnder(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& [path, e] : s_manifest)
            if (e.type == 'f' && path.rfind(prefix, 0) == 0) out.push_back(path);
        return out;
    }

    // Static inline members are defined here in the class and outlive each test's fixture object.
    static inline std::string s_image;
    static inline std::map<std::string, test::ManifestEntry> s_manifest;
    test::FlatFileReader m_reader;
    test::TempFolder m_home;
    // Records each message box by its text, and can answer it from a script, so no modal box stops
    // the headless run.
    test::RecordingMessageSink m_boxes;
    platform::ScriptedChoosers m_choosers;
    QPointer<ModeSourcePage> m_owner;
    QPointer<VolumeScanDlg> m_page;
};

TEST_F(ScanPageTest, ScanBrowseTickAndSaveGiveTheSourceFilesWithTheirTimes) {
    VolumeScanDlg* page = open();
    EXPECT_TRUE(has(texts(m_boxes), "Scanning process completed."));
    EXPECT_EQ(status(page), u"Processing done...");
    EXPECT_TRUE(page->controlWidget(IDC_BACK)->isEnabled());
    ResultTree& tree = page->resultTree();
    const TreeItem root = tree.GetRootItem();
    ASSERT_NE(root, kNoTreeItem);
    EXPECT_EQ(tree.GetItemText(root), u"ROOT");
    // First level with placeholders; folders never opened hold only it.
    const TreeItem resident = child(page, root, u"resident");
    EXPECT_EQ(tree.GetItemText(tree.GetChildItem(resident)), u"..DUMY..");

    // A file deep in the tree, a whole opened folder, a folder never opened.
    const TreeItem deep = reach(page, {u"comp", u"sub", u"deep.txt"});
    ASSERT_NE(deep, kNoTreeItem);
    tree.SetCheck(deep, true);
    const TreeItem plain = reach(page, {u"plain"});
    // reach has already opened plain; expanding it again must leave real children in place and not
    // bring the placeholder back.
    page->OnTvnItemexpandingTree(plain);
    EXPECT_NE(tree.GetItemText(tree.GetChildItem(plain)), u"..DUMY..");
    tree.SetCheck(plain, true);
    tree.SetCheck(resident, true);

    // A label click lists the opened folder's files.
    page->OnTreeItemClicked(4, plain);

    test::TempFolder out;
    // The chooser's answer is queued first because the Save command takes it as it starts.
    m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
    page->command(IDC_SAVE);
    waitIdle(page);
    EXPECT_TRUE(has(texts(m_boxes), "Saving process completed done....."));
    EXPECT_EQ(status(page), u"Saving Completed..");
    EXPECT_EQ(page->outputFolderText(), fromUtf8(out.path()));

    // The set is exact: one file for the single tick and all files of the two ticked folders, so a
    // sibling of deep.txt saved by mistake would fail the comparison.
    std::set<std::string> expected{"comp/sub/deep.txt"};
    for (const auto& f : manifestFilesUnder("plain/")) expected.insert(f);
    for (const auto& f : manifestFilesUnder("resident/")) expected.insert(f);
    EXPECT_EQ(filesBelow(out.path()), expected);
    for (const auto& f : expected) expectLikeSource(out.path(), f);

    // After the save, a double click dumps a file into the same folder.
    const TreeItem big = child(page, plain, u"big.bin");
    fs::remove(out.path() + "/big.bin");
    // The double-click handler acts on the selected item. big.bin was removed beforehand, so a
    // matching hash shows that the dump wrote it anew.
    m_page->m_tree->SelectItem(big);
    page->OnNMDblclkTree();
    waitIdle(page);
    EXPECT_EQ(test::sha256File(out.path() + "/big.bin"), s_manifest.at("plain/big.bin").sha256);
}

TEST_F(ScanPageTest, HostileNamesNeverLeaveTheChosenFolder) {
    VolumeScanDlg* page = open();
    ResultTree& tree = page->resultTree();
    const TreeItem names = child(page, tree.GetRootItem(), u"names");
    tree.SetCheck(names, true);  // never opened: saved from the records
    test::TempFolder parent;
    // Saving one level below the temporary folder makes an escape visible, as it would leave
    // another entry beside "out".
    const std::string out = parent.path() + "/out";
    fs::create_directory(out);
    m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out));
    page->command(IDC_SAVE);
    waitIdle(page);
    // Only the chosen folder beside nothing; every named file inside it once.
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(parent.path())) top.insert(e.path().filename().string());
    EXPECT_EQ(top, std::set<std::string>{"out"});
    // Names may change on saving, so files are matched by content. A multiset keeps equal contents
    // apart: two identical files of which one was lost would still look complete in a plain set.
    std::multiset<std::string> want, got;
    for (const auto& f : manifestFilesUnder("names/")) want.insert(s_manifest.at(f).sha256);
    for (const auto& f : filesBelow(out)) {
        EXPECT_EQ(f.rfind("names/", 0), 0u) << f;
        got.insert(test::sha256File(out + "/" + f));
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(has(texts(m_boxes), "Saving process completed done....."));
}

TEST_F(ScanPageTest, SaveChecksAndItsMessages) {
    VolumeScanDlg* page = open();
    // Nothing ticked.
    page->command(IDC_SAVE);
    // back() is the newest box, so this holds only if the refusal was shown by this press.
    EXPECT_EQ(texts(m_boxes).back(), "Please select File or Folder to save");
    // A cancelled chooser empties the output folder and saves nothing.
    page->resultTree().SetCheck(child(page, page->resultTree().GetRootItem(), u"resident"), true);
    // nullopt plays the user cancelling the chooser.
    m_choosers.script(platform::ChooserKind::Folder, std::nullopt);
    page->command(IDC_SAVE);
    EXPECT_FALSE(page->m_bBusy);
    EXPECT_EQ(page->outputFolderText(), u"");
    // Save pressed twice quickly starts one worker; the second press waits.
    test::TempFolder out;
    m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
    page->command(IDC_SAVE);
    EXPECT_TRUE(page->m_bBusy);
    EXPECT_FALSE(page->controlWidget(IDC_BACK)->isEnabled());
    EXPECT_FALSE(page->controlWidget(IDC_SAVE)->isEnabled());
    // Calls the handler directly, past the disabled button, to show that the busy flag alone also
    // refuses a second save.
    page->OnBnClickedSave();
    EXPECT_EQ(texts(m_boxes).back(), "Please wait for the running process.");
    waitIdle(page);
    // Two requests: the cancelled chooser and the real save. Neither the press with nothing ticked
    // nor the press while busy may ask for a folder.
    EXPECT_EQ(m_choosers.requests().size(), 2u);
    EXPECT_EQ(m_choosers.pending(), 0u);
}

TEST_F(ScanPageTest, PauseResumeAndStopDuringASave) {
    VolumeScanDlg* page = open();
    ResultTree& tree = page->resultTree();
    tree.SetCheck(child(page, tree.GetRootItem(), u"comp"), true);
    tree.SetCheck(child(page, tree.GetRootItem(), u"plain"), true);
    test::TempFolder out;
    m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
    page->command(IDC_SAVE);
    // No events are served between Save and Pause, so the worker cannot get past its first call
    // into the page.
    page->command(IDC_PAUSE);  // the worker waits for its first call into the page: held before any file
    EXPECT_EQ(status(page), u"Pause button pressed");
    // Spinning serves the worker's calls, so it would have every chance to write files if the
    // pause did not hold it.
    spinFor(300ms);
    ASSERT_TRUE(page->m_pWorkerThread->running());
    EXPECT_TRUE(filesBelow(out.path()).empty());
    page->command(IDC_RESUME);
    waitIdle(page);
    std::set<std::string> expected;
    for (const auto& f : manifestFilesUnder("comp/")) expected.insert(f);
    for (const auto& f : manifestFilesUnder("plain/")) expected.insert(f);
    EXPECT_EQ(filesBelow(out.path()), expected);

    EXPECT_TRUE(has(texts(m_boxes), "Saving process completed done....."));
    EXPECT_EQ(status(page), u"Saving Completed..");

    // Stop at once: the walk ends before its first item, the ending runs and
    // says that the save was stopped, not that it completed.
    test::TempFolder out2;
    m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out2.path()));
    // Drops the first save's boxes; its completion text would otherwise fail the check that this
    // save does not report completion.
    m_boxes.clear();
    page->command(IDC_SAVE);
    page->command(IDC_STOP);
    waitIdle(page);
    EXPECT_TRUE(filesBelow(out2.path()).empty());
    // The count is 0 because Stop arrives before the walk handles its first item, again with no
    // events served in between.
    EXPECT_TRUE(has(texts(m_boxes), "Saving process stopped. 0 items were saved."));
    EXPECT_FALSE(has(texts(m_boxes), "Saving process completed done....."));
    EXPECT_EQ(status(page), u"Saving Stopped..");
    EXPECT_TRUE(page->controlWidget(IDC_BACK)->isEnabled());
}

TEST_F(ScanPageTest, CloseBoxDuringASaveHoldsTheSaveThenYesStopsAndWaits) {
    VolumeScanDlg* page = open();
    ResultTree& tree = page->resultTree();
    tree.SetCheck(child(page, tree.GetRootItem(), u"comp"), true);
    tree.SetCheck(child(page, tree.GetRootItem(), u"plain"), true);
    std::set<std::string> expected;
    for (const auto& f : manifestFilesUnder("comp/")) expected.insert(f);
    for (const auto& f : manifestFilesUnder("plain/")) expected.insert(f);
    // Counts all boxes that start with "Saving process", so completion and stop reports are both
    // caught. Each comparison adds 0 or 1.
    auto saveBoxes = [&] {
        size_t n = 0;
        for (const auto& t : texts(m_boxes)) n += t.rfind("Saving process", 0) == 0;
        return n;
    };
    // While the question is open the save goes no further and shows nothing.
    std::string folder;
    bool asked = false, held = false;
    // Runs while a box is on screen. Other boxes pass through here too, so only the close question
    // starts the measurement.
    m_boxes.whileShown = [&](const MessageRequest& request) {
        if (request.text != platform::kCloseQuestion) return;
        asked = true;
        // The first 100 ms let a step already under way finish. The counts are taken after that
        // and must be unchanged 400 ms later, with the worker still running.
        spinFor(100ms);
        const size_t before = filesBelow(folder).size();
        const size_t boxes = saveBoxes();
        spinFor(400ms);
        held = page->m_pWorkerThread->running() && filesBelow(folder).size() == before && saveBoxes() == boxes;
    };

    // No: the save goes on to its usual end.
    test::TempFolder out;
    folder = out.path();
    m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
    // The answer is scripted before close, which shows the question and has its answer by the time
    // it returns; asked and held are checked right after.
    m_boxes.script(MessageAnswer::No);
    page->command(IDC_SAVE);
    page->close();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(held);
    waitIdle(page);
    EXPECT_EQ(filesBelow(out.path()), expected);
    EXPECT_TRUE(has(texts(m_boxes), "Saving process completed done....."));

    // Yes: the save stops, the page waits for it, then goes; no end box.
    test::TempFolder out2;
    // The callback captured folder by reference, so assigning it moves the measurement to the
    // second output folder.
    folder = out2.path();
    m_boxes.clear();
    asked = held = false;
    m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out2.path()));
    m_boxes.script(MessageAnswer::Yes);
    page->command(IDC_SAVE);
    page->close();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(held);
    // Waits on the QPointer, since page itself must not be used once the page has been deleted.
    EXPECT_TRUE(spinUntil([&] { return m_page.isNull(); }));
    // The quit message may have arrived during the previous wait; only if not does the test spin
    // for up to two more seconds.
    EXPECT_TRUE(platform::quitMessageSeen() || spinUntil([] { return platform::quitMessageSeen(); }, 2s));
    EXPECT_EQ(saveBoxes(), 0u);
    // Fewer files than the full set shows that the save was cut short, not merely finished before
    // the page closed.
    EXPECT_LT(filesBelow(out2.path()).size(), expected.size());
    // The callback refers to locals of this body, while m_boxes lives on into TearDown, so it is
    // removed before they go.
    m_boxes.whileShown = nullptr;
}


TEST_F(ScanPageTest, StopDuringAScanStillRunsTheEnding) {
    // The worker is held at its first read of the image (the reader's lock),
    // so no status of its own can come between Stop's and the check.
    std::unique_lock hold(m_reader.accessMutex);
    // Opened without waiting: the worker needs the lock held here, so a wait could end only by its
    // time limit.
    VolumeScanDlg* page = open("NTFS", 1, false);
    page->command(IDC_STOP);
    EXPECT_EQ(status(page), u"stop button pressed.Please wait for the process to be stopped.");
    // Must come before the wait, as the worker can see the stop and end only after its blocked
    // read returns.
    hold.unlock();
    waitIdle(page);
    // A stopped scan reports with the same box as a finished one, unlike a save, which has its own
    // stop text.
    EXPECT_TRUE(has(texts(m_boxes), "Scanning process completed."));
    EXPECT_TRUE(page->controlWidget(IDC_BACK)->isEnabled());
    EXPECT_FALSE(page->m_progress->isVisible());
}

TEST_F(ScanPageTest, WhileBusyTreeActionsAreIgnoredAndExpansionRefused) {
    VolumeScanDlg* page = open();
    ResultTree& tree = page->resultTree();
    const TreeItem plain = child(page, tree.GetRootItem(), u"plain");
    page->m_bBusy = true;  // as while a worker runs
    // True refuses the expansion. The placeholder found below shows that neither this call nor the
    // label click loaded the folder.
    EXPECT_TRUE(page->OnTvnItemexpandingTree(plain));
    page->OnTreeItemClicked(4, plain);
    EXPECT_EQ(tree.GetItemText(tree.GetChildItem(plain)), u"..DUMY..");
    page->m_bBusy = false;
    // The root item carries no record: nothing happens.
    page->OnTreeItemClicked(4, tree.GetRootItem());
    // False lets the expansion proceed; the root's children are already there, so nothing has to
    // be loaded.
    EXPECT_FALSE(page->OnTvnItemexpandingTree(tree.GetRootItem()));
}

// Yes on the close question while a worker runs: the worker is stopped and
// ends without its end box (nobody would answer it, and the program would
// wait on it), the page goes and the quit message ends the program. The
// worker is held at a read of the image until the question is open, so the
// close comes while it runs.
TEST_F(ScanPageTest, CloseBoxDuringAScanOrASearchEndsWithoutTheWorkersBox) {
    struct Case {
        const char* what;
        std::string endBox;
    };
    for (const Case& c : {Case{"scan", "Scanning process completed."}, Case{"search", "Searching Finished"}}) {
        SCOPED_TRACE(c.what);
        m_boxes.clear();
        platform::resetQuitMessage();
        std::unique_lock hold(m_reader.accessMutex, std::defer_lock);
        VolumeScanDlg* page = nullptr;
        if (c.endBox == "Searching Finished") {
            page = open();
            platform::setControlText(page->controlWidget(IDC_SEARCH_TEXT), u".");
            hold.lock();  // the search waits at its first row's texts
            page->command(IDC_SEARCH);
        } else {
            hold.lock();  // the scan waits at its boot sector
            page = open("NTFS", 1, false);
        }
        ASSERT_TRUE(page->m_pWorkerThread->running());
        m_boxes.whileShown = [&](const MessageRequest& request) {
            if (request.text == platform::kCloseQuestion && hold.owns_lock()) hold.unlock();
        };
        m_boxes.script(MessageAnswer::Yes);
        page->close();  // the window's close event
        EXPECT_TRUE(spinUntil([&] { return m_page.isNull(); }, 10s));
        EXPECT_TRUE(platform::quitMessageSeen() || spinUntil([] { return platform::quitMessageSeen(); }, 2s));
        EXPECT_TRUE(has(texts(m_boxes), "Do you want to Close Application ?"));
        EXPECT_FALSE(has(texts(m_boxes), c.endBox));
        m_boxes.whileShown = nullptr;
        m_owner->destroyPage(true);
        spinFor(20ms);
    }
}

// The save is held at a read of the image, then (by the open close
// question, or by Pause) inside the data of the file it has begun; Yes on
// the question, or a click on Stop, ends it there. The file it did not
// finish is not left in the folder, empty or cut short, beside the saved
// ones.
TEST_F(ScanPageTest, ASaveEndedByCloseOrStopLeavesNoFileItDidNotFinish) {
    for (const bool byStop : {false, true}) {
        SCOPED_TRACE(byStop ? "Stop" : "close");
        m_boxes.clear();
        platform::resetQuitMessage();
        VolumeScanDlg* page = open();
        ResultTree& tree = page->resultTree();
        tree.SetCheck(child(page, tree.GetRootItem(), u"frag.bin"), true);  // 1 MiB in fragments
        test::TempFolder out;
        const std::string begun = out.path() + "/frag.bin";
        m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
        std::unique_lock hold(m_reader.accessMutex);
        page->command(IDC_SAVE);
        // The save names the file, then waits at its first read of it.
        ASSERT_TRUE(spinUntil([&] { return status(page).rfind(u"saving File", 0) == 0; }, 10s));
        bool inside = false;
        if (byStop) {
            test::mouseClick(page->controlWidget(IDC_PAUSE));
            hold.unlock();
            inside = spinUntil([&] { return fs::exists(begun); }, 10s);
            spinFor(100ms);
            test::mouseClick(page->controlWidget(IDC_STOP));
            waitIdle(page);
            EXPECT_TRUE(has(texts(m_boxes), "Saving process stopped. 0 items were saved.\n1 items could not be saved."));
        } else {
            m_boxes.whileShown = [&](const MessageRequest& request) {
                if (request.text != platform::kCloseQuestion) return;
                hold.unlock();
                inside = spinUntil([&] { return fs::exists(begun); }, 10s);
                spinFor(100ms);
            };
            m_boxes.script(MessageAnswer::Yes);
            page->close();
            EXPECT_TRUE(spinUntil([&] { return m_page.isNull(); }, 10s));
            EXPECT_TRUE(platform::quitMessageSeen() || spinUntil([] { return platform::quitMessageSeen(); }, 2s));
            m_boxes.whileShown = nullptr;
        }
        EXPECT_TRUE(inside);
        EXPECT_TRUE(filesBelow(out.path()).empty());
        m_owner->destroyPage(true);
        spinFor(20ms);
    }
}

// A search that finds twenty thousand files in twenty first-level folders:
// the rows reach the list in batches (the view hears of each batch once, not
// of every row and text), Stop clicked while it searches the first folder is
// answered at once and ends the whole search, which ends as usual.
TEST_F(ScanPageTest, ASearchThatFindsManyFilesFillsTheListInBatchesAndStopEndsIt) {
    const std::string image = test::unpackFixture("ntfs/ntfs_manyfiles.img.xz");
    test::FlatFileReader reader;
    ASSERT_TRUE(reader.openPath(image));
    theApp.m_pFileReadSeek = &reader;
    VolumeScanDlg* page = openVolume(bareVolume("NTFS", int64_t(fs::file_size(image))));
    QAbstractItemModel* model = page->m_list->model();
    int insertions = 0, changes = 0;
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    auto search = [&] {
        m_boxes.clear();
        insertions = changes = 0;
        platform::setControlText(page->controlWidget(IDC_SEARCH_TEXT), u".");
        test::mouseClick(page->controlWidget(IDC_SEARCH));
    };

    search();
    waitIdle(page);
    EXPECT_TRUE(has(texts(m_boxes), "Searching Finished"));
    const int all = page->m_list->GetItemCount();
    EXPECT_GE(all, 20000);
    std::set<std::u16string> shown;
    for (int i = 0; i < all; ++i) shown.insert(page->m_list->GetItemText(i, 0));
    EXPECT_TRUE(shown.count(u"ROOT\\d00\\f000") && shown.count(u"ROOT\\d19\\f999"));
    EXPECT_LE(insertions * 100, all);
    EXPECT_LE(changes * 100, all);

    // Stop, clicked while the search waits at a read of the image inside
    // the first of the twenty folders (in the tree's order, which is the
    // MFT's): the reads are let through one at a time until the progress
    // bar has taken that folder's thousand files as its range.
    ResultTree& tree = page->resultTree();
    std::map<std::u16string, int> place;
    std::u16string firstFolder;
    for (TreeItem c = tree.GetChildItem(tree.GetRootItem()); c != kNoTreeItem; c = tree.GetNextSiblingItem(c)) {
        const std::u16string text = tree.GetItemText(c);
        place.emplace(text, int(place.size()));
        if (firstFolder.empty() && text.size() == 3 && text[0] == u'd') firstFolder = text;
    }
    ASSERT_FALSE(firstFolder.empty());
    ASSERT_GT(int(place.size()), place.at(firstFolder) + 19);
    std::unique_lock hold(reader.accessMutex);
    const int before = page->m_progress->maximum();
    search();
    ASSERT_TRUE(spinUntil([&] { return page->controlWidget(IDC_STOP)->isVisible(); }, 10s));
    ASSERT_NE(before, 1000);
    ASSERT_TRUE(spinUntil(
        [&] {
            if (page->m_progress->maximum() == 1000) return true;
            hold.unlock();
            std::this_thread::yield();
            hold.lock();
            return false;
        },
        10s));
    test::mouseClick(page->controlWidget(IDC_STOP));
    EXPECT_EQ(status(page), u"stop button pressed.Please wait for the process to be stopped.");
    hold.unlock();
    waitIdle(page);
    EXPECT_TRUE(has(texts(m_boxes), "Searching Finished"));
    EXPECT_EQ(status(page), u"Searching Finished");
    // The rows found so far stay; nothing of the first-level items after
    // that folder: the search ended in it.
    const int kept = page->m_list->GetItemCount();
    EXPECT_LT(kept, place.at(firstFolder) + 1000);
    for (int i = 0; i < kept; ++i) {
        const std::u16string path = page->m_list->GetItemText(i, 0);
        const std::u16string first = path.substr(5, path.find(u'\\', 5) - 5);
        ASSERT_EQ(place.count(first), 1u) << toUtf8(path);
        EXPECT_LE(place.at(first), place.at(firstFolder)) << toUtf8(path);
    }
    m_owner->destroyPage(true);
    spinFor(20ms);
    theApp.m_pFileReadSeek = nullptr;
}

TEST_F(ScanPageTest, BackTwiceDestroysThePageOnceAndShowsTheOwner) {
    VolumeScanDlg* page = open();
    page->command(IDC_BACK);
    // The second press uses the same pointer, so the first may only schedule the page's deletion;
    // it is carried out once the event loop spins below.
    page->command(IDC_BACK);
    EXPECT_TRUE(spinUntil([&] { return m_page.isNull(); }, 5s));
    EXPECT_TRUE(m_owner->isVisible());
}

TEST_F(ScanPageTest, FileSystemWithoutEngineOrReader) {
    // Opened without waiting because the page stays busy when no engine fits, so the idle
    // condition would not be met. The refused Save further down shows the same state.
    VolumeScanDlg* page = open("FAT12", 1, false);
    spinFor(20ms);
    EXPECT_TRUE(has(texts(m_boxes), "Not a valid drive."));
    EXPECT_EQ(status(page), u"Not a valid Drive .Go back");
    EXPECT_TRUE(page->controlWidget(IDC_BACK)->isEnabled());
    page->command(IDC_STOP);  // no engine: nothing
    EXPECT_EQ(status(page), u"Not a valid Drive .Go back");
    page->command(IDC_SAVE);
    EXPECT_EQ(texts(m_boxes).back(), "Please wait for the running process.");
    page->command(IDC_BACK);
    spinUntil([&] { return m_page.isNull(); }, 5s);
    // openScanPage overwrites m_owner, so the first owner is destroyed before a second one is
    // opened.
    m_owner->destroyPage(true);
    spinFor(20ms);

    // With no reader published the page cannot start at all. It asks for a restart, keeps Back
    // disabled and stays busy, in contrast to the unknown file system above, where Back is
    // enabled.
    theApp.m_pFileReadSeek = nullptr;
    VolumeScanDlg* second = open("NTFS", 1, false);
    spinFor(20ms);
    EXPECT_EQ(texts(m_boxes).back(), "Please Restart the program to re begin necessary initialization...");
    EXPECT_FALSE(second->controlWidget(IDC_BACK)->isEnabled());
    EXPECT_TRUE(second->m_bBusy);
}

TEST_F(ScanPageTest, NtfsVolumeInsideAPartitionedVhdx) {
    const std::string vhdx = test::unpackFixture("disks/mbr_ebr.vhdx.xz");
    FileReadSeekVHDX reader;
    ASSERT_TRUE(reader.open(fromUtf8(vhdx)));
    theApp.m_pFileReadSeek = &reader;
    VolumeList list;
    Partition finder;
    // The finder hands its results to this owner. VolumeList ignores the row calls, so the test
    // reads the entries from m_volumeList.
    finder.m_pOwnerDlg = &list;
    finder.findPartitions(reader);
    // The NTFS logical volume in the EBR chain (start sector 28672).
    const VolumeEntry* ntfsVolume = nullptr;
    for (const auto& v : list.m_volumeList)
        if (sameFileSystemName(v.fileSystemName, u"NTFS") && v.startSector == 28672) ntfsVolume = &v;
    ASSERT_NE(ntfsVolume, nullptr);

    VolumeScanDlg* page = openVolume(*ntfsVolume);
    EXPECT_TRUE(has(texts(m_boxes), "Scanning process completed."));
    ResultTree& tree = page->resultTree();
    // Opens docs and notes only. data is ticked while closed, so this save mixes items loaded in
    // the tree with a folder the tree has not loaded.
    const TreeItem deepFile = reach(page, {u"docs", u"notes", u"deep.txt"});
    ASSERT_NE(deepFile, kNoTreeItem);
    tree.SetCheck(deepFile, true);
    tree.SetCheck(child(page, tree.GetRootItem(), u"data"), true);  // never opened
    tree.SetCheck(child(page, tree.GetRootItem(), u"hello.txt"), true);
    test::TempFolder out;
    m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
    page->command(IDC_SAVE);
    waitIdle(page);

    std::map<std::string, test::ManifestEntry> manifest;
    for (const auto& e : test::readManifest(test::fixturePath("disks/mbr_ebr.manifest"))) manifest[e.path] = e;
    const std::set<std::string> expected{"data/lines.txt", "data/pattern.bin", "docs/notes/deep.txt", "hello.txt"};
    EXPECT_EQ(filesBelow(out.path()), expected);
    for (const auto& f : expected) {
        SCOPED_TRACE(f);
        EXPECT_EQ(test::sha256File(out.path() + "/" + f), manifest.at(f).sha256);
        struct stat st {};
        ASSERT_EQ(::stat((out.path() + "/" + f).c_str(), &st), 0);
        EXPECT_EQ(int64_t(st.st_mtime), manifest.at(f).mtime);
    }
    // The reader is a local and is destroyed before TearDown, so the page and the shared pointer
    // must be dealt with here.
    m_owner->destroyPage(true);
    spinFor(20ms);
    theApp.m_pFileReadSeek = nullptr;
}

// The whole road on the FAT16 and FAT32 volumes of the kit's VHDX: choose
// the volume, Standard, tick the root, Save; the folder then holds the
// source tree with its times.
TEST_F(ScanPageTest, AFolderWithoutChildrenEmptiesTheListAndTheOutputFieldStaysHidden) {
    // The NTFS volume of the kit's MBR disk: its orphan folder holds nothing.
    const std::string vhdx = test::unpackFixture("disks/mbr_ebr.vhdx.xz");
    FileReadSeekVHDX reader;
    ASSERT_TRUE(reader.open(fromUtf8(vhdx)));
    theApp.m_pFileReadSeek = &reader;
    VolumeList list;
    Partition finder;
    finder.m_pOwnerDlg = &list;
    finder.findPartitions(reader);
    // Picks the NTFS volume at sector 10240, 5 MiB into the disk, not the logical one at 28672
    // that another test uses.
    const VolumeEntry* ntfsVolume = nullptr;
    for (const auto& v : list.m_volumeList)
        if (sameFileSystemName(v.fileSystemName, u"NTFS") && v.startSector == 10240) ntfsVolume = &v;
    ASSERT_NE(ntfsVolume, nullptr);
    VolumeScanDlg* page = openVolume(*ntfsVolume);
    ResultTree& tree = page->resultTree();
    // Fills the list first; otherwise an empty list after the click on the orphan folder would
    // prove nothing.
    page->OnTreeItemClicked(4, child(page, tree.GetRootItem(), u"docs"));
    EXPECT_GT(page->m_list->GetItemCount(), 0);
    const TreeItem orphan = child(page, tree.GetRootItem(), u"ORPHAN_ENTRY");
    ASSERT_NE(orphan, kNoTreeItem);
    // A folder without children gets no placeholder either, so it cannot be expanded.
    EXPECT_EQ(tree.GetChildItem(orphan), kNoTreeItem);
    page->OnTreeItemClicked(4, orphan);
    EXPECT_EQ(page->m_list->GetItemCount(), 0);

    // The output folder lives in a field nobody sees, before and after a save.
    QWidget* field = page->controlWidget(IDC_OUTPUT_FOLDER);
    ASSERT_NE(field, nullptr);
    // isVisible is also false when a parent is hidden, but the owner and page are shown here, so
    // the result speaks for the field itself.
    EXPECT_FALSE(field->isVisible());
    tree.SetCheck(child(page, tree.GetRootItem(), u"docs"), true);
    test::TempFolder out;
    m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
    page->command(IDC_SAVE);
    waitIdle(page);
    EXPECT_EQ(toUtf8(page->outputFolderText()), out.path());
    EXPECT_FALSE(field->isVisible());
    m_owner->destroyPage(true);
    spinFor(20ms);
    theApp.m_pFileReadSeek = nullptr;
}

TEST_F(ScanPageTest, FatVolumesInsideAPartitionedVhdx) {
    const std::string vhdx = test::unpackFixture("disks/mbr_ebr.vhdx.xz");
    FileReadSeekVHDX reader;
    ASSERT_TRUE(reader.open(fromUtf8(vhdx)));
    theApp.m_pFileReadSeek = &reader;
    VolumeList list;
    Partition finder;
    finder.m_pOwnerDlg = &list;
    finder.findPartitions(reader);
    std::map<std::string, test::ManifestEntry> manifest;
    for (const auto& e : test::readManifest(test::fixturePath("disks/mbr_ebr.manifest"))) manifest[e.path] = e;
    // The root is ticked in both rounds, so every file of the manifest is expected,
    // docs/readme.txt included.
    std::set<std::string> expected;
    for (const auto& [path, e] : manifest)
        if (e.type == 'f') expected.insert(path);

    struct Case {
        std::u16string fileSystem;
        int64_t startSector;
        // The expected end box differs by engine: three dots for FAT16, one for FAT32.
        const char* box;
    };
    for (const Case& c : {Case{u"FAT16", 47104, "Scanning process completed..."},
                          Case{u"FAT32", 81920, "Scanning process completed."}}) {
        SCOPED_TRACE(toUtf8(c.fileSystem));
        const VolumeEntry* volume = nullptr;
        for (const auto& v : list.m_volumeList)
            if (sameFileSystemName(v.fileSystemName, c.fileSystem) && v.startSector == c.startSector) volume = &v;
        ASSERT_NE(volume, nullptr);
        // Each round needs a clean record, or the first round's save box would satisfy the check
        // in the second.
        m_boxes.clear();
        VolumeScanDlg* page = openVolume(*volume);
        EXPECT_TRUE(has(texts(m_boxes), c.box));
        EXPECT_EQ(status(page), u"Processing done...");
        ResultTree& tree = page->resultTree();
        const TreeItem root = tree.GetRootItem();
        EXPECT_EQ(tree.GetItemText(tree.GetChildItem(child(page, root, u"docs"))), u"..DUMY..");
        // Ticking the root while the folders are closed must reach everything below it, so the
        // save has to find the files without their tree items.
        tree.SetCheck(root, true);
        test::TempFolder out;
        m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
        page->command(IDC_SAVE);
        waitIdle(page);
        EXPECT_TRUE(has(texts(m_boxes), "Saving process completed done....."));
        EXPECT_EQ(filesBelow(out.path()), expected);
        for (const auto& f : expected) {
            SCOPED_TRACE(f);
            EXPECT_EQ(test::sha256File(out.path() + "/" + f), manifest.at(f).sha256);
            struct stat st {};
            ASSERT_EQ(::stat((out.path() + "/" + f).c_str(), &st), 0);
            EXPECT_EQ(int64_t(st.st_mtime), manifest.at(f).mtime);
        }
        // A label click lists an opened folder's files with their texts.
        const TreeItem docs = reach(page, {u"docs"});
        page->OnTreeItemClicked(4, docs);
        ASSERT_EQ(page->m_list->GetItemCount(), 1);
        EXPECT_EQ(page->m_list->GetItemText(0, 0), u"readme.txt");
        EXPECT_EQ(page->m_list->GetItemText(0, 3), u"05/06/2023  07:08 AM");
        // The expected text is formatted from the manifest's byte count by the shared sizeText, so
        // it follows the fixture if the file changes.
        EXPECT_EQ(page->m_list->GetItemText(0, 4), sizeText(int64_t(manifest.at("docs/readme.txt").size)));
        // The name search finds a file below a folder never opened.
        platform::setControlText(page->controlWidget(IDC_SEARCH_TEXT), u"deep");
        page->command(IDC_SEARCH);
        waitIdle(page);
        ASSERT_EQ(page->m_list->GetItemCount(), 1);
        // Hits carry their whole path from the root item, joined by backslashes, which tells equal
        // names in different folders apart.
        EXPECT_EQ(page->m_list->GetItemText(0, 0), u"ROOT\\docs\\notes\\deep.txt");
        // The next round replaces m_owner, so this round's page is destroyed first. The reader and
        // the volume list stay in use for both rounds.
        m_owner->destroyPage(true);
        spinFor(20ms);
    }
    theApp.m_pFileReadSeek = nullptr;
}

TEST_F(ScanPageTest, NameSearchFindsUnopenedFilesAndSavesTickedHits) {
    VolumeScanDlg* page = open();
    // A Stop pressed before the search does not empty its result.
    page->command(IDC_STOP);
    auto search = [&](std::u16string_view text) {
        // Clearing first lets the checks compare the whole list of boxes and so catch an extra one
        // as well as a missing one.
        m_boxes.clear();
        platform::setControlText(page->controlWidget(IDC_SEARCH_TEXT), text);
        page->command(IDC_SEARCH);
        waitIdle(page);
    };
    auto rowTexts = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < page->m_list->GetItemCount(); ++i) out.push_back(toUtf8(page->m_list->GetItemText(i, 0)));
        return out;
    };
    // Three alternatives in one pattern: DEEP finds deep.txt, so case is ignored, and ^small finds
    // both small.txt files although their shown paths begin with ROOT, so the anchor applies to
    // the name and not to the path.
    search(u"DEEP|slash|^small");
    EXPECT_EQ(texts(m_boxes), std::vector<std::string>{"Searching Finished"});
    EXPECT_EQ(status(page), u"Searching Finished");
    EXPECT_TRUE(page->m_bListHoldsSearchResults);
    // Kept in row order beside the set, because the ticking loop below uses the same index for the
    // text and the list row.
    const auto rows = rowTexts();
    const std::set<std::string> found(rows.begin(), rows.end());
    // A name holding "\\" shows as it is and stays one name.
    EXPECT_EQ(found, (std::set<std::string>{"ROOT\\comp\\sub\\deep.txt", "ROOT\\comp\\small.txt",
                                            "ROOT\\resident\\small.txt", "ROOT\\names\\back\\slash"}));
    EXPECT_EQ(page->m_list->GetItemText(0, 4).empty(), false);
    EXPECT_TRUE(page->controlWidget(IDC_BACK)->isEnabled());

    // Ticked hits are saved below their folders with their bytes and times.
    for (int i = 0; i < page->m_list->GetItemCount(); ++i)
        if (rows[size_t(i)].find("deep") != std::string::npos || rows[size_t(i)].find("slash") != std::string::npos)
            page->m_list->SetCheck(i, true);
    test::TempFolder out;
    m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
    page->command(IDC_SAVE);
    waitIdle(page);
    // The backslash inside the name becomes "_", so it cannot act as a separator: names/back\slash
    // is saved as names/back_slash. Hits that were not ticked are not saved.
    EXPECT_EQ(filesBelow(out.path()), (std::set<std::string>{"comp/sub/deep.txt", "names/back_slash"}));
    expectLikeSource(out.path(), "comp/sub/deep.txt");
    // Compared by hand because the saved name differs from the manifest key.
    EXPECT_EQ(test::sha256File(out.path() + "/names/back_slash"), s_manifest.at("names/back\\slash").sha256);

    // A pattern the grammar refuses: its box, no rows, no end report.
    search(u"*.jpg");
    // The refusal is the only box; a search that had run would have added "Searching Finished".
    EXPECT_EQ(texts(m_boxes),
              std::vector<std::string>{"such characters are not allowed for search.Try again with different pattern."});
    EXPECT_EQ(page->m_list->GetItemCount(), 0);
    EXPECT_FALSE(page->m_bBusy);
    // An empty text empties the list and finishes.
    search(u"");
    EXPECT_EQ(texts(m_boxes), std::vector<std::string>{"Searching Finished"});
    EXPECT_EQ(page->m_list->GetItemCount(), 0);
}

// Recycle-bin pairs made on NTFS by ntfs-3g: the data entries show and save
// under the names their index files hold (one of each index layout).
TEST_F(ScanPageTest, RecycleBinEntriesShowAndSaveUnderTheirOriginalNames) {
    const std::string image = test::unpackFixture("recycle/ntfs_recycle.img.xz");
    test::FlatFileReader reader;
    ASSERT_TRUE(reader.openPath(image));
    theApp.m_pFileReadSeek = &reader;
    VolumeScanDlg* page = openVolume(bareVolume("NTFS", int64_t(fs::file_size(image))));
    ResultTree& tree = page->resultTree();
    const TreeItem bin = child(page, tree.GetRootItem(), u"$RECYCLE.BIN");
    ASSERT_NE(bin, kNoTreeItem);
    const TreeItem user = reach(page, {u"$RECYCLE.BIN", u"S-1-5-21-1111-2222-3333-1001"});
    ASSERT_NE(user, kNoTreeItem);
    // The folder is already open through reach; expanding it again must not add or rename entries.
    page->OnTvnItemexpandingTree(user);
    std::set<std::u16string> names;
    for (TreeItem c = tree.GetChildItem(user); c; c = tree.GetNextSiblingItem(c)) names.insert(tree.GetItemText(c));
    // Two index files remain listed under their own names beside report.txt and holiday.jpg.
    // $RNOINDX.bin has no index file next to it, so it keeps its stored name.
    EXPECT_EQ(names, (std::set<std::u16string>{u"$IA1B2C3.txt", u"$IQ9W8E7.jpg", u"report.txt", u"holiday.jpg",
                                               u"$RNOINDX.bin"}));

    // Ticking the bin covers the user folder below it, which is saved as a subfolder under its own
    // name.
    tree.SetCheck(bin, true);
    test::TempFolder out;
    m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
    page->command(IDC_SAVE);
    waitIdle(page);
    std::map<std::string, test::ManifestEntry> manifest;
    for (const auto& e : test::readManifest(test::fixturePath("recycle/recycle.manifest"))) manifest[e.path] = e;
    const std::string userOut = out.path() + "/$RECYCLE.BIN/S-1-5-21-1111-2222-3333-1001";
    for (const std::string name : {"report.txt", "holiday.jpg", "$RNOINDX.bin"}) {
        SCOPED_TRACE(name);
        // The manifest is keyed by original name, so looking up report.txt also checks that the
        // right content went under that name.
        EXPECT_EQ(test::sha256File(userOut + "/" + name), manifest.at(name).sha256);
        struct stat st {};
        ASSERT_EQ(::stat((userOut + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(int64_t(st.st_mtime), manifest.at(name).mtime);
    }
    m_owner->destroyPage(true);
    spinFor(20ms);
    theApp.m_pFileReadSeek = nullptr;
}

// The same pairs on FAT32 made by mtools: one pair in the bin itself, one
// in the per-user folder.
TEST_F(ScanPageTest, Fat32RecycleBinEntriesSaveUnderTheirOriginalNames) {
    const std::string image = test::unpackFixture("recycle/fat32_recycle.img.xz");
    test::FlatFileReader reader;
    ASSERT_TRUE(reader.openPath(image));
    theApp.m_pFileReadSeek = &reader;
    VolumeScanDlg* page = openVolume(bareVolume("FAT32", int64_t(fs::file_size(image))));
    ResultTree& tree = page->resultTree();
    const TreeItem bin = child(page, tree.GetRootItem(), u"$RECYCLE.BIN");
    ASSERT_NE(bin, kNoTreeItem);
    // Nothing in the bin has been opened, so here the original names must come from the save
    // itself and not from items already shown in the tree.
    tree.SetCheck(bin, true);
    test::TempFolder out;
    m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
    page->command(IDC_SAVE);
    waitIdle(page);
    std::map<std::string, test::ManifestEntry> manifest;
    for (const auto& e : test::readManifest(test::fixturePath("recycle/recycle.manifest"))) manifest[e.path] = e;
    const std::string binOut = out.path() + "/$RECYCLE.BIN";
    for (const std::string path : {"holiday.jpg", "S-1-5-21-1111-2222-3333-1001/report.txt",
                                   "S-1-5-21-1111-2222-3333-1001/$RNOINDX.bin"}) {
        SCOPED_TRACE(path);
        // The manifest has bare names, so "S-1-5-21-1111-2222-3333-1001/report.txt" is looked up
        // as "report.txt".
        const auto& want = manifest.at(fs::path(path).filename().string());
        EXPECT_EQ(test::sha256File(binOut + "/" + path), want.sha256);
        struct stat st {};
        ASSERT_EQ(::stat((binOut + "/" + path).c_str(), &st), 0);
        EXPECT_EQ(int64_t(st.st_mtime), want.mtime);
    }
    m_owner->destroyPage(true);
    spinFor(20ms);
    theApp.m_pFileReadSeek = nullptr;
}

TEST_F(ScanPageTest, FolderListingRowsShowTheRecordTextsAndTheDumpRunsOnAWorker) {
    VolumeScanDlg* page = open();
    ResultTree& tree = page->resultTree();
    const TreeItem plain = reach(page, {u"plain"});
    page->OnTreeItemClicked(4, plain);
    // The rows and their texts, made as the list draws them, are the ones
    // the walk makes for the folder's files.
    NtfsAdapter adapter(*page->m_pNtfs);
    // Builds the expected rows from the same tree and engine without going through the list
    // control, so the two can be compared cell by cell.
    const ListUpdate want = labelClicked(tree, adapter, plain);
    ASSERT_EQ(want.kind, ListUpdate::Replace);
    ASSERT_EQ(page->m_list->GetItemCount(), int(want.rows.size()));
    // At least two rows are required so that the comparison also covers rows after the first.
    ASSERT_GE(want.rows.size(), 2u);
    for (int i = 0; i < page->m_list->GetItemCount(); ++i) {
        const ListRowTexts& row = want.rows[size_t(i)];
        SCOPED_TRACE(toUtf8(row.name));
        // Each row carries its tree item, which is how a tick in the list reaches the tree.
        EXPECT_EQ(page->m_list->GetItemData(i), row.item);
        // In column order: name, created, accessed, modified, size, attributes.
        const std::u16string texts[] = {row.name,          row.times.created, row.times.accessed,
                                        row.times.modified, row.size,          row.times.attributes};
        for (int c = 0; c < 6; ++c) EXPECT_EQ(page->m_list->GetItemText(i, c), texts[c]) << c;
        // In the list-view convention state image 1 is an unticked box, so rows start unticked
        // here.
        EXPECT_EQ(page->m_list->GetStateImage(i), 1);
    }
    // The header's check-all ticks the files in the tree.
    page->m_list->header()->OnItemClicked(0);
    for (const auto& row : want.rows) EXPECT_TRUE(tree.GetCheck(row.item));

    // A double click on a file dumps it on a worker; the page is usable again after.
    test::TempFolder out;
    // Filling the output field directly stands for an earlier save, so the dump has a folder and
    // needs no chooser.
    platform::setControlText(page->controlWidget(IDC_OUTPUT_FOLDER), fromUtf8(out.path()));
    m_page->m_tree->SelectItem(child(page, plain, u"big.bin"));
    page->OnNMDblclkTree();
    waitIdle(page);
    EXPECT_EQ(test::sha256File(out.path() + "/big.bin"), s_manifest.at("plain/big.bin").sha256);
    EXPECT_TRUE(page->m_tree->isEnabled());
    EXPECT_TRUE(page->m_list->isEnabled());
    EXPECT_TRUE(page->controlWidget(IDC_SAVE)->isEnabled());
    EXPECT_TRUE(page->controlWidget(IDC_BACK)->isEnabled());
}

// The whole road on an ext4 volume: the kit disk's last logical volume.
TEST_F(ScanPageTest, Ext4VolumeInsideAPartitionedVhdx) {
    const std::string vhdx = test::unpackFixture("disks/mbr_ebr.vhdx.xz");
    FileReadSeekVHDX reader;
    ASSERT_TRUE(reader.open(fromUtf8(vhdx)));
    theApp.m_pFileReadSeek = &reader;
    VolumeList list;
    Partition finder;
    finder.m_pOwnerDlg = &list;
    finder.findPartitions(reader);
    // Sector 172032 is 84 MiB into the disk at 512 bytes a sector. The entry is named "extX" for
    // the whole ext family.
    const VolumeEntry* extVolume = nullptr;
    for (const auto& v : list.m_volumeList)
        if (sameFileSystemName(v.fileSystemName, u"extX") && v.startSector == 172032) extVolume = &v;
    ASSERT_NE(extVolume, nullptr);

    VolumeScanDlg* page = openVolume(*extVolume);
    EXPECT_TRUE(has(texts(m_boxes), "Scanning process completed."));
    EXPECT_EQ(status(page), u"Processing done...");
    ResultTree& tree = page->resultTree();
    const TreeItem root = tree.GetRootItem();
    EXPECT_EQ(tree.GetItemText(root), u"ROOT");
    EXPECT_TRUE(tree.IsExpanded(root));
    // A label click on a folder lists its files with their own times and
    // permission letters; folders get no row.
    const TreeItem docs = child(page, root, u"docs");
    EXPECT_EQ(tree.GetItemText(tree.GetChildItem(docs)), u"..DUMY..");
    // docs is still closed, so the rows have to come from the folder's records and not from loaded
    // tree items.
    page->OnTreeItemClicked(4, docs);
    ASSERT_EQ(page->m_list->GetItemCount(), 1);
    EXPECT_EQ(page->m_list->GetItemText(0, 0), u"readme.txt");
    EXPECT_EQ(page->m_list->GetItemText(0, 3), u"05/06/2023  07:08 AM");
    // The letters run from others to the owner: others read, group read, user write, user read, as
    // for mode 0644.
    EXPECT_EQ(page->m_list->GetItemText(0, 5), u"-OR-GR-UW-UR");

    const TreeItem deepFile = reach(page, {u"docs", u"notes", u"deep.txt"});
    ASSERT_NE(deepFile, kNoTreeItem);
    tree.SetCheck(deepFile, true);
    tree.SetCheck(child(page, root, u"data"), true);  // never opened
    tree.SetCheck(child(page, root, u"hello.txt"), true);
    test::TempFolder out;
    m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
    page->command(IDC_SAVE);
    waitIdle(page);
    EXPECT_TRUE(has(texts(m_boxes), "Saving process completed done....."));

    std::map<std::string, test::ManifestEntry> manifest;
    for (const auto& e : test::readManifest(test::fixturePath("disks/mbr_ebr.manifest"))) manifest[e.path] = e;
    const std::set<std::string> expected{"data/lines.txt", "data/pattern.bin", "docs/notes/deep.txt", "hello.txt"};
    EXPECT_EQ(filesBelow(out.path()), expected);
    for (const auto& f : expected) {
        SCOPED_TRACE(f);
        EXPECT_EQ(test::sha256File(out.path() + "/" + f), manifest.at(f).sha256);
        struct stat st {};
        ASSERT_EQ(::stat((out.path() + "/" + f).c_str(), &st), 0);
        EXPECT_EQ(int64_t(st.st_mtime), manifest.at(f).mtime);
    }
    // A double click dumps a file into the same folder.
    fs::remove(out.path() + "/hello.txt");
    // The output folder is the one chosen for the save, so the double click needs no new chooser
    // answer.
    m_page->m_tree->SelectItem(child(page, root, u"hello.txt"));
    page->OnNMDblclkTree();
    waitIdle(page);
    EXPECT_EQ(test::sha256File(out.path() + "/hello.txt"), manifest.at("hello.txt").sha256);

    // The name search below folders never opened; the size column is the
    // file's own size.
    m_boxes.clear();
    platform::setControlText(page->controlWidget(IDC_SEARCH_TEXT), u"DEEP|readme");
    page->command(IDC_SEARCH);
    waitIdle(page);
    EXPECT_TRUE(has(texts(m_boxes), "Searching Finished"));
    // Maps each hit's path to its size text, so the checks do not depend on the order of the rows.
    std::map<std::u16string, std::u16string> rows;
    for (int i = 0; i < page->m_list->GetItemCount(); ++i) rows[page->m_list->GetItemText(i, 0)] = page->m_list->GetItemText(i, 4);
    // DEEP and readme must match one file each; the count excludes folders and any other hit.
    EXPECT_EQ(rows.size(), 2u);
    ASSERT_TRUE(rows.count(u"ROOT\\docs\\notes\\deep.txt"));
    EXPECT_EQ(rows.at(u"ROOT\\docs\\notes\\deep.txt"), sizeText(int64_t(manifest.at("docs/notes/deep.txt").size)));
    EXPECT_TRUE(rows.count(u"ROOT\\docs\\readme.txt"));
    m_owner->destroyPage(true);
    spinFor(20ms);
    theApp.m_pFileReadSeek = nullptr;
}

// A meta_bg volume (descriptors of the later meta groups in those groups)
// and a bigalloc one (more blocks per group than a bitmap block has bits):
// scanned, the root ticked and saved, every file that debugfs lists comes
// out with its bytes.
TEST_F(ScanPageTest, ExtMetaBgAndBigallocVolumesSaveEveryFile) {
    for (const std::string name : {"ext4_metabg", "ext4_bigalloc"}) {
        SCOPED_TRACE(name);
        const std::string image = test::unpackFixture("ext/" + name + ".img.xz");
        test::FlatFileReader reader;
        ASSERT_TRUE(reader.openPath(image));
        theApp.m_pFileReadSeek = &reader;
        m_boxes.clear();
        VolumeScanDlg* page = openVolume(bareVolume("extX", int64_t(fs::file_size(image))));
        EXPECT_TRUE(has(texts(m_boxes), "Scanning process completed."));
        ResultTree& tree = page->resultTree();
        ASSERT_NE(tree.GetRootItem(), kNoTreeItem);
        tree.SetCheck(tree.GetRootItem(), true);
        test::TempFolder out;
        m_choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
        page->command(IDC_SAVE);
        waitIdle(page);
        EXPECT_TRUE(has(texts(m_boxes), "Saving process completed done....."));
        // Names are made safe on the way out: the contents are compared.
        std::multiset<std::string> want, got;
        std::ifstream icat(test::fixturePath("ext/" + name + ".icat"));
        for (std::string line; std::getline(icat, line);) {
            std::istringstream fields(line);
            std::string inode, size, sha;
            if (fields >> inode >> size >> sha) want.insert(sha);
        }
        for (const auto& f : filesBelow(out.path())) got.insert(test::sha256File(out.path() + "/" + f));
        EXPECT_GT(want.size(), 600u);
        EXPECT_EQ(got, want);
        m_owner->destroyPage(true);
        spinFor(20ms);
        theApp.m_pFileReadSeek = nullptr;
    }
}

// A volume named ext whose superblock is missing says so.
TEST_F(ScanPageTest, ExtVolumeWithoutSuperblockSaysSo) {
    VolumeScanDlg* page = open("extX");  // the NTFS fixture
    EXPECT_TRUE(has(texts(m_boxes), "Selected Drive is not in ext2/3/4 Format"));
    EXPECT_FALSE(has(texts(m_boxes), "Scanning process completed."));
    // Unlike the refused exFAT volume, a refused ext volume leaves the tree without even a root
    // item.
    EXPECT_EQ(page->resultTree().GetRootItem(), kNoTreeItem);
    EXPECT_TRUE(page->controlWidget(IDC_BACK)->isEnabled());
}

}  // namespace
}  // namespace halvern
