#pragma once
// Shared by the NTFS benchmarks: building a volume once with mkfs.ntfs and
// ntfs-3g (root and FUSE needed), timing, and running sleuthkit beside.
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace halvern::bench {

inline int sh(const std::string& command) { return std::system(command.c_str()); }

inline double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline std::string benchFolder() {
    const char* d = std::getenv("HALVERN_BENCH_DIR");
    std::string path = d ? d : "/tmp/halvern-bench";
    sh("mkdir -p '" + path + "'");
    return path;
}

}  // namespace halvern::bench
