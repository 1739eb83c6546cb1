// Writes the default signature settings file from raw/default_signatures.cpp:
//   cmake --build build --target halvern_write_file_settings
//   build/halvern_write_file_settings resources/FileSetting.txt
#include <cstdio>

#include "raw/default_signatures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FileSetting.txt\n", argv[0]);
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) return 1;
    for (const auto& record : halvern::defaultFileSettings()) {
        const auto bytes = halvern::encodeFileSetting(record);
        if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
