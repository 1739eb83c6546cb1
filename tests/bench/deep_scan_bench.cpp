// Deep volume scan speed beside a plain sequential read of the same image
// through the same reader. Builds (once, in $HALVERN_BENCH_DIR or
// /tmp/halvern-bench) a 1 GiB raw disk of pseudo-random bytes with a few
// boot sectors in it, and a dynamic VHDX of it made by qemu-img. Each figure
// is the best of five warm runs, interleaved. Goal: the scan costs at most 1.5 times the
// plain read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "common/app_state.h"
#include "common/text.h"
#include "image/partition.h"
#include "image/reader_access.h"
#include "image/vhdx_reader.h"
#include "tests/bench/ntfs_bench_common.h"
#include "tests/support/memory_reader.h"

using namespace halvern;
using halvern::bench::seconds;
using halvern::bench::sh;

namespace {

constexpr int64_t kDiskBytes = int64_t(1) << 30;

class CountingOwner : public VolumeListOwner {
public:
    void insertVolumeRow(std::unique_ptr<VolumeEntry>) override { ++rows; }
    void enableFilterEntries(bool) override {}
    int rows = 0;
};

void put(std::vector<uint8_t>& sector, size_t off, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) sector[off + i] = uint8_t(v >> (8 * i));
}

// A boot sector the scan lists (FAT16 of 8 MiB); the rest of the disk is
// noise, which the scan tests sector by sector like any content.
std::vector<uint8_t> fat16Boot() {
    std::vector<uint8_t> s(512, 0);
    s[0] = 0xEB; s[1] = 0x3C; s[2] = 0x90;
    put(s, 0x0B, 512, 2);
    s[0x0D] = 4;
    put(s, 0x0E, 4, 2);
    s[0x10] = 2;
    put(s, 0x11, 512, 2);
    put(s, 0x20, 16384, 4);
    put(s, 0x16, 16, 2);
    s[510] = 0x55; s[511] = 0xAA;
    return s;
}

void makeImages(const std::string& raw, const std::string& vhdx) {
    if (std::ifstream(vhdx).good() && std::ifstream(raw).good()) return;
    std::printf("building %s (1 GiB) and its VHDX...\n", raw.c_str());
    std::ofstream out(raw, std::ios::binary | std::ios::trunc);
    std::mt19937_64 rng(42);
    std::vector<uint64_t> chunk((1 << 20) / 8);
    const auto boot = fat16Boot();
    for (int64_t mb = 0; mb < kDiskBytes >> 20; ++mb) {
        for (auto& w : chunk) w = rng();
        if (mb % 128 == 1) std::memcpy(chunk.data(), boot.data(), boot.size());
        out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size() * 8));
    }
    out.close();
    sh("qemu-img convert -f raw -O vhdx -o subformat=dynamic '" + raw + "' '" + vhdx + "'");
}

void measure(const char* name, readWriteInterface& reader) {
    const int64_t bytes = theApp.m_nDiskSectorCount * kSectorSize;
    // The window is allocated per pass, as the scan allocates its own: where
    // a 1 MiB buffer lies (a fresh mapping or reused heap) changed the copy
    // speed of pread here by a factor of three.
    auto plain = [&] {
        std::vector<uint8_t> window(1 << 20);
        for (int64_t at = 0; at < bytes; at += int64_t(window.size()))
            readBytesAtBase(reader, 0, at, window.data(), window.size());
    };
    plain();  // warm the page cache
    int rows = 0;
    auto scan = [&](bool skip) {
        return [&, skip] {
            CountingOwner owner;
            Partition finder;
            finder.m_pOwnerDlg = &owner;
            finder.m_bSkipFoundVolume = skip;
            finder.scanDiskForVolumes(reader);
            rows = owner.rows;
        };
    };
    // Interleaved, so that both see the same cache and clock conditions.
    double tPlain = 1e9, tScan = 1e9, tSkip = 1e9;
    int rowsAll = 0;
    const bool verbose = std::getenv("HALVERN_BENCH_VERBOSE") != nullptr;
    for (int i = 0; i < 5; ++i) {
        const double p = seconds(plain), s = seconds(scan(false));
        rowsAll = rows;
        const double k = seconds(scan(true));
        if (verbose) std::printf("  run %d: plain %.3f s, scan %.3f s, with jumps %.3f s\n", i, p, s, k);
        tPlain = std::min(tPlain, p);
        tScan = std::min(tScan, s);
        tSkip = std::min(tSkip, k);
    }
    const double mb = double(bytes) / (1 << 20);
    std::printf("%-5s plain read %8.0f MB/s | deep scan %8.0f MB/s (%.2fx the read, %d rows) | with jumps %8.0f MB/s (%d rows)\n",
                name, mb / tPlain, mb / tScan, tScan / tPlain, rowsAll, mb / tSkip, rows);
}

}  // namespace

int main() {
    const std::string dir = bench::benchFolder();
    const std::string raw = dir + "/deep_scan_1g.img";
    const std::string vhdx = dir + "/deep_scan_1g.vhdx";
    makeImages(raw, vhdx);

    FileReadSeekVHDX v;
    if (!v.open(fromUtf8(vhdx))) {
        std::fprintf(stderr, "cannot open %s\n", vhdx.c_str());
        return 1;
    }
    measure("VHDX", v);
    test::FlatFileReader r;
    if (!r.openPath(raw)) return 1;
    measure("raw", r);
    return 0;
}
