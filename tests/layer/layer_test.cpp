/*
 * Drives the Qt layer from the interface thread: calls sent over by workers, pages with their
 * message table, close question and ownership, the help menu, choosers and controls. Tests that
 * need a page build it from one small template and log its destruction by id, so the order in
 * which pages die can be compared. Blocking calls from a worker need the interface thread to wait
 * through the layer or to pump events, since a plain sleep answers nothing. Several tests replace
 * process-wide hooks (address opener, about action, end-process action) with lambdas over local
 * variables and set them back to null before they return.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPoint>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "common/messages.h"
#include "common/worker_gate.h"
#include "platform/qt/controls.h"
#include "platform/qt/help_menu.h"
#include "platform/qt/message_sink_qt.h"
#include "platform/qt/page.h"
#include "platform/qt/ui_dispatch.h"
#include "platform/qt/worker.h"
#include "tests/support/fixtures.h"

namespace halvern::platform {
namespace {

using namespace std::chrono_literals;

// The id alone tells pages apart; the controls are the same on every page built here. Tests look
// controls up by the numbers below, such as 1001 for the edit and 1326 for the help button, so a
// changed number breaks those lookups.
DialogTemplate smallTemplate(int32_t id) {
    DialogTemplate t;
    t.id = id;
    t.controls = {
        ControlSpec(-1, ControlKind::Banner, u"", 0, 0, 513, 52).pic(176),
        ControlSpec(1001, ControlKind::Edit, u"", 10, 60, 100, 12),
        ControlSpec(1002, ControlKind::Status, u"", 10, 80, 200, 10),
        ControlSpec(1051, ControlKind::Button, u"Back", 396, 279, 55, 18).tip(u"Back").pic(160),
        ControlSpec(1326, ControlKind::MenuButton, u"Help", 6, 279, 55, 18).tip(u"Help").pic(165),
        ControlSpec(1, ControlKind::Button, u"Exit", 0, 0, 1, 1).hidden(),
    };
    return t;
}

// A page that reports its destruction into a shared log.
class LoggingPage : public Page {
public:
    // The log is borrowed and written to in the destructor, so it must outlive the page.
    LoggingPage(int32_t id, std::vector<int32_t>* log) : Page(smallTemplate(id)), m_log(log) {}
    ~LoggingPage() override { m_log->push_back(templateId()); }
    std::vector<int32_t>* m_log;
    int okCount = 0;

protected:
    // Counts instead of confirming, so a test can tell that a key press reached the OK path even
    // if the page stays open.
    void OnOK() override { ++okCount; }
};

// Runs posted events until `done` or a time limit.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds returns true without
    // running any event.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // With no event loop running, processEvents leaves deferred deletions in the queue. They
        // are sent by hand here, or pages that delete themselves later would never reach the log.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

TEST(UiDispatch, WorkerCallsRunOnTheInterfaceThreadInOrderWhileItWaits) {
    const auto uiThread = std::this_thread::get_id();
    std::vector<int> order;
    bool offThread = false;
    Worker worker;
    worker.start([&] {
        for (int i = 0; i < 200; ++i) {
            // Mixes both kinds of call: 0, 3, 6 and so on are posted without waiting, the others
            // block for an answer. Call 4 may only run after the posted 3, so the final order
            // shows that a blocking call does not jump the queue.
            if (i % 3 == 0) {
                postToUi([&order, i] { order.push_back(i); });
            } else {
                const int echoed = callOnUi([&order, &offThread, uiThread, i] {
                    if (std::this_thread::get_id() != uiThread) offThread = true;
                    // The vector needs no lock because both kinds of call append on the interface
                    // thread, which reads it only after the wait.
                    order.push_back(i);
                    return i;
                });
                if (echoed != i) offThread = true;
            }
        }
    });
    // The interface thread waits for the worker; the worker's blocking calls
    // must still be answered.
    worker.wait();
    // The last index, 199, is a blocking call, so the posted 198 queued before it has run as well
    // by the time the worker ends.
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[size_t(i)], i);
    EXPECT_FALSE(offThread);
}

TEST(UiDispatch, SendMessageFromWorkerReachesTheMessageTable) {
    std::vector<int32_t> log;
    auto* page = new LoggingPage(900, &log);
    ASSERT_TRUE(page->Create(nullptr));
    int64_t lastPos = -1;
    // Answering twice the position proves that the handler's own result travels back to the
    // worker: position 50 must come back as 100, at index 49.
    page->onMessage(UWM_PROGRESS_SETPOS, [&](uint64_t w, int64_t) {
        lastPos = int64_t(w);
        return int64_t(w) * 2;
    });
    std::vector<int64_t> answers;
    page->startWorker([&] {
        for (uint64_t i = 1; i <= 50; ++i) answers.push_back(page->sendMessage(UWM_PROGRESS_SETPOS, i, 0));
        // A message nobody registered for is answered with 0 and does not leave the worker
        // blocked.
        answers.push_back(page->sendMessage(0x7777));  // no handler
        auto* status = page->control<StatusLine>(1002);
        status->SetWindowText(u"from the worker");
    });
    page->waitForWorker();
    ASSERT_EQ(answers.size(), 51u);
    EXPECT_EQ(answers[49], 100);
    EXPECT_EQ(answers[50], 0);
    EXPECT_EQ(lastPos, 50);
    EXPECT_EQ(page->control<StatusLine>(1002)->GetWindowText(), u"from the worker");
    // The log is checked right after this without running events, so this form of destruction has
    // to delete the page before it returns.
    page->destroyPage(true);
    EXPECT_EQ(log, std::vector<int32_t>{900});
}

TEST(Worker, PauseHoldsAtTheNextStopCheckAndResumeReleases) {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> units{0};
    Worker worker;
    worker.start([&] {
        // The stop check is also where a pause takes hold, so a paused worker stops between units
        // and not in the middle of one.
        while (!stopCheck(stop)) {
            units.fetch_add(1);
            std::this_thread::sleep_for(100us);
        }
    });
    // Makes sure the worker is really looping before the pause; otherwise an unchanged count could
    // just mean it had not started.
    ASSERT_TRUE(spinUntil([&] { return units.load() > 10; }));
    worker.pause();
    std::this_thread::sleep_for(20ms);  // let it reach its next stop check
    const int64_t held = units.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(units.load(), held) << "a paused worker went on";
    EXPECT_TRUE(worker.running());
    worker.resume();
    ASSERT_TRUE(spinUntil([&] { return units.load() > held + 10; }));
    // Pause, then Stop: the held worker is released by the wait and ends.
    worker.pause();
    // The flag is set before the wait. The released worker goes back to its stop check, and with
    // the flag still false it would loop on and the wait would not end.
    stop = true;
    worker.wait();
    EXPECT_FALSE(worker.running());
}

TEST(Page, CloseBoxQuestionAnsweredBothWays) {
    test::RecordingMessageSink boxes;
    std::vector<int32_t> log;
    std::vector<int> ended;
    // Records the exit code in place of ending the process, so the test can go on after a Yes.
    setEndProcessAction([&](int code) { ended.push_back(code); });
    // The quit state outlasts a single test; one left over from earlier would satisfy the check
    // for it below at once.
    resetQuitMessage();

    auto* first = new LoggingPage(142, &log);
    ASSERT_TRUE(first->Create(nullptr));
    first->show();
    auto* later = new LoggingPage(152, &log);
    ASSERT_TRUE(first->openNext(later));

    // The answer has to be scripted before the close, which asks its question within the call.
    boxes.script(MessageAnswer::No);
    later->close();
    ASSERT_EQ(boxes.texts(), std::vector<std::string>{"Do you want to Close Application ?"});
    EXPECT_EQ(boxes.messages()[0].icon, MessageIcon::Question);
    EXPECT_EQ(boxes.messages()[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(boxes.messages()[0].title, std::u16string(kProductTitle));
    // The cast goes through QWidget first because a void pointer compares raw addresses, and the
    // box was given the widget's address.
    EXPECT_EQ(boxes.messages()[0].owner, static_cast<void*>(static_cast<QWidget*>(later)));
    EXPECT_TRUE(later->isVisible());
    EXPECT_TRUE(ended.empty());

    boxes.script(MessageAnswer::Yes);
    later->close();
    EXPECT_EQ(ended, std::vector<int>{0});
    ASSERT_TRUE(spinUntil([] { return quitMessageSeen(); }));

    // The first page's Yes ends its own modal loop, with the page hidden
    // while a later page is shown: hiding does not end the loop.
    boxes.clear();
    boxes.script(MessageAnswer::Yes);
    bool loopRanWhileHidden = false;
    // Queued now, but fires only once DoModal below runs its loop. The second timer then leaves
    // the loop 20 ms to end wrongly after the hide, before the state is sampled.
    QTimer::singleShot(0, first, [&] {
        first->hide();
        QTimer::singleShot(20, first, [&] {
            loopRanWhileHidden = first->inModalLoop();
            first->close();
        });
    });
    EXPECT_EQ(first->DoModal(), 0);
    EXPECT_TRUE(loopRanWhileHidden);
    EXPECT_EQ(boxes.texts().size(), 1u);
    first->destroyPage(true);
    // The later page is still owned by the first, so destroying the first takes 152 down before
    // 142.
    EXPECT_EQ(log, (std::vector<int32_t>{152, 142}));
    setEndProcessAction(nullptr);
}

// A worker's end box that already waits in the interface thread's queue
// when the close question is answered Yes is not shown: nothing would
// answer it.
TEST(Page, AWorkersBoxQueuedBeforeTheCloseIsNotShown) {
    test::RecordingMessageSink boxes;
    std::vector<int32_t> log;
    std::vector<int> ended;
    setEndProcessAction([&](int code) { ended.push_back(code); });
    resetQuitMessage();
    auto* page = new LoggingPage(139, &log);
    ASSERT_TRUE(page->Create(nullptr));
    page->show();
    std::atomic<bool> boxing{false};
    page->startWorker([&] {
        boxing = true;
        page->workerBox(u"Scanning process completed.");
    });
    // The worker asks for its box while the interface thread is busy.
    while (!boxing) std::this_thread::sleep_for(1ms);
    // A sleep that runs no events: it gives the worker time to queue its box while keeping the box
    // from being handled before the close.
    std::this_thread::sleep_for(50ms);
    boxes.script(MessageAnswer::Yes);
    page->close();
    // The worker is blocked in its box call, so this returns only if that call is released without
    // a box being shown.
    page->waitForWorker();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Do you want to Close Application ?"});
    EXPECT_EQ(ended, std::vector<int>{0});
    page->destroyPage(true);
    setEndProcessAction(nullptr);
}

TEST(Page, QuitMessageEndsTheFirstPagesLoop) {
    std::vector<int32_t> log;
    auto* first = new LoggingPage(142, &log);
    // The code given to the quit message becomes the result of DoModal, hence 3 below.
    QTimer::singleShot(0, first, [] { postQuitMessage(3); });
    EXPECT_EQ(first->DoModal(), 3);
    first->destroyPage(true);
}

TEST(Page, EnterAndEscapeNeverCloseOrConfirm) {
    test::RecordingMessageSink boxes;
    std::vector<int32_t> log;
    auto* page = new LoggingPage(134, &log);
    ASSERT_TRUE(page->Create(nullptr));
    page->show();
    auto* edit = page->control<QLineEdit>(1001);
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        // Qt sends a shortcut override ahead of a real key press. Events sent by hand skip that
        // step, so it is sent here explicitly, and the page also gets the key directly in case the
        // edit swallows it.
        QKeyEvent shortcut(QEvent::ShortcutOverride, key, Qt::NoModifier);
        QApplication::sendEvent(edit, &shortcut);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(edit, &press);
        QKeyEvent onPage(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(page, &onPage);
    }
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->okCount, 0);
    EXPECT_TRUE(boxes.texts().empty());
    page->destroyPage(true);
}

TEST(Page, BackDestroysThePageAndTheOnesItOwnsFirst) {
    std::vector<int32_t> log;
    auto* first = new LoggingPage(142, &log);
    ASSERT_TRUE(first->Create(nullptr));
    first->show();
    auto* second = new LoggingPage(152, &log);
    ASSERT_TRUE(first->openNext(second));
    auto* third = new LoggingPage(134, &log);
    ASSERT_TRUE(second->openNext(third));
    EXPECT_EQ(third->ownerPage(), second);
    EXPECT_EQ(second->ownerPage(), first);
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(second->isVisible());

    // The third page's worker keeps calling into the interface thread while
    // the pages are destroyed; destruction waits for it.
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    third->startWorker([&] {
        while (!stopCheck(stop)) {
            third->sendMessage(UWM_PROGRESS_SETPOS, 1, 0);
            calls.fetch_add(1);
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(spinUntil([&] { return calls.load() > 0; }));
    // A held worker is released by the destruction's wait.
    third->m_pWorkerThread->pause();
    // No events run during this sleep, so the worker is either held at its stop check or stuck in
    // a message call. The destruction has to cope with both.
    std::this_thread::sleep_for(5ms);
    stop = true;

    // Back on the second page (from its own command handler).
    second->onCommand(1051, [second] { second->goBack(); });
    second->command(1051);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(log, std::vector<int32_t>{134});  // the owned page went at once
    ASSERT_TRUE(spinUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (std::vector<int32_t>{134, 152}));

    // Opening them again builds new page objects.
    auto* again = new LoggingPage(152, &log);
    ASSERT_TRUE(first->openNext(again));
    // Destroys the reopened 152 along with its owner, so the log gains 152 and then 142.
    first->destroyPage(true);
    EXPECT_EQ(log, (std::vector<int32_t>{134, 152, 152, 142}));
}

TEST(Page, EachPageOpensWhereThePageBeforeItStood) {
    std::vector<int32_t> log;
    auto* first = new LoggingPage(142, &log);
    ASSERT_TRUE(first->Create(nullptr));
    first->move(123, 77);
    first->show();
    auto* second = new LoggingPage(152, &log);
    ASSERT_TRUE(first->openNext(second));
    EXPECT_EQ(second->pos(), QPoint(123, 77));
    auto* third = new LoggingPage(134, &log);
    second->move(200, 150);  // the user moved the second page
    ASSERT_TRUE(second->openNext(third));
    EXPECT_EQ(third->pos(), QPoint(200, 150));
    // Back shows the owner where the page stood.
    third->goBack();
    EXPECT_EQ(second->pos(), QPoint(200, 150));
    second->move(40, 30);
    second->goBack();
    EXPECT_EQ(first->pos(), QPoint(40, 30));
    // Both pages that went back are deleted later through the event queue; this lets them finish
    // before their owner is destroyed.
    ASSERT_TRUE(spinUntil([&] { return log.size() == 2; }));
    first->destroyPage(true);
}

TEST(Page, HelpMenuOpensAddressesAndTheAboutBox) {
    std::vector<std::string> opened;
    int abouts = 0;
    setAddressOpener([&](const std::string& a) {
        opened.push_back(a);
        return true;
    });
    setAboutAction([&](QWidget*) { ++abouts; });
    std::vector<int32_t> log;
    auto* page = new LoggingPage(152, &log);
    ASSERT_TRUE(page->Create(nullptr));
    attachHelpMenu(page, 1326);
    auto* button = page->control<QToolButton>(1326);
    ASSERT_NE(button->menu(), nullptr);
    EXPECT_EQ(button->toolTip(), "Help");
    const auto actions = button->menu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Help");
    EXPECT_EQ(actions[1]->text(), "Software Homepage");
    EXPECT_EQ(actions[2]->text(), "About");
    // Triggers the entries in menu order: the first two each open an address and the third shows
    // the about box, which gives two addresses and one about call.
    for (QAction* a : actions) a->trigger();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], kGuideAddress);
    EXPECT_EQ(opened[1], kHomepageAddress);
    // The addresses must be plain ones, without a browser-specific scheme in front.
    for (const auto& a : opened) EXPECT_EQ(a.find("microsoft-edge:"), std::string::npos);
    EXPECT_EQ(abouts, 1);
    page->destroyPage(true);
    setAddressOpener(nullptr);
    setAboutAction(nullptr);
}

TEST(Page, AnAddressWithoutAHandlerIsSaidInABox) {
    // A stand-in xdg-open that finds no program (its status 3), then none at
    // all on PATH.
    test::TempFolder bin;
    const std::string script = bin.file("xdg-open");
    std::ofstream(script) << "#!/bin/sh\nexit 3\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Copied into a string before the variable is changed, as the pointer from getenv may not stay
    // valid after setenv.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    test::RecordingMessageSink boxes;
    const std::string want = std::string("No program is set up to open ") + kGuideAddress + ".";

    setenv("PATH", bin.path().c_str(), 1);
    // Starting the script succeeds, so the call returns true. The failure is known only when the
    // script exits with 3, and the box therefore appears later, while events run.
    EXPECT_TRUE(openWebAddress(kGuideAddress));
    EXPECT_TRUE(spinUntil([&] { return !boxes.texts().empty(); }, 20000ms));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{want});

    boxes.clear();
    test::TempFolder empty;
    setenv("PATH", empty.path().c_str(), 1);
    // With an empty folder as PATH there is nothing to start, so the call fails at once and the
    // box is already there when it returns.
    EXPECT_FALSE(openWebAddress(kGuideAddress));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{want});
    setenv("PATH", oldPath.c_str(), 1);
}

TEST(AboutBox, LinksAndKeys) {
    std::vector<std::string> opened;
    setAddressOpener([&](const std::string& a) {
        opened.push_back(a);
        return true;
    });
    CCorvaneAboutDlg box;
    box.show();
    EXPECT_EQ(box.windowTitle().toStdU16String(), std::u16string(kProductTitle));
    // The labels are found by object name, which is the control number written as text.
    auto* mail = box.findChild<QLabel*>("1003");
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->text().contains(kSupportMail), true);
    emit mail->linkActivated(QStringLiteral("mailto:") + kSupportMail);
    auto* web = box.findChild<QLabel*>("1229");
    emit web->linkActivated(kCompanyAddress);
    EXPECT_EQ(opened, (std::vector<std::string>{std::string("mailto:") + kSupportMail, kCompanyAddress}));
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&box, &press);
    }
    EXPECT_TRUE(box.isVisible());
    setAddressOpener(nullptr);
}

TEST(Choosers, ScriptedAnswersAndUnexpectedOnes) {
    std::vector<std::string> unexpected;
    ScriptedChoosers choosers;
    choosers.onUnexpected = [&](const std::string& what) { unexpected.push_back(what); };
    choosers.script(ChooserKind::OpenFile, u"/images/disk.vhdx");
    // An empty answer is scripted too, so the folder request below counts as expected although it
    // returns nothing.
    choosers.script(ChooserKind::Folder, std::nullopt);
    std::optional<std::u16string> fromWorker;
    Worker worker;
    worker.start([&] { fromWorker = chooseOpenFile(nullptr, u".VHDX Files (*.vhdx)|*vhdx||"); });
    worker.wait();
    EXPECT_EQ(fromWorker, std::optional<std::u16string>(u"/images/disk.vhdx"));
    EXPECT_EQ(chooseFolder(nullptr, u"Please choose a folder."), std::nullopt);
    EXPECT_TRUE(unexpected.empty());
    // No answer is left for this request: it returns nothing, reports its filter as unexpected and
    // is still recorded as the third request.
    EXPECT_EQ(chooseSaveFile(nullptr, u".Text Files (*.txt)|*txt||", true), std::nullopt);
    EXPECT_EQ(unexpected, std::vector<std::string>{".Text Files (*.txt)|*txt||"});
    ASSERT_EQ(choosers.requests().size(), 3u);
    EXPECT_TRUE(choosers.requests()[2].promptReplace);
}

TEST(Choosers, FiltersInQtForm) {
    // The pattern after the bar replaces the one in the label's parentheses, so the result has
    // *vhdx and not *.vhdx.
    EXPECT_EQ(nameFiltersOf(u".VHDX Files (*.vhdx)|*vhdx||"), std::vector<std::u16string>{u".VHDX Files (*vhdx)"});
    // Semicolons between patterns become spaces, and a label without parentheses gets its pattern
    // added, so All turns into All (*).
    EXPECT_EQ(nameFiltersOf(u"Text (*.txt)|*.txt;*.log|All|*||"),
              (std::vector<std::u16string>{u"Text (*.txt *.log)", u"All (*)"}));
    EXPECT_TRUE(nameFiltersOf(u"").empty());
}

TEST(Controls, ProgressBarClampsAndScales) {
    ProgressBar bar;
    bar.setRange32(0, 1000);
    bar.setPos(5000);
    EXPECT_EQ(bar.value(), 1000);
    // Both values exceed 32 bits. Their ratio is one half, which on the range of 1000 gives 500.
    bar.setFraction(int64_t(1) << 40, int64_t(1) << 41);
    EXPECT_EQ(bar.value(), 500);
    // A total of zero shows an empty bar instead of dividing by zero.
    bar.setFraction(5, 0);
    EXPECT_EQ(bar.value(), 0);
}

}  // namespace
}  // namespace halvern::platform
