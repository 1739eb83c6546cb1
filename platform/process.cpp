/*
 * Detects a second running instance through a file lock and starts other programs without a shell.
 * Both kinds of start go through spawnDetached, which returns as soon as the child exists and
 * leaves the waiting to a thread.
 */
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

extern char** environ;

namespace halvern::platform {
namespace {

std::string lockFolder() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir != nullptr && *dir != '\0') {
        struct stat st {};
        if (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return dir;
    }
    std::string fallback = "/tmp/halvern-" + std::to_string(::getuid());
    ::mkdir(fallback.c_str(), 0700);
    return fallback;
}

std::string lockFileName(const std::string& name) {
    std::string out;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        // "My App/1" becomes "My_App_1.lock", so a name cannot lead out of the lock folder.
        out += plain ? c : '_';
    }
    return out + ".lock";
}

// Starts the program; a detached thread waits for it (so that it never
// stays a zombie) and hands its success to `ended`.
bool spawnDetached(const std::vector<std::string>& argv, bool searchPath,
                   std::function<void(bool)> ended = nullptr) {
    // The pointers borrow the strings of argv, which must stay unchanged until the spawn call
    // returns.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = searchPath ? ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ)
                              : ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) return false;
    // The callback is moved into the thread because this function returns before the child ends.
    // It does not run when the start itself failed.
    std::thread([pid, ended = std::move(ended)] {
        int status = 0;
        pid_t done = -1;
        do {
            done = ::waitpid(pid, &status, 0);
        } while (done < 0 && errno == EINTR);
        // A child killed by a signal counts as a failure, as does a non-zero exit status.
        const bool success = done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended) ended(success);
    }).detach();
    return true;
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
    const std::string path = lockFolder() + "/" + lockFileName(name);
    // Without O_CLOEXEC a started program would inherit the descriptor and keep the lock after
    // this one exits.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) return;
    // Only EWOULDBLOCK means another holder; after other errors, or a failed open, the program
    // counts as the first instance.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) m_alreadyRunning = errno == EWOULDBLOCK;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (m_fd >= 0) ::close(m_fd);
}

bool openAddress(const std::string& address, std::function<void(bool opened)> ended) {
    // xdg-open would take a leading '-' as an option.
    if (address.empty() || address[0] == '-') return false;
    return spawnDetached({"xdg-open", address}, true, std::move(ended));
}

bool startProgram(const std::string& path) {
    if (path.empty()) return false;
    return spawnDetached({path}, false);
}

}  // namespace halvern::platform
