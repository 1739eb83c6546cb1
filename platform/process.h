#pragma once
// Single instance, web addresses and program starts.
#include <functional>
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
// a shell. Answers whether the handler was started. A thread of its own
// waits for the handler to end, so that it never stays a zombie, and then
// runs `ended` (when given) there, with true when the handler reported
// success (exit status 0; xdg-open answers 3 when no program handles the
// address).
bool openAddress(const std::string& address, std::function<void(bool opened)> ended = nullptr);
// Starts a program directly, without a shell and without waiting for it.
bool startProgram(const std::string& path);

}  // namespace halvern::platform
