// The wizard tests' application: the common Qt test environment, with the
// end of the process recorded instead of done and the About box skipped.
#include "platform/qt/help_menu.h"
#include "platform/qt/page.h"
#include "tests/support_qt/qt_environment.h"
#include "tests/wizard/wizard_support.h"

namespace halvern::test {

int& endProcessCalls() {
    static int calls = 0;
    return calls;
}

namespace {

class WizardEnvironment : public QtTestEnvironment {
protected:
    void started() override {
        platform::setEndProcessAction([](int) { ++endProcessCalls(); });
        platform::setAboutAction([](QWidget*) {});
    }
};

const auto* const g_env = testing::AddGlobalTestEnvironment(new WizardEnvironment);

}  // namespace
}  // namespace halvern::test
