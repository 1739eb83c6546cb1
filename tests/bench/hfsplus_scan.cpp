// Scan speed: the standard scan of an HFS+ volume with 20 000 files (and,
// for comparison, the deep scan) beside `fls -r -f hfs` on the same volume,
// best of five runs on a warm cache, with the ratio. The volume is made by
// xorriso on first run (no root needed; the HFS+ partition is cut out of
// the ISO) and kept in $HALVERN_BENCH_DIR.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/app_state.h"
#include "filesystems/hfsplus/hfsplus.h"
#include "tests/bench/ntfs_bench_common.h"
#include "tests/support/memory_reader.h"

using namespace halvern;
using namespace halvern::bench;

namespace {

double best(int runs, const std::function<void()>& f) {
    double t = 1e30;
    for (int i = 0; i < runs; ++i) t = std::min(t, seconds(f));
    return t;
}

}  // namespace

int main() {
    const std::string dir = benchFolder();
    const std::string raw = dir + "/hfs20k.img";
    struct stat st {};
    if (::stat(raw.c_str(), &st) != 0) {
        const std::string src = dir + "/hfs20k-src";
        const std::string iso = dir + "/hfs20k.iso";
        if (sh("set -e; rm -rf '" + src + "'; mkdir -p '" + src +
               "'; python3 -c \"import os,sys\nfor d in range(100):\n os.mkdir(sys.argv[1]+'/d%03d'%d)\n for f in range(200): "
               "open(sys.argv[1]+'/d%03d/file-%04d.txt'%(d,f),'w').write('file %d %d' % (d, f))\" '" +
               src + "'; xorriso -as mkisofs -quiet -hfsplus -V BENCH -o '" + iso + "' '" + src +
               "' 2>/dev/null; start=$(mmls '" + iso + "' | awk '$6 == \"Apple_HFS\" {print $3 + 0}'); dd if='" + iso +
               "' of='" + raw + ".tmp' bs=512 skip=$start status=none; rm -rf '" + iso + "' '" + src + "'; mv '" + raw +
               ".tmp' '" + raw + "'") != 0) {
            std::fprintf(stderr, "could not build the benchmark volume\n");
            return 1;
        }
    }
    test::FlatFileReader reader;
    if (!reader.openPath(raw)) return 1;
    theApp.m_strRootItemText = u"ROOT";
    size_t entries = 0;
    auto scan = [&](bool deep) {
        HFSP e;
        e.m_pReader = &reader;
        e.initTreeRoot(&reader);
        if (e.readBootSector() && (deep ? e.scanVolumeForLeafNodes() : e.readCatalogBTree()) && e.readExtentsBTree()) {
            e.parseLeafRecords();
            e.maintainParentChild();
            e.createTreeStructure();
        }
        entries = e.m_catalogMap.size();
    };
    const double standard = best(5, [&] { scan(false); });
    const size_t found = entries;
    const double deep = best(5, [&] { scan(true); });
    const double fls = best(5, [&] { sh("fls -r -f hfs '" + raw + "' > /dev/null"); });
    std::printf("%zu entries: standard scan %.3f s (%.0f entries/s), deep scan %.3f s   fls -r -f hfs %.3f s   "
                "fls / standard = %.1f\n",
                found, standard, double(found) / standard, deep, fls, fls / standard);
    return 0;
}
