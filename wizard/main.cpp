// Halvern: the recovery wizard. Start-up order: the single-instance lock,
// the application object (static), the window layer, then InitInstance,
// which runs the first page modally; the end undoes them in reverse order.
#include "common/app_state.h"
#include "platform/qt/application.h"
#include "wizard/app_startup.h"

int main(int argc, char** argv) {
    createSingleInstanceMutex();
    {
        halvern::platform::Application app(argc, argv);
        theApp.InitInstance();
    }
    closeSingleInstanceMutex();
    return 0;
}
