// Scan and save of the kit's exFAT volume of 20 000 files (20 folders of
// 1000, 512-byte clusters; tests/fixtures/exfat/exfat_manyfiles.img.xz)
// beside `fls -r` and `tsk_recover -e` on the same image: best of five,
// warm cache, the ratios printed. The image is unpacked into
// $HALVERN_BENCH_DIR. Then the advanced heap search over the hostile
// volume of 256 table starts and 256 roots
// (tests/fixtures/hostile/exfat_heap_search.img.xz), which must take a few
// milliseconds: it once took 11.5 s.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/output_name.h"
#include "filesystems/engine_contract.h"
#include "filesystems/exfat/exfat.h"
#include "platform/folders.h"
#include "tests/bench/ntfs_bench_common.h"
#include "tests/support/memory_reader.h"

using namespace halvern;
using namespace halvern::bench;

namespace {

// The minimum drops runs slowed by other work. The start value of 1e30 gives way to the first real
// time, and whatever f writes to captured variables is left from the last run, not the fastest.
double best(int runs, const std::function<void()>& f) {
    double t = 1e30;
    for (int i = 0; i < runs; ++i) t = std::min(t, seconds(f));
    return t;
}

// Takes a fresh engine from its reader to a finished tree. The text is widened character by
// character, which is enough for the ASCII digits and unit that main passes.
void scan(Fat64Class& e, readWriteInterface& reader, const std::string& sizeText) {
    e.m_pReader = &reader;
    e.m_volume.sizeText = std::u16string(sizeText.begin(), sizeText.end());
    e.initTreeRoot(&reader);
    e.m_volumeSizeBytes = volumeSizeFromText(e.m_volume.sizeText);
    e.readBootSector();
    e.readRootCluster();
    e.m_resultEntries = e.findEntriesRecursively();
    e.maintainTreeStructure();
    e.createTreeStructure();
}

// Every live file below the root, in folders as on the volume.
size_t saveAll(Fat64Class& e, const std::string& out) {
    // Walks with an explicit stack instead of recursion, so folder depth costs no call stack. The
    // stack holds pointers into e.m_entries, so the scan must be complete and the records must
    // stay put until the walk ends.
    size_t files = 0;
    std::vector<std::pair<const ExFatEntryRecord*, std::string>> stack{{&e.m_entries[0], out}};
    while (!stack.empty()) {
        // Copied, not bound by reference: pop_back destroys the element, and both values are used
        // after it.
        auto [folder, path] = stack.back();
        stack.pop_back();
        for (const ExFatEntryRecord* c = folder->firstChild; c; c = c->nextSibling) {
            // A deleted folder is never pushed, so everything below it is left out too.
            if (c->deleted()) continue;
            const std::string inner = joinPath(path, outputComponent(c->name));
            if (c->isFolder()) {
                // Made before the folder is pushed, so it is there when its children are saved
                // into it.
                platform::makeFolder(inner);
                stack.push_back({c, inner});
            } else if (e.saveFile(inner, c)) {
                ++files;
            }
        }
    }
    return files;
}

}  // namespace

int main() {
    const std::string dir = benchFolder();
    const std::string raw = dir + "/exfat_manyfiles.img";
    struct stat st {};
    if (::stat(raw.c_str(), &st) != 0 &&
        sh("xz -dc '" HALVERN_FIXTURES_DEFAULT "/exfat/exfat_manyfiles.img.xz' > '" + raw + "'") != 0) {
        std::fprintf(stderr, "could not unpack the benchmark volume\n");
        return 1;
    }
    test::FlatFileReader reader;
    if (!reader.openPath(raw)) return 1;
    // The shift keeps whole mebibytes only: a file of 11010048 bytes (10.5 MiB) gives "10 MB".
    const std::string sizeText = std::to_string(reader.fileLength >> 20) + " MB";
    size_t records = 0;
    // Each run builds and destroys its own engine inside the timed part, so no run starts with
    // records from an earlier one.
    const double tScan = best(5, [&] {
        Fat64Class e;
        scan(e, reader, sizeText);
        records = e.m_entries.size();
    });
    const double tFls = best(5, [&] { sh("fls -r '" + raw + "' > /dev/null"); });

    // Scanned outside the timer, so tSave covers writing the files but not finding them; the time
    // of tsk_recover includes its own walk of the volume.
    Fat64Class e;
    scan(e, reader, sizeText);
    const std::string out = dir + "/exfat-out", tskOut = dir + "/exfat-tsk";
    size_t files = 0;
    const double tSave = best(5, [&] {
        // Emptying the folder is timed here and for tsk_recover alike. The last run's output stays
        // on disk for the diff below.
        sh("rm -rf '" + out + "' && mkdir -p '" + out + "'");
        files = saveAll(e, out);
    });
    const double tTsk = best(5, [&] {
        sh("rm -rf '" + tskOut + "' && mkdir -p '" + tskOut + "'");
        sh("tsk_recover -e '" + raw + "' '" + tskOut + "' > /dev/null");
    });
    // tsk_recover also writes the volume's bitmap and up-case table.
    const bool same = sh("diff -r -x '$ALLOC_BITMAP' -x '$UPCASE_TABLE' '" + out + "' '" + tskOut + "' > /dev/null") == 0;
    // The ratio is the tool's time over the engine's: 0.2 s against 0.05 s prints 4.0x, and a
    // value below 1 means the engine was slower.
    std::printf("scan: %zu records in %.3f s, fls -r %.3f s: %.1fx faster\n", records, tScan, tFls, tFls / tScan);
    std::printf("save: %zu files in %.3f s, tsk_recover -e %.3f s: %.1fx faster (output %s)\n", files, tSave, tTsk,
                tTsk / tSave, same ? "the same as tsk_recover's" : "DIFFERS from tsk_recover's");

    const std::string hostile = dir + "/exfat_heap_search.img";
    if (::stat(hostile.c_str(), &st) != 0 &&
        sh("xz -dc '" HALVERN_FIXTURES_DEFAULT "/hostile/exfat_heap_search.img.xz' > '" + hostile + "'") != 0) {
        std::fprintf(stderr, "could not unpack the hostile volume\n");
        return 1;
    }
    test::FlatFileReader hostileReader;
    if (!hostileReader.openPath(hostile)) return 1;
    size_t heaps = 0;
    const double tHeap = best(5, [&] {
        Fat64Class h;
        h.m_pReader = &hostileReader;
        h.initTreeRoot(&hostileReader);
        // Set directly in bytes, without the rounding of the size text. The search runs straight
        // after the boot sector, with no root lookup or tree building in the time.
        h.m_volumeSizeBytes = hostileReader.fileLength;
        h.readBootSector();
        heaps = h.findHeapOffsetEntries(3).size();
    });
    std::printf("heap search on the hostile volume: %zu candidates in %.3f s\n", heaps, tHeap);
    return 0;
}
