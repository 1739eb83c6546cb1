/*
 * Lists the volumes a scan finds and passes the chosen one to a recovery page. The standard scan
 * runs on the interface thread inside OnInitDialog, and its rows point straight into m_volumeList.
 * The advanced scan runs on a worker, and its rows point at separate copies owned by m_rowRecords.
 * Both use a Partition finder that reaches the page through m_pOwnerDlg and reports through the
 * two relays. Each row keeps its record's address in its first cell, so rows must be removed
 * before the records behind them go or move. Next writes custom settings into the record itself,
 * while the row's cells keep the listed values for undoing that.
 */
#include "wizard/populate_drive_dlg.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QTableWidget>

#include <algorithm>
#include <climits>

#include "common/app_state.h"
#include "common/message_box.h"
#include "common/messages.h"
#include "common/numbers.h"
#include "common/text.h"
#include "image/vhdx_reader.h"
#include "platform/qt/controls.h"
#include "platform/qt/help_menu.h"
#include "platform/qt/ui_dispatch.h"
#include "raw/qt/raw_recovery_dialog.h"
#include "wizard/drive_parsing_modes.h"
#include "wizard/page_rules.h"
#include "wizard/parce_mode_ntfs_dlg.h"
#include "wizard/up_down_control.h"
#include "wizard/vhd_input_dialog.h"

using namespace halvern;
using namespace halvern::platform;

namespace {

using P = PopulateDriveDlg;

// The Custom entries are placeholders for widgets that the constructor supplies through
// provideControl under the same ids. The progress bar and Stop start out visible and are hidden
// when a scan ends.
DialogTemplate populateDriveTemplate() {
    using K = ControlKind;
    DialogTemplate t;
    t.id = P::IDD;
    t.controls = {
        ControlSpec(-1, K::Banner, u"", 0, 0, 513, 52).pic(176),
        ControlSpec(-1, K::Group, u"Volume List:", 14, 56, 330, 190),
        ControlSpec(P::IDC_VOLUME_LIST, K::Custom, u"", 22, 68, 314, 170),
        ControlSpec(P::IDC_FILTER_ENTRIES, K::Button, u"Filter Entries", 352, 60, 146, 18)
            .tip(u"Filter volume entries.")
            .pic(164),
        ControlSpec(P::IDC_ADD_CUSTOM_VOLUME, K::Button, u"Add Custom Volume", 352, 82, 146, 18)
            .tip(u"Add Custom Volume entry.")
            .pic(159),
        // The check box heads its group inside the frame.
        ControlSpec(P::IDC_CUSTOM_GROUP, K::Group, u"", 348, 104, 154, 142),
        ControlSpec(P::IDC_CUSTOM_SETTINGS, K::CheckBox, u"Custom Settings For Selected Volume ", 352, 109, 148, 12),
        ControlSpec(P::IDC_SELECTED_LABEL, K::Static, u"Selected Volume :", 356, 128, 64, 10),
        ControlSpec(P::IDC_SELECTED_VOLUME, K::Static, u"", 422, 128, 70, 10),
        ControlSpec(P::IDC_START_LABEL, K::Static, u"Start Sector:", 356, 150, 60, 10),
        ControlSpec(P::IDC_START_SECTOR, K::Edit, u"", 356, 162, 120, 14),
        ControlSpec(P::IDC_START_UPDOWN, K::Custom, u"", 478, 162, 12, 14),
        ControlSpec(P::IDC_END_LABEL, K::Static, u"End Sector :", 356, 182, 60, 10),
        ControlSpec(P::IDC_END_SECTOR, K::Edit, u"", 356, 194, 120, 14),
        ControlSpec(P::IDC_END_UPDOWN, K::Custom, u"", 478, 194, 12, 14),
        ControlSpec(P::IDC_TREAT_LABEL, K::Static, u"Treat file system as:", 356, 214, 90, 10),
        ControlSpec(P::IDC_TREAT_AS, K::Combo, u"", 356, 226, 134, 14),
        ControlSpec(P::IDC_PROGRESS, K::Progress, u"", 14, 250, 330, 10),
        ControlSpec(P::IDC_STOP, K::Button, u"Stop", 352, 248, 55, 18).tip(u"Stop").pic(175),
        ControlSpec(P::IDC_STATUS, K::Status, u"", 14, 266, 485, 10),
        ControlSpec(P::IDC_HELP_MENU, K::MenuButton, u"Help", 6, 279, 55, 18).tip(u"Help").pic(165),
        ControlSpec(P::IDC_BACK, K::Button, u"Back", 396, 279, 55, 18).tip(u"Back").pic(160),
        ControlSpec(P::IDC_NEXT, K::Button, u"Next", 454, 279, 55, 18).tip(u"Next").pic(166),
        ControlSpec(1, K::Button, u"EXIT", 0, 0, 1, 1).hidden(),
    };
    return t;
}

// A row's first cell keeps the sector count its record was listed with.
constexpr int kSectorCountRole = Qt::UserRole + 1;

// These are enabled and disabled as one group. The "Custom Settings" check box is not among them
// because it has to stay usable to switch the group on again.
constexpr int32_t kCustomControls[] = {
    P::IDC_SELECTED_LABEL, P::IDC_SELECTED_VOLUME, P::IDC_TREAT_LABEL, P::IDC_CUSTOM_GROUP,
    P::IDC_TREAT_AS,       P::IDC_START_SECTOR,    P::IDC_START_LABEL, P::IDC_START_UPDOWN,
    P::IDC_END_SECTOR,     P::IDC_END_LABEL,       P::IDC_END_UPDOWN,
};

std::u16string decimal(int64_t v) { return fromAscii(std::to_string(v)); }

// A missing edit reads as empty text, the same as an empty one.
std::u16string editText(const Page* page, int32_t id) {
    auto* edit = page->control<QLineEdit>(id);
    return edit == nullptr ? std::u16string() : fromQString(edit->text());
}

bool isChecked(const Page* page, int32_t id) {
    auto* box = page->control<QAbstractButton>(id);
    return box != nullptr && box->isChecked();
}

}  // namespace

