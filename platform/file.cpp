/*
 * Wraps POSIX descriptors in two owners, one for positioned reads and one for sequential writes,
 * with -1 meaning not open. Reads go through pread, so they do not depend on a file position and
 * may come in any order. Writes, holes and reservations start at the descriptor's position, so
 * their order matters. Output failures pass through fail(), which stores the errno in the object
 * and in a per-thread record that outlives it; create() fills that record itself, and setTimes()
 * leaves it alone.
 */
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace halvern::platform {

ReadOnlyFile::~ReadOnlyFile() { close(); }

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

bool ReadOnlyFile::open(const std::string& path) {
    close();
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) return false;
    struct stat st {};
    // open() with O_RDONLY also succeeds on a folder, which pread cannot read, so folders are
    // turned away here.
    if (::fstat(m_fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close();
        return false;
    }
    return true;
}

void ReadOnlyFile::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

int64_t ReadOnlyFile::size() const {
    if (m_fd < 0) return -1;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return -1;
    // A block device reports st_size 0, so its length is the position of its end. Moving the
    // position does not disturb readAt, which uses pread.
    if (S_ISBLK(st.st_mode)) {
        const off_t end = ::lseek(m_fd, 0, SEEK_END);
        return end < 0 ? -1 : int64_t(end);
    }
    return int64_t(st.st_size);
}

int64_t ReadOnlyFile::readAt(uint64_t offset, void* buffer, size_t count) const {
    if (m_fd < 0) return -1;
    // off_t is signed, so an offset above INT64_MAX would turn negative in the cast below.
    if (offset > uint64_t(INT64_MAX)) return -1;
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        if (at > uint64_t(INT64_MAX)) break;
        const ssize_t n = ::pread(m_fd, out + done, count - done, off_t(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    return int64_t(done);
}

bool ReadOnlyFile::readExact(uint64_t offset, void* buffer, size_t count) const {
    return readAt(offset, buffer, count) == int64_t(count);
}

namespace {
thread_local OutputFailure t_outputFailure;
}  // namespace

const OutputFailure& lastOutputFailure() { return t_outputFailure; }
void clearOutputFailure() { t_outputFailure = OutputFailure{}; }
bool isDiskFullError(int error) { return error == ENOSPC || error == EDQUOT; }

std::string errorText(int error) {
    char buffer[256] = {};
    // The GNU form answers a pointer to the text (its own or the buffer).
    return std::string(::strerror_r(error, buffer, sizeof buffer));
}

void OutputFile::fail(int error) {
    m_error = error;
    // m_path is filled only once create() has succeeded, so a non-empty path doubles as the
    // created flag.
    t_outputFailure = OutputFailure{error, m_path, !m_path.empty()};
}

// A close failure here reaches only the per-thread record, so a caller that needs the answer calls
// close() first.
OutputFile::~OutputFile() { close(); }

bool OutputFile::create(const std::string& path) {
    close();
    m_error = 0;
    m_written = 0;
    m_path.clear();
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (m_fd < 0) {
        const int error = errno;
        m_error = error;
        t_outputFailure = OutputFailure{error, path, false};
        return false;
    }
    m_path = path;
    return true;
}

bool OutputFile::write(const void* data, size_t count) {
    if (m_fd < 0) return false;
    const auto* in = static_cast<const char*>(data);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_fd, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            return false;
        }
        // A write that takes nothing would repeat forever, so it is reported as a full disk.
        if (n == 0) {
            fail(ENOSPC);
            return false;
        }
        done += size_t(n);
        m_written += uint64_t(n);
    }
    return true;
}

bool OutputFile::writeZeros(uint64_t count) {
    if (m_fd < 0) return false;
    // Long runs of zeros (sparse data, unreadable clusters) become a hole:
    // the same bytes, no disk space, and no time spent writing them.
    constexpr uint64_t kHoleFrom = uint64_t(1) << 16;
    if (count >= kHoleFrom) {
        const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
        // Subtracting from the maximum keeps the test itself from overflowing, which at + count
        // could do.
        if (at < 0 || count > uint64_t(std::numeric_limits<off_t>::max() - at)) {
            fail(at < 0 ? errno : EFBIG);
            return false;
        }
        const off_t end = off_t(uint64_t(at) + count);
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) {
            fail(errno);
            return false;
        }
        if (end > st.st_size && ::ftruncate(m_fd, end) != 0) {
            fail(errno);
            return false;
        }
        // ftruncate leaves the position where it was. From position 100 with a count of 65536,
        // this moves it to 65636, where the next write continues.
        if (::lseek(m_fd, end, SEEK_SET) < 0) {
            fail(errno);
            return false;
        }
        m_written += count;
        return true;
    }
    static const std::vector<char> zeros(kHoleFrom, 0);
    while (count > 0) {
        const size_t n = size_t(std::min<uint64_t>(count, zeros.size()));
        if (!write(zeros.data(), n)) return false;
        count -= n;
    }
    return true;
}

bool OutputFile::truncate(uint64_t length) {
    if (m_fd < 0) return false;
    // Changes neither the write position nor m_written.
    if (::ftruncate(m_fd, off_t(length)) != 0) {
        fail(errno);
        return false;
    }
    return true;
}

bool OutputFile::reserve(uint64_t length) {
    if (m_fd < 0) return false;
    const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
    // posix_fallocate returns the error number instead of setting errno. The range starts at the
    // position: at 100 with a length of 50, the file ends up at least 150 bytes long.
    const int rc = ::posix_fallocate(m_fd, at < 0 ? 0 : at, off_t(length));
    if (rc != 0) {
        fail(rc);
        return false;
    }
    return true;
}

bool OutputFile::setTimes(std::optional<FileInstant> accessed, std::optional<FileInstant> modified) {
    if (m_fd < 0) return false;
    timespec ts[2];
    ts[0].tv_sec = accessed ? time_t(accessed->seconds) : 0;
    ts[0].tv_nsec = accessed ? accessed->nanoseconds : UTIME_OMIT;
    ts[1].tv_sec = modified ? time_t(modified->seconds) : 0;
    ts[1].tv_nsec = modified ? modified->nanoseconds : UTIME_OMIT;
    if (::futimens(m_fd, ts) != 0) {
        m_error = errno;
        return false;
    }
    return true;
}

bool OutputFile::close() {
    if (m_fd < 0) return true;
    const int rc = ::close(m_fd);
    // Cleared even when close fails: Linux has released the number by then, and a second close
    // could hit a descriptor opened since.
    m_fd = -1;
    if (rc != 0) {
        fail(errno);
        return false;
    }
    return true;
}

bool OutputFile::diskFull() const { return isDiskFullError(m_error); }

}  // namespace halvern::platform
