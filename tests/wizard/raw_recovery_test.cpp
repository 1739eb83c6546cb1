// Raw recovery through the pages: the whole road on a VHDX (volume list,
// custom settings with RAW, the default settings file, Parse, tick, Save,
// compare with the source files), the page's refusals, and the signature
// editor writing a settings file the page then loads.
#include <QComboBox>
#include <QTableWidget>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "browser/check_list.h"
#include "browser/xhtml_tree.h"
#include "raw/file_setting.h"
#include "raw/qt/raw_recovery_dialog.h"
#include "raw/qt/raw_setting_dlg.h"
#include "tests/support_qt/check_header.h"
#include "tests/wizard/wizard_support.h"

namespace halvern::test {
namespace {

namespace fs = std::filesystem;
using RR = RawRecoveryDialog;

std::map<int64_t, std::string> startsOf(const std::string& file) {
    std::map<int64_t, std::string> out;
    std::ifstream in(file);
    int64_t off;
    std::string name;
    while (in >> off >> name) out[off] = name;
    return out;
}

// Compares every file of the manifest `manifest` but those of `skip` with what a
// save below `out` wrote for it: "RAW RECOVERY/<folder>/<start> .<ext>",
// the folder `folderOf(ext)`, the start as `starts` gives it, the file's
// bytes from its first on. Answers how many were compared.
template <typename FolderOf>
size_t compareCarved(const std::string& out, const std::string& manifest, const std::map<int64_t, std::string>& starts,
                     const std::set<std::string>& skip, FolderOf folderOf) {
    size_t compared = 0;
    for (const auto& e : readManifest(fixturePath(manifest))) {
        if (skip.count(e.path)) continue;
        SCOPED_TRACE(e.path);
        int64_t at = -1;
        for (const auto& [off, name] : starts)
            if (name == e.path) at = off;
        EXPECT_GE(at, 0);
        if (at < 0) continue;
        const std::string ext = e.path.substr(e.path.size() - 3);
        const auto saved =
            readWholeFile(out + "/RAW RECOVERY/" + folderOf(ext) + "/" + std::to_string(at) + " ." + ext);
        EXPECT_GE(saved.size(), e.size);
        if (saved.size() < e.size) continue;
        EXPECT_EQ(sha256Hex(saved.data(), e.size), e.sha256);
        ++compared;
    }
    return compared;
}

// A picture of the page among the test pictures.
void shoot(QWidget* page, const std::string& name) {
    const std::string folder = screenshotFolder();
    fs::create_directories(folder);
    flushEvents();
    EXPECT_TRUE(page->grab().save(QString::fromStdString(folder + "/" + name + ".png"), "PNG"));
}

class RawRoad : public WizardRoad {
protected:
    // The raw-recovery page for the volume at sector 2048 of a VHDX (by
    // default the FAT volume of the raw kit's), its custom range ending at
    // `endSector`.
    RR* openRawPage(const std::string& fixture = "raw/carve.vhdx.xz", const std::string& endSector = "18431") {
        PopulateDriveDlg* list = openVolumeList(unpackFixture(fixture));
        if (list == nullptr) return nullptr;
        int row = -1;
        for (int r = 0; r < list->volumeList()->rowCount(); ++r)
            if (list->rowRecord(r)->startSector == 2048) row = r;
        EXPECT_GE(row, 0);
        if (row < 0) return nullptr;
        list->volumeList()->selectRow(row);
        click(list, PopulateDriveDlg::IDC_CUSTOM_SETTINGS);
        setTextOf(list, PopulateDriveDlg::IDC_START_SECTOR, "2048");
        setTextOf(list, PopulateDriveDlg::IDC_END_SECTOR, endSector);
        auto* combo = list->control<QComboBox>(PopulateDriveDlg::IDC_TREAT_AS);
        combo->setCurrentIndex(combo->findText(QStringLiteral("RAW")));
        click(list, PopulateDriveDlg::IDC_NEXT);
        volumeList = list;
        return childPage<RR>(list);
    }
    static bool idle(RR* page) {
        return !page->m_bBusy && (!page->m_pWorkerThread || !page->m_pWorkerThread->running());
    }
    // Clicks `button` (Parse or Save), waits for the worker and answers the
    // boxes shown meanwhile.
    std::vector<std::string> run(RR* page, int32_t button) {
        click(page, button);
        EXPECT_TRUE(spinUntil([&] { return idle(page); }));
        flushEvents();
        return takeMessages();
    }
    // Ticks the whole tree and saves it into `folder`; answers the boxes.
    std::vector<std::string> saveAll(RR* page, const std::string& folder) {
        page->resultTree().SetCheck(page->resultTree().GetRootItem(), true);
        choosers.script(platform::ChooserKind::Folder, fromUtf8(folder));
        return run(page, RR::IDC_SAVE);
    }
    PopulateDriveDlg* volumeList = nullptr;
};

TEST_F(RawRoad, FromTheVolumeListToTheSavedFiles) {
    RR* page = openRawPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(volumeList->isHidden());
    EXPECT_EQ(statusOf(page, RR::IDC_STATUS), u"Please select parse button to scan the default file.");
    EXPECT_TRUE(checkedOf(page, RR::IDC_LOAD_DEFAULT));
    EXPECT_TRUE(fs::path(textOf(page, RR::IDC_SETTINGS_PATH)).filename() == "FileSetting.txt");
    EXPECT_FALSE(visibleOf(page, RR::IDC_PROGRESS));

    // The default file, twice (the box and the path): the copies share folders.
    EXPECT_EQ(run(page, RR::IDC_PARSE), std::vector<std::string>{"done.."});
    EXPECT_EQ(statusOf(page, RR::IDC_STATUS), u"Scanning processing done.Select save button to save the data");
    EXPECT_FALSE(enabledOf(page, RR::IDC_PARSE));
    EXPECT_FALSE(enabledOf(page, RR::IDC_PICK_SETTINGS));
    EXPECT_TRUE(enabledOf(page, RR::IDC_SAVE));
    EXPECT_TRUE(enabledOf(page, RR::IDC_BACK));
    EXPECT_EQ(theApp.m_pFileReadSeek->baseOffset, 2048 * 512);

    ResultTree& tree = page->resultTree();
    const TreeItem root = tree.GetRootItem();
    EXPECT_EQ(tree.GetItemText(root), u"RAW RECOVERY ");
    std::map<std::string, TreeItem> folders;
    for (TreeItem f = tree.GetChildItem(root); f; f = tree.GetNextSiblingItem(f)) folders[toUtf8(tree.GetItemText(f))] = f;
    ASSERT_TRUE(folders.count("Pictures (6)"));
    ASSERT_TRUE(folders.count("Documents (1)"));

    // A folder's click lists its files.
    page->OnTreeItemClicked(0, folders["Pictures (6)"]);
    ASSERT_EQ(page->m_list->GetItemCount(), 6);
    shoot(page, "151-RawRecoveryDialog");
    EXPECT_EQ(toUtf8(page->m_list->GetItemText(0, 0)), "50176 .jpg");

    // Tick everything and save.
    TempFolder out;
    EXPECT_EQ(saveAll(page, out.path()), std::vector<std::string>{
        "Saving process completed.Close the application or Click back to continue another process.."});
    EXPECT_TRUE(page->isHidden());
    EXPECT_FALSE(volumeList->isHidden());

    // Every picture and document of the volume, whole, from its first byte.
    const auto starts = startsOf(fixturePath("raw/carve.starts"));
    EXPECT_EQ(compareCarved(out.path(), "raw/carve.manifest", starts, {"note.txt"},
                            [](const std::string& ext) { return ext == "pdf" ? "Documents (1)" : "Pictures (6)"; }),
              7u);
}

// Yes on the close question while the carve runs ends the process at once,
// with no box of the carve's before it. The carve is held at a read of the
// image until the question is open, so the close comes while it runs.
TEST_F(RawRoad, CloseDuringTheCarveEndsTheProcessAtOnce) {
    RR* page = openRawPage();
    ASSERT_NE(page, nullptr);
    std::unique_lock hold(theApp.m_pFileReadSeek->accessMutex);
    click(page, RR::IDC_PARSE);
    ASSERT_TRUE(page->m_pWorkerThread != nullptr && page->m_pWorkerThread->running());
    takeMessages();
    boxes.whileShown = [&](const MessageRequest& request) {
        if (request.text == platform::kCloseQuestion && hold.owns_lock()) hold.unlock();
    };
    boxes.script(MessageAnswer::Yes);
    page->close();  // the window's close event
    EXPECT_EQ(endProcessCalls(), 1);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"Do you want to Close Application ?"});
    boxes.whileShown = nullptr;
}

