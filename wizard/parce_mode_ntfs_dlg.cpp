/*
 * Runs the wizard step where the user picks one of three recovery modes for a volume taken from
 * the volume list. On opening it copies the selected record from its owner page, derives a
 * file-system prefix from it and shows just the modes that recoveryModesFor grants for that
 * prefix. The three radio handlers go through chooseMode, then set which Advanced fields are
 * visible and store the mode number. Next turns that number into the following page. The "drive
 * formatted" tick lives in the shared theApp, not in the page, so a mode change has to clear it.
 */
#include "wizard/parce_mode_ntfs_dlg.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "common/app_state.h"
#include "common/message_box.h"
#include "platform/qt/help_menu.h"
#include "wizard/advance_options.h"
#include "wizard/page_rules.h"
#include "wizard/populate_drive_dlg.h"

using namespace halvern;
using halvern::VolumeScanDlg;
using namespace halvern::platform;

namespace {

using R = ParceModeNtfsDlg;

// Controls with id -1 are decoration that the code never looks up; the others are reached by id.
// The hidden one-by-one button with id 1 has no visible use, but its command is bound to OnOK in
// the constructor.
DialogTemplate parceModeTemplate() {
    using K = ControlKind;
    DialogTemplate t;
    t.id = R::IDD;
    t.controls = {
        ControlSpec(-1, K::Banner, u"", 0, 0, 513, 52).pic(176),
        ControlSpec(R::IDC_MODE_GROUP, K::Group, u"Select Recovery Mode", 14, 60, 485, 176),
        ControlSpec(R::IDC_STANDARD, K::Radio, u"Standard", 34, 80, 120, 12),
        ControlSpec(R::IDC_ADVANCED, K::Radio, u"Advanced", 34, 104, 120, 12),
        ControlSpec(R::IDC_MAX_LABEL, K::Static, u"Please Enter Max File Systems to Find :", 54, 124, 150, 10),
        ControlSpec(R::IDC_MAX_ENTRIES, K::Edit, u"3", 206, 122, 50, 14),
        ControlSpec(R::IDC_MAX_DEFAULT, K::Static, u"( By  Default  it's  = 3 )", 262, 124, 110, 10),
        ControlSpec(R::IDC_DRIVE_FORMATTED, K::CheckBox, u"Is Drive Formated..?", 54, 144, 120, 12),
        ControlSpec(R::IDC_DEEP, K::Radio, u"Deep", 34, 168, 120, 12),
        ControlSpec(-1, K::Static, u"Chose Any Recovery Mode And Click Next.....", 14, 252, 300, 10),
        ControlSpec(R::IDC_HELP_MENU, K::MenuButton, u"Help", 6, 279, 55, 18).tip(u"Help").pic(165),
        ControlSpec(R::IDC_BACK, K::Button, u"Back", 396, 279, 55, 18).tip(u"Back").pic(160),
        ControlSpec(R::IDC_NEXT, K::Button, u"Next", 454, 279, 55, 18).tip(u"Next").pic(166),
        ControlSpec(1, K::Button, u"EXIT", 0, 0, 1, 1).hidden(),
    };
    return t;
}

// An id without a widget is skipped, so callers can pass whole lists of ids without testing each
// one.
void showControlOf(const Page* page, int32_t id, bool visible) {
    if (QWidget* w = page->controlWidget(id)) w->setVisible(visible);
}

// QAbstractButton is the common base of radio buttons and check boxes, so one helper serves both
// kinds.
void setChecked(const Page* page, int32_t id, bool checked) {
    if (auto* b = page->control<QAbstractButton>(id)) b->setChecked(checked);
}

}  // namespace

ParceModeNtfsDlg::ParceModeNtfsDlg() : Page(parceModeTemplate()) {
    onCommand(IDC_STANDARD, [this] { OnBnClickedStandard(); });
    onCommand(IDC_ADVANCED, [this] { OnBnClickedAdvanced(); });
    onCommand(IDC_DEEP, [this] { OnBnClickedDeep(); });
    onCommand(IDC_DRIVE_FORMATTED, [this] { OnBnClickedDriveFormatted(); });
    onCommand(IDC_NEXT, [this] { OnBnClickedNext(); });
    onCommand(IDC_BACK, [this] { goBack(); });
    onCommand(1, [this] { OnOK(); });
}

