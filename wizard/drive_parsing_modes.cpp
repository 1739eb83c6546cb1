/*
 * Carries the user's choices from the first page to the volume list, and can copy the disk to a
 * raw file on the way. OnInitDialog moves the first page's path and size fields into theApp and
 * works out the sector count that custom sectors are later checked against. Next and the two
 * hidden scan buttons meet in openVolumeList, which fills a new PopulateDriveDlg before opening
 * it. Save Image runs saveDiskImageThread on a worker that replaces the shared reader
 * theApp.m_pFileReadSeek, so the page's buttons are disabled until it ends. The atomic m_bStop
 * carries a stop request from the interface thread to that worker.
 */
#include "wizard/drive_parsing_modes.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <climits>

#include "common/app_state.h"
#include "common/message_box.h"
#include "common/numbers.h"
#include "common/text.h"
#include "image/vhdx_reader.h"
#include "platform/qt/controls.h"
#include "platform/qt/help_menu.h"
#include "platform/qt/message_sink_qt.h"
#include "platform/qt/ui_dispatch.h"
#include "wizard/page_rules.h"
#include "wizard/populate_drive_dlg.h"
#include "wizard/vhd_input_dialog.h"

using namespace halvern;
using namespace halvern::platform;

namespace {

using D = DriveParsingModes;

// Controls with id -1 are decoration that no handler looks up. The hidden 1 by 1 buttons at the
// end have handlers in the constructor like the visible ones, so their ids must stay in step with
// it.
DialogTemplate driveParsingModesTemplate() {
    using K = ControlKind;
    DialogTemplate t;
    t.id = D::IDD;
    t.controls = {
        ControlSpec(-1, K::Banner, u"", 0, 0, 513, 52).pic(176),
        ControlSpec(D::IDC_DRIVE_LABEL, K::Static, u"Currently Selected Drive :", 14, 60, 96, 10),
        ControlSpec(D::IDC_DRIVE_PATH, K::Static, u"", 112, 60, 390, 10),
        ControlSpec(-1, K::Group, u"", 14, 72, 485, 98),
        ControlSpec(D::IDC_STANDARD_MODE, K::Radio, u"Standard Scan", 26, 82, 100, 12),
        ControlSpec(D::IDC_GPT, K::CheckBox, u"GPT format", 150, 82, 70, 12),
        ControlSpec(-1, K::Static, u"* Check If Partition type is GPT", 224, 84, 150, 10),
        ControlSpec(D::IDC_ADVANCE_MODE, K::Radio, u"Advance Scan", 26, 104, 100, 12),
        ControlSpec(D::IDC_DO_NOT_SKIP, K::CheckBox, u"Do not Skip Volume Size While Parsing in Advance  Scan ", 150,
                    104, 260, 12),
        ControlSpec(D::IDC_CUSTOM_SETTING, K::CheckBox, u"Custom Setting:", 26, 126, 100, 12),
        ControlSpec(D::IDC_START_LABEL, K::Static, u"Starting Sector:", 40, 148, 64, 10),
        ControlSpec(D::IDC_START_SECTOR, K::Edit, u"0", 106, 146, 110, 14),
        ControlSpec(D::IDC_END_LABEL, K::Static, u"Ending Sector:", 240, 148, 60, 10),
        ControlSpec(D::IDC_END_SECTOR, K::Edit, u"0", 302, 146, 110, 14),
        ControlSpec(-1, K::Group, u"", 14, 174, 485, 74),
        ControlSpec(D::IDC_SAVE_DISK_IMAGE, K::CheckBox, u"Save Disk Image", 26, 184, 100, 12),
        ControlSpec(D::IDC_IMAGE_FILE, K::ReadOnlyEdit, u"", 26, 202, 380, 14),
        ControlSpec(D::IDC_SAVE_IMAGE, K::Button, u"Save Image", 414, 201, 74, 16).disabled(),
        ControlSpec(D::IDC_PROGRESS, K::Progress, u"", 26, 226, 380, 12).hidden(),
        ControlSpec(D::IDC_STOP, K::Button, u"Stop", 414, 223, 55, 18).tip(u"Stop").pic(175).hidden(),
        ControlSpec(D::IDC_STATUS, K::Status, u"", 14, 256, 485, 12),
        ControlSpec(D::IDC_HELP_MENU, K::MenuButton, u"Help", 6, 279, 55, 18).tip(u"Help").pic(165),
        ControlSpec(D::IDC_BACK, K::Button, u"Back", 396, 279, 55, 18).tip(u"Back").pic(160),
        ControlSpec(D::IDC_NEXT, K::Button, u"Next", 454, 279, 55, 18).tip(u"Next").pic(166),
        ControlSpec(D::IDC_STANDARD_SCAN, K::Button, u"Standard-Scan", 0, 0, 1, 1).hidden(),
        ControlSpec(D::IDC_ADVANCED_SCAN, K::Button, u"Advanced-Scan", 0, 0, 1, 1).hidden(),
        ControlSpec(1, K::Button, u"Exit", 0, 0, 1, 1).hidden(),
    };
    return t;
}

// Works for radio buttons and check boxes alike through their common base class. A control that is
// not found counts as unchecked.
bool isChecked(const Page* page, int32_t id) {
    auto* box = page->control<QAbstractButton>(id);
    return box != nullptr && box->isChecked();
}

void setChecked(const Page* page, int32_t id, bool checked) {
    if (auto* box = page->control<QAbstractButton>(id)) box->setChecked(checked);
}

void enable(const Page* page, int32_t id, bool on) {
    if (QWidget* w = page->controlWidget(id)) w->setEnabled(on);
}

// Reads an edit or, failing that, a label. A missing control gives the same empty string as an
// empty field, so callers cannot tell the two apart.
std::u16string text(const Page* page, int32_t id) {
    if (auto* edit = page->control<QLineEdit>(id)) return fromQString(edit->text());
    if (auto* label = page->control<QLabel>(id)) return fromQString(label->text());
    return {};
}

void setText(const Page* page, int32_t id, std::u16string_view value) {
    if (auto* edit = page->control<QLineEdit>(id)) edit->setText(toQString(value));
    else if (auto* label = page->control<QLabel>(id)) label->setText(toQString(value));
}

// The progress bar's range and position are 32-bit: sector counts beyond
// that are scaled onto the range.
struct SectorProgress {
    int64_t total = 0;
    int32_t high = 0;
    // Negative counts become 0. Up to INT_MAX the bar gets one step per sector; beyond it high
    // stays at the limit, so 5,000,000,000 sectors give a range of 0 to 2,147,483,647.
    void setRange(int64_t sectors) {
        total = std::max<int64_t>(sectors, 0);
        high = int32_t(std::min<int64_t>(total, INT_MAX));
    }
    // Needs setRange first; until then total is 0 and so is the result. Positions are clamped to
    // the range, so 1200 of 1000 gives 1000. With a total of 5,000,000,000, position 2,500,000,000
    // is half the range and gives 1,073,741,823 after truncation.
    int32_t scaled(int64_t position) const {
        if (total <= 0) return 0;
        if (total == high) return int32_t(std::clamp<int64_t>(position, 0, total));
        return int32_t(double(std::clamp<int64_t>(position, 0, total)) / double(total) * high);
    }
};

}  // namespace

