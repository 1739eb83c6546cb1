#include "wizard/app_startup.h"

#include "common/messages.h"
#include "common/text.h"

halvern::platform::SingleInstanceLock* singleInstanceMutex = nullptr;
int singleInstanceMutexError = 0;

void createSingleInstanceMutex() {
    closeSingleInstanceMutex();
    singleInstanceMutex = new halvern::platform::SingleInstanceLock(halvern::toUtf8(halvern::kSingleInstanceName));
    // Any other outcome, a lock that could not be made included, lets the
    // program start.
    singleInstanceMutexError = singleInstanceMutex->alreadyRunning() ? kErrorAlreadyExists : 0;
}

void closeSingleInstanceMutex() {
    delete singleInstanceMutex;
    singleInstanceMutex = nullptr;
}

#include <QCoreApplication>

#include "common/app_state.h"
#include "common/message_box.h"
#include "platform/qt/controls.h"
#include "wizard/vhd_input_dialog.h"

bool CTesvoldApp::InitInstance() {
    initSharedState();
    // The settings name stands for the registry key; nothing is stored.
    QCoreApplication::setOrganizationName(halvern::platform::toQString(halvern::kSettingsName));
    if (singleInstanceMutexError == kErrorAlreadyExists) {
        halvern::infoBox(nullptr, u"Another instance of application is already running");
        return false;
    }
    // The first page is the main window; every later page lives inside its
    // modal loop, and the run ends with it.
    auto* first = new VhdInputDialog();
    first->DoModal();
    first->destroyPage(true);
    return false;
}