// Lets the finder write to the page's status line through the VolumeStatusText interface, without
// knowing the control. The line is borrowed, and text is dropped when there is none.
class PopulateDriveDlg::StatusRelay : public VolumeStatusText {
public:
    explicit StatusRelay(StatusLine* line) : m_line(line) {}
    void setWindowText(std::u16string_view text) override {
        if (m_line != nullptr) m_line->SetWindowText(text);
    }

private:
    StatusLine* m_line;
};

// Turns the finder's progress reports into page messages, which arrive at OnProgressSetPos and
// OnProgressSetRange through the handlers registered in the constructor. The values stay 64-bit up
// to that point.
class PopulateDriveDlg::ProgressRelay : public VolumeProgressTarget {
public:
    explicit ProgressRelay(Page* page) : m_page(page) {}
    void sendMessage(uint32_t message, uint64_t wParam, int64_t lParam) override {
        m_page->sendMessage(message, wParam, lParam);
    }

private:
    Page* m_page;
};

PopulateDriveDlg::PopulateDriveDlg() : Page(populateDriveTemplate()) {
    auto* list = new QTableWidget(0, 4);
    list->setHorizontalHeaderLabels({QStringLiteral("VOLUME"), QStringLiteral("FILE_SYSTEM"),
                                     QStringLiteral("VOLUME_SIZE"), QStringLiteral("START_SECTOR")});
    list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list->horizontalHeader()->setStretchLastSection(false);
    list->verticalHeader()->hide();
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With whole-row, single selection there is at most one chosen volume, which is what
    // selectedRow and Next work with.
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cell texts are read back as data when a row is selected and when Next restores a record, so
    // the user must not be able to edit them.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
    list->setWordWrap(false);
    for (int c = 0; c < 4; ++c) list->setColumnWidth(c, 80);
    provideControl(IDC_VOLUME_LIST, list);
    // A selection change, by mouse, keyboard or code, fills the sector fields. Only a real click
    // also moves the "Treat file system as:" choice.
    connect(list, &QTableWidget::itemSelectionChanged, this, [this] { OnLvnItemChangedVolumeList(); });
    connect(list, &QTableWidget::cellClicked, this, [this](int row, int) { OnNMClickVolumeList(row); });

    auto* startArrows = new UpDownControl();
    startArrows->onDeltaPos = [this](int delta) { OnDeltaPosStartSector(delta); };
    provideControl(IDC_START_UPDOWN, startArrows);
    auto* endArrows = new UpDownControl();
    endArrows->onDeltaPos = [this](int delta) { OnDeltaPosEndSector(delta); };
    provideControl(IDC_END_UPDOWN, endArrows);

    onCommand(IDC_STOP, [this] { OnBnClickedStop(); });
    onCommand(IDC_BACK, [this] { OnBnClickedBack(); });
    onCommand(IDC_NEXT, [this] { OnBnClickedNext(); });
    onCommand(IDC_CUSTOM_SETTINGS, [this] { OnBnClickedCustomSettings(); });
    onCommand(IDC_ADD_CUSTOM_VOLUME, [this] { OnBnClickedAddCustomVolume(); });
    onCommand(IDC_FILTER_ENTRIES, [this] { OnBnClickedFilterEntries(); });
    onCommand(1, [this] { OnOK(); });
    onMessage(UWM_PROGRESS_SETPOS, [this](uint64_t w, int64_t l) { return OnProgressSetPos(w, l); });
    onMessage(UWM_PROGRESS_SETRANGE, [this](uint64_t w, int64_t l) { return OnProgressSetRange(w, l); });
}

