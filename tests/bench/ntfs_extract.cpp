// Extraction speed: a 256 MiB plain file and a 64 MiB LZNT1-compressed file
// from an NTFS volume inside a VHDX, beside `icat` on the same volume as a
// raw image. The volume is built on first run (root, FUSE) and kept in
// $HALVERN_BENCH_DIR (default /tmp/halvern-bench).
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "common/text.h"
#include "filesystems/ntfs/ntfs.h"
#include "image/vhdx_reader.h"
#include "tests/bench/ntfs_bench_common.h"

using namespace halvern;
using namespace halvern::bench;

int main() {
    const std::string dir = benchFolder();
    const std::string raw = dir + "/extract.img", vhdx = dir + "/extract.vhdx";
    struct stat st {};
    if (::stat(vhdx.c_str(), &st) != 0) {
        const std::string mnt = dir + "/mnt-extract";
        if (sh("set -e; rm -f '" + raw + "'; truncate -s 400M '" + raw + "'; mkfs.ntfs -q -F -f '" + raw +
               "' >/dev/null 2>&1; mkdir -p '" + mnt + "'; ntfs-3g -o compression,big_writes '" + raw + "' '" + mnt +
               "'; mkdir '" + mnt + "/c'; python3 -c \"import os;os.setxattr('" + mnt +
               "/c','system.ntfs_attrib_be',(0x810).to_bytes(4,'big'))\"; head -c 268435456 /dev/urandom > '" + mnt +
               "/plain.bin'; python3 -c \"import sys;w=b'recovering lost files from virtual disks %d\\n';"
               "open(sys.argv[1],'wb').write(b''.join(w%i for i in range(1600000))[:67108864])\" '" +
               mnt + "/c/comp.txt'; umount '" + mnt + "'; qemu-img convert -q -f raw -O vhdx '" + raw + "' '" +
               vhdx + "'") != 0) {
            std::fprintf(stderr, "could not build the benchmark volume\n");
            return 1;
        }
    }
    FileReadSeekVHDX reader;
    if (!reader.open(fromUtf8(vhdx))) return 1;
    ntfs e;
    e.m_pReader = &reader;
    e.initTreeRoot(&reader);
    e.readBootSector();
    e.m_nMode = 1;
    e.ParsingBasedOnMFT();
    e.collectMftEntries();
    e.parseMftEntries(e.m_entries);
    const std::string out = dir + "/out";
    sh("mkdir -p '" + out + "'");
    for (const char16_t* name : {u"plain.bin", u"comp.txt"}) {
        int64_t pos = -1;
        for (size_t i = 0; i < e.m_entries.size(); ++i)
            if (e.m_entries[i].name == name) pos = int64_t(i);
        if (pos < 0) return 1;
        NtfsSaveReport report;
        double mb = 0;
        const double t = seconds([&] { e.saveFile(std::to_string(pos), out, &report); });
        if (::stat(report.path.c_str(), &st) == 0) mb = double(st.st_size) / 1048576.0;
        const double ti = seconds([&] { sh("icat '" + raw + "' " + std::to_string(pos) + " > /dev/null"); });
        std::printf("%-10s %7.1f MiB  engine (VHDX) %8.1f MB/s   icat (raw) %8.1f MB/s\n", toUtf8(name).c_str(), mb,
                    mb / t, mb / ti);
    }
    return 0;
}
