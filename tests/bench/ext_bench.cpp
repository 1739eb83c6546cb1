// ext4 speed: the scan of a volume whose one folder holds 100 000 files
// (and of one with 50 000, to show that the time grows linearly), beside
// `fls -r`; then the save of every file beside `tsk_recover -e`, ratios
// printed. The volumes are built on first run (mke2fs, a loop mount: root) and kept in
// $HALVERN_BENCH_DIR (/tmp/halvern-bench). Output goes into fresh folders
// below it and is removed afterwards.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/app_state.h"
#include "filesystems/ext/ext2.h"
#include "tests/bench/ntfs_bench_common.h"
#include "tests/support/memory_reader.h"

using namespace halvern;
using namespace halvern::bench;
namespace fs = std::filesystem;

namespace {

// mke2fs -d adds entries to a folder one by one, each after a walk of the
// folder so far: 100 000 of them take hours. The kernel's htree folders do
// not, so the files are written through a loop mount (root needed).
bool buildVolume(const std::string& image, int files) {
    struct stat st {};
    if (::stat(image.c_str(), &st) == 0) return true;
    const std::string mnt = image + ".mnt";
    const std::string py = "import os,sys\nos.makedirs(sys.argv[1]+'/big',exist_ok=True)\nfor f in range(int(sys.argv[2])):\n"
                           " open(sys.argv[1]+'/big/file-%06d.txt'%f,'w').write('file %d of the benchmark\\n'%f)\n";
    return sh("set -e; rm -f '" + image + ".tmp'; mke2fs -q -F -t ext4 -N " + std::to_string(files + 1000) + " '" +
              image + ".tmp' 1G; mkdir -p '" + mnt + "'; mount -o loop '" + image + ".tmp' '" + mnt +
              "'; python3 -c \"" + py + "\" '" + mnt + "' " + std::to_string(files) + "; umount '" + mnt +
              "'; rmdir '" + mnt + "'; mv '" + image + ".tmp' '" + image + "'") == 0;
}

struct Scanned {
    std::unique_ptr<ext2Class> engine;
    size_t records = 0;
};

Scanned scan(test::FlatFileReader& reader) {
    Scanned s;
    s.engine = std::make_unique<ext2Class>();
    ext2Class& e = *s.engine;
    e.m_pReader = &reader;
    e.m_volume.sizeText = u"1024 MB";
    e.m_volumeSizeBytes = volumeSizeFromText(e.m_volume.sizeText);
    if (e.readBootSector() && e.readGroupDescriptors()) {
        e.parseGroups();
        e.parseDirectoryInodes();
        e.buildNodeMap();
        e.maintainParentChild();
        e.createTreeStructure();
    }
    s.records = e.m_nodeMap.size();
    return s;
}

double bestScan(test::FlatFileReader& reader, size_t* records) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) best = std::min(best, seconds([&] { *records = scan(reader).records; }));
    return best;
}

}  // namespace

int main() {
    theApp.m_strRootItemText = u"ROOT";
    const std::string dir = benchFolder();
    const std::string big = dir + "/ext4-100k.img", half = dir + "/ext4-50k.img";
    if (!buildVolume(big, 100000) || !buildVolume(half, 50000)) {
        std::fprintf(stderr, "could not build the benchmark volumes (mke2fs, python3)\n");
        return 1;
    }
    test::FlatFileReader bigReader, halfReader;
    if (!bigReader.openPath(big) || !halfReader.openPath(half)) return 1;
    size_t bigRecords = 0, halfRecords = 0;
    const double tBig = bestScan(bigReader, &bigRecords);
    const double tHalf = bestScan(halfReader, &halfRecords);
    const double tFls = seconds([&] { sh("fls -r '" + big + "' > /dev/null"); });
    std::printf("scan: %zu records %.3f s (%.2f us/record); %zu records %.3f s (%.2f us/record); growth x%.2f for x%.2f "
                "records\n",
                bigRecords, tBig, tBig * 1e6 / double(bigRecords), halfRecords, tHalf,
                tHalf * 1e6 / double(halfRecords), tBig / tHalf, double(bigRecords) / double(halfRecords));
    std::printf("fls -r: %.3f s; engine scan is %.1f x faster\n", tFls, tFls / tBig);

    // Save every file.
    Scanned s = scan(bigReader);
    std::vector<const ExtInodeEntry*> files;
    for (const auto& [key, r] : s.engine->m_nodeMap)
        if (r.isFile()) files.push_back(&r);
    const std::string out = dir + "/ext-save-out", tsk = dir + "/ext-tsk-out";
    fs::remove_all(out);
    fs::remove_all(tsk);
    fs::create_directories(out);
    size_t failed = 0;
    const double tSave = seconds([&] {
        for (const ExtInodeEntry* r : files)
            if (!s.engine->saveFile(out + "/" + r->name, r)) ++failed;
    });
    const double tTsk = seconds([&] { sh("tsk_recover -e '" + big + "' '" + tsk + "' > /dev/null"); });
    std::printf("save: %zu files in %.3f s (%.0f files/s, %zu failed); tsk_recover -e %.3f s; save is %.1f x faster\n",
                files.size(), tSave, double(files.size()) / tSave, failed, tTsk, tTsk / tSave);
    fs::remove_all(out);
    fs::remove_all(tsk);
    return 0;
}
