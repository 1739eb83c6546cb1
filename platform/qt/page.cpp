/*
 * Builds wizard pages from dialog templates, wires their clicks and numbered messages to handlers,
 * and governs how they open, close and end the program. Create sizes the window, makes the
 * controls and then calls OnInitDialog; from then on clicks go through command, while messages
 * from worker threads cross to the interface thread before their handler runs. Pages form a parent
 * chain, which openNext extends and destroyPage takes down from the far end. Each way of closing
 * marks the page first and waits for its worker afterwards. The innermost modal page is kept in a
 * global, so that a posted quit message can end its loop.
 */
#include "platform/qt/page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/message_box.h"
#include "common/messages.h"
#include "platform/qt/controls.h"
#include "platform/qt/ui_dispatch.h"

namespace halvern::platform {
namespace {

constexpr const char* kNoEnterEscape = "halvernNoEnterEscape";

// Swallows Enter and Escape for every widget inside a window marked with
// kNoEnterEscape (the pages, the About box). Both the shortcut check and the
// key press are eaten, so neither a default button nor reject() sees them.
class EnterEscapeFilter : public QObject {
public:
    using QObject::QObject;
    // Sits on the application, so it sees key events before their receiver does. Answering true
    // eats the event, false lets it pass on.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        // An application filter also sees events sent to non-widget objects such as QWindow. Those
        // pass, and the key is caught when it reaches the widget.
        if (widget == nullptr) return false;
        QWidget* window = widget->window();
        // window() is the nearest top-level window, so a combo box's open list or a message box
        // owned by a page is judged by its own mark and keeps its keys. A window without the
        // property reads as false.
        return window != nullptr && window->property(kNoEnterEscape).toBool();
    }
};

void installEnterEscapeFilter() {
    // One filter serves all marked windows. The application owns it, and the QPointer turns null
    // when the application goes, so a later application object gets a filter of its own.
    static QPointer<EnterEscapeFilter> filter;
    if (filter.isNull() && qApp != nullptr) {
        filter = new EnterEscapeFilter(qApp);
        qApp->installEventFilter(filter);
    }
}

// The page whose DoModal loop runs innermost, or null. It clears itself if that page is deleted.
QPointer<Page> g_modalPage;
bool g_quitSeen = false;
std::function<void(int)> g_endProcess;

// A label, check box or radio button whose text is wider than its place in
// this font grows to the right, as far as the page reaches, so that its
// whole text shows.
void fitTextWidth(QWidget* widget, int pageWidth) {
    auto* label = qobject_cast<QLabel*>(widget);
    if (label != nullptr && (label->text().isEmpty() || label->wordWrap())) return;
    if (label == nullptr && qobject_cast<QCheckBox*>(widget) == nullptr && qobject_cast<QRadioButton*>(widget) == nullptr)
        return;
    // Applies the final style and font first, as sizeHint depends on both.
    widget->ensurePolished();
    QRect at = widget->geometry();
    const int needed = widget->sizeHint().width();
    if (needed > at.width()) {
        // Example: on a page 400 wide, a label at x 300, 60 wide and needing 150 gets min(150,
        // 100) = 100. At x 380 only 20 would be left, so it keeps its 60: the width never shrinks.
        at.setWidth(std::max(at.width(), std::min(needed, pageWidth - at.x())));
        widget->setGeometry(at);
    }
}

}  // namespace

void markNoEnterEscape(QWidget* window) {
    installEnterEscapeFilter();
    window->setProperty(kNoEnterEscape, true);
}

// No control exists yet after construction. That leaves room to register handlers, latest messages
// and provided widgets before Create uses them.
Page::Page(const DialogTemplate& layout) : m_layout(layout) {
    markNoEnterEscape(this);
    setModal(false);
}

Page::~Page() {
    // Last resort: a page deleted without destroyPage still never leaves a
    // worker running.
    m_worker.reset();
    // Deletes provided widgets that no template control took. Those taken over have a null entry
    // here and go with the page as its children.
    for (auto& [id, widget] : m_provided) {
        if (widget != nullptr && widget->parent() == nullptr) delete widget;
    }
}

