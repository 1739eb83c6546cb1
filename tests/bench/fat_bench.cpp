// Scan and save of a FAT32 volume of 20 000 files in a dynamic VHDX, as the
// scan page runs them (standard scan, then the save walk of the ticked root
// on a worker thread), beside `fls -r` and `tsk_recover -e` on the raw
// volume; the ratios are printed. The volume is built on first run
// (mkfs.vfat, mtools, qemu-img) and kept in $HALVERN_BENCH_DIR
// (/tmp/halvern-bench). Output goes into fresh folders below $TMPDIR (or
// /tmp) and is removed afterwards.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "browser/fat_adapter.h"
#include "browser/save_walk.h"
#include "browser/walks.h"
#include "common/app_state.h"
#include "common/check_tree.h"
#include "common/text.h"
#include "common/worker_gate.h"
#include "filesystems/fat/fat32.h"
#include "image/vhdx_reader.h"
#include "platform/folders.h"
#include "tests/bench/ntfs_bench_common.h"

namespace fs = std::filesystem;
using namespace halvern;
using namespace halvern::bench;

namespace {

// Drops all texts and progress, so the save time holds no display work. The stop flag is the one
// live part, and nothing in this program sets it.
class QuietReport : public SaveReport {
public:
    void statusText(std::u16string_view) override {}
    void sizeText(std::u16string_view) override {}
    void progressRange(int64_t, int64_t) override {}
    void progressPos(int64_t) override {}
    bool stopRequested() override { return stopCheck(m_stop); }
    // Atomic because the save's worker thread reads it while another thread may write it.
    std::atomic<bool> m_stop{false};
};

// Counts what is really on disk, by one rule for both tools; folders are not counted. The iterator
// throws if root does not exist.
uint64_t filesBelow(const std::string& root) {
    uint64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) ++n;
    return n;
}

}  // namespace

int main() {
    const std::string dir = benchFolder();
    const std::string raw = dir + "/fat32-20k.img", vhdx = dir + "/fat32-20k.vhdx";
    struct stat st {};
    // The VHDX alone decides whether to build, yet fls and tsk_recover read the raw image made by
    // the same command, so the two files must be kept or deleted together.
    if (::stat(vhdx.c_str(), &st) != 0) {
        const std::string src = dir + "/fat32-20k-src";
        // The fixed seed gives the same sizes and contents on every build: 100 folders of 200
        // files make 20 000, each of 1 to 8191 bytes. set -e ends the chain at the first failing
        // step, and the raw image gets its final name only once mcopy has filled it.
        if (sh("set -e; rm -rf '" + src + "'; python3 -c \"import os,sys,random\nr=random.Random(1)\nfor d in range(100):\n "
               "p=sys.argv[1]+'/folder %03d'%d\n os.makedirs(p)\n for f in range(200): "
               "open(p+'/file number %04d.bin'%f,'wb').write(r.randbytes(r.randrange(1,8192)))\" '" + src +
               "'; truncate -s 512M '" + raw + ".tmp'; mkfs.vfat -F 32 '" + raw + ".tmp' >/dev/null; MTOOLS_SKIP_CHECK=1 mcopy -s -m -i '" +
               raw + ".tmp' '" + src + "'/* ::/; mv '" + raw + ".tmp' '" + raw + "'; qemu-img convert -f raw -O vhdx -o subformat=dynamic '" +
               raw + "' '" + vhdx + "'; rm -rf '" + src + "'") != 0) {
            std::fprintf(stderr, "could not build the benchmark volume\n");
            return 1;
        }
    }
    theApp.initSharedState();
    FileReadSeekVHDX reader;
    if (!reader.open(fromUtf8(vhdx))) return 1;

    Fat32Class engine;
    CheckTreeModel tree;
    tree.Initialize();
    tree.m_bPropagateChecks = true;
    // The engine gets plain pointers to the tree and the reader, so both must stay alive through
    // scan and save.
    engine.m_pTree = &tree;
    engine.m_pReader = &reader;
    // mkfs.vfat formatted the whole image without a partition table, so the volume begins at
    // sector 0.
    engine.m_volume.startSector = 0;
    FatAdapter adapter(engine, EngineKind::Fat32);
    const double scan = seconds([&] {
        engine.initTreeRoot(&reader);
        // Leaves the lambda only, not main.
        if (!engine.readBootSector()) return;
        engine.countRootDirClusters();
        engine.readRootDirectory();
        engine.m_resultEntries = engine.findEntriesRecursively();
        engine.maintainTreeStructure();
        engine.createTreeStructure();
        addPlaceholderChildren(tree, adapter);
    });
    const double fls = seconds([&] { sh("fls -r '" + raw + "' > /dev/null"); });
    // Engine time over tool time, so below 1 means the engine is faster: 0.05 s against 0.20 s
    // prints 0.25.
    std::printf("scan: %zu records in %.3f s   fls -r %.3f s   ratio %.2f\n", engine.m_entries.size(), scan, fls,
                scan / fls);

    const std::string work = platform::makePrivateTempFolder("halvern-fat-bench");
    const std::string ours = work + "/ours", theirs = work + "/tsk";
    // Both output folders are made before the clocks start, so neither side pays for it.
    fs::create_directory(ours);
    fs::create_directory(theirs);
    // Ticked after the scan, which fills the tree; the save walk takes its items from these ticks.
    tree.SetCheck(tree.GetRootItem(), true);
    QuietReport report;
    SaveCounters counters;
    const double save = seconds([&] {
        // Starting and joining the thread count in the save time. The counters are copied out
        // before the session is destroyed at the end of the worker.
        std::thread worker([&] {
            SaveSession session(adapter, tree, report, ours);
            session.saveCheckedItems();
            counters = session.counters();
        });
        // The worker uses main's locals by reference, and the join makes its write to counters
        // visible here. Destroying an unjoined thread would end the program.
        worker.join();
    });
    const double tsk = seconds([&] { sh("tsk_recover -e '" + raw + "' '" + theirs + "' > /dev/null 2>&1"); });
    // The files are counted after both timings, so the folder walks add to neither. The casts
    // match %llu on platforms where uint64_t is unsigned long.
    std::printf("save: %llu files (%llu failed) in %.3f s   tsk_recover -e %llu files in %.3f s   ratio %.2f\n",
                (unsigned long long)filesBelow(ours), (unsigned long long)counters.failed, save,
                (unsigned long long)filesBelow(theirs), tsk, save / tsk);
    fs::remove_all(work);
    return 0;
}
