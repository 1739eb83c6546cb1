#pragma once
// Start-up and end of the main program around the application object.
// Order: the single-instance lock is taken first, then the application
// object runs InitInstance, which refuses a second copy or runs the first
// page modally; at the end the lock goes last.
#include "platform/process.h"

// The single-instance lock named halvern::kSingleInstanceName, held for the
// whole run so that the name exists while a copy runs; null before start-up.
extern halvern::platform::SingleInstanceLock* singleInstanceMutex;
// kErrorAlreadyExists when another copy held the lock at start-up, else 0.
extern int singleInstanceMutexError;
// The code that refuses the start: the name already existed.
constexpr int kErrorAlreadyExists = 183;

// Takes the lock and keeps its answer in singleInstanceMutexError.
void createSingleInstanceMutex();
// Lets the lock go at the end of the run.
void closeSingleInstanceMutex();
