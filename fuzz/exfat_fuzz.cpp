// The exFAT engine over the input as a volume: the standard scan in the
// page's order, then the list texts and a save of every entry into a scratch
// folder that must hold all that was written, and no file larger than the
// volume.
#include <sys/stat.h>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietMessages();
    static const fuzz::ScratchFolder scratch;
    theApp.m_strRootItemText = u"ROOT";
    test::MemoryReader volume(std::vector<uint8_t>(data, data + size));
    theApp.m_nDiskSectorCount = int64_t(size / kSectorSize);
    const uint64_t volumeBytes = (uint64_t(size) + kSectorSize - 1) / kSectorSize * kSectorSize;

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
    theApp.m_bDriveFormatted = false;
    return 0;
}
