#pragma once
// The carver's scan over a volume held in memory, with the checks both raw
// targets make: the scan ends, every carved range lies inside the volume,
// no sector yields more than one file, and the category counts add up.
#include <cstdint>
#include <vector>

#include "common/check_tree.h"
#include "fuzz/fuzz_support.h"
#include "raw/carver.h"
#include "tests/support/memory_reader.h"

namespace halvern::fuzz {

// Scans `volume` for `records` (given to the carver as they are, checked or
// not) with chunks of `chunkBytes`, the volume claiming `claimedBytes`.
inline void carveAndCheck(const std::vector<FileSettingRecord>& records, const std::vector<uint8_t>& volume,
                          int32_t chunkBytes, int64_t claimedBytes) {
    test::MemoryReader reader(volume);
    CheckTreeModel tree;
    tree.Initialize();
    myJpg carver;
    for (const auto& r : records) carver.addFileSetting(r);
    carver.m_pReader = &reader;
    carver.m_pTree = &tree;
    carver.m_chunkSize = chunkBytes;
    carver.m_volumeSizeBytes = claimedBytes;
    if (!carver.scanForSignatures()) fail("the scan refused a carver with a reader and a tree");
    // What the reader holds: a last partial sector reads whole.
    const int64_t sectors = int64_t((volume.size() + 511) / 512);
    const int64_t end = carver.scannedEnd();
    if (end < 0 || end > sectors * 512 || end % 512 != 0) fail("the scan's end is not a sector of the volume");
    if (int64_t(carver.m_carvedFiles.size()) > sectors) fail("more files than the volume has sectors");
    for (const CarvedFile& c : carver.m_carvedFiles) {
        if (c.startOffset < 0 || c.startOffset >= end || c.startOffset % 512 != 0)
            fail("a carved file starts outside the volume's sectors");
        if (c.length < 0 || c.length > end - c.startOffset) fail("a carved file runs past the volume");
    }
    int64_t counted = 0;
    for (const auto& [category, count] : carver.m_categoryCounts) counted += count;
    if (counted != int64_t(carver.m_carvedFiles.size())) fail("the category counts differ from the carved files");
}

}  // namespace halvern::fuzz
