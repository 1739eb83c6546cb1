#include "platform/qt/help_menu.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

#include "common/message_box.h"
#include "common/messages.h"
#include "platform/process.h"
#include "platform/qt/controls.h"
#include "platform/qt/dialog_template.h"
#include "platform/qt/page.h"
#include "platform/qt/ui_dispatch.h"

namespace halvern::platform {
namespace {

// An empty function means the built-in behaviour. A replacement opener takes over completely: its
// answer is returned as it is, and no box is shown here.
std::function<bool(const std::string&)> g_opener;
std::function<void(QWidget*)> g_about;

// A link control: its address as text; a click opens prefix + address.
QLabel* makeLink(QWidget* parent, const QString& prefix, const QString& address, const QString& toolTip) {
    auto* link = new QLabel(parent);
    link->setTextFormat(Qt::RichText);
    // Both parts are escaped because the label reads them as rich text, where an "&" or a quote
    // could break the link. The prefix goes only into the target, so a mail link shows the bare
    // address.
    link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg((prefix + address).toHtmlEscaped(), address.toHtmlEscaped()));
    // With external links on, QLabel would open the target itself and not emit linkActivated,
    // bypassing openWebAddress.
    link->setOpenExternalLinks(false);
    link->setToolTip(toolTip);
    link->setFocusPolicy(Qt::NoFocus);
    QObject::connect(link, &QLabel::linkActivated, link,
                     [](const QString& target) { openWebAddress(target.toStdString()); });
    // No layout manages the label, so it has to take its own size here.
    link->adjustSize();
    return link;
}

}  // namespace

void attachHelpMenu(Page* page, int32_t buttonId) {
    auto* button = page->control<QToolButton>(buttonId);
    // A page without this button simply gets no menu.
    if (button == nullptr) return;
    auto* menu = new QMenu(button);
    const struct {
        int32_t id;
        const char* text;
    } items[] = {{ID_HELP_HELP, "Help"}, {ID_HELP_HOMEPAGE, "Software Homepage"}, {ID_HELP_ABOUT, "About"}};
    for (const auto& item : items) {
        QAction* action = menu->addAction(QString::fromLatin1(item.text));
        // The id travels with the action, so the handler below does not depend on the item's text
        // or position.
        action->setData(item.id);
    }
    // With the page as context, Qt drops the connection when the page is destroyed, so the
    // captured pointer is not used afterwards.
    QObject::connect(menu, &QMenu::triggered, page, [page](QAction* action) {
        const int32_t id = action->data().toInt();
        runHelpCommand(page, id);
    });
    button->setMenu(menu);
    button->setToolTip(QStringLiteral("Help"));
    button->setIcon(QIcon(resourcePicture(165)));
}

void runHelpCommand(QWidget* owner, int32_t commandId) {
    switch (commandId) {
        case ID_HELP_HELP: openWebAddress(kGuideAddress); break;
        case ID_HELP_HOMEPAGE: openWebAddress(kHomepageAddress); break;
        case ID_HELP_ABOUT: OnAppAbout(owner); break;
        default: break;
    }
}

namespace {

std::u16string noHandlerText(const std::string& address) {
    return u"No program is set up to open " + QString::fromStdString(address).toStdU16String() + u".";
}

}  // namespace

bool openWebAddress(const std::string& address) {
    if (g_opener) return g_opener(address);
    // A handler that cannot be started, or that ends saying it found no
    // program for the address, is reported in a box on the interface thread.
    const bool started = halvern::platform::openAddress(address, [address](bool opened) {
        // Runs on the waiting thread, possibly long after openWebAddress has returned true, so the
        // address is held by value. A failed start does not run this callback, so each failure
        // shows a single box.
        if (!opened) postToUi([address] { appMessageBox(noHandlerText(address)); });
    });
    if (!started) appMessageBox(noHandlerText(address));
    return started;
}

void setAddressOpener(std::function<bool(const std::string&)> opener) { g_opener = std::move(opener); }