// A volume of 8.5 MiB: the pictures in its last half MiB are carved whole,
// and the carve ends with the volume, before the picture right after it.
TEST_F(RawRoad, TheCarveCoversTheVolumesLastPartialMiBAndEndsWithIt) {
    RR* page = openRawPage("partial/partial.vhdx.xz", "19455");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->m_selectedVolume.startSector, 2048);
    EXPECT_EQ(page->m_selectedVolume.sectorCount, 17408);
    EXPECT_EQ(run(page, RR::IDC_PARSE), std::vector<std::string>{"done.."});
    EXPECT_EQ(page->m_pCarver->scannedEnd(), 17408 * 512);

    ResultTree& tree = page->resultTree();
    const TreeItem root = tree.GetRootItem();
    TreeItem pictures = kNoTreeItem;
    for (TreeItem f = tree.GetChildItem(root); f; f = tree.GetNextSiblingItem(f))
        if (tree.GetItemText(f) == u"Pictures (2)") pictures = f;
    ASSERT_NE(pictures, kNoTreeItem);
    page->OnTreeItemClicked(0, pictures);
    std::set<std::string> listed;
    for (int i = 0; i < page->m_list->GetItemCount(); ++i) listed.insert(toUtf8(page->m_list->GetItemText(i, 0)));
    // Each picture lies past the 8th MiB; the one in the gap is not listed.
    const auto starts = startsOf(fixturePath("partial/fat.starts"));
    std::set<std::string> expected;
    for (const auto& [off, name] : starts)
        if (name != "filler.bin") {
            EXPECT_GE(off, 8 << 20) << name;
            expected.insert(std::to_string(off) + " ." + name.substr(name.size() - 3));
        }
    EXPECT_EQ(listed, expected);

    TempFolder out;
    saveAll(page, out.path());
    EXPECT_EQ(compareCarved(out.path(), "partial/fat.manifest", starts, {"filler.bin"},
                            [](const std::string&) { return "Pictures (2)"; }),
              2u);
}

