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