// The finder is a raw pointer owned by the page, so it has to be deleted here if no earlier step
// has done so.
PopulateDriveDlg::~PopulateDriveDlg() { deleteFinder(); }

QTableWidget* PopulateDriveDlg::volumeList() const { return control<QTableWidget>(IDC_VOLUME_LIST); }

// Gives null for a row of -1, so the result of selectedRow can be passed in unchecked. The pointer
// is borrowed and holds only until deleteRows runs or m_volumeList is cleared or grows.
VolumeEntry* PopulateDriveDlg::rowRecord(int row) const {
    QTableWidget* list = volumeList();
    if (list == nullptr || row < 0 || row >= list->rowCount() || list->item(row, VOLUME) == nullptr) return nullptr;
    return reinterpret_cast<VolumeEntry*>(list->item(row, VOLUME)->data(Qt::UserRole).value<quintptr>());
}

// Reads the count stored when the row was inserted, not the record's present one, which Next may
// have replaced with a custom length. 0 stands for unknown, and also for a row that does not
// exist.
int64_t PopulateDriveDlg::rowSectorCount(int row) const {
    QTableWidget* list = volumeList();
    if (list == nullptr || row < 0 || row >= list->rowCount() || list->item(row, VOLUME) == nullptr) return 0;
    return list->item(row, VOLUME)->data(kSectorCountRole).toLongLong();
}