// The same start with the range taken 1024 sectors further: the picture
// right after the volume is carved too, whole, so the carve above ended
// before it only because the volume ends there.
TEST_F(RawRoad, ARangeBeyondTheVolumeReachesThePictureAfterIt) {
    RR* page = openRawPage("partial/partial.vhdx.xz", "20479");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->m_selectedVolume.sectorCount, 18432);
    EXPECT_EQ(run(page, RR::IDC_PARSE), std::vector<std::string>{"done.."});
    ResultTree& tree = page->resultTree();
    const TreeItem root = tree.GetRootItem();
    EXPECT_EQ(tree.GetItemText(tree.GetChildItem(root)), u"Pictures (3)");
    TempFolder out;
    saveAll(page, out.path());
    const auto gap = readManifest(fixturePath("partial/gap.manifest"));
    ASSERT_EQ(gap.size(), 1u);
    const auto saved = readWholeFile(out.path() + "/RAW RECOVERY/Pictures (3)/" + std::to_string(17408 * 512) + " .jpg");
    ASSERT_GE(saved.size(), gap[0].size);
    EXPECT_EQ(sha256Hex(saved.data(), gap[0].size), gap[0].sha256);
}

// The file list's header box, clicked with the mouse on the shown page:
// every listed file is ticked (and drawn so), a second click unticks them
// all, and Save saves the listed files alone.
TEST_F(RawRoad, TheListsHeaderBoxTicksTheListedFilesForTheSave) {
    RR* page = openRawPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->isVisible());
    EXPECT_EQ(run(page, RR::IDC_PARSE), std::vector<std::string>{"done.."});
    ResultTree& tree = page->resultTree();
    TreeItem pictures = kNoTreeItem;
    for (TreeItem f = tree.GetChildItem(tree.GetRootItem()); f; f = tree.GetNextSiblingItem(f))
        if (tree.GetItemText(f) == u"Pictures (6)") pictures = f;
    ASSERT_NE(pictures, kNoTreeItem);
    page->OnTreeItemClicked(4, pictures);
    flushEvents();
    CCheckListCtrl* list = page->m_list;
    ASSERT_EQ(list->GetItemCount(), 6);
    auto ticked = [&] {
        int n = 0;
        for (int r = 0; r < list->GetItemCount(); ++r) n += list->GetCheck(r) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(list->header()->headerImage(), 1);
    const QImage empty = headerBoxPicture(list);
    clickHeaderBox(list);
    EXPECT_EQ(ticked(), 6);
    EXPECT_EQ(list->header()->headerImage(), 2);
    EXPECT_TRUE(showsTick(list, headerBoxPicture(list), empty)) << "the box is not drawn ticked";
    EXPECT_TRUE(tree.GetCheck(pictures));
    clickHeaderBox(list);
    EXPECT_EQ(ticked(), 0);
    EXPECT_EQ(list->header()->headerImage(), 1);
    EXPECT_EQ(headerBoxPicture(list), empty);
    EXPECT_EQ(tree.GetCheckedCount(), 0);

    clickHeaderBox(list);
    TempFolder out;
    choosers.script(platform::ChooserKind::Folder, fromUtf8(out.path()));
    EXPECT_EQ(run(page, RR::IDC_SAVE), std::vector<std::string>{
        "Saving process completed.Close the application or Click back to continue another process.."});
    const auto starts = startsOf(fixturePath("raw/carve.starts"));
    EXPECT_EQ(compareCarved(out.path(), "raw/carve.manifest", starts, {"note.txt", "guide.pdf"},
                            [](const std::string&) { return "Pictures (6)"; }),
              6u);
    EXPECT_FALSE(fs::exists(out.path() + "/RAW RECOVERY/Documents (1)"));
}