// The GPT and "Do not Skip" boxes have no handler because openVolumeList reads their state when a
// scan is chosen.
DriveParsingModes::DriveParsingModes() : Page(driveParsingModesTemplate()) {
    onCommand(IDC_STANDARD_MODE, [this] { OnBnClickedStandardMode(); });
    onCommand(IDC_ADVANCE_MODE, [this] { OnBnClickedAdvanceMode(); });
    onCommand(IDC_CUSTOM_SETTING, [this] { OnBnClickedCustomSetting(); });
    onCommand(IDC_SAVE_DISK_IMAGE, [this] { OnBnClickedSaveDiskImage(); });
    onCommand(IDC_NEXT, [this] { OnBnClickedNext(); });
    onCommand(IDC_STANDARD_SCAN, [this] { OnBnClickedStandardScan(); });
    onCommand(IDC_ADVANCED_SCAN, [this] { OnBnClickedAdvancedScan(); });
    onCommand(IDC_SAVE_IMAGE, [this] { OnBnClickedSaveImage(); });
    onCommand(IDC_STOP, [this] { OnBnClickedStop(); });
    onCommand(IDC_BACK, [this] { goBack(); });
    onCommand(1, [this] { OnOK(); });
}

DriveParsingModes::~DriveParsingModes() = default;

