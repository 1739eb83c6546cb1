#pragma once
// Single instance, web addresses and program starts.
#include <string>

namespace halvern::platform {

// An exclusive lock on a file named after `name` in $XDG_RUNTIME_DIR (else a
// per-user folder below /tmp). Held for the object's life.
class SingleInstanceLock {
public:
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    // True when another process holds the lock ("already exists").
    bool alreadyRunning() const { return m_alreadyRunning; }

private:
    int m_fd = -1;
    bool m_alreadyRunning = false;
};

// Opens a web or mail address with the desktop's handler (xdg-open), without
// a shell. Answers whether the handler was started.
bool openAddress(const std::string& address);
// Starts a program directly, without a shell and without waiting for it.
bool startProgram(const std::string& path);

}  // namespace halvern::platform