TEST_F(RawRoad, RefusalsOfThePage) {
    RR* page = openRawPage();
    ASSERT_NE(page, nullptr);
    // Nothing ticked.
    click(page, RR::IDC_SAVE);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"Please select folder to continue the saving process."});

    // A chosen file whose last record names a 9-byte size field.
    TempFolder dir;
    FileSettingRecord r;
    r.extension = u"x";
    r.startLength = 2;
    r.sizeFieldBytes = 9;
    const auto bytes = encodeFileSetting(r);
    std::ofstream(dir.file("bad.txt"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 177);
    page->control<QAbstractButton>(RR::IDC_LOAD_DEFAULT)->setChecked(false);
    setTextOf(page, RR::IDC_SETTINGS_PATH, dir.file("bad.txt"));
    click(page, RR::IDC_PARSE);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"Please select a valid file.."});
    EXPECT_FALSE(page->m_bBusy);
    EXPECT_TRUE(enabledOf(page, RR::IDC_BACK));

    // Parse stays disabled for the rest of the visit; its handler still
    // refuses a missing file, then nothing at all.
    EXPECT_FALSE(enabledOf(page, RR::IDC_PARSE));
    setTextOf(page, RR::IDC_SETTINGS_PATH, dir.file("missing.txt"));
    page->OnBnClickedParse();
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"Cannot open the selected file"});
    setTextOf(page, RR::IDC_SETTINGS_PATH, "");
    page->m_pCarver.reset();
    page->OnBnClickedParse();
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"Enter the info file first.."});
    EXPECT_EQ(page->resultTree().GetRootItem(), kNoTreeItem);
}