bool DriveParsingModes::OnInitDialog() {
    attachHelpMenu(this, IDC_HELP_MENU);
    controlWidget(IDC_PROGRESS)->hide();
    controlWidget(IDC_STOP)->hide();
    setChecked(this, IDC_SAVE_DISK_IMAGE, false);
    enable(this, IDC_SAVE_IMAGE, false);
    for (int32_t id : {IDC_START_LABEL, IDC_END_LABEL, IDC_START_SECTOR, IDC_END_SECTOR}) enable(this, id, false);
    for (int32_t id : {IDC_START_SECTOR, IDC_END_SECTOR}) {
        auto* edit = control<QLineEdit>(id);
        // Allows an optional minus and digits, so an empty field and a negative number can both be
        // typed; openVolumeList deals with the values. The edit is the validator's parent and
        // deletes it.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]*")), edit));
    }
    setText(this, IDC_STATUS, u"Choose any one of the mode and click next....");

    // What the user confirmed on the first page. Each override stays 0 (the
    // image's own value) unless it is a value the reader can map with.
    std::u16string path;
    // With any other kind of owner the cast gives null, the path stays empty and the overrides in
    // theApp keep their values.
    if (auto* first = qobject_cast<VhdInputDialog*>(ownerPage())) {
        path = text(first, VhdInputDialog::IDC_PATH);
        const SizeOverrides o = sizeOverrides(text(first, VhdInputDialog::IDC_DISK_SIZE),
                                              text(first, VhdInputDialog::IDC_BLOCK_SIZE),
                                              text(first, VhdInputDialog::IDC_SECTOR_SIZE), first->m_nImageDiskSize);
        theApp.m_nUserDiskSize = o.diskSizeBytes;
        theApp.m_nUserBlockSize = o.blockSizeBytes;
        theApp.m_nUserLogicalSectorSize = o.logicalSectorSizeBytes;
    }
    // The overrides are stored in theApp before the image is opened.
    if (theApp.m_pFileReadSeek != nullptr) theApp.m_pFileReadSeek->open(path);
    // Together with the next statement this sets an order of preference: the user's size override,
    // then the image size the first page found, then theApp's count when the owner is not the
    // first page. The division drops a partial sector at the end.
    m_nDiskSectors = theApp.m_nUserDiskSize > 0 ? theApp.m_nUserDiskSize / kSectorSize : theApp.m_nDiskSectorCount;
    if (auto* first = qobject_cast<VhdInputDialog*>(ownerPage()); first != nullptr && theApp.m_nUserDiskSize == 0)
        m_nDiskSectors = int64_t(first->m_nImageDiskSize / uint64_t(kSectorSize));

    m_strImagePath = path;
    setText(this, IDC_DRIVE_PATH, m_strImagePath);
    setText(this, IDC_START_SECTOR, u"0");
    setText(this, IDC_END_SECTOR, u"0");
    // Called directly so that the radio buttons and the options that depend on them start out in
    // agreement.
    OnBnClickedStandardMode();
    return true;
}