ParceModeNtfsDlg::~ParceModeNtfsDlg() = default;

bool ParceModeNtfsDlg::OnInitDialog() {
    attachHelpMenu(this, IDC_HELP_MENU);
    auto* edit = control<QLineEdit>(IDC_MAX_ENTRIES);
    // Restricts typing to digits. The pattern also matches an empty text, so the field may be
    // empty when the user leaves the page.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setText(QStringLiteral("3"));
    for (int32_t id : {IDC_MAX_LABEL, IDC_MAX_ENTRIES, IDC_MAX_DEFAULT, IDC_DRIVE_FORMATTED}) showControlOf(this, id, false);

    // When another page made this one, or nothing was selected, m_selectedVolume stays
    // default-constructed and the prefix is taken from its name.
    if (m_nParentPageId == PopulateDriveDlg::IDD) {
        auto* list = qobject_cast<PopulateDriveDlg*>(ownerPage());
        // Copies the record instead of keeping the pointer, because the volume-list page deletes
        // its records when it clears its rows.
        if (list != nullptr && list->m_pSelectedVolume != nullptr) m_selectedVolume = *list->m_pSelectedVolume;
    }
    m_strFsPrefix = fileSystemPrefix(m_selectedVolume.fileSystemName);
    const RecoveryModes modes = recoveryModesFor(m_strFsPrefix);
    showControlOf(this, IDC_ADVANCED, modes.advanced);
    showControlOf(this, IDC_DEEP, modes.deep);
    // Puts radios, fields and mode number into one consistent state. Without it the mode would
    // still be -1 and Next would do nothing.
    OnBnClickedStandard();
    return true;
}

// Drops the formatted tick both in theApp and in the box before switching. If the user ticks it
// under Advanced and then picks Deep, the flag is false again, and returning to Advanced starts
// unticked.
void ParceModeNtfsDlg::chooseMode(int32_t radioId) {
    theApp.m_bDriveFormatted = false;
    setChecked(this, IDC_DRIVE_FORMATTED, false);
    for (int32_t id : {IDC_STANDARD, IDC_ADVANCED, IDC_DEEP}) setChecked(this, id, id == radioId);
}

void ParceModeNtfsDlg::OnBnClickedStandard() {
    chooseMode(IDC_STANDARD);
    for (int32_t id : {IDC_MAX_LABEL, IDC_MAX_ENTRIES, IDC_MAX_DEFAULT, IDC_DRIVE_FORMATTED}) showControlOf(this, id, false);
    m_nRecoveryMode = 1;
}

void ParceModeNtfsDlg::OnBnClickedAdvanced() {
    chooseMode(IDC_ADVANCED);
    for (int32_t id : {IDC_MAX_LABEL, IDC_MAX_ENTRIES, IDC_MAX_DEFAULT}) showControlOf(this, id, true);
    // The box depends on the file system as well as the mode, so this needs the prefix that
    // OnInitDialog stored.
    showControlOf(this, IDC_DRIVE_FORMATTED, recoveryModesFor(m_strFsPrefix).driveFormattedBox);
    m_nRecoveryMode = 2;
}

void ParceModeNtfsDlg::OnBnClickedDeep() {
    chooseMode(IDC_DEEP);
    for (int32_t id : {IDC_MAX_LABEL, IDC_MAX_ENTRIES, IDC_MAX_DEFAULT, IDC_DRIVE_FORMATTED}) showControlOf(this, id, false);
    m_nRecoveryMode = 3;
}

void ParceModeNtfsDlg::OnBnClickedDriveFormatted() {
    auto* box = control<QAbstractButton>(IDC_DRIVE_FORMATTED);
    theApp.m_bDriveFormatted = box != nullptr && box->isChecked();
}

// Advanced (2) goes through an options page first. Standard (1) and Deep (3) share the scan page,
// which can tell them apart through recoveryMode(). Any other value, such as the initial -1, opens
// nothing.
void ParceModeNtfsDlg::OnBnClickedNext() {
    switch (m_nRecoveryMode) {
        case 2:
            openNext(new advanceOptions());
            break;
        case 1:
        case 3:
            openNext(new VolumeScanDlg());
            break;
        default:
            break;
    }
}

void ParceModeNtfsDlg::OnOK() { postQuitMessage(0); }
