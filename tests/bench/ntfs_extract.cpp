// Extraction speed: a 256 MiB plain file and a 64 MiB LZNT1-compressed file
// from an NTFS volume inside a VHDX (and the same volume as a raw image),
// beside `icat` on the raw image. The volume is built on first run (root,
// FUSE) and kept in $HALVERN_BENCH_DIR (default /tmp/halvern-bench).
//
// To compare like with like, both images are read once before timing (warm
// page cache), every program writes its output into the same folder as a
// fresh file (removed before each run), and each figure is the best of
// several runs. Two destinations are measured: a folder on the bench disk
// and, when present, /dev/shm (tmpfs, which takes the disk out of the
// figures). Each engine output is compared with icat's.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "common/text.h"
#include "filesystems/ntfs/ntfs.h"
#include "image/vhdx_reader.h"
#include "tests/bench/ntfs_bench_common.h"
#include "tests/support/memory_reader.h"

using namespace halvern;
using namespace halvern::bench;

namespace {

constexpr int kRuns = 5;

struct Volume {
    std::unique_ptr<readWriteInterface> reader;
    ntfs engine;
};

bool openVolume(Volume& v, readWriteInterface* reader) {
    v.reader.reset(reader);
    ntfs& e = v.engine;
    e.m_pReader = reader;
    e.initTreeRoot(reader);
    if (!e.readBootSector()) return false;
    e.m_nMode = 1;
    e.ParsingBasedOnMFT();
    e.collectMftEntries();
    e.parseMftEntries(e.m_entries);
    return true;
}

int64_t entryOf(const ntfs& e, const std::u16string& name) {
    for (size_t i = 0; i < e.m_entries.size(); ++i)
        if (e.m_entries[i].name == name) return int64_t(i);
    return -1;
}

// Best time of kRuns runs of `f`, with `prepare` (untimed) before each.
double best(const std::function<void()>& prepare, const std::function<void()>& f) {
    double t = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        prepare();
        t = std::min(t, seconds(f));
    }
    return t;
}

}  // namespace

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
    // Warm cache for both images.
    sh("cat '" + raw + "' '" + vhdx + "' > /dev/null");

    Volume viaVhdx, viaRaw;
    auto* vr = new FileReadSeekVHDX;
    auto* fr = new test::FlatFileReader;
    if (!vr->open(fromUtf8(vhdx)) || !openVolume(viaVhdx, vr)) return 1;
    if (!fr->openPath(raw) || !openVolume(viaRaw, fr)) return 1;

    std::vector<std::string> outs = {dir + "/out"};
    if (::access("/dev/shm", W_OK) == 0) outs.push_back("/dev/shm/halvern-bench-out");

    int rc = 0;
    for (const std::string& out : outs) {
        sh("rm -rf '" + out + "'; mkdir -p '" + out + "'");
        std::printf("destination %s (best of %d, warm cache)\n", out.c_str(), kRuns);
        for (const char16_t* name : {u"plain.bin", u"comp.txt"}) {
            const int64_t pos = entryOf(viaVhdx.engine, name);
            if (pos < 0 || entryOf(viaRaw.engine, name) != pos) return 1;
            const std::string mine = out + "/" + toUtf8(name), theirs = out + "/icat.out";
            auto ours = [&](Volume& v) {
                return best([&] { ::unlink(mine.c_str()); },
                            [&] {
                                if (!v.engine.saveFile(std::to_string(pos), out, nullptr)) rc = 1;
                            });
            };
            const double tv = ours(viaVhdx);
            const double tr = ours(viaRaw);
            const std::string icat = "icat '" + raw + "' " + std::to_string(pos) + " > '" + theirs + "'";
            const double ti = best([&] { ::unlink(theirs.c_str()); }, [&] { sh(icat); });
            double mb = 0;
            if (::stat(mine.c_str(), &st) == 0) mb = double(st.st_size) / 1e6;
            const bool same = sh("cmp -s '" + mine + "' '" + theirs + "'") == 0;
            if (!same) rc = 1;
            std::printf("  %-10s %6.1f MB  engine VHDX %7.1f MB/s  engine raw %7.1f MB/s  icat raw %7.1f MB/s%s\n",
                        toUtf8(name).c_str(), mb, mb / tv, mb / tr, mb / ti, same ? "" : "  OUTPUT DIFFERS");
        }
        sh("rm -rf '" + out + "'");
    }
    return rc;
}
