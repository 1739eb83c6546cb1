// The advanced FAT32 rebuild (the advanced-options page's FAT copy, one
// sector per cluster) over the hostile volume of 40 000 lost folder levels
// (tests/fixtures/hostile/fat_loose_levels.img.xz, unpacked into
// $HALVERN_BENCH_DIR), as the scan page runs it: on a worker thread with a
// pause gate installed, tree included; best of three, warm cache. It took
// 19.7 s in the release build (1.6e9 stop checks: every directory sector
// walked once per level), now 0.16 s.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "common/app_state.h"
#include "common/check_tree.h"
#include "common/worker_gate.h"
#include "filesystems/fat/fat32.h"
#include "tests/bench/ntfs_bench_common.h"
#include "tests/support/memory_reader.h"

using namespace halvern;
using namespace halvern::bench;

int main() {
    const std::string dir = benchFolder();
    const std::string image = dir + "/fat_loose_levels.img";
    struct stat st {};
    if (::stat(image.c_str(), &st) != 0 &&
        sh("xz -dc '" HALVERN_FIXTURES_DEFAULT "/hostile/fat_loose_levels.img.xz' > '" + image + "'") != 0) {
        std::fprintf(stderr, "could not unpack the hostile volume\n");
        return 1;
    }
    theApp.initSharedState();
    test::FlatFileReader reader;
    if (!reader.openPath(image)) return 1;
    size_t records = 0;
    uint64_t checks = 0;
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        Fat32Class engine;
        CheckTreeModel tree;
        tree.Initialize();
        engine.m_pTree = &tree;
        engine.m_pReader = &reader;
        engine.initTreeRoot(&reader);
        engine.m_volumeSizeBytes = reader.fileLength;
        engine.readBootSector();
        engine.m_fatOffsetList = engine.findFatEntries(8);
        const int64_t offset = engine.m_fatOffsetList.empty() ? 0 : engine.m_fatOffsetList[0];
        PauseGate gate;
        const double t = seconds([&] {
            std::thread worker([&] {
                setCurrentPauseGate(&gate);
                engine.m_entries.clear();
                engine.loadFatAtOffset(offset, 1);
                engine.scanDirectoryEntries();
                engine.m_resultEntries = engine.buildScannedEntries();
                engine.maintainTreeStructure();
                engine.createTreeStructure();
                setCurrentPauseGate(nullptr);
            });
            worker.join();
        });
        best = std::min(best, t);
        records = engine.m_entries.size();
        checks = gate.checks();
    }
    std::printf("FAT32 rebuild of 40 000 lost folder levels: %zu records in %.3f s (%llu stop checks, %lld sectors)\n",
                records, best, (unsigned long long)checks, (long long)(reader.fileLength / 512));
    return 0;
}
