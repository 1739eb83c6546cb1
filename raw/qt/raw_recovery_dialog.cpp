/*
 * Runs the raw recovery page: it loads file signatures from settings files, has a carver scan the
 * selected volume on a worker thread, lists the results in a tree and saves the ticked ones. Parse
 * prepares the carver on the UI thread and starts scanThread; Save asks for a folder and starts
 * saveThread, which works on the same carver, reader and tree. Both jobs and the signature editor
 * are refused while m_bBusy is set, and Stop sets one flag in the page and one in the carver.
 * Parse also sets the reader's base offset, which the save relies on, so a scan has to come first.
 */
#include "raw/qt/raw_recovery_dialog.h"

#include <QAbstractButton>
#include <QLineEdit>

#include <algorithm>
#include <climits>

#include "browser/check_list.h"
#include "browser/xhtml_tree.h"
#include "common/app_state.h"
#include "common/icon_index.h"
#include "common/message_box.h"
#include "common/messages.h"
#include "common/text.h"
#include "common/worker_gate.h"
#include "filesystems/engine_contract.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/qt/controls.h"
#include "platform/qt/help_menu.h"
#include "platform/qt/message_sink_qt.h"
#include "platform/qt/ui_dispatch.h"
#include "raw/carved_save.h"
#include "raw/qt/raw_setting_dlg.h"

