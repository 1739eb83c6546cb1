#pragma once
// What the scan-page tests share: the headless application, waiting while
// serving the workers' calls, a stand-in for the recovery-mode page, a
// volume list that keeps nothing, and opening the page and its tree.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "browser/VolumeScanDlg.h"
#include "common/text.h"
#include "image/volume_owner.h"
#include "platform/qt/dialog_template.h"
#include "platform/qt/page.h"
#include "platform/qt/ui_dispatch.h"

namespace halvern::test {

inline void ensureQt() {
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "browser_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    platform::initUiDispatcher();
}

// Runs events (and the workers' calls) until `done` or the time limit.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::drainUiCalls();
    }
    return true;
}

inline void spinFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    spinUntil([&] { return std::chrono::steady_clock::now() > end; }, span + std::chrono::seconds(1));
}

// A left click in the middle of a shown, enabled button, as the mouse gives
// it: press and release.
inline void mouseClick(QWidget* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    ASSERT_TRUE(button->isEnabled());
    const QPointF at = QRectF(button->rect()).center();
    QMouseEvent down(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(button, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(button, &up);
}

inline platform::DialogTemplate ownerTemplate() {
    platform::DialogTemplate t;
    t.id = 143;
    t.controls.push_back(platform::ControlSpec(-1, platform::ControlKind::Static, u"mode", 10, 60, 50, 8));
    return t;
}

// Stands in for the recovery-mode page: it only hands on its volume and mode.
class ModeSourcePage : public platform::Page, public RecoveryModeSource {
public:
    ModeSourcePage(VolumeEntry volume, int32_t mode) : Page(ownerTemplate()), m_volume(std::move(volume)), m_mode(mode) {}
    const VolumeEntry& selectedVolume() const override { return m_volume; }
    int32_t recoveryMode() const override { return m_mode; }

private:
    VolumeEntry m_volume;
    int32_t m_mode;
};

// The volume finder's owner for tests that only read its m_volumeList.
class VolumeList : public VolumeListOwner {
public:
    void insertVolumeRow(std::unique_ptr<VolumeEntry>) override {}
    void enableFilterEntries(bool) override {}
};

// Waits until the page is idle and its worker has ended.
inline void waitScanIdle(VolumeScanDlg* page) {
    ASSERT_TRUE(spinUntil([&] { return !page->m_bBusy && (!page->m_pWorkerThread || !page->m_pWorkerThread->running()); }));
}

// Opens the scan page for `volume` in `mode` below a new stand-in owner
// (kept in `owner`); with `wait`, answers once the scan worker has ended.
inline VolumeScanDlg* openScanPage(QPointer<ModeSourcePage>& owner, const VolumeEntry& volume, int32_t mode,
                                   bool wait = true) {
    owner = new ModeSourcePage(volume, mode);
    EXPECT_TRUE(owner->Create(nullptr));
    owner->show();
    auto* page = new VolumeScanDlg;
    EXPECT_TRUE(owner->openNext(page));
    if (wait) waitScanIdle(page);
    return page;
}

// The child of `parent` whose text is `name` (a test failure when none is).
inline TreeItem childItem(VolumeScanDlg* page, TreeItem parent, std::u16string_view name) {
    ResultTree& tree = page->resultTree();
    for (TreeItem c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c))
        if (tree.GetItemText(c) == name) return c;
    ADD_FAILURE() << "no item " << toUtf8(name);
    return kNoTreeItem;
}

// Opens each folder of `path` as the user's expansion does and answers the
// last item.
inline TreeItem reachItem(VolumeScanDlg* page, std::initializer_list<std::u16string_view> path) {
    TreeItem at = page->resultTree().GetRootItem();
    for (auto name : path) {
        at = childItem(page, at, name);
        if (at == kNoTreeItem) return at;
        if (page->resultTree().GetChildItem(at) != kNoTreeItem) page->OnTvnItemexpandingTree(at);
    }
    return at;
}

}  // namespace halvern::test
