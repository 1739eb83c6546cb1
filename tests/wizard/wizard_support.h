#pragma once
// Helpers of the wizard's headless tests: scripted boxes and choosers, the
// shared state reset, pages opened without a modal loop, waiting for
// workers while serving their calls.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <chrono>
#include <functional>
#include <string>

#include "common/app_state.h"
#include "common/text.h"
#include "image/readWriteInterface.h"
#include "platform/qt/controls.h"
#include "platform/qt/message_sink_qt.h"
#include "platform/qt/page.h"
#include "platform/qt/ui_dispatch.h"
#include "tests/support/fixtures.h"

namespace halvern::test {

// How often a later page ended the process (recorded instead of done).
int& endProcessCalls();

// Runs events until `done` or a time limit.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::drainUiCalls();
    }
    return true;
}

inline void flushEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

inline void resetSharedState() {
    delete theApp.m_pFileReadSeek;
    theApp = CTesvoldApp();
    theApp.initSharedState();
}

// Every wizard test: boxes recorded (questions from the script), choosers
// from the script, unexpected ones failing the test, a clean shared state.
class WizardTest : public testing::Test {
protected:
    void SetUp() override {
        resetSharedState();
        platform::resetQuitMessage();
        endProcessCalls() = 0;
        choosers.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected chooser: " << what; };
    }
    void TearDown() override {
        flushEvents();
        resetSharedState();
    }
    // The texts of the boxes shown since the last call.
    std::vector<std::string> takeMessages() {
        auto t = boxes.texts();
        boxes.clear();
        return t;
    }

    RecordingMessageSink boxes;
    platform::ScriptedChoosers choosers;
};

inline std::string textOf(const platform::Page* page, int32_t id) {
    if (auto* edit = page->control<QLineEdit>(id)) return toUtf8(platform::fromQString(edit->text()));
    if (auto* label = page->control<QLabel>(id)) return toUtf8(platform::fromQString(label->text()));
    if (auto* button = page->control<QAbstractButton>(id)) return toUtf8(platform::fromQString(button->text()));
    return {};
}

inline std::u16string statusOf(const platform::Page* page, int32_t id) {
    return platform::controlText(page->controlWidget(id));
}

inline void setTextOf(const platform::Page* page, int32_t id, const std::string& text) {
    if (auto* edit = page->control<QLineEdit>(id)) edit->setText(QString::fromStdString(text));
}

// Types `text` into `edit` key by key, as the user would.
inline void typeInto(QWidget* edit, const std::string& text) {
    edit->setFocus();
    for (char c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
        QCoreApplication::sendEvent(edit, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(QChar(c)));
        QCoreApplication::sendEvent(edit, &release);
    }
}

inline bool enabledOf(const platform::Page* page, int32_t id) {
    QWidget* w = page->controlWidget(id);
    return w != nullptr && w->isEnabled();
}

// Shown as the page would show it (the page itself need not be on screen).
inline bool visibleOf(const platform::Page* page, int32_t id) {
    QWidget* w = page->controlWidget(id);
    return w != nullptr && !w->isHidden();
}

inline bool checkedOf(const platform::Page* page, int32_t id) {
    auto* b = page->control<QAbstractButton>(id);
    return b != nullptr && b->isChecked();
}

inline void click(platform::Page* page, int32_t id) {
    auto* b = page->control<QAbstractButton>(id);
    ASSERT_NE(b, nullptr) << "no button " << id;
    ASSERT_TRUE(b->isEnabled()) << "button " << id << " is disabled";
    b->click();
}

}  // namespace halvern::test

#include "wizard/drive_parsing_modes.h"
#include "wizard/populate_drive_dlg.h"
#include "wizard/vhd_input_dialog.h"

namespace halvern::test {

// The wizard from its first page, opened without a modal loop.
class WizardRoad : public WizardTest {
protected:
    void TearDown() override {
        if (first != nullptr) first->destroyPage(true);
        first = nullptr;
        WizardTest::TearDown();
    }
    template <typename T>
    static T* childPage(platform::Page* owner) {
        return owner == nullptr ? nullptr : owner->findChild<T*>(QString(), Qt::FindDirectChildrenOnly);
    }
    // The first page with `image` picked.
    VhdInputDialog* openFirst(const std::string& image) {
        first = new VhdInputDialog();
        EXPECT_TRUE(first->Create(nullptr));
        first->show();
        choosers.script(platform::ChooserKind::OpenFile, fromUtf8(image));
        click(first, VhdInputDialog::IDC_BROWSE);
        return first;
    }
    // On to the scan-mode page.
    DriveParsingModes* openScanMode(const std::string& image) {
        openFirst(image);
        click(first, VhdInputDialog::IDC_NEXT);
        return childPage<DriveParsingModes>(first);
    }
    // On to the volume list with the standard scan.
    PopulateDriveDlg* openVolumeList(const std::string& image, bool gpt = false) {
        DriveParsingModes* modes = openScanMode(image);
        if (modes == nullptr) return nullptr;
        if (gpt) click(modes, DriveParsingModes::IDC_GPT);
        click(modes, DriveParsingModes::IDC_NEXT);
        return childPage<PopulateDriveDlg>(modes);
    }
    VhdInputDialog* first = nullptr;
};

}  // namespace halvern::test
