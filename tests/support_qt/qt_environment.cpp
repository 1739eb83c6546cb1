/*
 * Sets up the Qt application and dispatcher around a test program: the environment points to a
 * private folder before Qt starts, and teardown runs in reverse, deleting that folder last.
 */
#include "tests/support_qt/qt_environment.h"

#include <QApplication>

#include <cstdlib>

#include "platform/folders.h"
#include "platform/qt/ui_dispatch.h"

namespace halvern::test {

void QtTestEnvironment::SetUp() {
    m_home = platform::makePrivateTempFolder("qt-test-home-");
    ::setenv("HOME", m_home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", m_home.c_str(), 1);
    // Static because QApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "halvern_tests";
    static char* argv[] = {name, nullptr};
    m_app = new QApplication(argc, argv);
    platform::initUiDispatcher();
    started();
}

void QtTestEnvironment::TearDown() {
    platform::shutdownUiDispatcher();
    delete m_app;
    m_app = nullptr;
    platform::removeTree(m_home);
}

}  // namespace halvern::test
