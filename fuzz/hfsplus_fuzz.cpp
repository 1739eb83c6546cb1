// The HFS+ engine over the input as a volume: the standard and the deep
// scan, each followed by the list texts, the size text and a save of every
// entry into a scratch folder that must hold all that was written, and no
// file larger than the volume (a compressed file: than its data can
// inflate to).
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/app_state.h"
#include "common/output_name.h"
#include "common/text.h"
#include "filesystems/hfsplus/hfsplus.h"
#include "fuzz/fuzz_support.h"
#include "tests/ntfs/recorders.h"
#include "tests/support/memory_reader.h"

namespace {

using namespace halvern;

// Entries listed and saved per scan.
constexpr size_t kMaxEntries = 100;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietMessages();
    static const fuzz::ScratchFolder scratch;
    theApp.m_strRootItemText = u"ROOT";
    test::MemoryReader volume(std::vector<uint8_t>(data, data + size));
    theApp.m_nDiskSectorCount = int64_t(size / kSectorSize);
    const uint64_t volumeBytes = (uint64_t(size) + kSectorSize - 1) / kSectorSize * kSectorSize;

    for (const bool deep : {false, true}) {
        test::RecordingTree tree;
        test::RecordingStatus status;
        test::RecordingTarget target;
        HFSP engine;
        engine.m_pTree = &tree;
        engine.m_hOwnerWnd = &target;
        engine.m_pReader = &volume;
        engine.m_pStatusText = &status;
        engine.m_volume.fileSystemName = u"HFS+";
        engine.m_volume.sizeText = fromAscii(std::to_string(size >> 20) + " MB");
        engine.initTreeRoot(&volume);
        if (!engine.readBootSector() || !(deep ? engine.scanVolumeForLeafNodes() : engine.readCatalogBTree()) ||
            !engine.readExtentsBTree())
            continue;
        engine.parseLeafRecords();
        engine.maintainParentChild();
        engine.createTreeStructure();
        OutputPathClaims claims;
        size_t n = 0;
        uint64_t allowed = 0;
        for (const auto& [id, entry] : engine.m_catalogMap) {
            if (n++ == kMaxEntries) break;
            engine.getListRow(entry);
            engine.getFileSizeString(entry);
            if (entry.recordType != 2) continue;
            const std::string path = claims.claim(scratch.path(), entry.name, id, false);
            if (!scratch.holds(path)) fuzz::fail("a save path lies outside the chosen folder");
            engine.saveFile(path, entry);
            const uint64_t limit = entry.compressed ? volumeBytes * 1032 + 65536 : volumeBytes;
            allowed += limit;
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && uint64_t(st.st_size) > limit)
                fuzz::fail("a saved file is larger than its volume holds");
        }
        scratch.check(allowed + volumeBytes);
        scratch.clear();
    }
    return 0;
}
