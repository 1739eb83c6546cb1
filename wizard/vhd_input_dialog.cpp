/*
 * Builds the image selection page from a control template and moves it from a chosen path to an
 * accepted image. Browse passes the path to readVhdxFileInformation, which fills the fields and
 * records the path as accepted, or clears them and refuses it. Next compares the path on display
 * with the accepted one before it opens DriveParsingModes, so a successful read has to come first.
 * The sector count goes to the shared theApp, where Browse also drops the installed reader.
 */
#include "wizard/vhd_input_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "common/app_state.h"
#include "common/message_box.h"
#include "common/text.h"
#include "image/readWriteInterface.h"
#include "image/vhdx_layout.h"
#include "platform/folders.h"
#include "platform/qt/controls.h"
#include "platform/qt/help_menu.h"
#include "platform/qt/message_sink_qt.h"
#include "wizard/drive_parsing_modes.h"
#include "wizard/page_rules.h"

using namespace halvern;
using namespace halvern::platform;

namespace {

// The information controls start hidden and Next starts disabled, so the page opens showing no
// geometry until an image is read.
DialogTemplate vhdInputTemplate() {
    using K = ControlKind;
    DialogTemplate t;
    t.id = VhdInputDialog::IDD;
    t.controls = {
        ControlSpec(-1, K::Banner, u"", 0, 0, 513, 52).pic(176),
        ControlSpec(-1, K::Group, u"File Path:", 14, 62, 485, 40),
        ControlSpec(VhdInputDialog::IDC_PATH, K::Edit, u"", 26, 78, 410, 14).disabled(),
        ControlSpec(VhdInputDialog::IDC_BROWSE, K::Button, u"...", 444, 77, 42, 16),
        ControlSpec(VhdInputDialog::IDC_INFO_GROUP, K::Group, u"File Information:", 14, 112, 485, 130),
        ControlSpec(VhdInputDialog::IDC_VERSION_LABEL, K::Static, u"File Format Version:", 40, 134, 110, 10).hidden(),
        ControlSpec(VhdInputDialog::IDC_VERSION, K::Static, u"", 160, 134, 100, 10).hidden(),
        ControlSpec(VhdInputDialog::IDC_SIZE_LABEL, K::Static, u"Size of HDD:", 40, 158, 110, 10).hidden(),
        ControlSpec(VhdInputDialog::IDC_DISK_SIZE, K::Edit, u"", 160, 156, 100, 14).hidden(),
        ControlSpec(VhdInputDialog::IDC_SIZE_UNIT, K::Static, u"MB", 266, 158, 40, 10).hidden(),
        ControlSpec(VhdInputDialog::IDC_BLOCK_LABEL, K::Static, u"Sector Per Track:", 40, 182, 110, 10).hidden(),
        ControlSpec(VhdInputDialog::IDC_BLOCK_SIZE, K::Edit, u"", 160, 180, 100, 14).hidden(),
        ControlSpec(VhdInputDialog::IDC_BLOCK_UNIT, K::Static, u"Bytes", 266, 182, 40, 10).hidden(),
        ControlSpec(VhdInputDialog::IDC_SECTOR_LABEL, K::Static, u"Head:", 40, 206, 110, 10).hidden(),
        ControlSpec(VhdInputDialog::IDC_SECTOR_SIZE, K::Edit, u"", 160, 204, 100, 14).hidden(),
        ControlSpec(VhdInputDialog::IDC_SECTOR_UNIT, K::Static, u"Bytes", 266, 206, 40, 10).hidden(),
        ControlSpec(VhdInputDialog::IDC_EXTRA1, K::Static, u"", 320, 158, 150, 10).hidden(),
        ControlSpec(VhdInputDialog::IDC_EXTRA2, K::Static, u"", 320, 182, 150, 10).hidden(),
        ControlSpec(VhdInputDialog::IDC_HELP_MENU, K::MenuButton, u"Help", 6, 279, 55, 18).tip(u"Help").pic(165),
        ControlSpec(VhdInputDialog::IDC_NEXT, K::Button, u"Next", 454, 279, 55, 18).tip(u"Next").pic(166).disabled(),
        ControlSpec(1, K::Button, u"Exit", 0, 0, 1, 1).hidden(),
    };
    return t;
}

// These controls are shown and hidden as one set by showInformation. The group frame
// IDC_INFO_GROUP is not among them, so it stays in place around an empty area. A new information
// control belongs both here and in the template.
constexpr int32_t kInformationControls[] = {
    VhdInputDialog::IDC_SIZE_LABEL,   VhdInputDialog::IDC_VERSION_LABEL, VhdInputDialog::IDC_BLOCK_LABEL,
    VhdInputDialog::IDC_SECTOR_LABEL, VhdInputDialog::IDC_EXTRA1,        VhdInputDialog::IDC_VERSION,
    VhdInputDialog::IDC_SIZE_UNIT,    VhdInputDialog::IDC_BLOCK_UNIT,    VhdInputDialog::IDC_SECTOR_UNIT,
    VhdInputDialog::IDC_EXTRA2,       VhdInputDialog::IDC_DISK_SIZE,     VhdInputDialog::IDC_BLOCK_SIZE,
    VhdInputDialog::IDC_SECTOR_SIZE,
};

// A missing control reads as empty text, so the emptiness tests in OnBnClickedNext stop on it just
// as they do on a blank field.
std::u16string editText(const Page* page, int32_t id) {
    auto* edit = page->control<QLineEdit>(id);
    return edit == nullptr ? std::u16string() : fromQString(edit->text());
}

void setEditText(const Page* page, int32_t id, std::u16string_view text) {
    if (auto* edit = page->control<QLineEdit>(id)) edit->setText(toQString(text));
}

std::u16string decimal(uint64_t v) { return fromAscii(std::to_string(v)); }

}  // namespace

