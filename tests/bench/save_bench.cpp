// Saves every file of an NTFS volume through the save walk on a worker
// thread, as the scan page's Save does after the root item is ticked, and
// prints files/s and MB/s beside `tsk_recover -a` on the same raw volume.
//
//   save_bench [raw-ntfs-volume]
//
// The volume defaults to $HALVERN_NTFS_100K, else to scan.img in
// $HALVERN_BENCH_DIR (/tmp/halvern-bench): the 100 000-file volume that the
// ntfs_scan benchmark builds on its first run. Output goes into fresh
// folders below $TMPDIR (or /tmp) and is removed afterwards.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "browser/ntfs_adapter.h"
#include "browser/save_walk.h"
#include "browser/walks.h"
#include "common/app_state.h"
#include "common/check_tree.h"
#include "common/text.h"
#include "common/worker_gate.h"
#include "filesystems/ntfs/ntfs.h"
#include "platform/folders.h"
#include "tests/support/memory_reader.h"

namespace fs = std::filesystem;
using namespace halvern;

namespace {

class QuietReport : public SaveReport {
public:
    void statusText(std::u16string_view) override {}
    void sizeText(std::u16string_view) override {}
    void progressRange(int64_t, int64_t) override {}
    void progressPos(int64_t) override {}
    bool stopRequested() override { return stopCheck(m_stop); }
    std::atomic<bool> m_stop{false};
};

struct Tally {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

Tally tally(const std::string& root) {
    Tally t;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) {
            ++t.files;
            t.bytes += e.file_size();
        }
    }
    return t;
}

void print(const char* who, const Tally& t, double seconds) {
    std::printf("%-14s %8llu files %10.1f MB in %7.2f s: %9.0f files/s %8.1f MB/s\n", who,
                (unsigned long long)t.files, double(t.bytes) / 1e6, seconds, double(t.files) / seconds,
                double(t.bytes) / 1e6 / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv("HALVERN_NTFS_100K");
    const char* dir = std::getenv("HALVERN_BENCH_DIR");
    const std::string volume =
        argc > 1 ? argv[1] : (env ? env : std::string(dir ? dir : "/tmp/halvern-bench") + "/scan.img");
    if (volume.empty() || !fs::exists(volume)) {
        std::fprintf(stderr, "usage: save_bench RAW_NTFS_VOLUME (or set HALVERN_NTFS_100K, or run ntfs_scan once)\n");
        return 2;
    }
    test::FlatFileReader reader;
    if (!reader.openPath(volume)) {
        std::fprintf(stderr, "cannot open %s\n", volume.c_str());
        return 1;
    }
    theApp.initSharedState();

    ntfs engine;
    CheckTreeModel tree;
    tree.Initialize();
    tree.m_bPropagateChecks = true;
    engine.m_pTree = &tree;
    engine.m_pReader = &reader;
    engine.m_volume.startSector = 0;
    engine.m_volume.sizeText = fromAscii(std::to_string(fs::file_size(volume) >> 20) + " MB");
    const auto scanStart = std::chrono::steady_clock::now();
    engine.initTreeRoot(&reader);
    engine.readBootSector();
    engine.m_nMode = kScanStandard;
    engine.ParsingBasedOnMFT();
    engine.collectMftEntries();
    engine.parseMftEntries(engine.m_entries);
    NtfsAdapter adapter(engine);
    addPlaceholderChildren(tree, adapter);
    const double scanSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - scanStart).count();
    std::printf("scan: %zu records in %.2f s\n", engine.m_entries.size(), scanSeconds);

    const std::string work = platform::makePrivateTempFolder("halvern-save-bench");
    const std::string ours = work + "/ours", theirs = work + "/tsk";
    fs::create_directory(ours);

    // The save, on its own thread as the page's save worker runs it.
    tree.SetCheck(tree.GetRootItem(), true);
    QuietReport report;
    SaveCounters counters;
    const auto saveStart = std::chrono::steady_clock::now();
    std::thread worker([&] {
        SaveSession session(adapter, tree, report, ours);
        session.saveCheckedItems();
        counters = session.counters();
    });
    worker.join();
    const double saveSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - saveStart).count();
    print("save walk", tally(ours), saveSeconds);
    std::printf("               (%llu saved, %llu failed)\n", (unsigned long long)counters.saved,
                (unsigned long long)counters.failed);

    // sleuthkit 4.11 writes no file with -a on some NTFS volumes; -e (all
    // files, deleted ones too) is printed beside it.
    for (const char* mode : {"-a", "-e"}) {
        const std::string into = theirs + mode;
        fs::create_directory(into);
        const std::string command =
            std::string("tsk_recover ") + mode + " '" + volume + "' '" + into + "' >/dev/null 2>&1";
        const auto tskStart = std::chrono::steady_clock::now();
        const int rc = std::system(command.c_str());
        const double tskSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - tskStart).count();
        const std::string who = std::string("tsk_recover ") + mode;
        if (rc == 0)
            print(who.c_str(), tally(into), tskSeconds);
        else
            std::printf("%s failed (%d)\n", who.c_str(), rc);
    }

    platform::removeTree(work);
    return 0;
}