bool Page::Create(Page* owner) {
    if (m_created) return false;
    // The window flags are passed along because setParent without them would turn the page into a
    // child widget drawn inside its owner.
    if (owner != nullptr) setParent(owner, windowFlags() | Qt::Dialog);
    const QRect size = dialogUnitsToPixels(0, 0, m_layout.width, m_layout.height);
    setFixedSize(size.size());
    setWindowTitle(toQString(m_layout.caption.empty() ? kProductTitle : m_layout.caption));
    QFont small = font();
    small.setPointSize(8);
    // Set before the controls are built: they inherit this font when they are parented, and
    // fitTextWidth measures their text in it.
    setFont(small);
    buildControls();
    // Set before OnInitDialog, so a page that refuses there still counts as created and cannot be
    // created a second time.
    m_created = true;
    return OnInitDialog();
}

Page* Page::ownerPage() const { return qobject_cast<Page*>(parent()); }

void Page::provideControl(int32_t id, QWidget* widget) { m_provided[id] = widget; }

QWidget* Page::controlWidget(int32_t id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second.data();
}

void Page::buildControls() {
    QButtonGroup* radios = nullptr;
    for (const ControlSpec& layoutItem : m_layout.controls) {
        QWidget* widget = makeControl(layoutItem);
        if (widget == nullptr) continue;
        widget->setParent(this);
        widget->setGeometry(dialogUnitsToPixels(layoutItem.x, layoutItem.y, layoutItem.width, layoutItem.height));
        if (layoutItem.kind != ControlKind::Banner) fitTextWidth(widget, width());
        widget->setEnabled(layoutItem.enabled);
        widget->setVisible(layoutItem.visible);
        if (!layoutItem.toolTip.empty()) widget->setToolTip(toQString(layoutItem.toolTip));
        // Keeps frames and pictures behind the controls they surround, even when the template
        // lists them after those controls.
        if (layoutItem.kind == ControlKind::Group || layoutItem.kind == ControlKind::Banner) widget->lower();
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            // Radios exclude each other per button group; without groups, all radios of the page
            // would act as one set. With groupStart on the first and third of four radios, the
            // sets are 1-2 and 3-4. Only a radio's own groupStart splits, not that of another
            // control.
            if (radios == nullptr || layoutItem.groupStart) radios = new QButtonGroup(this);
            radios->addButton(radio);
        }
        // Controls with id -1 cannot be looked up later. If another id occurs twice, the later
        // control takes the entry.
        if (layoutItem.id != -1) m_controls[layoutItem.id] = widget;
    }
    // Groups and banners were lowered while being added; keep the banner at
    // the very bottom.
    for (const ControlSpec& layoutItem : m_layout.controls) {
        if (layoutItem.kind == ControlKind::Banner && layoutItem.id != -1) m_controls[layoutItem.id]->lower();
    }
}

QWidget* Page::makeControl(const ControlSpec& layoutItem) {
    const QString text = toQString(layoutItem.text);
    const int32_t id = layoutItem.id;
    auto connectClick = [this, id](QAbstractButton* button) {
        // clicked comes from a click, not from setChecked, so setting a box or radio in code does
        // not run its command.
        connect(button, &QAbstractButton::clicked, this, [this, id] { command(id); });
    };
    switch (layoutItem.kind) {
        case ControlKind::Static: {
            auto* label = new QLabel(text);
            // Keeps Qt from reading text that looks like markup as rich text.
            label->setTextFormat(Qt::PlainText);
            return label;
        }
        case ControlKind::Status: return new StatusLine();
        case ControlKind::Banner: {
            auto* label = new QLabel();
            const QRect rect = dialogUnitsToPixels(layoutItem.x, layoutItem.y, layoutItem.width, layoutItem.height);
            label->setPixmap(resourcePicture(layoutItem.picture).scaled(rect.size(), Qt::IgnoreAspectRatio,
                                                                  Qt::SmoothTransformation));
            return label;
        }
        case ControlKind::Edit:
        case ControlKind::ReadOnlyEdit: {
            auto* edit = new QLineEdit(text);
            edit->setReadOnly(layoutItem.kind == ControlKind::ReadOnlyEdit);
            return edit;
        }
        case ControlKind::Button: {
            auto* button = new QPushButton(text);
            // Push buttons in a QDialog are auto-default unless told otherwise, and one of them
            // would then become the default button.
            button->setAutoDefault(false);
            button->setDefault(false);
            if (layoutItem.picture != 0) {
                button->setIcon(QIcon(resourcePicture(layoutItem.picture)));
                button->setIconSize(layoutItem.picture == 165 ? QSize(20, 20) : QSize(18, 18));
            }
            connectClick(button);
            return button;
        }
        case ControlKind::MenuButton: {
            // No click is connected here: pressing the button opens its menu and does not run a
            // command for the button's own id.
            auto* button = new QToolButton();
            button->setText(text);
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setPopupMode(QToolButton::InstantPopup);
            if (layoutItem.picture != 0) {
                button->setIcon(QIcon(resourcePicture(layoutItem.picture)));
                button->setIconSize(QSize(16, 16));
            }
            return button;
        }
        case ControlKind::CheckBox: {
            auto* box = new QCheckBox(text);
            connectClick(box);
            return box;
        }
        case ControlKind::Radio: {
            auto* radio = new QRadioButton(text);
            connectClick(radio);
            return radio;
        }
        case ControlKind::Group: return new QGroupBox(text);
        case ControlKind::Combo: return new QComboBox();
        case ControlKind::Progress: return new ProgressBar();
        case ControlKind::UpDown: {
            auto* spin = new QSpinBox();
            // QSpinBox stops at 99 by default and would clamp larger values.
            spin->setRange(0, INT_MAX);
            return spin;
        }
        case ControlKind::ListBox: return new QListWidget();
        case ControlKind::Custom: {
            auto it = m_provided.find(id);
            if (it != m_provided.end() && it->second != nullptr) {
                QWidget* widget = it->second;
                it->second = nullptr;  // owned by the page from now on
                return widget;
            }
            // An empty widget stands in when nothing was provided, so the id still resolves and
            // the place stays reserved.
            return new QWidget();
        }
    }
    return nullptr;
}

