// The volume finder over the input as a flat disk: the quick scan as MBR and
// as GPT, and the deep scan with and without skipping found volumes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/app_state.h"
#include "fuzz/fuzz_support.h"
#include "image/partition.h"
#include "tests/support/memory_reader.h"
#include "tests/volumes/recording_owner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace halvern;
    fuzz::quietMessages();
    test::MemoryReader disk(std::vector<uint8_t>(data, data + size));
    const int64_t sectors = int64_t(size / kSectorSize);
    theApp.m_nDiskSectorCount = sectors;
    for (int pass = 0; pass < 4; ++pass) {
        test::RecordingVolumeOwner owner;
        Partition finder;
        finder.m_pStatusText = &owner;
        finder.m_pOwnerDlg = &owner;
        finder.m_hOwnerWnd = &owner;
        if (pass < 2) {
            finder.m_bGpt = pass == 1;
            finder.findPartitions(disk);
            // A table lists at most what its sectors can hold: 128 GPT entries
            // per sector of the array, four per MBR or EBR.
            if (owner.m_volumeList.size() > uint64_t(sectors) * 4 + 128) fuzz::fail("quick scan listed too many");
        } else {
            finder.m_bSkipFoundVolume = pass == 3;
            finder.scanDiskForVolumes(disk);
            if (owner.m_volumeList.size() > uint64_t(sectors) + 1) fuzz::fail("deep scan listed too many");
        }
    }
    return 0;
}