TEST_F(RawRoad, TheEditorWritesAFileThePageLoads) {
    RR* page = openRawPage();
    ASSERT_NE(page, nullptr);
    auto* editor = new RawSettingDlg();
    ASSERT_TRUE(editor->Create(page));
    using E = RawSettingDlg;
    click(editor, E::IDC_SAVE);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"Select valid file to save the entries."});
    choosers.script(platform::ChooserKind::SaveFile, std::nullopt);
    click(editor, E::IDC_PICK_FILE);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"File can not be created"});

    TempFolder dir;
    const std::string path = dir.file("mine.txt");
    choosers.script(platform::ChooserKind::SaveFile, fromUtf8(path));
    click(editor, E::IDC_PICK_FILE);
    EXPECT_EQ(textOf(editor, E::IDC_PATH), path);
    setTextOf(editor, E::IDC_EXTENSION, "png");
    setTextOf(editor, E::IDC_START_SIGNATURE, "0x89,0x50,0x4E,0x47");
    setTextOf(editor, E::IDC_END_SIGNATURE, "0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82");
    setTextOf(editor, E::IDC_APPROX_SIZE, "100000");
    setTextOf(editor, E::IDC_CATEGORY, "Mine");
    click(editor, E::IDC_SAVE);
    setTextOf(editor, E::IDC_START_SIGNATURE, "1,2,3,4,5,6,7,8,9,10,11");
    click(editor, E::IDC_SAVE);
    setTextOf(editor, E::IDC_EXTENSION, "pdf");
    setTextOf(editor, E::IDC_START_SIGNATURE, "25,50,44,46");
    setTextOf(editor, E::IDC_END_SIGNATURE, "");
    click(editor, E::IDC_SAVE);
    EXPECT_EQ(takeMessages(), (std::vector<std::string>{"everything initialized well.....",
                                                        "A signature may have at most 10 bytes.",
                                                        "everything initialized well....."}));
    shoot(editor, "155-RawSettingDlg");
    editor->command(E::IDC_OK);
    editor->destroyPage(true);
    EXPECT_EQ(fs::file_size(path), 354u);
    const auto written = readWholeFile(path);
    const auto loaded = decodeSettingsFile(std::as_bytes(std::span(written)));
    ASSERT_EQ(loaded.records.size(), 2u);
    EXPECT_EQ(loaded.records[1].recordIndex, 1);
    EXPECT_EQ(loaded.records[1].extension, u"pdf");

    // The page carves with the user's file alone.
    page->control<QAbstractButton>(RR::IDC_LOAD_DEFAULT)->setChecked(false);
    setTextOf(page, RR::IDC_SETTINGS_PATH, path);
    EXPECT_EQ(run(page, RR::IDC_PARSE), std::vector<std::string>{"done.."});
    ResultTree& tree = page->resultTree();
    const TreeItem folder = tree.GetChildItem(tree.GetRootItem());
    EXPECT_EQ(tree.GetItemText(folder), u"Mine (3)");
}

}  // namespace
}  // namespace halvern::test

