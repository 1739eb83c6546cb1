/*
 * Answers questions about folders and creates or removes them through POSIX and std::filesystem
 * calls. System failures come back as return values, except in removeTree, which drops them.
 */
#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace halvern::platform {

bool makeFolder(const std::string& path, int* error) {
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    // Saved first because lstat may overwrite errno.
    const int failure = errno;
    struct stat st {};
    if (failure == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (error) *error = failure;
    return false;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool pathExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string tempFolder() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && *dir != '\0' && isFolder(dir)) return dir;
    return "/tmp";
}

std::string makePrivateTempFolder(const std::string& prefix) {
    std::string pattern = tempFolder() + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return {};
    return std::string(buf.data());
}

void removeTree(const std::string& path) {
    std::error_code ec;
    // Errors are ignored, so part of the tree may remain.
    std::filesystem::remove_all(path, ec);
}

std::string programFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return exe.parent_path().string();
}

long long freeBytes(const std::string& path) {
    struct statvfs sv {};
    if (::statvfs(path.c_str(), &sv) != 0) return -1;
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000.
    return static_cast<long long>(sv.f_bavail) * static_cast<long long>(sv.f_frsize);
}

}  // namespace halvern::platform
