#pragma once
// Files through POSIX descriptors. Images are opened read-only and never
// written; output files are created new or emptied.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace halvern::platform {

class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;

    bool open(const std::string& path);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    // Length in bytes, or -1 when unknown.
    int64_t size() const;
    // Reads up to `count` bytes at `offset`; returns the number read (short
    // only at the end of the file) or -1 on an error. Retries interrupted
    // and partial reads.
    int64_t readAt(uint64_t offset, void* buffer, size_t count) const;
    // True when exactly `count` bytes were read.
    bool readExact(uint64_t offset, void* buffer, size_t count) const;

private:
    int m_fd = -1;
};

// Seconds and nanoseconds since 1970-01-01 00:00 UTC.
struct FileInstant {
    int64_t seconds = 0;
    int32_t nanoseconds = 0;
};

// The last output failure of the calling thread: the errno of a failed
// create, write, truncate, reserve or close of an `OutputFile`, and its path.
// Callers that only get a yes or no from the code below them (the save walk
// after an engine's extract) read it to tell a full disk or a folder that
// cannot be written from damaged data, and to remove a file whose write
// failed. `created` is false when the file could not even be created.
struct OutputFailure {
    int error = 0;
    std::string path;
    bool created = false;
};
const OutputFailure& lastOutputFailure();
void clearOutputFailure();
// ENOSPC or EDQUOT.
bool isDiskFullError(int error);
// The system's text for an errno value ("Permission denied").
std::string errorText(int error);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the file, or empties it when it exists. Does not follow a
    // symbolic link at the last component.
    bool create(const std::string& path);
    bool isOpen() const { return m_fd >= 0; }
    // Writes everything, looping over short writes.
    bool write(const void* data, size_t count);
    // Writes `count` zero bytes; a long run becomes a hole in the file.
    bool writeZeros(uint64_t count);
    bool truncate(uint64_t length);
    // Reserves `length` bytes on disk at the current end.
    bool reserve(uint64_t length);
    // Sets access and modification times; a missing one is left untouched.
    bool setTimes(std::optional<FileInstant> accessed, std::optional<FileInstant> modified);
    bool close();
    // errno of the last failure, 0 when none.
    int lastError() const { return m_error; }
    bool diskFull() const;
    uint64_t written() const { return m_written; }

private:
    void fail(int error);

    int m_fd = -1;
    int m_error = 0;
    uint64_t m_written = 0;
    std::string m_path;
};

}  // namespace halvern::platform