VhdInputDialog::VhdInputDialog() : Page(vhdInputTemplate()) {
    onCommand(IDC_BROWSE, [this] { OnBnClickedBrowse(); });
    onCommand(IDC_NEXT, [this] { OnBnClickedNext(); });
}

VhdInputDialog::~VhdInputDialog() = default;

bool VhdInputDialog::OnInitDialog() {
    attachHelpMenu(this, IDC_HELP_MENU);
    setButtonPicture(IDC_NEXT, 166, u"Next");
    control<QWidget>(IDC_NEXT)->setEnabled(false);
    control<QWidget>(IDC_PATH)->setEnabled(false);
    // The three number edits take digits only.
    for (int32_t id : {IDC_DISK_SIZE, IDC_BLOCK_SIZE, IDC_SECTOR_SIZE}) {
        auto* edit = control<QLineEdit>(id);
        // The pattern also matches empty text, which is why OnBnClickedNext tests each field for
        // it. The validator is parented to its edit and is destroyed with it.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    }
    showInformation(false);
    return true;
}

void VhdInputDialog::showInformation(bool show) {
    for (int32_t id : kInformationControls)
        if (QWidget* w = controlWidget(id)) w->setVisible(show);
}

void VhdInputDialog::OnBnClickedBrowse() {
    // Override cursors form a stack in Qt, so this call needs its matching restore before any
    // return below.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto chosen = chooseOpenFile(this, u".VHDX Files (*.vhdx)|*vhdx||");
    QApplication::restoreOverrideCursor();
    if (chosen) setEditText(this, IDC_PATH, *chosen);
    control<QWidget>(IDC_NEXT)->setEnabled(true);
    m_nImageType = 1;
    // After a cancel the path, the fields and the accepted image stay as they were, so Next can
    // still go on with an earlier accepted image. With none accepted, the checks in
    // OnBnClickedNext stop it.
    if (!chosen || chosen->empty()) return;

    theApp.m_nFirstDialogId = IDD;
    m_strPath = *chosen;
    // No reader stays installed from an earlier visit to the later pages.
    delete theApp.m_pFileReadSeek;
    // The null keeps theApp from holding a dangling pointer and makes the delete harmless on the
    // next Browse, since deleting null does nothing.
    theApp.m_pFileReadSeek = nullptr;
    if (!readVhdxFileInformation(m_strPath)) {
        control<QWidget>(IDC_NEXT)->setEnabled(false);
        return;
    }
    setEditText(this, IDC_PATH, m_strPath);
    showInformation(true);
}

bool VhdInputDialog::readVhdxFileInformation(const std::u16string& path) {
    // Both results are reset before the first check, so every early return leaves no accepted path
    // and a size of 0, even if the previous image was good.
    m_strAcceptedPath.clear();
    m_nImageDiskSize = 0;
    // The cast to QWidget comes first because a void pointer keeps no type: the address must
    // already be that of the QWidget base.
    void* const owner = static_cast<QWidget*>(this);
    // What an earlier image showed goes: a refused image must not leave
    // another image's geometry in the fields.
    auto clearInformation = [this] {
        for (int32_t id : {IDC_DISK_SIZE, IDC_BLOCK_SIZE, IDC_SECTOR_SIZE}) setEditText(this, id, u"");
        if (auto* label = control<QLabel>(IDC_VERSION)) label->clear();
        showInformation(false);
    };
    // The length test keeps size() - 4 from wrapping below zero. The comparison ignores case, so
    // "disk.VHDX" passes.
    if (path.size() > 3 && !equalsNoCase(std::u16string_view(path).substr(path.size() - 4), u"vhdx")) {
        clearInformation();
        infoBox(owner, u"Please select valid vhdx file to continue the recovery process.");
        return false;
    }
    vhdx::VhdxLayout layout;
    const auto fault = vhdx::readVhdxLayout(toUtf8(path), layout);
    // An empty result means the file could not be opened, while a fault value describes an image
    // that was. Of those values only regionEntryCorrupt refuses the image here.
    if (!fault) {
        clearInformation();
        infoBox(owner, u"The image file cannot be opened for reading.");
        return false;
    }
    if (*fault == vhdx::VhdxFault::regionEntryCorrupt) {
        clearInformation();
        infoBox(owner, vhdx::vhdxFaultText(*fault));
        return false;
    }
    if (auto* label = control<QLabel>(IDC_VERSION)) label->setText(toQString(decimal(layout.version)));
    // The count is in units of kSectorSize, not of the image's own logical sector size, which is
    // only displayed.
    theApp.m_nDiskSectorCount = int64_t(layout.virtualSize / uint64_t(kSectorSize));
    setEditText(this, IDC_BLOCK_SIZE, decimal(layout.blockSize));
    setEditText(this, IDC_SECTOR_SIZE, decimal(layout.logicalSectorSize));
    // The shift turns bytes into whole MB and drops the remainder: 1073741824 bytes show as 1024.
    // The exact byte size is kept in m_nImageDiskSize.
    setEditText(this, IDC_DISK_SIZE, decimal(layout.virtualSize >> 20));
    // A parent only brings up a notice; the image is still accepted.
    if (layout.hasParent()) infoBox(owner, u"This is a differencing VHDX.");
    m_nImageDiskSize = layout.virtualSize;
    // Set only once every check has passed, because this is what lets OnBnClickedNext proceed.
    m_strAcceptedPath = path;
    return true;
}

void VhdInputDialog::OnBnClickedNext() {
    void* const owner = static_cast<QWidget*>(this);
    const std::u16string path = editText(this, IDC_PATH);
    // The file is tested again since it may have been moved or deleted after it was read.
    if (path.empty() || !pathExists(toUtf8(path)) || isFolder(toUtf8(path))) {
        infoBox(owner, u"Please select valid path to continue the recovery process.");
        return;
    }
    // A refused path can still stand in the edit, but its read cleared m_strAcceptedPath, so the
    // two differ and the page stays.
    if (path != m_strAcceptedPath) {
        infoBox(owner, u"Please select valid vhdx file to continue the recovery process.");
        return;
    }
    if (editText(this, IDC_DISK_SIZE).empty()) {
        infoBox(owner, u"Please enter Hard disk Size to process the recovery.");
        return;
    }
    if (editText(this, IDC_BLOCK_SIZE).empty()) {
        infoBox(owner, u"Please enter Block Size to process the recovery.");
        return;
    }
    if (editText(this, IDC_SECTOR_SIZE).empty()) {
        infoBox(owner, u"to process the recovery Logical sector Size to process the recovery.");
        return;
    }
    openNext(new DriveParsingModes());
}