namespace halvern {
namespace {

using D = RawRecoveryDialog;

// Shown by the handlers that refuse to act while m_bBusy is set.
constexpr std::u16string_view kPleaseWait = u"Please wait for the running process.";
constexpr std::u16string_view kFilter = u".Text Files (*.txt)|*txt||";
constexpr std::u16string_view kScanDone = u"Scanning processing done.Select save button to save the data.";
// Lines of skipped records shown in one box.
constexpr size_t kSkippedLinesShown = 12;

// The tree and the list are only Custom placeholders here; the constructor supplies the widgets
// under the same ids. The output folder edit is hidden and merely receives the folder that Save
// chose, and the hidden button 1 leads to OnOK.
platform::DialogTemplate rawRecoveryTemplate() {
    using K = platform::ControlKind;
    using platform::ControlSpec;
    platform::DialogTemplate t;
    t.id = D::IDD;
    // Five units taller than the other pages: its bottom row ends at 304.
    t.height = 305;
    t.controls = {
        ControlSpec(-1, K::Banner, u"", 0, 0, 513, 52).pic(176),
        ControlSpec(-1, K::Group,
                    u"Click Parse button to add default file settings or create your own file to process raw recovery.",
                    14, 54, 485, 50),
        ControlSpec(D::IDC_SETTINGS_PATH, K::Edit, u"", 22, 68, 290, 14),
        ControlSpec(D::IDC_PICK_SETTINGS, K::Button, u"...", 316, 68, 24, 14),
        ControlSpec(D::IDC_PARSE, K::Button, u"Parse", 346, 66, 55, 18).tip(u"Parse").pic(168),
        ControlSpec(D::IDC_LOAD_DEFAULT, K::CheckBox, u"Load Default Items ", 22, 88, 120, 10),
        ControlSpec(D::IDC_NEW_SIGNATURE, K::Button, u"Setting", 408, 66, 55, 18).tip(u"Setting").pic(173),
        ControlSpec(-1, K::Static, u"[Add new signatures in\n new/existing file]", 400, 84, 96, 18),
        ControlSpec(D::IDC_TREE, K::Custom, u"", 14, 108, 240, 146),
        ControlSpec(D::IDC_LIST, K::Custom, u"", 260, 108, 239, 146),
        ControlSpec(D::IDC_PROGRESS, K::Progress, u"", 14, 260, 320, 10),
        ControlSpec(D::IDC_PAUSE, K::Button, u"Pause", 340, 256, 52, 16).tip(u"Pause").pic(169),
        ControlSpec(D::IDC_RESUME, K::Button, u"Resume", 394, 256, 52, 16).tip(u"Resume").pic(170),
        ControlSpec(D::IDC_STOP, K::Button, u"Stop", 448, 256, 52, 16).tip(u"Stop").pic(175),
        ControlSpec(D::IDC_STATUS, K::Status, u"", 14, 274, 485, 10),
        ControlSpec(D::IDC_HELP_MENU, K::MenuButton, u"Help", 6, 286, 55, 18).tip(u"Help").pic(165),
        ControlSpec(D::IDC_BACK, K::Button, u"Back", 396, 286, 55, 18).tip(u"Back").pic(160),
        ControlSpec(D::IDC_SAVE, K::Button, u"Save", 454, 286, 55, 18).tip(u"Save").pic(171),
        ControlSpec(D::IDC_OUTPUT_FOLDER, K::Edit, u"", 0, 0, 1, 1).hidden(),
        ControlSpec(1, K::Button, u"EXIT", 0, 0, 1, 1).hidden(),
    };
    return t;
}

// The save's writes on the page.
class PageCarveReport : public CarveSaveReport {
public:
    // The page is held by reference, so it has to outlive the report; saveThread keeps the report
    // on its stack for one save.
    explicit PageCarveReport(RawRecoveryDialog& page) : m_page(page) {}
    void statusText(std::u16string_view text) override { m_page.setStatus(text); }
    // Runs on the save's worker: the count is stored directly, the bar is moved on the UI thread.
    // Both values are capped, so a position of 3,000,000,000 becomes 2,147,483,647 instead of
    // wrapping to a negative number.
    void progressPos(int64_t position) override {
        m_page.m_nSavedCount = int32_t(std::min<int64_t>(position, INT32_MAX));
        platform::ProgressBar* bar = m_page.m_progress;
        // The bar and the position are captured by value, not `this`: the report is a local of
        // saveThread and need not exist any more when the call runs.
        platform::postToUi([bar, position] { bar->setPos(int32_t(std::min<int64_t>(position, INT32_MAX))); });
    }
    void message(std::u16string_view text) override { m_page.workerBox(text); }
    // Reads the page's flag, not the carver's. stopRequests sets both but Save clears only the
    // page's, so a mark left in the carver by a stopped scan is not seen here.
    bool stopRequested() override { return stopCheck(m_page.m_bStop); }

private:
    RawRecoveryDialog& m_page;
};

}  // namespace

RawRecoveryDialog::RawRecoveryDialog() : platform::Page(rawRecoveryTemplate()) {
    // Compared later with the images of tree items to tell folders from carved files.
    m_nFolderIconIndex = CUseShGetFileInfo().GetFolderIconIndex();
    m_tree = new CXHtmlTree;
    m_list = new CCheckListCtrl;
    provideControl(IDC_TREE, m_tree);
    provideControl(IDC_LIST, m_list);
    onCommand(IDC_PICK_SETTINGS, [this] { OnBnClickedPickSettingsFile(); });
    onCommand(IDC_PARSE, [this] { OnBnClickedParse(); });
    onCommand(IDC_STOP, [this] { OnBnClickedStop(); });
    onCommand(IDC_PAUSE, [this] { OnBnClickedPause(); });
    onCommand(IDC_RESUME, [this] { OnBnClickedResume(); });
    onCommand(IDC_SAVE, [this] { OnBnClickedSave(); });
    onCommand(IDC_NEW_SIGNATURE, [this] { OnBnClickedNewSignature(); });
    onCommand(IDC_BACK, [this] { OnBnClickedBack(); });
    onCommand(1, [this] { OnOK(); });
    // The progress messages carry plain numbers; the tree click carries the item's handle in the
    // second parameter.
    onMessage(UWM_PROGRESS_SETPOS, [this](uint64_t w, int64_t) { return OnProgressSetPos(w); });
    onMessage(UWM_PROGRESS_SETRANGE, [this](uint64_t w, int64_t l) { return OnProgressSetRange(w, l); });
    onMessage(UWM_TREE_ITEM_CLICK, [this](uint64_t w, int64_t l) { return OnTreeItemClicked(w, TreeItem(l)); });
}

// The workers have ended (OnDestroy waited); the carver goes with the page.
RawRecoveryDialog::~RawRecoveryDialog() = default;

ResultTree& RawRecoveryDialog::resultTree() const { return *m_tree; }

// Called by the UI thread and by the workers. There is no null check, so OnInitDialog must have
// fetched m_statusLine before.
void RawRecoveryDialog::setStatus(std::u16string_view text) { m_statusLine->SetWindowText(text); }

bool RawRecoveryDialog::OnInitDialog() {
    platform::attachHelpMenu(this, IDC_HELP_MENU);
    m_progress = control<platform::ProgressBar>(IDC_PROGRESS);
    m_statusLine = control<platform::StatusLine>(IDC_STATUS);
    m_tree->Initialize();
    m_tree->m_bPropagateChecks = true;
    m_tree->m_bToolTips = false;
    m_tree->m_bReadOnly = false;
    m_outputFolder.clear();
    const std::string folder = platform::programFolder();
    // Without a program folder the bare name is used, relative to the current directory; a folder
    // "/opt/app" gives "/opt/app/FileSetting.txt".
    m_defaultSettingsPath = fromUtf8(folder.empty() ? std::string("FileSetting.txt") : folder + "/FileSetting.txt");
    platform::setControlText(controlWidget(IDC_SETTINGS_PATH), m_defaultSettingsPath);
    m_list->InsertColumn(0, u"File(s) List", 300);
    // The rows tick their files in the tree, one by one or all at once from
    // the header's box, so that Save saves them.
    m_list->InitCheckHeader();
    m_list->SetCheckBoxes(true);
    m_list->SetTreeLink(m_tree);
    if (auto* box = control<QAbstractButton>(IDC_LOAD_DEFAULT)) box->setChecked(true);
    showWorkingControls(false);
    setStatus(u"Please select parse button to scan the default file.");
    return true;
}

// For the UI thread's side of a job: Parse shows these controls and hides them again if it gives
// up. The workers hide them themselves when they finish.
void RawRecoveryDialog::showWorkingControls(bool show) {
    platform::showControl(m_progress, show);
    for (int32_t id : {IDC_PAUSE, IDC_RESUME, IDC_STOP}) platform::showControl(controlWidget(id), show);
}

// ---- settings files ----

RawRecoveryDialog::Load RawRecoveryDialog::loadInto(const std::u16string& path, bool checkLastSizeField) {
    // Adds the file's records to the present carver, creating one if needed, so files loaded one
    // after the other accumulate. Missing means an empty path or a file that does not open;
    // Invalid means a bad size, a failed read or a failed decode. Loaded is returned even when
    // single entries were skipped.
    platform::ReadOnlyFile file;
    if (path.empty() || !file.open(toUtf8(path))) return Load::Missing;
    setStatus(u"Processing.....");
    if (!m_pCarver) m_pCarver = std::make_unique<myJpg>();
    const int64_t size = file.size();
    // Checked before the buffer is allocated: the file must hold at least one record, and the
    // allocation cannot exceed kMaxFileBytes.
    if (size < int64_t(file_setting::kRecordSize) || size > file_setting::kMaxFileBytes) return Load::Invalid;
    std::vector<std::byte> bytes(static_cast<size_t>(size));
    if (!file.readExact(0, bytes.data(), bytes.size())) return Load::Invalid;
    const SettingsFileContents contents = decodeSettingsFile(bytes);
    if (!contents.valid) return Load::Invalid;
    // Only a file loaded through loadSettingsFile gets this limit; the default file passes false.
    // It is the last check before records are added, so an invalid file leaves the carver's
    // settings unchanged.
    if (checkLastSizeField && contents.lastSizeFieldBytes > file_setting::kMaxSizeFieldBytes) return Load::Invalid;
    for (const auto& record : contents.records) m_pCarver->addFileSetting(record);
    if (!contents.skipped.empty()) {
        std::u16string text = u"These entries of the settings file were passed over:";
        // With 15 skipped entries the box shows 12 lines and then "..."; with exactly 12 it shows
        // them all and no dots.
        for (size_t i = 0; i < contents.skipped.size() && i < kSkippedLinesShown; ++i)
            text += u"\n" + contents.skipped[i];
        if (contents.skipped.size() > kSkippedLinesShown) text += u"\n...";
        infoBox(static_cast<QWidget*>(this), text);
    }
    return Load::Loaded;
}

void RawRecoveryDialog::loadDefaultSettings(const std::u16string& path) {
    // Probing first keeps the present carver, with its settings, when there is no default file;
    // that case is passed over without a message. The probe is closed before loadInto opens the
    // file again.
    platform::ReadOnlyFile probe;
    if (path.empty() || !probe.open(toUtf8(path))) return;
    probe.close();
    // The default file starts a fresh carver.
    m_pCarver = std::make_unique<myJpg>();
    // Replacing the carver destroyed the previous one, so no worker may be using it; Parse gets
    // here only after its busy check. An invalid file leaves the new carver without types, which
    // Parse tests for later.
    if (loadInto(path, false) == Load::Invalid) infoBox(static_cast<QWidget*>(this), u"Please select a valid file..");
}

// Turns each failure into its own message; true means the records are in the carver.
bool RawRecoveryDialog::loadSettingsFile(const std::u16string& path) {
    switch (loadInto(path, true)) {
        case Load::Missing: infoBox(static_cast<QWidget*>(this), u"Cannot open the selected file"); return false;
        case Load::Invalid: infoBox(static_cast<QWidget*>(this), u"Please select a valid file.."); return false;
        case Load::Loaded: return true;
    }
    // Not reached for the three results above; it gives the function a return value on every path.
    return false;
}

void RawRecoveryDialog::OnBnClickedPickSettingsFile() {
    if (m_bBusy) {
        infoBox(static_cast<QWidget*>(this), kPleaseWait);
        return;
    }
    const auto chosen = platform::chooseOpenFile(this, kFilter);
    // Cancelling, or a path that does not exist, leaves the edit as it was. Only the path is
    // stored here; the file is read when Parse is pressed.
    if (chosen && platform::pathExists(toUtf8(*chosen)))
        platform::setControlText(controlWidget(IDC_SETTINGS_PATH), *chosen);
}

// ---- Parse and the carving ----

void RawRecoveryDialog::OnBnClickedParse() {
    // Settings, volume size and reader are checked in this order, and a failure at any of them
    // returns without starting a worker. Only when all hold does the carving go to scanThread.
    void* const owner = static_cast<QWidget*>(this);
    if (m_bBusy) {
        infoBox(owner, kPleaseWait);
        return;
    }
    showWorkingControls(true);
    platform::enableControl(controlWidget(IDC_NEW_SIGNATURE), false);
    platform::enableControl(controlWidget(IDC_PARSE), false);
    // Set on the UI thread before the worker exists, so no second job can slip in between. After a
    // successful start it is scanThread that clears it.
    m_bBusy = true;
    // For the exits that start no worker; scanThread has its own closing steps.
    auto idle = [this] {
        showWorkingControls(false);
        m_bBusy = false;
        setStatus(kScanDone);
    };
    auto* box = control<QAbstractButton>(IDC_LOAD_DEFAULT);
    // The default file has to come first, because loading it replaces the carver. In the other
    // order the records of the chosen file would be lost.
    if (box != nullptr && box->isChecked()) loadDefaultSettings(m_defaultSettingsPath);
    const std::u16string chosen = platform::controlText(controlWidget(IDC_SETTINGS_PATH));
    // An empty edit is accepted: the scan then uses the types already in the carver, from the
    // default file or from an earlier Parse.
    if (!chosen.empty() && !loadSettingsFile(chosen)) {
        platform::enableControl(controlWidget(IDC_BACK), true);
        platform::enableControl(controlWidget(IDC_SAVE), true);
        idle();
        return;
    }
    if (!m_pCarver || m_pCarver->m_types.empty()) {
        infoBox(owner, u"Enter the info file first..");
        idle();
        return;
    }
    for (int32_t id : {IDC_SAVE, IDC_BACK, IDC_PICK_SETTINGS, IDC_SETTINGS_PATH})
        platform::enableControl(controlWidget(id), false);
    const int64_t sizeBytes = volumeBytes(m_selectedVolume);
    if (sizeBytes == 0) {
        for (int32_t id : {IDC_SAVE, IDC_BACK, IDC_PICK_SETTINGS, IDC_SETTINGS_PATH})
            platform::enableControl(controlWidget(id), true);
        infoBox(owner, u"zero size volume..");
        idle();
        return;
    }
    readWriteInterface* reader = theApp.m_pFileReadSeek;
    // The limit keeps the multiplication by 512 below from overflowing: the largest start sector
    // allowed is 18,014,398,509,481,983.
    if (reader == nullptr || m_selectedVolume.startSector < 0 || m_selectedVolume.startSector > INT64_MAX / 512) {
        platform::enableControl(controlWidget(IDC_BACK), true);
        infoBox(owner, u"Please Restart the program to re begin necessary initialization...");
        idle();
        return;
    }
    m_pCarver->m_volumeSizeBytes = sizeBytes;
    m_pCarver->m_pReader = reader;
    m_pCarver->m_hOwnerWnd = this;
    {
        // Every carved position is relative to the volume; the save reads
        // through the same base.
        std::lock_guard lock(reader->accessMutex);
        // A volume starting at sector 2048 gets the base 1,048,576, so its position 0 is that byte
        // of the source. The lock is needed because the reader is shared through theApp. The
        // offset stays set after the scan, for the save.
        reader->baseOffset = m_selectedVolume.startSector * 512;
    }
    // A Stop during an earlier job leaves these flags set, which would carry over into the new
    // scan. They are cleared before the worker starts, so that a Stop pressed afterwards is not
    // wiped out.
    m_bStop = false;
    m_pCarver->m_bStop = false;
    startWorker([this] { scanThread(this); });
}

// Body of the scan worker. scanForSignatures returns when the scan is over or was stopped, and the
// closing steps are the same for both.
void scanThread(RawRecoveryDialog* page) {
    for (int32_t id : {RawRecoveryDialog::IDC_BACK, RawRecoveryDialog::IDC_SAVE})
        platform::enableControl(page->controlWidget(id), false);
    myJpg& carver = *page->m_pCarver;
    carver.m_hOwnerWnd = page;
    carver.m_pTree = &page->resultTree();
    page->setStatus(u"Processing.....");
    carver.scanForSignatures();
    for (int32_t id : {RawRecoveryDialog::IDC_NEW_SIGNATURE, RawRecoveryDialog::IDC_SAVE})
        platform::enableControl(page->controlWidget(id), true);
    page->setStatus(u"Scanning processing done.Select save button to save the data");
    platform::showControl(page->m_progress, false);
    for (int32_t id : {RawRecoveryDialog::IDC_PAUSE, RawRecoveryDialog::IDC_RESUME, RawRecoveryDialog::IDC_STOP})
        platform::showControl(page->controlWidget(id), false);
    // Save is enabled already, but its handler refuses to start until this is cleared. It has to
    // happen before Back is enabled, since the page may not be touched after that.
    page->m_bBusy = false;
    // Last: from here on Back may destroy the page.
    platform::enableControl(page->controlWidget(RawRecoveryDialog::IDC_BACK), true);
}

// ---- Stop, Pause, Resume, Back, closing ----

void RawRecoveryDialog::stopRequests() {
    // The carver's flag is for the scan, the page's flag for the save, which reads it through
    // PageCarveReport. Before the first Parse there may be no carver.
    if (m_pCarver) m_pCarver->m_bStop = true;
    m_bStop = true;
}

void RawRecoveryDialog::OnBnClickedStop() {
    stopRequests();
    setStatus(u"Stop button pressed.Please wait for the process to stop");
    // A paused worker cannot reach its next stop check, so it is woken. The flags are set before,
    // so that it finds them as soon as it runs again.
    if (m_pWorkerThread) m_pWorkerThread->resume();
}

// A paused job still counts as running: m_bBusy stays set, so Parse, Save and the editor are
// refused until the job is resumed and ends.
void RawRecoveryDialog::OnBnClickedPause() {
    if (!m_pWorkerThread) return;
    if (m_pWorkerThread->running()) m_pWorkerThread->pause();
    setStatus(u"Pause button pressed");
}

void RawRecoveryDialog::OnBnClickedResume() {
    if (!m_pWorkerThread) return;
    m_pWorkerThread->resume();
    setStatus(u"Resume button pressed");
}

void RawRecoveryDialog::OnBnClickedBack() {
    if (m_closing) return;
    // Makes a second click return at once, so waitForWorker and goBack run only once.
    m_closing = true;
    // A worker that has just enabled Back may still be returning.
    waitForWorker();
    goBack();
}

// The order matters: the worker is told to stop and woken if paused before the base class takes
// the page down. With m_closing set, a late Back click does nothing.
void RawRecoveryDialog::OnDestroy() {
    m_closing = true;
    stopRequests();
    if (m_pWorkerThread) m_pWorkerThread->resume();
    platform::Page::OnDestroy();
}

// ---- progress and the tree ----

int64_t RawRecoveryDialog::OnProgressSetPos(uint64_t wParam) {
    // The value arrives as an unsigned 64-bit number and is capped to what the bar takes. A
    // message that comes before OnInitDialog has fetched the bar is ignored.
    if (m_progress) m_progress->setPos(int32_t(std::min<uint64_t>(wParam, INT32_MAX)));
    return 0;
}

int64_t RawRecoveryDialog::OnProgressSetRange(uint64_t wParam, int64_t lParam) {
    if (m_progress)
        m_progress->setRange32(int32_t(std::min<uint64_t>(wParam, INT32_MAX)),
                               int32_t(std::clamp<int64_t>(lParam, INT32_MIN, INT32_MAX)));
    return 0;
}

int64_t RawRecoveryDialog::OnTreeItemClicked(uint64_t, TreeItem item) {
    // Emptied before the checks, so a click on a file or on nothing leaves an empty list instead
    // of the rows of the previous folder.
    m_list->DeleteAllItems();
    ResultTree& tree = resultTree();
    if (item == kNoTreeItem || !tree.ItemHasChildren(item)) return 0;
    int row = 0;
    for (TreeItem child = tree.GetChildItem(item); child != kNoTreeItem; child = tree.GetNextSiblingItem(child)) {
        // Only files directly below the clicked item are listed. Folders are recognised by their
        // icon index alone, so a file item must never be given that image.
        if (tree.GetItemImage(child) == m_nFolderIconIndex) continue;
        m_list->InsertItem(row, tree.GetItemText(child));
        // The row keeps the handle of its tree item, which ties it to the file it stands for.
        m_list->SetItemData(row, child);
        // Counts inserted rows only, so skipped folders leave no gaps: children folder, file, file
        // become rows 0 and 1.
        ++row;
    }
    return 0;
}

// ---- Save ----

void RawRecoveryDialog::OnBnClickedSave() {
    void* const owner = static_cast<QWidget*>(this);
    if (resultTree().GetCheckedCount() == 0) {
        infoBox(owner, u"Please select folder to continue the saving process.");
        return;
    }
    if (m_bBusy) {
        infoBox(owner, kPleaseWait);
        return;
    }
    if (!m_pCarver || !theApp.m_pFileReadSeek) return;
    // Cancelling gives an empty folder, and the handler then returns before it marks the page busy
    // or disables anything.
    const std::u16string folder = platform::chooseFolder(this, u"Please choose a folder.").value_or(u"");
    platform::setControlText(controlWidget(IDC_OUTPUT_FOLDER), folder);
    // saveThread reads the folder from this member, so it must be set before the worker starts.
    m_outputFolder = folder;
    if (folder.empty()) return;
    // A Stop pressed from here on reaches this save.
    m_bStop = false;
    m_bBusy = true;
    for (int32_t id : {IDC_SAVE, IDC_BACK, IDC_PARSE, IDC_NEW_SIGNATURE}) platform::enableControl(controlWidget(id), false);
    startWorker([this] { saveThread(this); });
}

void saveThread(RawRecoveryDialog* page) {
    using P = RawRecoveryDialog;
    // Taken once, before the tree is disabled, and used for both the bar's range and its final
    // position. One step of the bar stands for one ticked item.
    const int32_t checked = page->resultTree().GetCheckedCount();
    // This runs on the worker, so the widgets are changed on the UI thread. Tree and list are
    // disabled so that the user cannot change the ticks while the saver works from them.
    platform::runOnUi([page, checked] {
        page->m_progress->show();
        for (int32_t id : {P::IDC_PAUSE, P::IDC_RESUME, P::IDC_STOP}) page->controlWidget(id)->show();
        page->controlWidget(P::IDC_LOAD_DEFAULT)->setEnabled(false);
        page->m_progress->setRange32(0, checked);
        page->m_progress->setPos(0);
        page->m_tree->setEnabled(false);
        page->m_list->setEnabled(false);
        for (int32_t id : {P::IDC_NEW_SIGNATURE, P::IDC_SAVE, P::IDC_BACK, P::IDC_PARSE})
            page->controlWidget(id)->setEnabled(false);
    });
    page->m_bBusy = true;
    page->m_nSavedCount = 0;

    PageCarveReport report(*page);
    // The saver gets the carver, the reader and the tree from the page, so all of them must stay
    // in place until saveCheckedItems returns.
    CarvedFileSaver saver(*page->m_pCarver, *theApp.m_pFileReadSeek, page->resultTree(), toUtf8(page->m_outputFolder),
                          report, page->m_nFolderIconIndex);
    saver.saveCheckedItems();

    platform::runOnUi([page] {
        page->m_tree->setEnabled(true);
        page->m_list->setEnabled(true);
        for (int32_t id : {P::IDC_SAVE, P::IDC_BACK}) page->controlWidget(id)->setEnabled(true);
    });
    // Whether the save was stopped comes from the saver's own counters, so clearing the page's
    // flag next does not change the closing messages.
    const bool stopped = saver.counters().stopped;
    page->m_bStop = false;
    platform::runOnUi([page, checked] { page->m_progress->setPos(checked); });
    page->setStatus(stopped ? u"Saving process stopped.Close the application or Click back to continue another process."
                            : u"Saving process completed.Close the application or Click back to continue another process.");
    // A save stopped by the page's end ends without its box.
    page->workerBox(carveSaveEndMessage(saver.counters()));
    platform::runOnUi([page] {
        page->m_progress->hide();
        for (int32_t id : {P::IDC_PAUSE, P::IDC_RESUME, P::IDC_STOP}) page->controlWidget(id)->hide();
        page->controlWidget(P::IDC_SAVE)->setEnabled(false);
        page->controlWidget(P::IDC_LOAD_DEFAULT)->setEnabled(true);
    });
    page->m_bBusy = false;
    // The volume list shows again and this page hides (it stays with its
    // owner until that goes).
    platform::runOnUi([page] {
        // A page without an owner is simply hidden.
        if (platform::Page* owner = page->ownerPage()) owner->show();
        page->hide();
    });
}

// ---- the signature editor ----

void RawRecoveryDialog::OnBnClickedNewSignature() {
    if (m_bBusy) {
        infoBox(static_cast<QWidget*>(this), kPleaseWait);
        return;
    }
    auto* editor = new RawSettingDlg();
    if (!editor->Create(this)) {
        // The editor was never created as a page, so it is deleted directly; after a successful
        // Create it is taken down through destroyPage instead.
        delete editor;
        return;
    }
    // The carver is not touched here. Settings saved to a file count for a scan only once Parse
    // has loaded that file.
    editor->DoModal();
    editor->destroyPage(true);
}

}  // namespace halvern