// Sets both radio buttons itself, so it also works when called without a click. The options are
// disabled but keep their ticks; openVolumeList still passes them on, and the standard scan makes
// no use of them.
void DriveParsingModes::OnBnClickedStandardMode() {
    setChecked(this, IDC_STANDARD_MODE, true);
    setChecked(this, IDC_ADVANCE_MODE, false);
    for (int32_t id : {IDC_DO_NOT_SKIP, IDC_CUSTOM_SETTING, IDC_START_SECTOR, IDC_END_SECTOR}) enable(this, id, false);
}

// Leaves the sector edits alone: OnBnClickedCustomSetting is the handler that enables them.
void DriveParsingModes::OnBnClickedAdvanceMode() {
    setChecked(this, IDC_STANDARD_MODE, false);
    setChecked(this, IDC_ADVANCE_MODE, true);
    enable(this, IDC_DO_NOT_SKIP, true);
    enable(this, IDC_CUSTOM_SETTING, true);
}

void DriveParsingModes::OnBnClickedCustomSetting() {
    const bool on = isChecked(this, IDC_CUSTOM_SETTING);
    for (int32_t id : {IDC_START_LABEL, IDC_END_LABEL, IDC_START_SECTOR, IDC_END_SECTOR}) enable(this, id, on);
}

void DriveParsingModes::OnBnClickedSaveDiskImage() {
    enable(this, IDC_SAVE_IMAGE, isChecked(this, IDC_SAVE_DISK_IMAGE));
}

void DriveParsingModes::OnBnClickedNext() {
    if (isChecked(this, IDC_STANDARD_MODE))
        OnBnClickedStandardScan();
    else
        OnBnClickedAdvancedScan();
}

// The numbers 1 and 2 are what PopulateDriveDlg::OnInitDialog compares m_nScanMode with to pick
// its scan.
void DriveParsingModes::OnBnClickedStandardScan() { openVolumeList(1); }

void DriveParsingModes::OnBnClickedAdvancedScan() { openVolumeList(2); }

// The new page's fields are filled before openNext because its OnInitDialog starts the scan from
// them.
void DriveParsingModes::openVolumeList(int32_t scanMode) {
    void* const owner = static_cast<QWidget*>(this);
    auto* next = new PopulateDriveDlg();
    next->m_strImagePath = m_strImagePath;
    next->m_bDoNotSkip = isChecked(this, IDC_DO_NOT_SKIP);
    next->m_nScanMode = scanMode;
    next->m_bGpt = isChecked(this, IDC_GPT);
    if (isChecked(this, IDC_CUSTOM_SETTING)) {
        const int64_t start = parseDecimal64(text(this, IDC_START_SECTOR));
        const int64_t end = parseDecimal64(text(this, IDC_END_SECTOR));
        // The advanced scan reads these sectors: they must lie on the disk.
        if (scanMode == 2) {
            if (const auto problem = customSectorProblem(start, end, m_nDiskSectors)) {
                // The page has not been handed to openNext yet, so it is still owned here and must
                // be deleted. On a disk of 1000 sectors an end of 999 passes and 1000 ends up
                // here.
                delete next;
                infoBox(owner, *problem);
                return;
            }
        }
        // advancedScan takes an end of 0 or more as the sign that a range was given. A negative
        // end can get this far only in standard mode, and then both fields keep their defaults.
        if (end >= 0) {
            next->m_customStartSector = start;
            next->m_customEndSector = end;
        }
    }
    if (!openNext(next)) infoBox(owner, u"error creating PopulateDriveDlgptr");
}

// Save Image can be enabled along with the rest because its check box is locked during the save
// too, so the tick that allowed the save is still there.
void DriveParsingModes::enableSaveControls(bool enable) {
    for (int32_t id : {IDC_NEXT, IDC_BACK, IDC_SAVE_IMAGE, IDC_SAVE_DISK_IMAGE})
        enableControl(controlWidget(id), enable);
}

