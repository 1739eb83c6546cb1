// One QApplication for the whole test program, with the interface thread's
// dispatcher; boxes and choosers stay unset, so a test that meets one it did
// not script sees it answered No / cancelled and reported.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/qt/ui_dispatch.h"

namespace {

class QtEnvironment : public testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "browser_tests";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
        halvern::platform::initUiDispatcher();
    }
    void TearDown() override {
        halvern::platform::shutdownUiDispatcher();
        delete m_app;
    }

private:
    QApplication* m_app = nullptr;
};

const auto* const g_env = testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