namespace halvern::test {
namespace {

TEST_F(RawRoad, ABadRecordIsPassedOverWithAMessage) {
    RR* page = openRawPage();
    ASSERT_NE(page, nullptr);
    FileSettingRecord bad;
    bad.extension = u"bad";
    bad.startLength = 40;  // more than the record holds
    FileSettingRecord good;
    good.extension = u"pdf";
    good.startLength = 5;
    good.startSignature = {0x25, 0x50, 0x44, 0x46, 0x2D};
    good.approxFileSize = 200000;
    good.category = u"Docs";
    good.recordIndex = 1;
    TempFolder dir;
    {
        std::ofstream out(dir.file("mixed.txt"), std::ios::binary);
        for (const auto& r : {bad, good}) {
            const auto bytes = encodeFileSetting(r);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
    page->control<QAbstractButton>(RR::IDC_LOAD_DEFAULT)->setChecked(false);
    setTextOf(page, RR::IDC_SETTINGS_PATH, dir.file("mixed.txt"));
    EXPECT_EQ(run(page, RR::IDC_PARSE), (std::vector<std::string>{
        "These entries of the settings file were passed over:\nrecord 0: start signature longer than 10 bytes",
        "done.."}));
    ASSERT_EQ(page->m_pCarver->m_types.size(), 1u);
    ResultTree& tree = page->resultTree();
    EXPECT_EQ(tree.GetItemText(tree.GetChildItem(tree.GetRootItem())), u"Docs (1)");
}

}  // namespace
}  // namespace halvern::test

namespace halvern::test {
namespace {

// A chosen settings file whose record skips 2^63 - 1 bytes after a match
// (the hand-made records of tests/fixtures/hostile): the page refuses the
// file with its box for a bad file, and Parse ends without a scan.
TEST_F(RawRoad, ARecordOutsideTheBoundsRefusesTheChosenFile) {
    RR* page = openRawPage();
    ASSERT_NE(page, nullptr);
    page->control<QAbstractButton>(RR::IDC_LOAD_DEFAULT)->setChecked(false);
    for (const char* name : {"hostile/carve_skip_start.settings.xz", "hostile/carve_skip_end.settings.xz"}) {
        SCOPED_TRACE(name);
        setTextOf(page, RR::IDC_SETTINGS_PATH, unpackFixture(name));
        // Parse stays disabled after the first refusal; its handler is the
        // same.
        if (enabledOf(page, RR::IDC_PARSE)) click(page, RR::IDC_PARSE);
        else page->OnBnClickedParse();
        EXPECT_EQ(takeMessages(), std::vector<std::string>{"Please select a valid file.."});
        EXPECT_FALSE(page->m_bBusy);
        EXPECT_EQ(page->m_pWorkerThread, nullptr);
        EXPECT_TRUE(page->m_pCarver == nullptr || page->m_pCarver->m_types.empty());
        EXPECT_EQ(page->resultTree().GetRootItem(), kNoTreeItem);
        EXPECT_TRUE(enabledOf(page, RR::IDC_BACK));
    }
}

// The same file as the default one: refused with the same box, and Parse
// goes on with the chosen file alone.
TEST_F(RawRoad, ARecordOutsideTheBoundsRefusesTheDefaultFile) {
    RR* page = openRawPage();
    ASSERT_NE(page, nullptr);
    page->m_defaultSettingsPath = fromUtf8(unpackFixture("hostile/carve_skip_end.settings.xz"));
    setTextOf(page, RR::IDC_SETTINGS_PATH, fixturePath("../../resources/FileSetting.txt"));
    EXPECT_EQ(run(page, RR::IDC_PARSE), (std::vector<std::string>{"Please select a valid file..", "done.."}));
    ASSERT_NE(page->m_pCarver, nullptr);
    for (const auto& t : page->m_pCarver->m_types) EXPECT_NE(t.category, u"C");
    ResultTree& tree = page->resultTree();
    std::set<std::string> folders;
    for (TreeItem f = tree.GetChildItem(tree.GetRootItem()); f; f = tree.GetNextSiblingItem(f))
        folders.insert(toUtf8(tree.GetItemText(f)));
    EXPECT_TRUE(folders.count("Pictures (6)"));
}

// The signature editor as the user works it: keys typed into its shown
// fields, mouse clicks on its buttons. Every number above its bound is
// refused with the editor's own box and writes nothing; at their bounds
// they are written as typed.
TEST_F(RawRoad, TheEditorRefusesNumbersOutsideTheirBounds) {
    RR* page = openRawPage();
    ASSERT_NE(page, nullptr);
    using E = RawSettingDlg;
    auto* editor = new RawSettingDlg();
    ASSERT_TRUE(editor->Create(page));
    editor->show();
    flushEvents();
    auto edit = [editor](int32_t id) {
        auto* e = editor->control<QLineEdit>(id);
        EXPECT_NE(e, nullptr) << id;
        return e;
    };
    auto mouse = [editor](int32_t id) {
        auto* b = editor->control<QAbstractButton>(id);
        ASSERT_NE(b, nullptr) << id;
        ASSERT_TRUE(b->isVisible()) << id;
        QTest::mouseClick(b, Qt::LeftButton);
        flushEvents();
    };
    // Replaces what the field holds, key by key.
    auto type = [&](int32_t id, const char* text) {
        QLineEdit* e = edit(id);
        e->setFocus();
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, QString::fromLatin1(text));
    };