void DriveParsingModes::OnBnClickedSaveImage() {
    void* const owner = static_cast<QWidget*>(this);
    infoBox(owner, u"Make sure you have sufficient disk space at saving location of Image File");
    const auto folder = chooseFolder(this, u"Please choose a folder.");
    // Cancelling the folder choice leaves the file name, the buttons and the stop flag as they
    // were.
    if (!folder || folder->empty()) return;
    m_strImageFile = diskImageFileName(*folder, m_strImagePath);
    setText(this, IDC_IMAGE_FILE, m_strImageFile);
    // The buttons go before the worker exists, so nothing can start a second
    // save or leave the page while it copies.
    enableSaveControls(false);
    // Cleared before the worker starts; a stop confirmed during an earlier save would otherwise
    // still be set for this one.
    m_bStop = false;
    startWorker([this] { saveDiskImageThread(this); });
}

// Runs on the worker thread. It reads m_strImagePath and m_strImageFile, which the interface
// thread sets before starting it, and sends its control updates through the dispatch helpers or
// callOnUi.
int DriveParsingModes::saveDiskImageThread(DriveParsingModes* page) {
    delete theApp.m_pFileReadSeek;
    theApp.m_pFileReadSeek = new FileReadSeekVHDX();
    page->enableSaveControls(false);

    auto* status = page->control<StatusLine>(IDC_STATUS);
    auto* progress = page->control<ProgressBar>(IDC_PROGRESS);
    if (theApp.m_pFileReadSeek->open(page->m_strImagePath)) {
        SectorProgress scale;
        DiskImageProgress hooks;
        // The hooks capture locals by reference, so they must not be called after this block ends.
        // The bar and Stop appear only once copying starts; a save that fails earlier never shows
        // them.
        hooks.copyStarting = [&] {
            showControl(progress, true);
            showControl(page->controlWidget(IDC_STOP), true);
        };
        hooks.setRange = [&](int64_t, int64_t high) {
            scale.setRange(high);
            callOnUi([&] { progress->setRange32(0, scale.high); });
        };
        hooks.setPos = [&](int64_t position) {
            // The scaling is done on the worker and only the bar update goes to the interface
            // thread. Capturing pos by reference relies on callOnUi running the lambda before it
            // returns.
            const int32_t pos = scale.scaled(position);
            callOnUi([&] { progress->setPos(pos); });
        };
        hooks.setStatus = [&](const std::u16string& text) { status->SetWindowText(text); };
        page->m_lastSave = copyDiskImage(*theApp.m_pFileReadSeek, theApp.m_nDiskSectorCount,
                                         toUtf8(page->m_strImageFile), page->m_bStop, hooks);
        const std::u16string message = diskImageMessage(page->m_lastSave);
        if (!message.empty()) page->workerBox(message);
        status->SetWindowText(diskImageFinalStatus(page->m_lastSave));
    } else {
        // An image that cannot be opened is reported in the status line alone, without a message
        // box.
        page->m_lastSave = DiskImageResult{DiskImageStatus::ImageNotOpened, 0, 0, 0};
        status->SetWindowText(diskImageFinalStatus(page->m_lastSave));
    }

    // On every way out: no current reader, no disk size, the page usable again.
    delete theApp.m_pFileReadSeek;
    // Must be null after the delete: later code deletes this pointer again, and
    // PopulateDriveDlg::renewReader tests it to see whether a reader exists.
    theApp.m_pFileReadSeek = nullptr;
    // The page's own m_nDiskSectors is kept, so custom sectors can still be checked against the
    // disk after a save.
    theApp.m_nDiskSectorCount = 0;
    showControl(progress, false);
    showControl(page->controlWidget(IDC_STOP), false);
    // Comes last, so that Next or another save cannot start while the worker is still replacing
    // the shared reader.
    page->enableSaveControls(true);
    return 0;
}

// Only raises the flag. The worker keeps copying while the question is open, and it restores the
// controls itself when it ends.
void DriveParsingModes::OnBnClickedStop() {
    if (askYesNo(static_cast<QWidget*>(this), u"Are you sure to stop the running process?")) m_bStop = true;
}

void DriveParsingModes::OnOK() {
    postQuitMessage(0);
}