bool PopulateDriveDlg::OnInitDialog() {
    attachHelpMenu(this, IDC_HELP_MENU);
    m_pSelectedVolume = nullptr;
    m_bCustomApplied = false;
    // Both relays must exist before either scan starts, since the scans hand their addresses to
    // the finder.
    m_statusRelay = std::make_unique<StatusRelay>(control<StatusLine>(IDC_STATUS));
    m_progressRelay = std::make_unique<ProgressRelay>(this);

    // Columns wide enough for their heading and their usual content in the
    // page's font.
    QTableWidget* list = volumeList();
    const QFontMetrics metrics(list->horizontalHeader()->font());
    const char* samples[4] = {"99", "FAT16 ", "1048575   MB", "4294967295"};
    for (int c = 0; c < 4; ++c) {
        const int heading = metrics.horizontalAdvance(list->horizontalHeaderItem(c)->text());
        const int content = list->fontMetrics().horizontalAdvance(QString::fromLatin1(samples[c]));
        // Takes the widest of 80, the heading plus 16 and the sample plus 16. A heading of 70 and
        // a sample of 90 give 106.
        list->setColumnWidth(c, std::max({80, heading + 16, content + 16}));
    }

    // Stays disabled until a scan has found at least one volume to apply the settings to.
    controlWidget(IDC_CUSTOM_SETTINGS)->setEnabled(false);
    controlWidget(IDC_ADD_CUSTOM_VOLUME)->setEnabled(false);
    enableCustomControls(false);
    for (int32_t id : {IDC_START_SECTOR, IDC_END_SECTOR}) {
        auto* edit = control<QLineEdit>(id);
        // Digits only, so unlike on the scan-mode page no minus can be typed here. An empty field
        // is still accepted.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    }
    auto* combo = control<QComboBox>(IDC_TREAT_AS);
    QStringList items = {QStringLiteral("EXTX"), QStringLiteral("FAT64"), QStringLiteral("FAT32"),
                         QStringLiteral("FAT16"), QStringLiteral("NTFS"),  QStringLiteral("HFS+"),
                         QStringLiteral("RAW")};
    items.sort();  // the list is a sorted one
    combo->addItems(items);
    // No choice at first: Next then leaves the record's file-system name as it is.
    combo->setCurrentIndex(-1);

    // The standard scan is finished when this call returns, whereas advancedScan only starts its
    // worker and returns while the scan is still running.
    if (m_nScanMode == 1) {
        sendMessage(UWM_PROGRESS_SETRANGE, 0, 1000);
        standardScan();
        sendMessage(UWM_PROGRESS_SETPOS, 1000, 0);
    } else if (m_nScanMode == 2) {
        advancedScan();
    }
    return true;
}

// The bar takes 32-bit positions, so larger ones stop at INT_MAX: 3,000,000,000 becomes
// 2,147,483,647 instead of turning negative in the cast.
int64_t PopulateDriveDlg::OnProgressSetPos(uint64_t position, int64_t) {
    if (auto* bar = control<ProgressBar>(IDC_PROGRESS)) bar->setPos(int32_t(std::min<uint64_t>(position, INT_MAX)));
    return 0;
}

// Both ends are limited to 0 to INT_MAX before the cast; a negative high end becomes 0.
int64_t PopulateDriveDlg::OnProgressSetRange(uint64_t low, int64_t high) {
    if (auto* bar = control<ProgressBar>(IDC_PROGRESS))
        bar->setRange32(int32_t(std::min<uint64_t>(low, INT_MAX)), int32_t(std::clamp<int64_t>(high, 0, INT_MAX)));
    return 0;
}

// Puts a new VHDX reader in theApp only when the wizard began on VhdInputDialog with image type 1.
// Otherwise the present reader is kept, and the result is false if there is none, for instance
// after saveDiskImageThread has deleted it.
bool PopulateDriveDlg::renewReader() {
    // The scan-mode page's owner is the first page, which chose the image.
    auto* modes = qobject_cast<Page*>(ownerPage());
    auto* first = modes == nullptr ? nullptr : qobject_cast<VhdInputDialog*>(modes->ownerPage());
    if (theApp.m_nFirstDialogId == VhdInputDialog::IDD && first != nullptr && first->m_nImageType == 1) {
        delete theApp.m_pFileReadSeek;
        theApp.m_pFileReadSeek = new FileReadSeekVHDX();
    }
    return theApp.m_pFileReadSeek != nullptr;
}

// Resetting the pointer lets this be called repeatedly and lets Stop and OnDestroy see that no
// finder exists. It must not run while the advanced worker is still using the finder.
void PopulateDriveDlg::deleteFinder() {
    delete m_pPartition;
    m_pPartition = nullptr;
}

void PopulateDriveDlg::enableCustomControls(bool enable) {
    for (int32_t id : kCustomControls)
        if (QWidget* w = controlWidget(id)) w->setEnabled(enable);
}

// Borrows the record and stores its address, so the caller must keep it alive and in place for as
// long as the row exists. Since each row goes in at 0, a caller that wants list order has to
// insert from last to first.
void PopulateDriveDlg::insertRowAtTop(VolumeEntry* record) {
    QTableWidget* list = volumeList();
    list->insertRow(0);
    const std::u16string texts[4] = {record->indexText, record->fileSystemName, record->sizeText,
                                     decimal(record->startSector)};
    for (int c = 0; c < 4; ++c) {
        auto* item = new QTableWidgetItem(toQString(texts[c]));
        // Shows the full text when the column is too narrow for it.
        item->setToolTip(item->text());
        list->setItem(0, c, item);
    }
    list->item(0, VOLUME)->setData(Qt::UserRole, QVariant::fromValue(quintptr(record)));
    list->item(0, VOLUME)->setData(kSectorCountRole, QVariant::fromValue(qlonglong(record->sectorCount)));
}

// The rows go first, so no selection handler can follow an address to a freed record. m_volumeList
// is left alone because OnBnClickedFilterEntries rebuilds the rows from it.
void PopulateDriveDlg::deleteRows() {
    volumeList()->setRowCount(0);
    m_rowRecords.clear();
    m_pSelectedVolume = nullptr;
}

// Hands a record over to the page from whichever thread calls it. Moving the unique_ptr does not
// move the record, so the address the row has just stored stays valid. The lambda uses the
// parameter by reference and so relies on callOnUi finishing before it returns.
void PopulateDriveDlg::insertVolumeRow(std::unique_ptr<VolumeEntry> record) {
    callOnUi([&] {
        insertRowAtTop(record.get());
        m_rowRecords.push_back(std::move(record));
    });
}

void PopulateDriveDlg::enableFilterEntries(bool enable) { enableControl(controlWidget(IDC_FILTER_ENTRIES), enable); }

void PopulateDriveDlg::standardScan() {
    void* const owner = static_cast<QWidget*>(this);
    // Adding a custom volume grows m_volumeList, which could move the records that standard rows
    // point into, so the button is not offered in this mode.
    controlWidget(IDC_ADD_CUSTOM_VOLUME)->hide();
    deleteFinder();
    m_pPartition = new Partition();
    if (m_bGpt) m_pPartition->m_bGpt = true;

    if (!renewReader()) {
        infoBox(owner, u"Information lost ..go back and parse again");
        return;
    }
    if (theApp.m_pFileReadSeek->open(m_strImagePath)) {
        m_pPartition->m_pStatusText = m_statusRelay.get();
        m_pPartition->m_pOwnerDlg = this;
        // Rows left from an earlier scan may point into m_volumeList and have to go before it is
        // cleared.
        deleteRows();
        m_volumeList.clear();
        m_pPartition->findPartitions(*theApp.m_pFileReadSeek);
        // Rows are made only after the search has returned, because growth of the vector during it
        // could move the records. Going backwards puts index 0 on top: with three records the loop
        // inserts 2, 1 and 0, each above the one before.
        for (size_t i = m_volumeList.size(); i-- > 0;) {
            m_volumeList[i].indexText = decimal(int64_t(i));
            insertRowAtTop(&m_volumeList[i]);
        }
        if (!m_volumeList.empty()) controlWidget(IDC_CUSTOM_SETTINGS)->setEnabled(true);
    } else {
        infoBox(owner, u"File not opened..");
    }
    // Reached whether or not the image could be opened, so the page ends up in the same finished
    // state either way.
    controlWidget(IDC_FILTER_ENTRIES)->setEnabled(true);
    control<StatusLine>(IDC_STATUS)->SetWindowText(u"Finished Scanning.");
    controlWidget(IDC_PROGRESS)->hide();
    controlWidget(IDC_STOP)->hide();
    control<StatusLine>(IDC_STATUS)->SetWindowText(u"Select volume and click next button...");
}

void PopulateDriveDlg::advancedScan() {
    controlWidget(IDC_ADD_CUSTOM_VOLUME)->setEnabled(false);
    // Next stays disabled while the worker runs, since it would delete the finder the worker is
    // using.
    controlWidget(IDC_NEXT)->setEnabled(false);
    deleteFinder();
    m_pPartition = new Partition();
    // The user's option says "do not skip" and the finder's flag says "skip", hence the negation.
    m_pPartition->m_bSkipFoundVolume = !m_bDoNotSkip;
    // An end of 0 or more means openVolumeList passed a custom range; otherwise the finder keeps
    // its own limits.
    if (m_customEndSector >= 0) {
        m_pPartition->m_startSector = m_customStartSector;
        m_pPartition->m_endSector = m_customEndSector;
    }
    const bool haveReader = renewReader();
    m_pPartition->m_pStatusText = m_statusRelay.get();
    // A missing reader and an image that does not open take the same failure path. The rows and
    // the list are emptied before the worker starts, so it begins with none.
    if (haveReader && theApp.m_pFileReadSeek->open(m_strImagePath)) {
        deleteRows();
        m_volumeList.clear();
        startWorker([this] { advancedScanThread(this); });
    } else {
        // No worker was started to enable Next again, so it has to be done here.
        controlWidget(IDC_NEXT)->setEnabled(true);
        infoBox(static_cast<QWidget*>(this), u"file not opened..");
    }
}

// Runs on the worker thread with the finder and reader that advancedScan prepared. Direct work on
// the page's widgets and rows goes through callOnUi. The local finder pointer holds until the end,
// where the page's finder is deleted.
int PopulateDriveDlg::advancedScanThread(PopulateDriveDlg* page) {
    auto* status = page->control<StatusLine>(IDC_STATUS);
    // Leaving the page during the scan would take away the rows and the page that the worker is
    // using.
    enableControl(page->controlWidget(IDC_BACK), false);
    Partition* finder = page->m_pPartition;
    finder->m_pStatusText = page->m_statusRelay.get();
    finder->m_pOwnerDlg = page;
    finder->m_hOwnerWnd = page->m_progressRelay.get();
    callOnUi([page] { page->deleteRows(); });

    finder->scanDiskForVolumes(*theApp.m_pFileReadSeek);

    status->SetWindowText(u"Scanned Partitions");
    infoBox(static_cast<QWidget*>(page), u"populated partitions....");
    status->SetWindowText(u"Finished Scanning.");
    enableControl(page->controlWidget(IDC_BACK), true);
    // The interface thread reads the finder (Stop), so it goes there.
    callOnUi([page] {
        page->deleteFinder();
        // The settings box is enabled only if something was found, while Add Custom Volume is
        // enabled either way, so an empty result can still be worked with.
        if (!page->m_volumeList.empty()) page->controlWidget(IDC_CUSTOM_SETTINGS)->setEnabled(true);
        page->controlWidget(IDC_ADD_CUSTOM_VOLUME)->setEnabled(true);
        page->controlWidget(IDC_NEXT)->setEnabled(true);
        page->controlWidget(IDC_PROGRESS)->hide();
        page->controlWidget(IDC_STOP)->hide();
    });
    status->SetWindowText(u"Select volume and click next button...");
    return 0;
}

// Only raises the finder's flag. There is nothing to stop before a scan begins or after its finder
// has been deleted.
void PopulateDriveDlg::OnBnClickedStop() {
    if (m_pPartition != nullptr) m_pPartition->m_bStop = true;
}

// Gives -1 when nothing is selected, otherwise the topmost selected row, whatever order Qt returns
// them in.
int PopulateDriveDlg::selectedRow() const {
    const auto rows = volumeList()->selectionModel()->selectedRows();
    if (rows.isEmpty()) return -1;
    int first = rows.front().row();
    for (const auto& index : rows) first = std::min(first, index.row());
    return first;
}

void PopulateDriveDlg::OnLvnItemChangedVolumeList() {
    const int row = selectedRow();
    // The selection also changes when rows are removed; the fields then keep their last values.
    if (row < 0) return;
    QTableWidget* list = volumeList();
    auto cell = [&](int column) {
        QTableWidgetItem* item = list->item(row, column);
        return item == nullptr ? std::u16string() : fromQString(item->text());
    };
    control<QLabel>(IDC_SELECTED_VOLUME)->setText(toQString(cell(VOLUME)));
    control<QLineEdit>(IDC_START_SECTOR)->setText(toQString(cell(START_SECTOR)));
    const VolumeEntry* record = rowRecord(row);
    // A known sector count gives the exact end: start 2048 and count 204800 give 206847. With
    // count 0 the end comes from the size text, where "100 MB" gives 2048 + 100 x 2048 - 1, again
    // 206847.
    control<QLineEdit>(IDC_END_SECTOR)
        ->setText(toQString(
            rowEndSectorText(cell(START_SECTOR), cell(VOLUME_SIZE), record != nullptr ? rowSectorCount(row) : 0)));
}

void PopulateDriveDlg::OnNMClickVolumeList(int row) {
    QTableWidgetItem* item = volumeList()->item(row, FILE_SYSTEM);
    if (item == nullptr) return;
    auto* combo = control<QComboBox>(IDC_TREAT_AS);
    // Looks for the first list item that begins with the cell's text, ignoring case. "NTFS" finds
    // its item, while "CUSTOM " finds none and leaves the previous choice standing.
    const int found = combo->findText(item->text(), Qt::MatchStartsWith);
    if (found >= 0) combo->setCurrentIndex(found);
}

void PopulateDriveDlg::setSectorEdit(int32_t id, int64_t value) {
    control<QLineEdit>(id)->setText(toQString(decimal(value)));
}

// A delta of -1 raises the number and 1 lowers it. The limits are tested before the step, so 0
// cannot go negative and INT64_MAX cannot overflow; other deltas only rewrite the field. The
// end-sector handler follows the same rule.
void PopulateDriveDlg::OnDeltaPosStartSector(int delta) {
    int64_t v = parseDecimal64(editText(this, IDC_START_SECTOR));
    if (delta == -1 && v < INT64_MAX) ++v;
    else if (delta == 1 && v > 0) --v;
    setSectorEdit(IDC_START_SECTOR, v);
}

void PopulateDriveDlg::OnDeltaPosEndSector(int delta) {
    int64_t v = parseDecimal64(editText(this, IDC_END_SECTOR));
    if (delta == -1 && v < INT64_MAX) ++v;
    else if (delta == 1 && v > 0) --v;
    setSectorEdit(IDC_END_SECTOR, v);
}

void PopulateDriveDlg::OnBnClickedCustomSettings() { enableCustomControls(isChecked(this, IDC_CUSTOM_SETTINGS)); }

void PopulateDriveDlg::OnBnClickedAddCustomVolume() {
    VolumeEntry record;
    record.fileSystemName = u"CUSTOM ";
    // Taken before the record is added, so with three volumes listed the new one is number 3,
    // counting from 0.
    record.indexText = decimal(int64_t(m_volumeList.size()));
    record.sizeText = u"0";
    record.startSector = 0;
    control<QAbstractButton>(IDC_CUSTOM_SETTINGS)->setChecked(true);
    enableCustomControls(true);
    m_volumeList.push_back(record);
    // The record is kept twice: m_volumeList feeds the filter, while the row gets its own copy
    // whose address does not change when that vector grows.
    auto copy = std::make_unique<VolumeEntry>(record);
    insertRowAtTop(copy.get());
    m_rowRecords.push_back(std::move(copy));
    volumeList()->setCurrentCell(0, VOLUME);
    volumeList()->selectRow(0);
    // Written after the row is selected, because the selection handler fills the same two fields.
    setSectorEdit(IDC_START_SECTOR, 0);
    setSectorEdit(IDC_END_SECTOR, 0);
}

void PopulateDriveDlg::OnBnClickedFilterEntries() {
    // The old rows go even when there are fewer than two records to compare, and the list is then
    // left empty.
    deleteRows();
    if (m_volumeList.size() < 2) return;
    std::vector<int64_t> starts;
    starts.reserve(m_volumeList.size());
    for (const auto& v : m_volumeList) starts.push_back(v.startSector);
    // For start sectors 63, 64, 2048 and 2049 the positions are 1 and 3, the records that start
    // one sector after the one before them. Only rows are dropped; m_volumeList keeps its records,
    // so filtering again starts from the full set.
    for (size_t i : filteredPositions(starts)) {
        m_volumeList[i].indexText = decimal(int64_t(i));
        // Advanced rows get copies because Add Custom Volume can still grow m_volumeList in that
        // mode. Standard rows can point into it directly.
        if (m_nScanMode == 2) {
            auto copy = std::make_unique<VolumeEntry>(m_volumeList[i]);
            insertRowAtTop(copy.get());
            m_rowRecords.push_back(std::move(copy));
        } else {
            insertRowAtTop(&m_volumeList[i]);
        }
    }
}

// Checks everything first, then changes the record, then picks the next page. The paths out of
// here delete the finder, which is no longer needed once a scan is over.
void PopulateDriveDlg::OnBnClickedNext() {
    void* const owner = static_cast<QWidget*>(this);
    const int row = selectedRow();
    VolumeEntry* record = rowRecord(row);
    if (record == nullptr) {
        infoBox(owner, u"please select a valid volume.");
        deleteFinder();
        return;
    }
    const bool custom = isChecked(this, IDC_CUSTOM_SETTINGS);
    // Custom sectors must lie on the disk before they go into the record.
    int64_t start = 0;
    int64_t end = 0;
    if (custom) {
        start = parseDecimal64(editText(this, IDC_START_SECTOR));
        end = parseDecimal64(editText(this, IDC_END_SECTOR));
        // Checked before the record is touched, so a refused range leaves it unchanged. A disk
        // sector count of 0 means the size is unknown, and then only negative sectors are refused.
        if (const auto problem = customSectorProblem(start, end, theApp.m_nDiskSectorCount)) {
            infoBox(owner, *problem);
            deleteFinder();
            return;
        }
    }
    // Set before a page is opened: ParceModeNtfsDlg is given no record below and takes its copy
    // from this page's selection.
    m_pSelectedVolume = record;
    QTableWidget* list = volumeList();
    auto cell = [&](int column) {
        QTableWidgetItem* item = list->item(row, column);
        return item == nullptr ? std::u16string() : fromQString(item->text());
    };
    // An earlier Next may have overwritten the record with custom values. The row still shows what
    // was listed, so the record is rebuilt from it: a volume listed at 2048 and then tried at 4096
    // goes back to 2048 once the box is cleared.
    if (!custom && m_bCustomApplied) {
        record->indexText = cell(VOLUME);
        record->fileSystemName = cell(FILE_SYSTEM);
        record->sizeText = sizeTextFromRow(cell(VOLUME_SIZE));
        record->startSector = parseDecimal64(cell(START_SECTOR));
        record->sectorCount = rowSectorCount(row);
    }
    auto* combo = control<QComboBox>(IDC_TREAT_AS);
    const std::u16string comboText = combo->currentIndex() >= 0 ? fromQString(combo->currentText()) : u"";
    if (custom) {
        m_bCustomApplied = true;
        record->startSector = start;
        // Sectors 2048 to 206847 give the size text "100" and a count of 204800. When the end lies
        // before the start, these become "0" and 0.
        record->sizeText = customSizeText(start, end);
        record->sectorCount = customSectorCount(start, end);
        if (combo->currentIndex() >= 0) record->fileSystemName = treatedFileSystemName(comboText, record->fileSystemName);
    }
    // RAW counts only while the custom box is ticked. It goes straight to raw recovery with a copy
    // of the record, without the page that asks for a recovery mode.
    if (custom && equalsNoCase(comboText, u"RAW")) {
        m_bCustomApplied = true;
        record->fileSystemName = u"RAW";
        auto* next = new RawRecoveryDialog();
        next->m_nParentPageId = IDD;
        next->m_selectedVolume = *record;
        openNext(next);
    } else if (equalsNoCase(record->fileSystemName, u"unknown")) {
        infoBox(owner, u"can not parse unknown volume");
    } else {
        auto* next = new ParceModeNtfsDlg();
        next->m_nParentPageId = IDD;
        openNext(next);
    }
    deleteFinder();
}

void PopulateDriveDlg::OnBnClickedBack() {
    // Only advanced rows own their records in m_rowRecords, and they are released before leaving.
    if (m_nScanMode == 2) deleteRows();
    goBack();
}

void PopulateDriveDlg::OnDestroy() {
    // A running advanced scan is asked to stop before the page waits for it.
    if (m_pPartition != nullptr) m_pPartition->m_bStop = true;
    // The worker uses this page, its relays and its finder, so none of them may be destroyed until
    // it has returned.
    waitForWorker();
}

// The order matters: the stop flag keeps the wait short, and the rows are deleted only after the
// worker can no longer add to them. The process ends last.
void PopulateDriveDlg::OnConfirmedClose() {
    if (m_pPartition != nullptr) m_pPartition->m_bStop = true;
    waitForWorker();
    if (m_nScanMode == 2) deleteRows();
    postQuitMessage(0);
    endProcess(0);
}

void PopulateDriveDlg::OnOK() { OnConfirmedClose(); }
