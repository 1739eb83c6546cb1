// The FAT16 and FAT32 engines over the input as a volume: each engine's
// scan in the page's order (a volume that is not its variant is refused),
// then the list texts and a save of every entry into a scratch folder that
// must hold all that was written, and no file larger than the volume. Then
// the advanced mode on each engine: the FAT-copy search and the rebuild
// from its first candidates (or offset 0), with the same checks.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/app_state.h"
#include "common/output_name.h"
#include "common/text.h"
#include "filesystems/fat/fat16.h"
#include "filesystems/fat/fat32.h"
#include "fuzz/fuzz_support.h"
#include "tests/ntfs/recorders.h"
#include "tests/support/memory_reader.h"

namespace {

using namespace halvern;

// Entries listed and saved per scan.
constexpr size_t kMaxEntries = 100;

// The list texts and a save of up to kMaxEntries records of a scan.
void listAndSave(FatWalker& engine, uint64_t volumeBytes, const fuzz::ScratchFolder& scratch) {
    if (engine.m_entries.size() > volumeBytes / fat_layout::kDirEntrySize + 2)
        fuzz::fail("more records than the volume has directory slots");
    OutputPathClaims claims;
    const size_t n = std::min(engine.m_entries.size(), kMaxEntries);
    size_t saved = 0;
    for (size_t i = 1; i < n; ++i) {
        const FatEntryRecord* r = &engine.m_entries[i];
        engine.getListRow(r);
        engine.getFileSizeString(r);
        if (r->isFolder()) continue;
        const std::string path = claims.claim(scratch.path(), r->name, uintptr_t(r), false);
        if (!scratch.holds(path)) fuzz::fail("a save path lies outside the chosen folder");
        engine.saveFile(path, r);
        ++saved;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && uint64_t(st.st_size) > volumeBytes)
            fuzz::fail("a saved file is larger than its volume");
    }
    scratch.check((uint64_t(saved) + 1) * volumeBytes);
    scratch.clear();
}

// An engine wired to recording stand-ins of the tree, status line and page.
template <class Engine>
struct Recorded {
    explicit Recorded(readWriteInterface& reader) {
        engine.m_pTree = &tree;
        engine.m_hOwnerWnd = &target;
        engine.m_pReader = &reader;
        engine.m_pStatusText = &status;
    }
    test::RecordingTree tree;
    test::RecordingStatus status;
    test::RecordingTarget target;
    Engine engine;
};

// The advanced-options page's search, then the scan page's rebuild from the
// first two candidates (offset 0 when there is none), with `sectors`
// sectors per cluster.
template <class Engine>
void advancedRebuild(readWriteInterface& reader, uint64_t volumeBytes, uint32_t sectors,
                     const fuzz::ScratchFolder& scratch) {
    Recorded<Engine> recorded(reader);
    Engine& engine = recorded.engine;
    engine.initTreeRoot(&reader);
    engine.m_volumeSizeBytes = int64_t(volumeBytes);
    engine.readBootSector();
    engine.m_fatOffsetList = engine.findFatEntries(3);
    if (engine.m_fatOffsetList.size() > volumeBytes / 512) fuzz::fail("more FAT candidates than sectors");
    const auto& found = engine.m_fatOffsetList;
    std::vector<int64_t> picks(found.begin(), found.begin() + ptrdiff_t(std::min<size_t>(2, found.size())));
    if (picks.empty()) picks.push_back(0);
    for (const int64_t offset : picks) {
        engine.m_bStop = false;
        engine.m_entries.clear();
        engine.loadFatAtOffset(offset, sectors);
        engine.scanDirectoryEntries();
        engine.m_resultEntries = engine.buildScannedEntries();
        engine.maintainTreeStructure();
        engine.createTreeStructure();
        listAndSave(engine, volumeBytes, scratch);
    }
}

template <class Engine>
void scanListAndSave(readWriteInterface& reader, uint64_t volumeBytes, const fuzz::ScratchFolder& scratch) {
    Recorded<Engine> recorded(reader);
    Engine& engine = recorded.engine;
    engine.m_volume.startSector = 0;
    engine.m_volume.sizeText = fromAscii(std::to_string(volumeBytes >> 20) + " MB");
    engine.initTreeRoot(&reader);
    engine.m_volumeSizeBytes = volumeSizeFromText(engine.m_volume.sizeText);
    if (!engine.readBootSector()) return;
    if constexpr (std::is_same_v<Engine, Fat16Class>) {
        engine.readFatTable();
        engine.readRootDirectory();
    } else {
        engine.countRootDirClusters();
        engine.readRootDirectory();
    }
    engine.m_resultEntries = engine.findEntriesRecursively();
    engine.maintainTreeStructure();
    engine.createTreeStructure();
    listAndSave(engine, volumeBytes, scratch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietMessages();
    static const fuzz::ScratchFolder scratch;
    theApp.m_strRootItemText = u"ROOT";
    test::MemoryReader volume(std::vector<uint8_t>(data, data + size));
    theApp.m_nDiskSectorCount = int64_t(size / kSectorSize);
    // What the reader holds: a last partial sector reads whole.
    const uint64_t volumeBytes = (uint64_t(size) + kSectorSize - 1) / kSectorSize * kSectorSize;
    for (const bool formatted : {false, true}) {
        theApp.m_bDriveFormatted = formatted;
        scanListAndSave<Fat16Class>(volume, volumeBytes, scratch);
        scanListAndSave<Fat32Class>(volume, volumeBytes, scratch);
    }
    theApp.m_bDriveFormatted = false;
    // A cluster size the input picks: byte 13 of its boot sector, as the
    // page offers it, else one sector.
    const uint32_t sectors = size > 13 && data[13] != 0 ? std::min<uint32_t>(data[13], 128) : 1;
    advancedRebuild<Fat16Class>(volume, volumeBytes, sectors, scratch);
    advancedRebuild<Fat32Class>(volume, volumeBytes, sectors, scratch);
    return 0;
}