void Page::onCommand(int32_t id, std::function<void()> handler) { m_commands[id] = std::move(handler); }

void Page::command(int32_t id) {
    auto it = m_commands.find(id);
    if (it != m_commands.end() && it->second) {
        // A handler may replace the table's entry; run a copy.
        auto handler = it->second;
        handler();
    }
}

void Page::onMessage(uint32_t message, MessageHandler handler) { m_messages[message] = std::move(handler); }

int64_t Page::sendMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    QPointer<Page> self(this);
    // The address of the map entry serves as the postLatest key; std::map never moves its entries.
    // Workers read this table without a lock, so it must not change once they run. On the
    // interface thread even a latest message runs directly and returns its handler's result.
    if (auto latest = m_latestMessages.find(message); latest != m_latestMessages.end() && !onUiThread()) {
        postLatest(&latest->second, [self, message, wParam, lParam] {
            if (self.isNull()) return;
            auto it = self->m_messages.find(message);
            if (it == self->m_messages.end() || !it->second) return;
            auto handler = it->second;
            handler(wParam, lParam);
        });
        return 0;
    }
    // Stays 0 when the page is gone, no handler is registered, or the dispatcher has shut down and
    // drops the call.
    int64_t result = 0;
    runOnUi([&] {
        if (self.isNull()) return;
        auto it = self->m_messages.find(message);
        if (it == self->m_messages.end() || !it->second) return;
        auto handler = it->second;
        result = handler(wParam, lParam);
    });
    return result;
}

// Answers true before any handler has run, so the result does not tell whether one exists. Latest
// messages get no special treatment here: each post is queued by itself.
bool Page::postMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    QPointer<Page> self(this);
    postToUi([self, message, wParam, lParam] {
        if (self.isNull()) return;
        auto it = self->m_messages.find(message);
        if (it == self->m_messages.end() || !it->second) return;
        auto handler = it->second;
        handler(wParam, lParam);
    });
    return true;
}

bool Page::openNext(Page* next) {
    if (next == nullptr) return false;
    if (!next->Create(this)) {
        next->destroyPage(true);
        return false;
    }
    // The next page stands where this one stood, so the wizard stays put.
    next->move(pos());
    next->show();
    hide();
    return true;
}

void Page::goBack() {
    if (Page* owner = ownerPage()) {
        owner->move(pos());
        owner->show();
    }
    // Deferred deletion, because this usually runs inside a click handler of the page being
    // destroyed.
    destroyPage(false);
}

void Page::destroyPage(bool now) {
    // OnDestroy may wait, and something that runs meanwhile may ask for the destruction again; the
    // second request does nothing.
    if (m_destroying) return;
    m_destroying = true;
    markPageClosing();
    // Owned pages go first, deepest first, each waiting for its own worker.
    const auto owned = findChildren<Page*>(QString(), Qt::FindDirectChildrenOnly);
    for (Page* page : owned) page->destroyPage(true);
    OnDestroy();
    hide();
    // Passes the stored result on, so a code given to EndDialog earlier is kept.
    if (g_modalPage == this) EndDialog(m_modalResult);
    if (now)
        delete this;
    else
        deleteLater();
}

