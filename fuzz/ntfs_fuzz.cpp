// The NTFS engine over the input as a volume: the standard scan, the
// advanced mode (each MFT candidate) and the deep scan, each followed by the
// list texts and a save of every entry into a scratch folder that must hold
// all that was written, and no file larger than the volume.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/app_state.h"
#include "common/text.h"
#include "filesystems/ntfs/ntfs.h"
#include "fuzz/fuzz_support.h"
#include "tests/ntfs/recorders.h"
#include "tests/support/memory_reader.h"

namespace {

using namespace halvern;

// Entries listed and saved per scan.
constexpr size_t kMaxEntries = 100;

struct Wired {
    test::RecordingTree tree;
    test::RecordingStatus status;
    test::RecordingTarget target;
    ntfs engine;
    Wired(readWriteInterface& reader, uint64_t volumeBytes) {
        engine.m_pTree = &tree;
        engine.m_hOwnerWnd = &target;
        engine.m_pReader = &reader;
        engine.m_pStatusText = &status;
        engine.m_volume.fileSystemName = u"NTFS";
        engine.m_volume.startSector = 0;
        engine.m_volume.sizeText = fromAscii(std::to_string(volumeBytes >> 20) + " MB");
        engine.initTreeRoot(&reader);
        engine.readBootSector();
    }
};

void listAndSave(ntfs& engine, const fuzz::ScratchFolder& scratch, uint64_t volumeBytes) {
    OutputPathClaims claims;
    const size_t n = std::min(engine.m_entries.size(), kMaxEntries);
    for (size_t i = 0; i < n; ++i) {
        engine.getListRow(&engine.m_entries[i]);
        engine.getFileSizeString(int64_t(i));
        NtfsSaveReport report;
        engine.saveFile(std::to_string(i), scratch.path(), &report, &claims);
        if (report.path.empty()) continue;
        if (!scratch.holds(report.path)) fuzz::fail("a save wrote outside the chosen folder");
        struct stat st {};
        if (::lstat(report.path.c_str(), &st) == 0 && uint64_t(st.st_size) > volumeBytes)
            fuzz::fail("a saved file is larger than its volume");
    }
    // Every byte written lies in the folder; together no more than one
    // volume per file.
    scratch.check((uint64_t(n) + 1) * volumeBytes);
    scratch.clear();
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

    for (int mode : {1, 3}) {
        Wired w(volume, size);
        w.engine.m_nMode = mode;
        if (mode == 3) w.engine.scanAllFileRecords();
        else w.engine.ParsingBasedOnMFT();
        w.engine.collectMftEntries();
        w.engine.parseMftEntries(w.engine.m_entries);
        listAndSave(w.engine, scratch, volumeBytes);
    }

    // The advanced mode: the candidates, each rebuilt in turn.
    Wired w(volume, size);
    w.engine.m_nMode = 2;
    const int candidates = w.engine.scanForMftCandidates(3);
    for (int c = 0; c < candidates && c < 3; ++c) {
        w.engine.freeEntryNames();
        w.engine.m_entries.clear();
        w.engine.selectMftCandidate(c);
        w.engine.collectMftEntries();
        w.engine.parseMftEntries(w.engine.m_entries);
        listAndSave(w.engine, scratch, volumeBytes);
    }
    return 0;
}
