// The exFAT engine over the input as a volume: the standard scan in the
// page's order, then the list texts and a save of every entry into a scratch
// folder that must hold all that was written, and no file larger than the
// volume. Then the advanced mode: the FAT and heap searches (which must read
// the volume a few times, not once per try) and the rebuild from their first
// candidates with the boot sector's cluster size and with 512-byte clusters,
// listed and saved the same way.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/app_state.h"
#include "common/output_name.h"
#include "common/text.h"
#include "filesystems/engine_contract.h"
#include "filesystems/exfat/exfat.h"
#include "fuzz/fuzz_support.h"
#include "tests/ntfs/recorders.h"
#include "tests/support/memory_reader.h"

namespace {

using namespace halvern;

// Entries listed and saved per scan.
constexpr size_t kMaxEntries = 200;

void listAndSave(Fat64Class& engine, const fuzz::ScratchFolder& scratch, size_t size) {
    const uint64_t volumeBytes = (uint64_t(size) + kSectorSize - 1) / kSectorSize * kSectorSize;
    const size_t n = std::min(engine.m_entries.size(), kMaxEntries);
    for (size_t i = 0; i < n; ++i) {
        const ExFatEntryRecord& r = engine.m_entries[i];
        engine.getListRow(&r);
        engine.getFileSizeString(&r);
        const std::string path = scratch.path() + "/" + std::to_string(i) + outputComponent(r.name);
        engine.saveFile(path, &r);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && uint64_t(st.st_size) > volumeBytes)
            fuzz::fail("a saved file is larger than its volume");
    }
    scratch.check((uint64_t(n) + 1) * volumeBytes);
    scratch.clear();
}

// The advanced-options page's searches and the scan page's rebuild.
void advanced(test::MemoryReader& volume, const fuzz::ScratchFolder& scratch, size_t size) {
    test::RecordingTree tree;
    test::RecordingStatus status;
    test::RecordingTarget target;
    test::CountingReader counting(volume.disk());
    Fat64Class engine;
    engine.m_pTree = &tree;
    engine.m_hOwnerWnd = &target;
    engine.m_pReader = &counting;
    engine.m_pStatusText = &status;
    engine.m_volume.fileSystemName = u"FAT64";
    engine.initTreeRoot(&counting);
    engine.m_volumeSizeBytes = int64_t(size);
    const bool boot = engine.readBootSector();
    engine.m_fatOffsetList = engine.findFatEntries(3);
    engine.m_heapOffsetList = engine.findHeapOffsetEntries(3);
    // The FAT search, the scan and the tables summed (each byte once, and a
    // table that runs past the end once more sector by sector).
    if (counting.bytesRead > 3 * uint64_t(size) + (1u << 20)) fuzz::fail("the searches read the volume too often");
    if (engine.m_heapOffsetList.size() > 4) fuzz::fail("more heap candidates than asked for");
    if (boot) engine.m_heapOffsetList.insert(engine.m_heapOffsetList.begin(), engine.m_clusterHeapOffsetBytes);
    const int64_t fat = engine.m_fatOffsetList.empty() ? 0 : engine.m_fatOffsetList[0];
    const int64_t heap = engine.m_heapOffsetList.empty() ? -1 : engine.m_heapOffsetList[0];
    const uint8_t bootShift = boot ? engine.m_sectorsPerClusterShift : 3;
    for (const uint8_t shift : {bootShift, uint8_t(0)}) {
        engine.m_bStop = false;
        engine.initTreeRoot(&counting);
        engine.setClusterShift(shift);
        engine.m_entries.clear();
        engine.scanDirectoryEntries();
        engine.m_resultEntries = engine.buildScannedEntries(heap, fat);
        engine.maintainTreeStructure();
        engine.createTreeStructure();
        listAndSave(engine, scratch, size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietMessages();
    static const fuzz::ScratchFolder scratch;
    theApp.m_strRootItemText = u"ROOT";
    test::MemoryReader volume(std::vector<uint8_t>(data, data + size));
    theApp.m_nDiskSectorCount = int64_t(size / kSectorSize);

    for (const bool driveFormatted : {false, true}) {
        theApp.m_bDriveFormatted = driveFormatted;
        test::RecordingTree tree;
        test::RecordingStatus status;
        test::RecordingTarget target;
        Fat64Class engine;
        engine.m_pTree = &tree;
        engine.m_hOwnerWnd = &target;
        engine.m_pReader = &volume;
        engine.m_pStatusText = &status;
        engine.m_volume.fileSystemName = u"FAT64";
        engine.m_volume.sizeText = fromAscii(std::to_string(size >> 20) + " MB");
        engine.initTreeRoot(&volume);
        engine.m_volumeSizeBytes = volumeSizeFromText(engine.m_volume.sizeText);
        if (!engine.readBootSector() || !engine.readRootCluster()) continue;
        engine.m_resultEntries = engine.findEntriesRecursively();
        engine.maintainTreeStructure();
        engine.createTreeStructure();
        if (engine.m_entries.size() > size / 96 + 1) fuzz::fail("more records than the volume holds entry sets");
        listAndSave(engine, scratch, size);
    }
    theApp.m_bDriveFormatted = false;
    advanced(volume, scratch, size);
    return 0;
}