int Page::DoModal() {
    if (!m_created && !Create(nullptr)) return -1;
    show();
    QEventLoop loop;
    m_modalLoop = &loop;
    // Remembered so that a nested modal page hands the role back to the outer one when its loop
    // ends.
    QPointer<Page> previous = g_modalPage;
    g_modalPage = this;
    loop.exec();
    g_modalPage = previous;
    // The loop is a local object, so the pointer must not outlive this call; EndDialog afterwards
    // only stores its code.
    m_modalLoop = nullptr;
    hide();
    return m_modalResult;
}

void Page::EndDialog(int code) {
    m_modalResult = code;
    if (m_modalLoop != nullptr) m_modalLoop->exit(code);
}

Worker* Page::startWorker(std::function<void()> body) {
    if (m_worker) m_worker->wait();
    // Frees the previous worker, so a Worker pointer obtained from an earlier call is no longer
    // valid.
    m_worker = std::make_unique<Worker>();
    m_pWorkerThread = m_worker.get();
    m_worker->start(std::move(body));
    return m_pWorkerThread;
}

void Page::waitForWorker() {
    if (m_worker) m_worker->wait();
}

void Page::workerBox(std::u16string_view text) {
    if (pageClosing()) return;
    // Asked again where the box would open: a Yes that came while the call
    // waited in the interface thread's queue still keeps it shut.
    const std::u16string copy(text);
    // Blocks the worker until the box is answered, which is why the text can be captured by
    // reference.
    runOnUi([this, &copy] {
        if (!pageClosing()) infoBox(static_cast<QWidget*>(this), copy);
    });
}

void Page::setButtonPicture(int32_t id, int32_t picture, std::u16string_view toolTip) {
    auto* button = control<QAbstractButton>(id);
    if (button == nullptr) return;
    button->setIcon(QIcon(resourcePicture(picture)));
    button->setToolTip(toQString(toolTip));
}

void Page::OnCancel() {
    // While the question is open the page's worker is held at its next stop
    // check, so that nothing it shows (its end box) lands on top of the
    // question. Yes leaves the release to the page's close (Stop, or the
    // wait for the worker); No lets it go on unless Pause held it already.
    Worker* worker = m_worker && m_worker->running() ? m_worker.get() : nullptr;
    const bool heldAlready = worker != nullptr && worker->paused();
    if (worker != nullptr) worker->pause();
    if (askYesNo(static_cast<QWidget*>(this), kCloseQuestion)) {
        // From here on the worker ends without its end box (workerBox).
        markPageClosing();
        OnConfirmedClose();
        return;
    }
    // The question runs an event loop, during which the page may have started another worker; only
    // the one paused here is resumed.
    if (worker != nullptr && !heldAlready && m_worker.get() == worker) worker->resume();
}

void Page::OnConfirmedClose() {
    if (m_modalLoop != nullptr) {
        EndDialog(0);
        return;
    }
    // The default endProcess exits before this posted message can run. It takes effect when a
    // replaced action returns.
    postQuitMessage(0);
    endProcess(0);
}

void Page::OnDestroy() { waitForWorker(); }

void Page::closeEvent(QCloseEvent* event) {
    // Ignored first, as an accepted close event would hide the page before the question is
    // answered.
    event->ignore();
    OnCancel();
}

// Replaces QDialog's reject, which would hide the page without asking.
void Page::reject() { OnCancel(); }

void Page::accept() { OnOK(); }

void postQuitMessage(int code) {
    postToUi([code] {
        // Set when the message is handled, not when it is posted. Without a modal page, this flag
        // is its only effect.
        g_quitSeen = true;
        if (!g_modalPage.isNull()) g_modalPage->EndDialog(code);
    });
}

bool quitMessageSeen() { return g_quitSeen; }
void resetQuitMessage() { g_quitSeen = false; }

void endProcess(int code) {
    if (g_endProcess) {
        g_endProcess(code);
        return;
    }
    // _Exit runs no destructors or exit handlers and need not flush open streams, so buffered
    // output is written out first.
    std::fflush(nullptr);
    std::_Exit(code);
}

// An empty function brings back the real process exit. With an action set, endProcess returns to
// its caller.
void setEndProcessAction(std::function<void(int)> action) { g_endProcess = std::move(action); }

}  // namespace halvern::platform
