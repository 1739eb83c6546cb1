// The carver over signature records and a volume, both from the input:
// byte 0 gives the number of records (modulo 17), the 177-byte records
// follow, the rest is the volume. The records reach the carver unchecked (a
// bound of the loader that slips must not hurt the scan); the scan runs with
// its 1 MiB chunks and with chunks of four sectors, the volume claiming its
// own size and then far more than the disk holds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/carve_check.h"
#include "fuzz/fuzz_support.h"
#include "raw/file_setting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace halvern;
    fuzz::quietMessages();
    if (size == 0) return 0;
    const size_t wanted = data[0] % 17;
    size_t at = 1;
    std::vector<FileSettingRecord> records;
    while (records.size() < wanted && size - at >= file_setting::kRecordSize) {
        const auto bytes = std::as_bytes(std::span(data + at, file_setting::kRecordSize));
        records.push_back(*decodeFileSetting(bytes));
        at += file_setting::kRecordSize;
    }
    const std::vector<uint8_t> volume(data + at, data + size);
    const int64_t bytes = int64_t(volume.size());
    fuzz::carveAndCheck(records, volume, 0x100000, bytes);
    fuzz::carveAndCheck(records, volume, 2048, INT64_MAX);
    return 0;
}
