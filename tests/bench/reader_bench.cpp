// Sequential read speed of the VHDX reader against plain reads of the same
// data as a raw file. Makes a 1 GiB raw disk of non-zero data in a temporary
// folder, converts it with qemu-img into dynamic VHDX images (1 MiB and
// 32 MiB blocks), then reads each whole disk in 1 MiB steps from the page
// cache: the raw file with pread, the VHDX through seek and read. Prints
// MB/s for both (best of three passes) and the ratio; the goal is >= 80%.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "image/vhdx_reader.h"
#include "platform/file.h"
#include "platform/folders.h"

namespace {

constexpr size_t kStep = 1 << 20;
constexpr uint64_t kDiskBytes = uint64_t(1) << 30;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

uint64_t sum(const std::vector<uint8_t>& b) {
    uint64_t s = 0;
    for (size_t i = 0; i < b.size(); i += 4096) s += b[i] + b[i + 4095];
    return s;
}

double rawPass(const std::string& path, uint64_t& check) {
    halvern::platform::ReadOnlyFile f;
    if (!f.open(path)) return 0;
    std::vector<uint8_t> buf(kStep);
    check = 0;
    const auto t = std::chrono::steady_clock::now();
    for (uint64_t at = 0; at < kDiskBytes; at += kStep) {
        if (!f.readExact(at, buf.data(), buf.size())) return 0;
        check += sum(buf);
    }
    return double(kDiskBytes) / (1 << 20) / seconds(t);
}

double readerPass(FileReadSeekVHDX& r, uint64_t& check) {
    std::vector<uint8_t> buf(kStep);
    check = 0;
    const auto t = std::chrono::steady_clock::now();
    for (uint64_t at = 0; at < kDiskBytes; at += kStep) {
        std::lock_guard guard(r.accessMutex);
        if (!r.seek(int64_t(at), 0) || !r.read(buf.data(), unsigned(buf.size()))) return 0;
        check += sum(buf);
    }
    return double(kDiskBytes) / (1 << 20) / seconds(t);
}

}  // namespace

int main() {
    std::string folder = halvern::platform::tempFolder() + "/reader-bench-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return 1;
    const std::string raw = folder + "/disk.raw";
    {
        halvern::platform::OutputFile out;
        if (!out.create(raw)) return 1;
        std::vector<uint8_t> buf(kStep);
        for (uint64_t mib = 0; mib < kDiskBytes / kStep; ++mib) {
            for (size_t i = 0; i < buf.size(); i += 8) {
                const uint64_t v = (mib << 32) ^ (i * 0x9E3779B97F4A7C15ull) ^ 0x5555;
                std::memcpy(buf.data() + i, &v, 8);
            }
            if (!out.write(buf.data(), buf.size())) return 1;
        }
        out.close();
    }
    int rc = 0;
    for (const char* block : {"1M", "32M"}) {
        const std::string vhdx = folder + "/disk-" + block + ".vhdx";
        const std::string cmd = "qemu-img convert -f raw -O vhdx -o subformat=dynamic,block_size=" + std::string(block) +
                                " '" + raw + "' '" + vhdx + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "qemu-img failed\n");
            rc = 1;
            break;
        }
        FileReadSeekVHDX reader;
        if (!reader.open(halvern::fromUtf8(vhdx))) {
            rc = 1;
            break;
        }
        double bestRaw = 0, bestReader = 0;
        uint64_t rawCheck = 0, readerCheck = 0;
        for (int pass = 0; pass < 3; ++pass) {  // the first pass also warms the page cache
            bestRaw = std::max(bestRaw, rawPass(raw, rawCheck));
            bestReader = std::max(bestReader, readerPass(reader, readerCheck));
        }
        std::printf("%s blocks: raw %.0f MB/s, VHDX reader %.0f MB/s, %.0f%% of raw%s\n", block, bestRaw, bestReader,
                    bestRaw > 0 ? 100.0 * bestReader / bestRaw : 0.0, rawCheck == readerCheck ? "" : " (DATA DIFFERS)");
        if (rawCheck != readerCheck) rc = 1;
    }
    halvern::platform::removeTree(folder);
    return rc;
}
