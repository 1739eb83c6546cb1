// Scan speed: the standard scan of an NTFS volume with 100 000 files, in
// records per second, beside `fls -r` on the same volume. The volume is built
// on first run (root, FUSE) and kept in $HALVERN_BENCH_DIR.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "filesystems/ntfs/ntfs.h"
#include "tests/bench/ntfs_bench_common.h"
#include "tests/support/memory_reader.h"

using namespace halvern;
using namespace halvern::bench;

int main() {
    const std::string dir = benchFolder();
    const std::string raw = dir + "/scan.img";
    struct stat st {};
    if (::stat(raw.c_str(), &st) != 0) {
        const std::string mnt = dir + "/mnt-scan";
        if (sh("set -e; truncate -s 512M '" + raw + ".tmp'; mkfs.ntfs -q -F -f '" + raw + ".tmp' >/dev/null 2>&1; mkdir -p '" +
               mnt + "'; ntfs-3g '" + raw + ".tmp' '" + mnt +
               "'; python3 -c \"import os,sys\nfor d in range(100):\n os.mkdir(sys.argv[1]+'/d%03d'%d)\n for f in range(1000): "
               "open(sys.argv[1]+'/d%03d/file-%04d.txt'%(d,f),'wb').close()\" '" +
               mnt + "'; umount '" + mnt + "'; mv '" + raw + ".tmp' '" + raw + "'") != 0) {
            std::fprintf(stderr, "could not build the benchmark volume\n");
            return 1;
        }
    }
    test::FlatFileReader reader;
    if (!reader.openPath(raw)) return 1;
    size_t records = 0;
    const double t = seconds([&] {
        ntfs e;
        e.m_pReader = &reader;
        e.initTreeRoot(&reader);
        e.readBootSector();
        e.m_nMode = 1;
        e.ParsingBasedOnMFT();
        e.collectMftEntries();
        e.parseMftEntries(e.m_entries);
        records = e.m_entries.size();
    });
    const double tf = seconds([&] { sh("fls -r '" + raw + "' > /dev/null"); });
    std::printf("%zu records: engine %.3f s (%.0f records/s)   fls -r %.3f s (%.0f records/s)\n", records, t,
                double(records) / t, tf, double(records) / tf);
    return 0;
}
