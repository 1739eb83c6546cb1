// Start-up: a second copy while one runs shows the single-instance message
// and ends; after the first has gone the program starts.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QTimer>

#include <chrono>
#include <thread>

#include "common/messages.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "tests/wizard/wizard_support.h"
#include "wizard/app_startup.h"

extern char** environ;

namespace halvern::test {
namespace {

using namespace std::chrono_literals;

class Startup : public WizardTest {
protected:
    void TearDown() override {
        closeSingleInstanceMutex();
        singleInstanceMutexError = 0;
        WizardTest::TearDown();
    }
};

bool lockHeldElsewhere() {
    platform::SingleInstanceLock probe(toUtf8(kSingleInstanceName));
    return probe.alreadyRunning();
}

TEST_F(Startup, ASecondCopyShowsTheMessageAndRunsNoPage) {
    // The running copy: a real Halvern process holding the lock.
    const std::string program = platform::programFolder() + "/../Halvern";
    if (!platform::pathExists(program)) GTEST_SKIP() << "Halvern is not built beside the tests";
    ASSERT_FALSE(lockHeldElsewhere());
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    const bool held = [&] {
        for (int i = 0; i < 400; ++i) {
            if (lockHeldElsewhere()) return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }();
    EXPECT_TRUE(held) << "the running Halvern holds the single-instance lock";

    createSingleInstanceMutex();
    EXPECT_EQ(singleInstanceMutexError, kErrorAlreadyExists);
    theApp.m_strRootItemText.clear();
    EXPECT_FALSE(theApp.InitInstance());
    const auto shown = boxes.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(toUtf8(shown[0].text), "Another instance of application is already running");
    EXPECT_EQ(toUtf8(shown[0].title), "Corvane Halvern-x64(Revo) v22.0");
    EXPECT_EQ(shown[0].owner, nullptr);
    EXPECT_EQ(toUtf8(theApp.m_strRootItemText), "ROOT");
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                             [](QWidget* w) { return w->isVisible(); }));

    // The running copy is unaffected until it is ended.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    closeSingleInstanceMutex();

    // After it has gone the program starts: the first page runs modally; a
    // confirmed close ends its loop.
    createSingleInstanceMutex();
    EXPECT_EQ(singleInstanceMutexError, 0);
    boxes.clear();
    boxes.script(MessageAnswer::Yes);
    QTimer::singleShot(50, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits("VhdInputDialog")) w->close();
    });
    EXPECT_FALSE(theApp.InitInstance());
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Do you want to Close Application ?"});
}

}  // namespace
}  // namespace halvern::test
