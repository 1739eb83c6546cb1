#pragma once
// The wizard's pages.
//
// A page is a top-level dialog built from a DialogTemplate: its controls are
// found by their template ids (`control<T>(id)`), a click on a button runs
// the command registered for its id (`onCommand`), and numbered messages
// with two parameters reach the handlers of its message table (`onMessage`)
// through MessageTarget::sendMessage / postMessage from any thread.
//
// The chain: the first page runs modally with a loop of its own
// (`DoModal`), which hiding does not end; `EndDialog` or the quit message
// (`postQuitMessage`) ends it. Every later page is created by its
// predecessor (`openNext`), which becomes its owner and hides itself. `goBack`
// shows the owner again and destroys the page. `destroyPage` first destroys
// the pages this one owns, then runs OnDestroy (which by default stops
// nothing but waits for the page's worker, serving its calls), then the page
// is deleted. Never `delete` a page directly.
//
// Keys and closing: Enter and Escape never reach a page or its controls.
// The close box runs OnCancel: the question "Do you want to Close
// Application ?" and, on Yes, OnConfirmedClose.
#include <QDialog>
#include <QEventLoop>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/tree_sink.h"
#include "platform/qt/dialog_template.h"
#include "platform/qt/worker.h"

namespace halvern::platform {

class Page : public QDialog, public MessageTarget {
    Q_OBJECT
public:
    explicit Page(const DialogTemplate& layout);
    ~Page() override;

    // Builds the window from the template with `owner` as its owner page
    // (null for the first page), then runs OnInitDialog. Answers false when
    // the page was created already or OnInitDialog refused.
    bool Create(Page* owner);
    bool created() const { return m_created; }
    int32_t templateId() const { return m_layout.id; }

    // The page that owns this one (its predecessor), or null.
    Page* ownerPage() const;

    // Supplies the widget for a template control of kind Custom (the tree,
    // the check-box list); call before Create. The page takes it over.
    void provideControl(int32_t id, QWidget* widget);
    // The control with this template id, or null.
    QWidget* controlWidget(int32_t id) const;
    template <typename T>
    T* control(int32_t id) const {
        return dynamic_cast<T*>(controlWidget(id));
    }

    // Command table: a click on the button `id` (or a chosen menu command
    // `id`) runs `handler` on the interface thread.
    void onCommand(int32_t id, std::function<void()> handler);
    // Runs the command handler of `id` as a click would.
    void command(int32_t id);
    // Message table.
    using MessageHandler = std::function<int64_t(uint64_t wParam, int64_t lParam)>;
    void onMessage(uint32_t message, MessageHandler handler);
    int64_t sendMessage(uint32_t message, uint64_t wParam = 0, int64_t lParam = 0) override;
    // A message of which only the last one counts (a progress position):
    // sent from a worker it is a postLatest call, answering 0 at once.
    // Call before Create.
    void deliverLatest(uint32_t message) { m_latestMessages.try_emplace(message, 0); }
    bool postMessage(uint32_t message, uint64_t wParam = 0, int64_t lParam = 0) override;

    // The chain.
    // Creates `next` with this page as owner; on success shows it and hides
    // this one. On failure `next` is deleted and this page stays as it was.
    bool openNext(Page* next);
    // Shows the owner again and destroys this page.
    void goBack();
    // Destroys the owned pages, runs OnDestroy, hides the page and deletes
    // it: at once when `now`, else once control is back in the event loop
    // (safe from the page's own handlers).
    void destroyPage(bool now = false);

    // The first page's modal loop; answers the code given to EndDialog or
    // to the quit message.
    int DoModal();
    void EndDialog(int code);
    bool inModalLoop() const { return m_modalLoop != nullptr; }

    // The worker the page started last (scan, search, save), or null.
    Worker* m_pWorkerThread = nullptr;
    // Starts a new worker for `body`; the previous one must have ended (it
    // is joined first).
    Worker* startWorker(std::function<void()> body);
    // Waits for the page's worker, serving its calls.
    void waitForWorker();

    // True once the page goes: a Yes to the close question, its own close
    // (Back, the hidden Exit) or its destruction. Any thread.
    bool pageClosing() const { return m_pageClosing.load(); }
    // An information box that the page's worker shows as it ends (its end
    // report, a failure it met). Not shown once the page is closing: a
    // worker that ends because its page goes ends without it, so that
    // nothing waits for an answer that nobody is asked for. Any thread.
    void workerBox(std::u16string_view text);

    // Pictures: gives a template button its tool tip and picture.
    void setButtonPicture(int32_t id, int32_t picture, std::u16string_view toolTip);

protected:
    // Set-up after the controls exist; answer false to refuse the window.
    virtual bool OnInitDialog() { return true; }
    // Close box (and IDCANCEL). Default: the close question, then
    // OnConfirmedClose on Yes.
    virtual void OnCancel();
    // Default: the first page ends its modal loop with 0; a later page
    // posts the quit message.
    virtual void OnConfirmedClose();
    // The hidden default button Exit (IDOK). Default: nothing.
    virtual void OnOK() {}
    // Runs while the page is destroyed, after its owned pages are gone and
    // before it is deleted. Default: waits for the page's worker.
    virtual void OnDestroy();

    // Marks the page as closing (pageClosing); the pages' own ways out call
    // it before they stop and wait for their workers.
    void markPageClosing() { m_pageClosing = true; }

    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void accept() override;

private:
    void buildControls();
    QWidget* makeControl(const ControlSpec& layoutItem);

    DialogTemplate m_layout;
    bool m_created = false;
    bool m_destroying = false;
    std::atomic<bool> m_pageClosing{false};
    std::map<int32_t, QPointer<QWidget>> m_controls;
    std::map<int32_t, QWidget*> m_provided;
    std::map<int32_t, std::function<void()>> m_commands;
    std::map<uint32_t, MessageHandler> m_messages;
    // The messages delivered as latest calls; their addresses are the keys.
    std::map<uint32_t, char> m_latestMessages;
    std::unique_ptr<Worker> m_worker;
    QEventLoop* m_modalLoop = nullptr;
    int m_modalResult = 0;
};

// The quit message: ends the modal loop of the first page with `code`
// (posted; it runs once the interface thread is back in an event loop).
void postQuitMessage(int code = 0);
// True once the quit message was handled; for tests.
bool quitMessageSeen();
void resetQuitMessage();

// Ends the process at once with `code`, as the confirmed close of the later
// pages does. Tests replace the action.
void endProcess(int code);
void setEndProcessAction(std::function<void(int)> action);

// Marks a window whose Enter and Escape keys are swallowed (pages do it
// themselves; the About box too).
void markNoEnterEscape(QWidget* window);

// The text of the close question.
inline constexpr std::u16string_view kCloseQuestion = u"Do you want to Close Application ?";

}  // namespace halvern::platform
