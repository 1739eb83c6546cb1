#pragma once
// The carver of raw recovery: finds files on a volume by the start and end
// signatures of the loaded types, sector by sector, and lists each found
// byte range in the results tree under one folder per category. It writes
// no files (raw/carved_save.h saves the ranges the user ticks).
//
// Threads: scanForSignatures runs on the raw-recovery page's worker; the
// page sets m_bStop from the interface thread. The tree, the owner's
// messages and the message boxes marshal themselves (common/tree_sink.h).
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/tree_sink.h"
#include "image/readWriteInterface.h"
#include "raw/file_setting.h"

namespace halvern {

// What the table matches, per loaded record.
struct SignaturePattern {
    char16_t extension[5] = {};
    uint8_t extensionLength = 0;
    uint8_t startSignature[10] = {};
    uint8_t endSignature[10] = {};
    uint8_t startLength = 0;
    uint8_t endLength = 0;
    int32_t typeIndex = 0;    // position of the type in m_types
    int32_t startOffset = 0;  // inside the 512-byte sector
};

// How a type's files are cut, per loaded record.
struct FileTypeEntry {
    uint8_t startLength = 0;
    uint8_t endLength = 0;
    char16_t extension[5] = {};
    int32_t sizeFieldOffset = -1;  // > 0, or -1 for none
    int32_t sizeFieldBytes = 0;
    int32_t headerSize = 0;
    uint8_t sizeIncludesHeader = 0;
    int64_t approxFileSize = 0;
    int64_t skipSize = 0;
    std::u16string category;
    TreeItem folderItem = kNoTreeItem;  // set when a scan starts
};

// One entry of the flat table: n start patterns, then n end patterns.
struct MatchPattern {
    uint8_t length = 0;
    int32_t typeIndex = 0;
    int32_t offset = 0;  // where in the sector the comparison starts
    uint8_t bytes[10] = {};
};

struct SignatureHit {
    char kind = 'S';
    int64_t byteOffset = 0;
};

// A found file: bytes relative to the volume's start.
struct CarvedFile {
    int64_t startOffset = 0;
    int64_t length = 0;
    int32_t typeIndex = -1;  // its type in m_types (the save asks it how the format ends)
};

class myJpg {
public:
    myJpg() = default;
    ~myJpg() = default;
    myJpg(const myJpg&) = delete;
    myJpg& operator=(const myJpg&) = delete;

    // Appends one type and its pattern made from a checked record
    // (fileSettingProblem answered nothing).
    void addFileSetting(const FileSettingRecord& record);

    std::vector<FileTypeEntry> m_types;
    std::vector<SignaturePattern> m_patterns;
    int32_t m_patternCount = 0;
    std::vector<MatchPattern> m_patternTable;
    readWriteInterface* m_pReader = nullptr;
    // Bytes to scan from the reader's base offset; the scan also ends where
    // the disk ends.
    int64_t m_volumeSizeBytes = 0;
    std::vector<std::deque<SignatureHit>> m_pendingStarts;
    int64_t m_sectorStep = 512;
    int32_t m_chunkSize = 0x100000;
    // Receives UWM_PROGRESS_SETRANGE (0, chunks) and UWM_PROGRESS_SETPOS
    // (chunk); may be null.
    MessageTarget* m_hOwnerWnd = nullptr;
    std::atomic<bool> m_bStop{false};
    ResultTree* m_pTree = nullptr;
    // A carved file's tree item carries its index here as item data.
    std::vector<CarvedFile> m_carvedFiles;
    std::map<std::u16string, int64_t> m_categoryCounts;

    // The whole scan. False when the table cannot be built (no reader, no
    // tree, no types) or the chunk buffer cannot be had.
    bool scanForSignatures();
    bool buildPatternTable();
    struct Match {
        int32_t typeIndex = -1;
        char kind = 0;  // 'S' start, 'E' end, 0 none
    };
    // The first of the table's entries that matches the 512-byte sector.
    Match matchSignature(const uint8_t* sector) const;

    // The end of the volume as the last scan saw it.
    int64_t scannedEnd() const { return m_scanEnd; }
    // True when the last scan ended on a stop request.
    bool stopped() const { return m_stopped; }

private:
    void carve(int32_t type, int64_t start, int64_t length, int64_t namePosition);
    void carvePendingStarts();

    int64_t m_scanEnd = 0;
    bool m_stopped = false;
};

}  // namespace halvern
