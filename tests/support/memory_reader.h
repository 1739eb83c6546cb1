#pragma once
// Readers for tests: a virtual disk held in memory, and a flat (raw) image
// file. Both follow the reader contract: seek to the sector holding the
// offset, read sector by sector, zero-fill and answer false past the end.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/readWriteInterface.h"
#include "platform/file.h"

namespace halvern::test {

class MemoryReader : public readWriteInterface {
public:
    MemoryReader() = default;
    explicit MemoryReader(std::vector<uint8_t> disk);
    bool open(const std::u16string&) override { return true; }
    bool read(void* buffer, unsigned byteCount) override;
    bool seek(int64_t byteOffset, unsigned origin) override;
    std::vector<uint8_t>& disk() { return m_disk; }

private:
    std::vector<uint8_t> m_disk;
    int64_t m_position = 0;  // absolute, sector aligned
};

// A memory reader that counts what passes through it. Once more than
// `budgetBytes` were read it calls `overBudget` (a test sets an engine's stop
// flag there, so that a search that reads too much ends soon, not after
// minutes).
class CountingReader : public MemoryReader {
public:
    using MemoryReader::MemoryReader;
    bool read(void* buffer, unsigned byteCount) override {
        ++reads;
        bytesRead += byteCount;
        if (bytesRead > budgetBytes && overBudget) overBudget();
        return MemoryReader::read(buffer, byteCount);
    }
    bool seek(int64_t byteOffset, unsigned origin) override {
        ++seeks;
        return MemoryReader::seek(byteOffset, origin);
    }
    uint64_t reads = 0;
    uint64_t bytesRead = 0;
    uint64_t seeks = 0;
    uint64_t budgetBytes = UINT64_MAX;
    std::function<void()> overBudget;
};

// A raw image file read in place (for fixtures that are bare volumes or
// raw disks).
class FlatFileReader : public readWriteInterface {
public:
    bool open(const std::u16string& imagePath) override;
    bool openPath(const std::string& path);
    bool read(void* buffer, unsigned byteCount) override;
    bool seek(int64_t byteOffset, unsigned origin) override;

private:
    platform::ReadOnlyFile m_file;
    int64_t m_size = 0;
    int64_t m_position = 0;
};

}  // namespace halvern::test
