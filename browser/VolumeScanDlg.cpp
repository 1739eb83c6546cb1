/*
 * Runs the result page of a volume: it picks the engine for the volume's file system, scans on a
 * worker thread, then lets the user browse, tick, search and save what was found. OnInitDialog
 * collects the volume, mode and choices from the owner pages; chooseAndStartEngine makes or
 * borrows the engine, wraps it in an adapter and starts a scan function. While m_bBusy is set the
 * engine belongs to the worker, and the tree, list, save and search handlers refuse to act.
 * Workers reach the widgets through the platform's interface-thread calls and end by clearing
 * m_bBusy, then enabling Back.
 */
#include "browser/VolumeScanDlg.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <climits>

#include "browser/check_list.h"
#include "browser/ext_adapter.h"
#include "browser/fat_adapter.h"
#include "browser/exfat_adapter.h"
#include "browser/hfsplus_adapter.h"
#include "browser/ntfs_adapter.h"
#include "browser/recycle_names.h"
#include "browser/volume_scan_template.h"
#include "browser/xhtml_tree.h"
#include "common/numbers.h"
#include "common/app_state.h"
#include "common/icon_index.h"
#include "common/message_box.h"
#include "common/messages.h"
#include "common/text.h"
#include "common/worker_gate.h"
#include "filesystems/ext/ext2.h"
#include "filesystems/fat/fat16.h"
#include "filesystems/fat/fat32.h"
#include "filesystems/exfat/exfat.h"
#include "filesystems/hfsplus/hfsplus.h"
#include "filesystems/ntfs/ntfs.h"
#include "platform/qt/controls.h"
#include "platform/qt/help_menu.h"
#include "platform/qt/message_sink_qt.h"
#include "platform/qt/ui_dispatch.h"

namespace halvern {
namespace {

constexpr std::u16string_view kPleaseWait = u"Please wait for the running process.";
constexpr std::u16string_view kPatternRefused =
    u"such characters are not allowed for search.Try again with different pattern.";
constexpr std::u16string_view kSearchingFinished = u"Searching Finished";

// The save's writes on the page, through the layer's thread-safe calls. The
// texts and the position, rewritten per file, reach the page at a human
// rate (the last of each is always shown); a new range waits for the page.
class PageSaveReport : public SaveReport {
public:
    explicit PageSaveReport(VolumeScanDlg& page) : m_page(page) {}
    void statusText(std::u16string_view text) override { m_page.setStatus(text); }
    void sizeText(std::u16string_view text) override {
        platform::setControlTextLatest(m_page.controlWidget(IDC_SIZE_LINE), text);
    }
    void progressRange(int64_t low, int64_t high) override {
        // The bounds are kept because progressPos needs them later. The lambda gets its own
        // copies, so the interface thread does not read members that the worker may be changing.
        m_low = low;
        m_high = high;
        platform::ProgressBar* bar = m_page.m_progress;
        platform::runOnUi([bar, low, high] {
            // The bar's own range is 32 bits wide, so a range that does not fit is shown as a
            // fraction instead. For 0 to 5000000000, high is above 2147483647: the bar starts at 0
            // of 5000000000, and a position of 1250000000 fills a quarter of it.
            if (high <= INT32_MAX && low >= INT32_MIN)
                bar->setRange32(int32_t(low), int32_t(high));
            else
                bar->setFraction(0, high - low);
        });
    }
    void progressPos(int64_t position) override {
        platform::ProgressBar* bar = m_page.m_progress;
        const int64_t low = m_low, high = m_high;
        platform::postLatest(bar, [bar, position, low, high] {
            // The test must match the one in progressRange, otherwise the position would be given
            // in other units than the range the bar was set to. The clamp keeps the cast to 32
            // bits from wrapping if a position lies outside the range.
            if (high <= INT32_MAX && low >= INT32_MIN)
                bar->setPos(int32_t(std::clamp<int64_t>(position, INT32_MIN, INT32_MAX)));
            else
                bar->setFraction(position - low, high - low);
        });
    }
    bool stopRequested() override { return stopCheck(m_page.m_bStopSave); }

private:
    VolumeScanDlg& m_page;
    // The defaults serve a position that is reported before the first range.
    int64_t m_low = 0, m_high = 100;
};

// The search's writes on the page. Rows, the status line and the progress
// bar reach the interface thread in batches, at most every 50 ms; the last
// state is always shown (flush).
class PageSearchReport : public SearchReport {
public:
    explicit PageSearchReport(VolumeScanDlg& page) : m_page(page) {}
    // Sends whatever is still below the batch limits. SearchThread relies on this: the report goes
    // out of scope before the finished box appears, so the last rows are in the list by then.
    ~PageSearchReport() override { flush(); }

    void addRow(SearchRow row, uint64_t count) override {
        m_rows.push_back(std::move(row));
        m_count = count;
        // A batch leaves when it reaches kBatchRows or when 50 ms have passed since the last
        // flush, whichever comes first. A search with few hits therefore shows them soon, and one
        // with many does not flood the interface thread.
        if (m_rows.size() >= kBatchRows || due()) flush();
    }
    void progressRange(int64_t low, int64_t high) override {
        // A position still pending was measured against the old bounds, so it is sent before they
        // are replaced.
        flush();
        m_low = low;
        m_high = high;
        m_pos = low;
        platform::ProgressBar* bar = m_page.m_progress;
        platform::runOnUi([bar, low, high] {
            if (high <= INT32_MAX && low >= INT32_MIN)
                bar->setRange32(int32_t(low), int32_t(high));
            else
                bar->setFraction(0, high - low);
        });
    }
    void progressPos(int64_t position) override {
        m_pos = position;
        // Only the newest position is kept. One that arrives before the 50 ms are over waits for a
        // later call or for a flush, and may be overwritten until then.
        m_posPending = true;
        if (due()) flush();
    }
    bool stopRequested() override {
        // Two separate requests end a search: closing the page sets m_bSearchCancelled, while the
        // Stop button sets the engine's own stop flag.
        return m_page.m_bSearchCancelled || (m_page.m_pActiveEngine && m_page.m_pActiveEngine->stopRequested());
    }

    void flush() {
        // The clock restarts even when there is nothing to send, so the next 50 ms count from this
        // call.
        m_last = std::chrono::steady_clock::now();
        VolumeScanDlg* page = &m_page;
        if (!m_rows.empty()) {
            platform::runOnUi([page, rows = std::move(m_rows)]() mutable { page->appendSearchRows(std::move(rows)); });
            // The vector was moved into the lambda, and clear() brings it back to a known empty
            // state before the next addRow.
            m_rows.clear();
            // The count changes only together with a row, so the status line is written only when
            // rows were sent.
            page->setStatus(fromAscii("searched file " + std::to_string(m_count)));
        }
        if (m_posPending) {
            m_posPending = false;
            platform::ProgressBar* bar = page->m_progress;
            // Copied into locals because the posted call may run after the worker has moved on to
            // another position or range.
            const int64_t position = m_pos, low = m_low, high = m_high;
            platform::postToUi([bar, position, low, high] {
                if (high <= INT32_MAX && low >= INT32_MIN)
                    bar->setPos(int32_t(std::clamp<int64_t>(position, INT32_MIN, INT32_MAX)));
                else
                    bar->setFraction(position - low, high - low);
            });
        }
    }

private:
    static constexpr size_t kBatchRows = 1000;
    bool due() const { return std::chrono::steady_clock::now() - m_last >= std::chrono::milliseconds(50); }

