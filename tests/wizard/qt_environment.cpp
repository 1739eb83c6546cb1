// One QApplication for the whole test program, with the interface thread's
// dispatcher, a private HOME and runtime folder (the single-instance lock
// and Qt's settings land there), and the end of the process recorded
// instead of done.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "platform/folders.h"
#include "platform/qt/help_menu.h"
#include "platform/qt/page.h"
#include "platform/qt/ui_dispatch.h"
#include "tests/wizard/wizard_support.h"

namespace halvern::test {

int& endProcessCalls() {
    static int calls = 0;
    return calls;
}

namespace {

class QtEnvironment : public testing::Environment {
public:
    void SetUp() override {
        m_home = platform::makePrivateTempFolder("wizard-home-");
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", m_home.c_str(), 1);
        static int argc = 1;
        static char name[] = "wizard_tests";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
        platform::initUiDispatcher();
        platform::setEndProcessAction([](int) { ++endProcessCalls(); });
        platform::setAboutAction([](QWidget*) {});
    }
    void TearDown() override {
        platform::shutdownUiDispatcher();
        delete m_app;
        platform::removeTree(m_home);
    }

private:
    QApplication* m_app = nullptr;
    std::string m_home;
};

const auto* const g_env = testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
}  // namespace halvern::test