CCorvaneAboutDlg::CCorvaneAboutDlg(QWidget* owner) : QDialog(owner) {
    markNoEnterEscape(this);
    setWindowTitle(toQString(kProductTitle));
    setFixedSize(dialogUnitsToPixels(0, 0, 263, 166).size());
    // Arial, 15 pixels, semi-bold.
    QFont boxFont(QStringLiteral("Arial"));
    boxFont.setPixelSize(15);
    boxFont.setWeight(QFont::DemiBold);

    auto* banner = new QLabel(this);
    const QRect bannerRect = dialogUnitsToPixels(0, 0, 263, 52);
    banner->setGeometry(bannerRect);
    banner->setPixmap(resourcePicture(158).scaled(bannerRect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

    // The box's texts are drawn in a font of their own: a title or rights
    // line wider than its place grows (the title to the right, the rights
    // line downwards, pushing the rule and OK down with it).
    const int boxWidth = width();
    auto* title = new QLabel(toQString(kProductTitle), this);
    title->setObjectName(QStringLiteral("1027"));
    title->setFont(boxFont);
    QRect titleAt = dialogUnitsToPixels(63, 65, 185, 12);
    titleAt.setWidth(std::max(titleAt.width(), std::min(title->sizeHint().width(), boxWidth - titleAt.x())));
    titleAt.setHeight(std::max(titleAt.height(), title->sizeHint().height()));
    title->setGeometry(titleAt);

    auto place = [](QLabel* link, int x, int y) {
        const QRect at = dialogUnitsToPixels(x, y, 0, 0);
        link->move(at.topLeft());
    };
    QLabel* web = makeLink(this, QString(), QString::fromLatin1(kCompanyAddress), QStringLiteral("Company website"));
    web->setObjectName(QStringLiteral("1229"));
    place(web, 89, 83);
    QLabel* support = makeLink(this, QStringLiteral("mailto:"), QString::fromLatin1(kSupportMail),
                               QStringLiteral("Support email address"));
    support->setObjectName(QStringLiteral("1003"));
    place(support, 89, 93);
    QLabel* sales = makeLink(this, QStringLiteral("mailto:"), QString::fromLatin1(kSalesMail),
                             QStringLiteral("Sales email address"));
    sales->setObjectName(QStringLiteral("1010"));
    place(sales, 89, 104);

    auto* rights = new QLabel(QStringLiteral("Copyright (C) Corvane Software. All rights reserved."), this);
    rights->setObjectName(QStringLiteral("1026"));
    rights->setFont(boxFont);
    rights->setWordWrap(true);
    QRect rightsAt = dialogUnitsToPixels(37, 121, 208, 15);
    if (rights->sizeHint().width() > rightsAt.width()) {
        // Across the box's whole width first, then as many lines as it needs.
        const QRect across = dialogUnitsToPixels(10, 121, 243, 15);
        rightsAt.setLeft(across.left());
        rightsAt.setWidth(across.width());
        rights->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    rightsAt.setHeight(std::max(rightsAt.height(), rights->heightForWidth(rightsAt.width())));
    rights->setGeometry(rightsAt);

    // The rule and OK come below the rights line.
    const QRect ruleFrom = dialogUnitsToPixels(10, 132, 243, 8);
    const int pushed = std::max(0, rightsAt.y() + rightsAt.height() - ruleFrom.y());
    auto* rule = new QLabel(QString(48, QChar(u'_')), this);
    QRect ruleAt = ruleFrom.translated(0, pushed);
    ruleAt.setHeight(std::max(ruleAt.height(), rule->sizeHint().height()));
    rule->setGeometry(ruleAt);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setAutoDefault(false);
    ok->setGeometry(dialogUnitsToPixels(109, 146, 50, 14).translated(0, pushed));
    if (pushed > 0) setFixedSize(width(), height() + pushed);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

CCorvaneAboutDlg::~CCorvaneAboutDlg() = default;

void CCorvaneAboutDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // Keeps the pointer's distance from the frame's corner. A press at (500, 400) on a window
        // at (450, 380) stores (50, 20); moving the pointer to (510, 400) then puts the window at
        // (460, 380).
        m_dragFrom = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(event);
}

void CCorvaneAboutDlg::mouseMoveEvent(QMouseEvent* event) {
    // The held button is tested as well, so moves without it do not drag the window.
    if (m_dragging && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - m_dragFrom);
    QDialog::mouseMoveEvent(event);
}

void OnAppAbout(QWidget* owner) {
    if (g_about) {
        g_about(owner);
        return;
    }
    CCorvaneAboutDlg box(owner);
    // Returns only when the box is closed, so it can live on the stack.
    box.exec();
}

void setAboutAction(std::function<void(QWidget*)> action) { g_about = std::move(action); }

}  // namespace halvern::platform