    VolumeScanDlg& m_page;
    std::vector<SearchRow> m_rows;
    uint64_t m_count = 0;
    int64_t m_low = 0, m_high = 100, m_pos = 0;
    bool m_posPending = false;
    // Starting at construction time lets the first rows gather for up to 50 ms instead of being
    // sent one by one.
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

// The texts of a folder listing's rows, made as the list draws them: the
// item's text, then the record's times, size and attributes. While a worker
// runs, a row with a record gets no texts yet (the engine is the worker's);
// the list asks again when it is drawn after the worker.
class ListingTexts : public ListTextSource {
public:
    explicit ListingTexts(VolumeScanDlg& page) : m_page(page) {}
    // The two numbers are those that applyListUpdate stored in the row: the tree item and the
    // record, or kNoRecord for a row that shows only a name.
    std::vector<std::u16string> rowTexts(uint64_t data, uint64_t source) override {
        const TreeItem item = TreeItem(data);
        // This case needs only the tree and not the engine, so it is answered before the busy test
        // and works while a worker runs.
        if (source == kNoRecord) return {m_page.resultTree().GetItemText(item)};
        EngineAdapter* engine = m_page.adapter();
        if (engine == nullptr || m_page.m_bBusy) return {};
        const ListRowTexts row = recordRow(*engine, RecordId(source), m_page.resultTree().GetItemText(item), item);
        // The order must follow the columns inserted in OnInitDialog: name, creation, access,
        // modification, size, attributes.
        return {row.name, row.times.created, row.times.accessed, row.times.modified, row.size, row.times.attributes};
    }

private:
    VolumeScanDlg& m_page;
};

}  // namespace

VolumeScanDlg::VolumeScanDlg() : platform::Page(volumeScanTemplate()) {
    m_nFolderIconIndex = CUseShGetFileInfo().GetFolderIconIndex();
    m_tree = new CXHtmlTree;
    m_list = new CCheckListCtrl;
    provideControl(IDC_TREE, m_tree);
    provideControl(IDC_LIST, m_list);

    onCommand(IDC_BACK, [this] { OnBnClickedBack(); });
    onCommand(IDC_PAUSE, [this] { OnBnClickedPause(); });
    onCommand(IDC_RESUME, [this] { OnBnClickedResume(); });
    onCommand(IDC_STOP, [this] { OnBnClickedStop(); });
    onCommand(IDC_SAVE, [this] { OnBnClickedSave(); });
    onCommand(IDC_SEARCH, [this] { OnBnClickedSearch(); });
    onMessage(UWM_PROGRESS_SETPOS, [this](uint64_t w, int64_t) { return OnProgressSetPos(w); });
    deliverLatest(UWM_PROGRESS_SETPOS);
    onMessage(UWM_PROGRESS_SETRANGE, [this](uint64_t w, int64_t l) { return OnProgressSetRange(w, l); });
    onMessage(UWM_TREE_ITEM_CLICK, [this](uint64_t w, int64_t l) { return OnTreeItemClicked(w, TreeItem(l)); });
    connect(m_tree, &CXHtmlTree::itemExpanding, this, [this](TreeItem item, ExpandCode) {
        // The tree expands after this returns: a refused expansion is undone
        // right after it.
        if (OnTvnItemexpandingTree(item))
            platform::postToUi([tree = QPointer<CXHtmlTree>(m_tree), item] {
                if (tree) tree->Expand(item, ExpandCode::Collapse);
            });
    });
    connect(m_tree, &CXHtmlTree::itemDoubleClicked, this, [this](TreeItem) { OnNMDblclkTree(); });
    connect(m_list, &CCheckListCtrl::itemClicked, this, [this](int row, uint32_t hitFlags, int32_t stateImage) {
        // Only a hit on the state icon, the check box, counts as a tick; the rest of the row is
        // reported as false and OnNMClickList ignores it.
        OnNMClickList(row, (hitFlags & kListHitOnItemStateIcon) != 0, stateImage);
    });
}

VolumeScanDlg::~VolumeScanDlg() {
    // The worker has ended (OnDestroy waited for it); the tree's items only
    // point into the engine's records and are never read again. The list's
    // rows make their texts from the engine: they go first.
    m_list->DeleteAllItems();
    // The adapter was built on the engine, so it goes before the engine is deleted.
    m_adapter.reset();
    // An engine borrowed in the advanced mode belongs to the advanced-options page and must
    // outlive this one; deleting it here would leave that page with a dangling pointer. Engine
    // pointers that were not set are null, and deleting null does nothing.
    if (m_ownsEngine) {
        delete m_pNtfs;
        delete m_pFat16;
        delete m_pFat32;
    }
    m_pNtfs = nullptr;
    if (m_ownsEngine) delete m_pExt2;
    m_pExt2 = nullptr;
    m_pFat16 = nullptr;
    m_pFat32 = nullptr;
    if (m_ownsEngine) delete m_pFat64;
    m_pFat64 = nullptr;
    // Deleted without asking m_ownsEngine, because chooseAndStartEngine makes this engine itself
    // in every mode.
    delete m_pHfsp;
    m_pHfsp = nullptr;
    m_pActiveEngine = nullptr;
}

ResultTree& VolumeScanDlg::resultTree() const { return *m_tree; }

std::u16string VolumeScanDlg::outputFolderText() const {
    return platform::controlText(controlWidget(IDC_OUTPUT_FOLDER));
}

// Called by the workers as well as by the interface thread. OnInitDialog must have fetched
// m_statusLine first.
void VolumeScanDlg::setStatus(std::u16string_view text) { m_statusLine->SetWindowText(text); }

bool VolumeScanDlg::OnInitDialog() {
    platform::attachHelpMenu(this, IDC_HELP_MENU);
    // Fetched before anything else can use them: setStatus, the progress handlers and the workers
    // go through these two pointers.
    m_progress = control<platform::ProgressBar>(IDC_PROGRESS);
    m_statusLine = control<platform::StatusLine>(IDC_STATUS);
    // Set from the start, so clicks on the tree and the list are refused until the ending of the
    // first scan clears it.
    m_bBusy = true;

    m_tree->Initialize();
    m_tree->m_bPropagateChecks = true;
    m_tree->m_bToolTips = false;
    m_tree->m_bReadOnly = false;
    // The field stays hidden and serves as the store for the chosen folder: Save writes it, and
    // SaveThread and the double click read it back.
    platform::showControl(controlWidget(IDC_OUTPUT_FOLDER), false);
    platform::enableControl(controlWidget(IDC_BACK), false);

    // Columns wide enough for their usual content (a name, a date with its
    // time, a size) in the list's font; the list widens any narrower than
    // its heading.
    const QFontMetrics metrics(m_list->font());
    // The width is the sample's width in the list's font plus 16 pixels, but at least the given
    // minimum. With a minimum of 80, a sample 50 pixels wide gives 66 and so 80, while one of 100
    // pixels gives 116.
    auto room = [&](const char* sample, int least) {
        return std::max(least, metrics.horizontalAdvance(QString::fromLatin1(sample)) + 16);
    };
    // ListingTexts::rowTexts and appendSearchRows both supply their texts in this column order, so
    // a column that is moved or added here has to be changed there too.
    m_list->InsertColumn(0, u"FILES LIST ", room("a-file-name-of-usual-length.txt", 80));
    m_list->InsertColumn(1, u"CREATION TIME ", room("03/14/2023  09:26 AM", 90));
    m_list->InsertColumn(2, u"ACCESS TIME ", room("03/14/2023  09:26 AM", 90));
    m_list->InsertColumn(3, u"MODIFICATION TIME ", room("03/14/2023  09:26 AM", 90));
    m_list->InsertColumn(4, u"SIZE", room("1023.99 MB", 80));
    m_list->InsertColumn(5, u"ATTRIB", room("ARCHIVE", 70));
    m_list->InitCheckHeader();
    m_list->SetCheckBoxes(true);
    m_list->SetTreeLink(m_tree);

    // Source pages: the advanced mode is opened by the advanced-options
    // page, whose owner is the recovery-mode page.
    platform::Page* source = ownerPage();
    if (m_nScanMode == kScanAdvanced && source) {
        // The choices are copied into this page's own combo boxes, where the advanced scan workers
        // read them later.
        if (auto* advanced = dynamic_cast<AdvancedScanSource*>(source)) {
            copyChoice(IDC_ENTRY_CHOICE, advanced->entryChoice());
            copyChoice(IDC_CLUSTER_CHOICE, advanced->clusterChoice());
            copyChoice(IDC_HEAP_CHOICE, advanced->heapChoice());
        }
        // Steps on to the recovery-mode page, so that both ways of opening this page reach the
        // same source for the volume and the mode.
        source = source->ownerPage();
    }
    if (auto* mode = dynamic_cast<RecoveryModeSource*>(source)) {
        m_volume = mode->selectedVolume();
        // This value selects the worker and decides in borrowOrMake whether the engine is
        // borrowed, so it has to be final before chooseAndStartEngine runs.
        m_nScanMode = mode->recoveryMode();
    }
    platform::setControlText(controlWidget(IDC_VOLUME_FIELD),
                             m_volume.volumeLabel.empty() ? m_volume.indexText : m_volume.volumeLabel);
    for (int32_t id : {1062, 1063, 1068, 1069, 1070, 1076, 1077}) platform::showControl(controlWidget(id), false);

    // Comes last because the worker may begin at once and uses the tree, the status line, the
    // volume and the copied choices set up above.
    chooseAndStartEngine();
    return true;
}

void VolumeScanDlg::copyChoice(int32_t id, const AdvancedScanSource::Choice& choice) {
    auto* combo = control<QComboBox>(id);
    if (!combo) return;
    combo->clear();
    for (const auto& item : choice.items) combo->addItem(platform::toQString(item));
    // Set after the items are added: a QComboBox picks its first item by itself when it was empty,
    // and an index can be selected only once it exists. An index of -1 leaves nothing selected.
    combo->setCurrentIndex(choice.selection);
}

// Gives the engine that chooseAndStartEngine works with and records in m_ownsEngine whether the
// destructor has to delete it. The result is null when the advanced mode finds no
// AdvancedScanSource as its owner, so callers test it before building an adapter. The cast is
// unchecked: kind must name the same engine type as the template argument.
template <class Engine>
Engine* VolumeScanDlg::borrowOrMake(EngineKind kind) {
    // The advanced mode borrows the advanced-options page's engine, which
    // holds the chosen candidate; the other modes make their own.
    if (m_nScanMode == kScanAdvanced) {
        auto* advanced = dynamic_cast<AdvancedScanSource*>(ownerPage());
        m_ownsEngine = false;
        return advanced ? static_cast<Engine*>(advanced->advancedEngine(kind)) : nullptr;
    }
    m_ownsEngine = true;
    return new Engine;
}

void VolumeScanDlg::chooseAndStartEngine() {
    const EngineRow* row = engineRowForFileSystem(m_volume.fileSystemName);
    if (!row) {
        infoBox(this, u"Not a valid drive.");
        // No worker will run whose ending could enable Back, so it is enabled here to leave the
        // user a way out.
        platform::enableControl(controlWidget(IDC_BACK), true);
        setStatus(u"Not a valid Drive .Go back");
        return;
    }
    if (!theApp.m_pFileReadSeek) {
        infoBox(this, u"Please Restart the program to re begin necessary initialization...");
        return;
    }
    if (!row->selectedStatus.empty()) setStatus(row->selectedStatus);
    const ScanWorker worker = workerFor(*row, m_nScanMode);

    // The common base lets the fields shared by the engines be filled in once below, while the
    // typed pointer set in each case is the one the scan function reads.
    EngineContract* engine = nullptr;
    switch (row->kind) {
        case EngineKind::Ntfs:
            m_pNtfs = borrowOrMake<ntfs>(EngineKind::Ntfs);
            engine = m_pNtfs;
            if (m_pNtfs) m_adapter = std::make_unique<NtfsAdapter>(*m_pNtfs);
            break;
        case EngineKind::Ext:
            m_pExt2 = new ext2Class;
            // This engine is new in every mode, so ownership is set here without going through
            // borrowOrMake.
            m_ownsEngine = true;
            engine = m_pExt2;
            m_adapter = std::make_unique<ExtAdapter>(*m_pExt2);
            break;
        case EngineKind::Fat16:
            m_pFat16 = borrowOrMake<Fat16Class>(EngineKind::Fat16);
            engine = m_pFat16;
            if (m_pFat16) m_adapter = std::make_unique<FatAdapter>(*m_pFat16, EngineKind::Fat16);
            break;
        case EngineKind::Fat32:
            m_pFat32 = borrowOrMake<Fat32Class>(EngineKind::Fat32);
            engine = m_pFat32;
            if (m_pFat32) m_adapter = std::make_unique<FatAdapter>(*m_pFat32, EngineKind::Fat32);
            break;
        case EngineKind::ExFat:
            m_pFat64 = borrowOrMake<Fat64Class>(EngineKind::ExFat);
            engine = m_pFat64;
            if (m_pFat64) m_adapter = std::make_unique<ExFatAdapter>(*m_pFat64);
            break;
        case EngineKind::HfsPlus:
            m_pHfsp = new HFSP;
            engine = m_pHfsp;
            m_adapter = std::make_unique<HfsPlusAdapter>(*m_pHfsp);
            break;
        default:
            // No engine of this kind is part of the program yet: its worker's
            // refusal of an unreadable volume is all that can happen.
            switch (row->kind) {
                // No adapter exists here, so the placeholder step of runEnding adds nothing; what
                // remains is the box, the cleared busy flag and the enabled Back button.
                default: runEnding({false, u"Scanning process completed."}); break;
            }
            return;
    }
    // Null only when the advanced mode got no engine to borrow. No worker is started then.
    if (!engine) return;
    // Stop, Save, Search and closing set the stop flag through this pointer, without knowing which
    // file system is open.
    m_pActiveEngine = engine;
    engine->m_pTree = &resultTree();
    engine->m_hOwnerWnd = this;
    // The reader is the application's single one, not a copy, and the scan functions take it from
    // the engine. These fields must be complete before startWorker below.
    engine->m_pReader = theApp.m_pFileReadSeek;
    engine->m_pStatusText = m_statusLine;
    engine->m_volume = m_volume;

    // Each function uses the typed engine pointer directly, so the worker that workerFor returns
    // has to match the kind handled in the switch above.
    switch (worker) {
        case ScanWorker::Ntfs: startWorker(ScanNtfsThread); break;
        case ScanWorker::NtfsAdvanced: startWorker(ScanNtfsAdvancedThread); break;
        case ScanWorker::Ext: startWorker(ScanExtThread); break;
        case ScanWorker::Fat16: startWorker(ScanFat16Thread); break;
        case ScanWorker::Fat32: startWorker(ScanFat32Thread); break;
        case ScanWorker::Fat16Advanced: startWorker(ScanFat16AdvancedThread); break;
        case ScanWorker::Fat32Advanced: startWorker(ScanFat32AdvancedThread); break;
        case ScanWorker::ExFat: startWorker(ScanExFatThread); break;
        case ScanWorker::ExFatAdvanced: startWorker(ScanExFatAdvancedThread); break;
        case ScanWorker::HfsPlus: startWorker(ScanHfsPlusThread); break;
        default: break;  // a combination the recovery-mode page does not offer
    }
}

bool VolumeScanDlg::startWorker(void (*body)(VolumeScanDlg*)) {
    // The busy state is set before the worker exists; the worker clears it
    // as its ending.
    m_bBusy = true;
    // The qualified name calls the base class's method of the same name, which this one hides. The
    // body gets a plain pointer to the page, which stays valid because closing waits for the
    // worker before the page goes. False means that no worker was started.
    return platform::Page::startWorker([this, body] { body(this); }) != nullptr;
}

void VolumeScanDlg::setWorkingControls(bool working) {
    m_tree->setEnabled(!working);
    m_list->setEnabled(!working);
    for (int32_t id : {IDC_SEARCH, IDC_SAVE}) platform::enableControl(controlWidget(id), !working);
    // Back is only ever disabled here. Enabling it is left to the worker's ending, which must do
    // so as its very last step.
    if (working) platform::enableControl(controlWidget(IDC_BACK), false);
}

void VolumeScanDlg::addPlaceholderChildren() {
    if (m_adapter) halvern::addPlaceholderChildren(resultTree(), *m_adapter);
    // The scan workers come through here, and a Qt widget may be repainted only from the interface
    // thread, so the update is posted.
    platform::postToUi([tree = m_tree] { tree->viewport()->update(); });
}

void VolumeScanDlg::restoreRecycleBinNames() {
    // Whether a file system has such names is decided by the adapter's table row. For the others
    // the call does nothing, even if the ending asked for it.
    if (m_adapter && m_adapter->row().restoresRecycleNames)
        halvern::restoreRecycleBinNames(resultTree(), *m_adapter, m_nFolderIconIndex, m_recycleNames);
}

void VolumeScanDlg::runEnding(const Ending& ending) {
    // The tree is completed before the box is shown and while m_bBusy is still set, so no click
    // can expand an item that lacks its placeholder children.
    addPlaceholderChildren();
    if (ending.withNames) restoreRecycleBinNames();
    // A scan stopped by closing the page ends without its box.
    if (!ending.box.empty()) workerBox(ending.box);
    setStatus(u"Processing done...");
    platform::showControl(m_progress, false);
    for (int32_t id : {IDC_PAUSE, IDC_RESUME, IDC_STOP}) platform::showControl(controlWidget(id), false);
    // From here on the tree and list handlers read the engine's records, so the worker must not
    // touch them any more.
    m_bBusy = false;
    // Last: from here on Back may destroy the page (it waits for this worker
    // to return first).
    platform::enableControl(controlWidget(IDC_BACK), true);
}

void VolumeScanDlg::endOnFailedCheck(std::u16string_view box) {
    // The ending for a volume whose boot sector check failed. No entries were read, so the tree
    // steps of runEnding are left out, but the order stays the same: box, busy flag, Back.
    workerBox(box);
    m_bBusy = false;
    platform::enableControl(controlWidget(IDC_BACK), true);
}

// ---- Pause, Resume, Stop, Back, closing ----

void VolumeScanDlg::OnBnClickedPause() {
    if (!m_pWorkerThread) return;
    if (m_pWorkerThread->running()) m_pWorkerThread->pause();
    setStatus(u"Pause button pressed");
}

void VolumeScanDlg::OnBnClickedResume() {
    if (!m_pWorkerThread) return;
    m_pWorkerThread->resume();
    setStatus(u"Resume button pressed");
}

void VolumeScanDlg::stopRequests() {
    // Both flags are set because it is not known here what is running: scans and searches watch
    // the engine's flag, a save watches m_bStopSave as well. The caller must have checked that
    // m_pActiveEngine is not null.
    m_pActiveEngine->m_bStop = true;
    m_bStopSave = true;
}

void VolumeScanDlg::OnBnClickedStop() {
    if (!m_pActiveEngine) return;
    stopRequests();
    setStatus(u"stop button pressed.Please wait for the process to be stopped.");
    // A paused worker cannot reach its next stop check, so it is resumed, and only after the flags
    // are set, so that it finds them when it wakes.
    if (m_pWorkerThread) m_pWorkerThread->resume();
}

void VolumeScanDlg::OnBnClickedBack() {
    // Back is enabled only while no worker runs (and in the dead end of an
    // unknown file system, where the page stays busy without one).
    if (m_closing) return;
    // Guards against a second press, or an Exit, while this one is waiting for the worker.
    m_closing = true;
    markPageClosing();
    m_bSearchCancelled = true;
    // A worker that has just enabled Back may still be returning.
    waitForWorker();
    // Leaving may destroy this page, so it has to come after the wait.
    goBack();
}

void VolumeScanDlg::OnConfirmedClose() { OnBnClickedExit(); }

void VolumeScanDlg::OnOK() { OnBnClickedExit(); }

void VolumeScanDlg::OnBnClickedExit() {
    if (m_closing) return;
    m_closing = true;
    // The worker ends without its end box: nothing waits for an answer.
    markPageClosing();
    // Unlike Back, closing is possible while a worker runs, so each thing a worker may be watching
    // is set before the wait below.
    m_bSearchCancelled = true;
    if (m_pActiveEngine) {
        stopRequests();
        setStatus(u"All thread Stopped");
    }
    // Without this a paused worker would never finish, and the wait on the next line would not
    // return.
    if (m_pWorkerThread) m_pWorkerThread->resume();
    waitForWorker();
    destroyPage();
    platform::postQuitMessage(0);
}

void VolumeScanDlg::OnDestroy() {
    // Covers a page that is destroyed without Exit or Back having run. After those, setting the
    // same flags again changes nothing.
    m_closing = true;
    m_bSearchCancelled = true;
    if (m_pActiveEngine) m_pActiveEngine->m_bStop = true;
    m_bStopSave = true;
    if (m_pWorkerThread) m_pWorkerThread->resume();
    // Called last: the base class waits for the worker, which must already have been told to stop
    // and been woken from a pause.
    platform::Page::OnDestroy();
}

// ---- progress ----

int64_t VolumeScanDlg::OnProgressSetPos(uint64_t wParam) {
    // The pointer is null until OnInitDialog has run, and a message that arrives earlier is
    // dropped.
    if (m_progress) m_progress->setPos(int32_t(wParam));
    return 0;
}

int64_t VolumeScanDlg::OnProgressSetRange(uint64_t wParam, int64_t lParam) {
    // The first parameter carries the lower bound and the second the upper one, both cut to 32
    // bits.
    if (m_progress) m_progress->setRange32(int32_t(wParam), int32_t(lParam));
    return 0;
}

// ---- tree and list ----

void VolumeScanDlg::applyListUpdate(const ListUpdate& update) {
    switch (update.kind) {
        case ListUpdate::Keep: return;
        // Only the rows go. m_bListHoldsSearchResults and m_searchRows keep their values, which is
        // why searchRowsToSave goes by the list's own row count.
        case ListUpdate::Clear: m_list->DeleteAllItems(); return;
        case ListUpdate::Replace: break;
    }
    m_list->DeleteAllItems();
    // The list now shows tree items: ticks are passed on to the tree by OnNMClickList, and a save
    // no longer looks at the stored search rows.
    m_bListHoldsSearchResults = false;
    m_list->m_bRowsAreTreeItems = true;
    // The rows carry their tree item and record; the list makes their texts
    // as it draws them. Rows of names only (a double click's listing) have
    // no record: their name is their item's text.
    std::vector<ListRowRef> rows;
    rows.reserve(update.rows.size() + update.later.size());
    // These rows carry no record, so ListingTexts gives them just their item's text. The rows in
    // update.later follow them and get all columns.
    for (const auto& row : update.rows) rows.push_back({row.item, kNoRecord});
    for (const auto& row : update.later) rows.push_back({row.item, row.record});
    m_list->SetRows(std::move(rows), std::make_shared<ListingTexts>(*this));
}

bool VolumeScanDlg::OnTvnItemexpandingTree(TreeItem item) {
    // While a worker runs the records may still change: no expansion.
    if (m_bBusy || !m_adapter) return m_bBusy.load();
    applyListUpdate(expanding(resultTree(), *m_adapter, item));
    return false;
}

int64_t VolumeScanDlg::OnTreeItemClicked(uint64_t, TreeItem item) {
    if (m_bBusy || !m_adapter) return 0;
    applyListUpdate(labelClicked(resultTree(), *m_adapter, item, true));
    return 0;
}

void VolumeScanDlg::OnNMDblclkTree() {
    if (m_bBusy || !m_adapter) return;
    const TreeItem item = m_tree->GetSelectedItem();
    if (item == kNoTreeItem) return;
    // doubleClicked fills this in when the item is a file to be copied out. If it is still
    // kNoRecord afterwards, updating the list was all there was to do.
    RecordId dump = kNoRecord;
    applyListUpdate(doubleClicked(resultTree(), *m_adapter, item, m_nFolderIconIndex, &dump));
    if (dump == kNoRecord) return;
    const std::string folder = toUtf8(outputFolderText());
    if (folder.empty()) return;  // nothing is dumped before a folder was chosen
    // A large file takes a while: it is copied on a worker with the page
    // busy, as Save does.
    m_dumpRecord = dump;
    // The record and the folder are handed over through these fields, so both have to be set
    // before the worker starts.
    m_dumpFolder = folder;
    setWorkingControls(true);
    startWorker(DumpThread);
}

void DumpThread(VolumeScanDlg* page) {
    page->m_bBusy = true;
    const auto path = dumpFile(*page->adapter(), page->m_dumpRecord, page->m_dumpFolder);
    // The box needs both a path from dumpFile and a file system whose table row asks for it;
    // otherwise the dump ends without one.
    if (path && page->adapter()->row().dumpShowsPath)
        page->workerBox(u"file is dumped in path  :  " + fromUtf8(*path) + u"   ");
    // Widgets may be touched only on the interface thread. A click that arrives between this step
    // and the clearing of m_bBusy is still refused by the handlers' busy test.
    platform::runOnUi([page] {
        page->m_tree->setEnabled(true);
        page->m_list->setEnabled(true);
        for (int32_t id : {IDC_SEARCH, IDC_SAVE}) page->controlWidget(id)->setEnabled(true);
    });
    page->m_bBusy = false;
    // Last: from here on Back may destroy the page.
    platform::enableControl(page->controlWidget(IDC_BACK), true);
}

void VolumeScanDlg::OnNMClickList(int32_t row, bool onStateIcon, int32_t picture) {
    // In a folder listing the row's data is its tree item. Search rows carry a record instead, so
    // their ticks stay in the list and are collected by searchRowsToSave.
    if (m_bBusy || row < 0 || !onStateIcon || m_bListHoldsSearchResults) return;
    const TreeItem item = TreeItem(m_list->GetItemData(row));
    if (item == kNoTreeItem) return;
    // Carries the tick over to the tree, where Save counts it. Picture 1 ticks the item and any
    // other value unticks it.
    resultTree().SetCheck(item, picture == 1);
}

// ---- Save ----

void VolumeScanDlg::OnBnClickedSave() {
    if (m_bBusy) {
        infoBox(this, kPleaseWait);
        return;
    }
    if (!m_adapter) return;
    // Ticks in a folder listing have already reached the tree, so its count covers them. Only
    // search rows keep ticks of their own, and the loop below stops at the first one it finds.
    if (resultTree().GetCheckedCount() == 0) {
        bool ticked = false;
        if (m_bListHoldsSearchResults) {
            for (int32_t i = 0; i < m_list->GetItemCount() && !ticked; ++i) ticked = m_list->GetCheck(i);
        }
        if (!ticked) {
            infoBox(this, u"Please select File or Folder to save");
            return;
        }
    }
    const std::u16string folder = platform::chooseFolder(this, u"Please choose a folder.").value_or(u"");
    // A cancelled dialog gives an empty text, which also replaces the folder chosen before. A
    // later double click then copies nothing until a folder is chosen again.
    platform::setControlText(controlWidget(IDC_OUTPUT_FOLDER), folder);
    if (folder.empty()) return;
    // A Stop pressed from here on reaches this save: the flag is cleared now,
    // not when the worker gets round to it. The engine polls its own flag
    // inside one file's data, which a stopped scan may have left set.
    m_bStopSave = false;
    if (m_pActiveEngine) m_pActiveEngine->m_bStop = false;
    // The ticks are read here, on the interface thread, so SaveThread works from a fixed copy and
    // need not ask the list while it runs.
    m_rowsToSave = m_bListHoldsSearchResults ? searchRowsToSave() : std::vector<ResultRowToSave>{};
    setWorkingControls(true);
    platform::showControl(m_progress, true);
    for (int32_t id : {IDC_PAUSE, IDC_RESUME, IDC_STOP}) platform::showControl(controlWidget(id), true);
    startWorker(SaveThread);
}

bool VolumeScanDlg::saveCheckedItems(SaveSession& session) { return session.saveCheckedItems(); }

void SaveThread(VolumeScanDlg* page) {
    page->m_bBusy = true;
    platform::runOnUi([page] {
        page->m_progress->show();
        for (int32_t id : {IDC_PAUSE, IDC_RESUME, IDC_STOP}) page->controlWidget(id)->show();
        page->m_tree->setEnabled(false);
        page->m_list->setEnabled(false);
        for (int32_t id : {IDC_SEARCH, IDC_SAVE, IDC_BACK}) page->controlWidget(id)->setEnabled(false);
        page->m_progress->setPos(0);
    });

    // Declared before the session that writes to it, so it is destroyed after the session.
    PageSaveReport report(*page);
    SaveSession session(*page->adapter(), page->resultTree(), report, toUtf8(page->outputFolderText()));
    page->saveCheckedItems(session);
    // This comes in addition to the tree: with search results on show, items ticked in the tree
    // are saved first and then the ticked search rows.
    if (page->m_bListHoldsSearchResults) session.saveCheckedListItems(page->m_rowsToSave);

    // A save stopped by closing the page ends without its box.
    page->workerBox(saveEndMessage(session));
    // The tree and the list come back before m_bBusy is cleared, so for a short time they look
    // usable while their handlers still refuse.
    platform::runOnUi([page] {
        page->m_tree->setEnabled(true);
        page->m_list->setEnabled(true);
        for (int32_t id : {IDC_SEARCH, IDC_SAVE}) page->controlWidget(id)->setEnabled(true);
    });
    page->m_bStopSave = false;
    page->setStatus(saveEndStatus(session));
    platform::runOnUi([page] {
        page->m_progress->hide();
        for (int32_t id : {IDC_PAUSE, IDC_RESUME, IDC_STOP}) page->controlWidget(id)->hide();
    });
    page->m_bBusy = false;
    platform::enableControl(page->controlWidget(IDC_BACK), true);
}

// ---- name search ----

void VolumeScanDlg::OnBnClickedSearch() {
    if (m_bBusy) {
        infoBox(this, kPleaseWait);
        return;
    }
    if (!m_adapter || !m_pActiveEngine) return;
    // Taken from the field now, on the interface thread, so an edit made while the search runs has
    // no effect on it.
    m_searchText = platform::controlText(controlWidget(IDC_SEARCH_TEXT));
    // A Stop pressed before this search must not end it.
    m_pActiveEngine->m_bStop = false;
    // Cleared before the worker starts; clearing it in the worker could wipe out a request to
    // close that arrived in between.
    m_bSearchCancelled = false;
    setWorkingControls(true);
    startWorker(SearchThread);
}

void VolumeScanDlg::appendSearchRows(std::vector<SearchRow> rows) {
    // One step per batch: a list told of each row and each text on its own
    // keeps the interface thread from answering the user while a search
    // finds many files.
    std::vector<ListRowWithTexts> listRows;
    // Runs on the interface thread for each batch that PageSearchReport sends.
    listRows.reserve(rows.size());
    for (const auto& row : rows)
        listRows.push_back({{searchPathText(row.path), row.times.created, row.times.accessed, row.times.modified,
                             row.size, row.times.attributes},
                            row.record});
    m_list->AppendRows(std::move(listRows));
    // The rows are moved only after their texts were built, since moving empties them. They are
    // appended in the order the list got them, so list row i and m_searchRows[i] are the same
    // file; searchRowsToSave depends on that.
    for (auto& row : rows) m_searchRows.push_back(std::move(row));
}

std::vector<ResultRowToSave> VolumeScanDlg::searchRowsToSave() const {
    std::vector<ResultRowToSave> rows;
    // The smaller of the two counts keeps both lookups in range. If a tree click cleared the list
    // while 40 search rows are still stored, the counts are 0 and 40 and nothing is taken. The
    // inner limit keeps the cast to int from overflowing.
    const int count = std::min<int>(m_list->GetItemCount(), int(std::min<size_t>(m_searchRows.size(), INT_MAX)));
    rows.reserve(size_t(count));
    // Rows without a tick are passed on too, with false as their last value; SaveSession is given
    // that value for each row.
    for (int i = 0; i < count; ++i) rows.push_back({m_searchRows[size_t(i)].path, m_searchRows[size_t(i)].record, m_list->GetCheck(i)});
    return rows;
}

void SearchThread(VolumeScanDlg* page) {
    page->m_bBusy = true;
    platform::runOnUi([page] {
        page->m_progress->show();
        page->m_progress->setPos(0);
        for (int32_t id : {IDC_PAUSE, IDC_RESUME, IDC_STOP}) page->controlWidget(id)->show();
        page->m_tree->setEnabled(false);
        for (int32_t id : {IDC_SEARCH, IDC_SAVE, IDC_BACK}) page->controlWidget(id)->setEnabled(false);
        theApp.m_strSearchPattern = page->m_searchText;
        // The list, the stored rows and the flags change together in one step on the interface
        // thread, before the first result can arrive, so no handler sees new rows under the old
        // flags.
        page->m_list->DeleteAllItems();
        page->m_searchRows.clear();
        page->m_bListHoldsSearchResults = true;
        page->m_list->m_bRowsAreTreeItems = false;
    });
    const std::u16string text = page->m_searchText;
    bool finished = true;
    // An empty text searches nothing but still ends with the finished message, and the list has
    // been emptied by then.
    if (!text.empty()) {
        const auto pattern = NamePattern::compile(text);
        // A text that cannot be compiled gets its own box, and the finished message is left out.
        if (!pattern) {
            page->workerBox(kPatternRefused);
            finished = false;
        } else {
            // The narrow scope matters: the destructor's flush puts the last rows in the list
            // before the box below is shown.
            PageSearchReport report(*page);
            searchNames(page->resultTree(), *page->adapter(), *pattern, report);
        }
    }
    if (finished) {
        // A search stopped by closing the page ends without its box.
        page->workerBox(kSearchingFinished);
        page->setStatus(kSearchingFinished);
    }
    platform::runOnUi([page] {
        page->m_progress->hide();
        for (int32_t id : {IDC_PAUSE, IDC_RESUME, IDC_STOP}) page->controlWidget(id)->hide();
        page->m_tree->setEnabled(true);
        page->m_list->setEnabled(true);
        for (int32_t id : {IDC_SEARCH, IDC_SAVE}) page->controlWidget(id)->setEnabled(true);
    });
    // A Stop meant for this search must not carry over to later work on the same engine. When the
    // page is closing the flag stays set, so that whatever still polls the engine keeps stopping.
    if (page->m_pActiveEngine && !page->m_bSearchCancelled) page->m_pActiveEngine->m_bStop = false;
    page->m_bBusy = false;
    platform::enableControl(page->controlWidget(IDC_BACK), true);
}

// ---- scan workers ----

void ScanNtfsThread(VolumeScanDlg* page) {
    ntfs* engine = page->m_pNtfs;
    engine->initTreeRoot(engine->m_pReader);
    engine->readBootSector();
    engine->m_nMode = page->m_nScanMode;
    // The deep mode goes through all file records; the other modes that reach this worker start
    // from the MFT. Both then continue with the same two steps.
    if (page->m_nScanMode == kScanDeep) {
        page->setStatus(u" scanning for mft entries in deep mode ....");
        engine->scanAllFileRecords();
    } else {
        page->setStatus(u" ParsingBasedOnMFT is going on....");
        engine->ParsingBasedOnMFT();
    }
    // Must run before parseMftEntries, which is handed the engine's m_entries.
    engine->collectMftEntries();
    engine->parseMftEntries(engine->m_entries);
    page->runEnding({true, u"Scanning process completed."});
}

void ScanNtfsAdvancedThread(VolumeScanDlg* page) {
    ntfs* engine = page->m_pNtfs;
    // The engine is borrowed from the advanced-options page and may still carry a stop flag and
    // entries from its work there, so both are reset before the rebuild.
    engine->m_bStop = false;
    ResultTree& tree = page->resultTree();
    tree.DeleteAllItems();
    engine->m_rootItem = tree.InsertItem(theApp.m_strRootItemText, kIconFolder, kIconFolder);
    // Runs while m_entries still holds its entries; after the clear on the next line there would
    // be none left to go through.
    engine->freeEntryNames();
    engine->m_entries.clear();
    const auto entry = platform::callOnUi([page] { return page->control<QComboBox>(IDC_ENTRY_CHOICE)->currentIndex(); });
    engine->selectMftCandidate(entry);
    const std::u16string cluster = platform::callOnUi(
        [page] { return platform::fromQString(page->control<QComboBox>(IDC_CLUSTER_CHOICE)->currentText()); });
    const int32_t n = parseDecimal32(cluster);
    // The choice is a number of 512-byte sectors: the text 8 gives 8 * 512 = 4096 bytes. Zero or a
    // negative number leaves the engine's cluster size as it was.
    if (n > 0) engine->m_clusterSize = int64_t(n) * 512;
    engine->collectMftEntries();
    engine->parseMftEntries(engine->m_entries);
    page->runEnding({true, u"Scanning process completed."});
}

void ScanExtThread(VolumeScanDlg* page) {
    ext2Class* engine = page->m_pExt2;
    readWriteInterface* reader = engine->m_pReader;
    // A volume without a superblock, or whose descriptor table cannot be
    // read, says so instead of reporting a completed scan.
    std::u16string box = u"Scanning process completed.";
    if (reader) {
        {
            // The reader is shared, so its base offset is changed under its lock. The lock ends
            // with this block and is not held during the scan.
            std::lock_guard guard(reader->accessMutex);
            const int64_t start = engine->m_volume.startSector;
            // Turns the start sector into bytes: 2048 becomes 1048576. The upper bound is the
            // largest int64 divided by 512, so the product cannot overflow; a start of zero, below
            // zero or beyond that bound gives 0.
            reader->baseOffset = (start > 0 && start < (INT64_MAX >> 9)) ? start * 512 : 0;
        }
        if (reader->seek(0, 0)) {
            engine->m_volumeSizeBytes = volumeBytes(engine->m_volume);
            if (engine->m_volumeSizeBytes != 0) {
                // Each check guards the next step: the group descriptors are read only once the
                // boot sector check has passed, and the groups are parsed only once their
                // descriptors are there.
                if (!engine->readBootSector()) {
                    box = u"Selected Drive is not in ext2/3/4 Format";
                } else if (!engine->readGroupDescriptors()) {
                    box = u"The group descriptors of this ext2/3/4 volume cannot be read.";
                } else {
                    engine->parseGroups();
                    engine->parseDirectoryInodes();
                    engine->buildNodeMap();
                    engine->maintainParentChild();
                    engine->createTreeStructure();
                }
            }
        }
    }
    page->runEnding({false, box});
}

void ScanFat16Thread(VolumeScanDlg* page) {
    Fat16Class* engine = page->m_pFat16;
    engine->initTreeRoot(engine->m_pReader);
    engine->m_volumeSizeBytes = volumeBytes(engine->m_volume);
    if (!engine->readBootSector()) {
        page->endOnFailedCheck(u"Selected Drive is not in Fat16 Format");
        return;
    }
    // FAT16 keeps its root directory in a fixed area outside the cluster chains, so there is no
    // count of root clusters here as there is in ScanFat32Thread.
    engine->readFatTable();
    engine->readRootDirectory();
    page->setStatus(u"Finding Fat16 File And Directory entries recursively....");
    engine->m_resultEntries = engine->findEntriesRecursively();
    page->setStatus(u"maintaining tree Structure in vector...");
    // Works on the entries stored just above and has to finish before createTreeStructure turns
    // them into tree items.
    engine->maintainTreeStructure();
    page->setStatus(u"Creating Tree Structure....");
    engine->createTreeStructure();
    page->setStatus(u"Tree Structure Created.");
    // With the range and the position both at 100, the bar stands full before the ending hides it.
    engine->sendProgressRange(100);
    engine->sendProgressPos(100);
    page->runEnding({false, u"Scanning process completed..."});
}

void ScanFat32Thread(VolumeScanDlg* page) {
    Fat32Class* engine = page->m_pFat32;
    engine->initTreeRoot(engine->m_pReader);
    engine->m_volumeSizeBytes = volumeBytes(engine->m_volume);
    if (!engine->readBootSector()) {
        page->endOnFailedCheck(u"Selected Drive is not in Fat32 Format");
        return;
    }
    // In FAT32 the root directory is an ordinary cluster chain, so its length is worked out before
    // it is read.
    engine->countRootDirClusters();
    engine->readRootDirectory();
    page->setStatus(u"Finding Fat32 File And Directory entries recursively....");
    engine->m_resultEntries = engine->findEntriesRecursively();
    page->setStatus(u"maintaining tree Structure in vector...");
    engine->maintainTreeStructure();
    page->setStatus(u"Creating Tree Structure....");
    engine->createTreeStructure();
    page->setStatus(u"Tree Structure Created.");
    page->runEnding({true, u"Scanning process completed."});
}

void ScanExFatThread(VolumeScanDlg* page) {
    Fat64Class* engine = page->m_pFat64;
    engine->initTreeRoot(engine->m_pReader);
    engine->m_volumeSizeBytes = volumeBytes(engine->m_volume);
    if (!engine->readBootSector()) {
        page->endOnFailedCheck(u"Selected Drive is not in exFat Format");
        return;
    }
    if (engine->readRootCluster()) {
        page->setStatus(u"processing file and directory entries...");
        page->setStatus(u"Finding Fat64 File And Directory entries recursively....");
        engine->m_resultEntries = engine->findEntriesRecursively();
        engine->maintainTreeStructure();
        page->setStatus(u"creating tree Structure...");
        engine->createTreeStructure();
        page->workerBox(u"Scanning process completed...");
    } else {
        page->workerBox(u"error...");
    }
    // The box was already shown in one of the two branches, so an empty text keeps runEnding from
    // showing a second one. A failed read comes through here as well, so the page is released
    // either way.
    page->runEnding({true, u""});
}

// The user's choice in one of the hidden lists copied from the
// advanced-options page: its position and its text.
static std::pair<int32_t, std::u16string> advancedChoice(VolumeScanDlg* page, int32_t id) {
    // A combo box may be read only on the interface thread, so index and text are fetched there in
    // one call and belong together.
    return platform::callOnUi([page, id] {
        auto* combo = page->control<QComboBox>(id);
        // Without the control the index is -1, which the callers' range tests treat as no choice.
        if (!combo) return std::pair<int32_t, std::u16string>{-1, u""};
        return std::pair<int32_t, std::u16string>{combo->currentIndex(), platform::fromQString(combo->currentText())};
    });
}

void ScanExFatAdvancedThread(VolumeScanDlg* page) {
    Fat64Class* engine = page->m_pFat64;
    engine->m_bStop = false;
    engine->initTreeRoot(engine->m_pReader);
    const auto [entry, entryText] = advancedChoice(page, IDC_ENTRY_CHOICE);
    const auto [heap, heapText] = advancedChoice(page, IDC_HEAP_CHOICE);
    const auto [cluster, clusterText] = advancedChoice(page, IDC_CLUSTER_CHOICE);
    // The clamp keeps the shift between 0 and 16, so the cast to one byte loses nothing: 3 stays
    // 3, 40 becomes 16 and -1 becomes 0.
    engine->setClusterShift(uint8_t(std::clamp(parseDecimal32(clusterText), 0, 16)));
    engine->m_entries.clear();
    page->setStatus(u"Finding Fat64 File And Directory entries....");
    engine->scanDirectoryEntries();
    const auto pick = [](const std::vector<int64_t>& list, int32_t at) {
        // An index outside the list, including the -1 of an empty choice, gives -1. Zero could not
        // mark this, because it passes the test below as an offset.
        return at >= 0 && size_t(at) < list.size() ? list[size_t(at)] : int64_t(-1);
    };
    const int64_t fatOffset = pick(engine->m_fatOffsetList, entry);
    const int64_t heapOffset = pick(engine->m_heapOffsetList, heap);
    // Without a chosen FAT no tree is built and the scan goes straight to its ending. A missing
    // heap choice does not prevent the build: -1 is then passed on as the heap offset.
    if (fatOffset >= 0) {
        engine->m_resultEntries = engine->buildScannedEntries(heapOffset, fatOffset);
        engine->maintainTreeStructure();
        page->setStatus(u"creating tree Structure...");
        engine->createTreeStructure();
    }
    page->runEnding({true, u"Scanning process completed."});
}

// The FAT16 and FAT32 rebuild from the FAT copy and cluster size chosen on
// the advanced-options page.
static void scanFatAdvanced(VolumeScanDlg* page, FatWalker* engine, bool fat32) {
    // A borrowed engine may have been stopped on the advanced-options page; a flag left set there
    // would end this scan too.
    engine->m_bStop = false;
    engine->initTreeRoot(engine->m_pReader);
    const auto [entry, entryText] = advancedChoice(page, IDC_ENTRY_CHOICE);
    const auto [cluster, clusterText] = advancedChoice(page, IDC_CLUSTER_CHOICE);
    const int32_t sectors = parseDecimal32(clusterText);
    const auto& list = engine->m_fatOffsetList;
    // The offset is copied out here, before the calls below change the engine. An index outside
    // the list falls back to 0, where the exFAT worker uses -1 and skips the build.
    const int64_t offset = entry >= 0 && size_t(entry) < list.size() ? list[size_t(entry)] : 0;
    if (fat32) engine->freeBuffers();
    engine->m_entries.clear();
    // The cluster size is held between 1 and 128 sectors: 8 stays 8, 0 becomes 1 and 500 becomes
    // 128. The clamp also keeps a negative number from turning into a huge unsigned one.
    engine->loadFatAtOffset(offset, uint32_t(std::clamp(sectors, 1, 128)));
    page->setStatus(fat32 ? u"Finding Fat32 File And Directory entries...." : u"Finding Fat16 File And Directory entries....");
    engine->scanDirectoryEntries();
    engine->m_resultEntries = engine->buildScannedEntries();
    page->setStatus(u"maintaining tree Structure in vector...");
    engine->maintainTreeStructure();
    page->setStatus(u"Creating Tree Structure....");
    engine->createTreeStructure();
    // The flag also decides about the recycle bin names: they are asked for on FAT32 and not on
    // FAT16, the same as in the two plain scans.
    page->runEnding({fat32, u"Scanning process completed."});
}

void ScanFat16AdvancedThread(VolumeScanDlg* page) { scanFatAdvanced(page, page->m_pFat16, false); }
void ScanFat32AdvancedThread(VolumeScanDlg* page) { scanFatAdvanced(page, page->m_pFat32, true); }

void ScanHfsPlusThread(VolumeScanDlg* page) {
    HFSP* engine = page->m_pHfsp;
    engine->initTreeRoot(engine->m_pReader);
    // The steps run from left to right and the first failure skips the rest. The standard mode
    // reads the catalog tree; any other mode searches the volume for leaf nodes instead.
    const bool read = engine->readBootSector() &&
                      (page->m_nScanMode == kScanStandard ? engine->readCatalogBTree()
                                                          : engine->scanVolumeForLeafNodes()) &&
                      engine->readExtentsBTree();
    if (read) {
        engine->parseLeafRecords();
        engine->maintainParentChild();
        engine->createTreeStructure();
        // This worker has its own ending instead of runEnding: the outcome shows only in the
        // status line, with no box and no step for recycle bin names.
        page->addPlaceholderChildren();
        page->setStatus(u"Work Done.");
    } else {
        page->setStatus(u"Work Aborted....");
    }
    platform::showControl(page->m_progress, false);
    for (int32_t id : {IDC_PAUSE, IDC_RESUME, IDC_STOP}) platform::showControl(page->controlWidget(id), false);
    // Cleared after the tree is complete and before Back is enabled, in the same order as the
    // other endings.
    page->m_bBusy = false;
    // Last: from here on Back may destroy the page.
    platform::enableControl(page->controlWidget(IDC_BACK), true);
}

}  // namespace halvern
