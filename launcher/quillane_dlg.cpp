/*
 * Builds the launcher's dialog in code and, on OK, starts the program that the checked button
 * stands for. The constructor scales the layout from dialog units to pixels, connects the buttons
 * and sets the initial choice. The two radio handlers keep the choice exclusive, and OnBnClickedOk
 * reads it back from the buttons, passing the chosen path from "prog.inf" to m_start.
 */
#include "launcher/quillane_dlg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include "launcher/prog_inf.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace {

// Dialog units of the template: horizontal units are a quarter of the
// font's average character width, vertical ones an eighth of its height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics fm(font);
        const QString sample = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        // The sample has 52 letters, so dividing by 26 gives twice the average width, and adding 1
        // before halving rounds it: 338 pixels give 13, then 14 / 2 = 7.
        m_baseX = (fm.horizontalAdvance(sample) / 26 + 1) / 2;
        m_baseY = fm.height();
        // A font without usable metrics would otherwise collapse the whole layout to nothing.
        if (m_baseX < 1) m_baseX = 6;
        if (m_baseY < 1) m_baseY = 13;
    }
    int x(int units) const { return units * m_baseX / 4; }
    // Integer division drops the fraction: with a height of 13, 102 units are 1326 / 8 = 165
    // pixels.
    int y(int units) const { return units * m_baseY / 8; }
    QRect rect(int left, int top, int width, int height) const {
        return QRect(x(left), y(top), x(width), y(height));
    }

private:
    int m_baseX = 6;
    int m_baseY = 13;
};

}  // namespace

CQuillaneDlg::CQuillaneDlg(std::string launcherFolder, ProgramStarter starter)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_folder(std::move(launcherFolder)),
      m_start(std::move(starter)) {
    if (m_folder.empty()) m_folder = halvern::platform::programFolder();
    // A caller can pass its own starter to receive the path without a program being launched.
    if (!m_start) m_start = [](const std::string& path) { return halvern::platform::startProgram(path); };
    m_hIcon = style()->standardIcon(QStyle::SP_ComputerIcon);

    const DialogUnits du(font());
    setWindowTitle(QStringLiteral("Quillane"));
    setFixedSize(du.x(180), du.y(102));

    auto* group = new QGroupBox(QStringLiteral("Select Windows OS Version:"), this);
    group->setGeometry(du.rect(7, 7, 166, 70));
    // Each button starts a group of its own: the handlers keep exactly one checked.
    m_radio32 = new QRadioButton(QStringLiteral("32-bit(For 32 bit OS)"), this);
    m_radio32->setObjectName(QStringLiteral("1000"));
    m_radio32->setAutoExclusive(false);
    m_radio32->setGeometry(du.rect(12, 28, 82, 10));
    m_radio64 = new QRadioButton(QStringLiteral("64-bit(For 64 bit OS)"), this);
    m_radio64->setObjectName(QStringLiteral("1001"));
    m_radio64->setAutoExclusive(false);
    m_radio64->setGeometry(du.rect(12, 57, 82, 10));
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("1"));
    m_ok->setDefault(true);
    m_ok->setGeometry(du.rect(42, 80, 50, 14));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("2"));
    m_cancel->setGeometry(du.rect(97, 80, 50, 14));

    // clicked is emitted for user clicks but not by setChecked, so the handlers can set both
    // buttons without calling each other.
    connect(m_radio32, &QRadioButton::clicked, this, &CQuillaneDlg::OnBnClickedRadio32);
    connect(m_radio64, &QRadioButton::clicked, this, &CQuillaneDlg::OnBnClickedRadio64);
    connect(m_ok, &QPushButton::clicked, this, &CQuillaneDlg::OnBnClickedOk);
    connect(m_cancel, &QPushButton::clicked, this, &CQuillaneDlg::OnBnClickedCancel);

    // Comes last because it uses both radio buttons, which must exist by then.
    OnInitDialog();
}

bool CQuillaneDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);
    m_radio64->setChecked(true);
    m_radio32->setChecked(false);
    return true;
}

void CQuillaneDlg::OnBnClickedRadio32() {
    // A click on a button that is already checked has just switched it off, as it is not
    // auto-exclusive; this switches it back on.
    m_radio32->setChecked(true);
    m_radio64->setChecked(false);
}

void CQuillaneDlg::OnBnClickedRadio64() {
    m_radio64->setChecked(true);
    m_radio32->setChecked(false);
}

void CQuillaneDlg::OnBnClickedOk() {
    // The folder with its separator; the paths of the file are appended to it
    // as they stand.
    const std::string folder = m_folder.empty() || m_folder.back() == '/' ? m_folder : m_folder + "/";
    // When the file is missing or holds no "*", nothing is started, yet the dialog still closes as
    // accepted.
    if (const auto bytes = quillane::readProgInf(folder + "prog.inf")) {
        if (const auto paths = quillane::parseProgInf(*bytes)) {
            if (m_radio32->isChecked()) m_start(folder + quillane::toFileSystemPath(paths->path32));
            if (m_radio64->isChecked()) m_start(folder + quillane::toFileSystemPath(paths->path64));
        }
    }
    accept();
}

void CQuillaneDlg::OnBnClickedCancel() { reject(); }
