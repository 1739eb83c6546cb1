#pragma once
// What the fuzz targets share: the input as an image file, a scratch folder
// for saves that checks what was written into it, reads of a reader compared
// piece by piece, and a quiet message sink.
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/readWriteInterface.h"

namespace halvern::fuzz {

// Writes the input to a file of this process named "input<suffix>" (a
// private folder below $TMPDIR, made once) and answers its path.
std::string writeInput(const uint8_t* data, size_t size, const char* suffix);

// Stops the process with a message: a broken invariant is a finding.
[[noreturn]] void fail(const char* what);

// A private folder for saves, emptied by clear(). check() walks it and fails
// the run when it holds anything but plain files and folders, or more bytes
// (apparent or allocated) than `maxBytes`.
class ScratchFolder {
public:
    ScratchFolder();
    const std::string& path() const { return m_path; }
    // True when `written` (a path a save reported) lies inside the folder.
    bool holds(const std::string& written) const;
    void check(uint64_t maxBytes) const;
    void clear() const;

private:
    std::string m_path;
};

// Reads the first `limit` bytes of the disk (from the reader's base offset)
// in large reads and again one sector at a time, and fails the run when the
// two differ: the bytes a reader delivers never depend on the read size.
void compareReads(readWriteInterface& reader, uint64_t limit);

// Routes the program's message boxes to nowhere (set once).
void quietMessages();

}  // namespace halvern::fuzz