    TempFolder dir;
    const std::string path = dir.file("bounds.txt");
    choosers.script(platform::ChooserKind::SaveFile, fromUtf8(path));
    mouse(E::IDC_PICK_FILE);
    ASSERT_EQ(textOf(editor, E::IDC_PATH), path);
    type(E::IDC_EXTENSION, "qz");
    type(E::IDC_START_SIGNATURE, "0x51,0x5A");
    type(E::IDC_END_SIGNATURE, "0x45,0x4E");
    type(E::IDC_CATEGORY, "Typed");
    // The digits-only fields take no sign.
    type(E::IDC_SKIP_SIZE, "-5");
    EXPECT_EQ(textOf(editor, E::IDC_SKIP_SIZE), "5");

    const struct {
        int32_t id;
        const char* text;
        const char* refusal;
    } cases[] = {
        {E::IDC_START_OFFSET, "2147483647", "The starting signature must lie within the first 512 bytes of the file."},
        {E::IDC_START_OFFSET, "99999999999999999999", "The starting signature must lie within the first 512 bytes of the file."},
        {E::IDC_START_OFFSET, "511", "The starting signature must lie within the first 512 bytes of the file."},
        {E::IDC_SIZE_OFFSET, "2147483648", "The value of \"Offset to Size Byte :\" may be at most 508."},
        {E::IDC_SIZE_BYTES, "4294967296", "The value of \"Number Of Bytes In Size :\" may be at most 8."},
        {E::IDC_HEADER_SIZE, "2147483647", "The value of \"Header size :\" may be at most 1073741824."},
        {E::IDC_SKIP_SIZE, "2147483648", "The value of \"Size_to_skip_WhileParsing :\" may be at most 2147483647."},
        {E::IDC_SKIP_SIZE, "9223372036854775807", "The value of \"Size_to_skip_WhileParsing :\" may be at most 2147483647."},
        {E::IDC_APPROX_SIZE, "18446744073709551616", "The value of \"Approx file size :\" may be at most 2147483647."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        type(c.id, c.text);
        mouse(E::IDC_SAVE);
        EXPECT_EQ(takeMessages(), std::vector<std::string>{c.refusal});
        EXPECT_EQ(fs::file_size(path), 0u);
        type(c.id, "");
    }

    // Every number at its bound.
    type(E::IDC_START_OFFSET, "510");
    type(E::IDC_SIZE_OFFSET, "508");
    type(E::IDC_SIZE_BYTES, "4");
    type(E::IDC_HEADER_SIZE, "1073741824");
    type(E::IDC_SKIP_SIZE, "2147483647");
    type(E::IDC_APPROX_SIZE, "2147483647");
    mouse(E::IDC_SAVE);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"everything initialized well....."});
    mouse(E::IDC_OK);
    editor->destroyPage(true);
    const auto written = readWholeFile(path);
    ASSERT_EQ(written.size(), 177u);
    const auto loaded = decodeSettingsFile(std::as_bytes(std::span(written)));
    ASSERT_TRUE(loaded.valid) << toUtf8(loaded.refusal);
    ASSERT_EQ(loaded.records.size(), 1u);
    const FileSettingRecord& r = loaded.records[0];
    EXPECT_EQ(r.startOffset, 510);
    EXPECT_EQ(r.sizeFieldOffset, 508);
    EXPECT_EQ(r.sizeFieldBytes, 4);
    EXPECT_EQ(r.headerSize, 1 << 30);
    EXPECT_EQ(r.skipSize, INT32_MAX);
    EXPECT_EQ(r.approxFileSize, INT32_MAX);
}

}  // namespace
}  // namespace halvern::test
