// The end finders of carved files over the input: at its start with every
// format, and at each 4 KiB boundary whose bytes begin like one of the
// formats (as the carver's starts do) with that format. The end lies inside
// the range, every read stays inside it, and the range read in small odd
// pieces gives the same end as in one piece.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "fuzz/fuzz_support.h"
#include "raw/format_end.h"

namespace {

using halvern::CarvedFormat;

constexpr CarvedFormat kFormats[] = {CarvedFormat::Jpeg, CarvedFormat::Png, CarvedFormat::Gif, CarvedFormat::Pdf,
                                     CarvedFormat::Zip,  CarvedFormat::Bmp, CarvedFormat::Riff};

CarvedFormat sniff(const uint8_t* p, size_t n) {
    auto starts = [&](const char* s, size_t len) { return n >= len && std::memcmp(p, s, len) == 0; };
    if (starts("\xFF\xD8\xFF", 3)) return CarvedFormat::Jpeg;
    if (starts("\x89PNG", 4)) return CarvedFormat::Png;
    if (starts("GIF8", 4)) return CarvedFormat::Gif;
    if (starts("%PDF-", 5)) return CarvedFormat::Pdf;
    if (starts("PK\x03\x04", 4)) return CarvedFormat::Zip;
    if (starts("BM", 2)) return CarvedFormat::Bmp;
    if (starts("RIFF", 4)) return CarvedFormat::Riff;
    return CarvedFormat::None;
}

void check(CarvedFormat format, const uint8_t* range, size_t size, size_t piece) {
    auto read = [&](int64_t offset, uint8_t* buffer, size_t count) {
        if (offset < 0 || uint64_t(offset) > size || count > size - uint64_t(offset))
            halvern::fuzz::fail("read outside the range");
        std::memcpy(buffer, range + offset, count);
    };
    const std::optional<int64_t> whole = halvern::findFormatEnd(format, int64_t(size), read);
    const std::optional<int64_t> pieces = halvern::findFormatEnd(format, int64_t(size), read, {}, nullptr, piece);
    if (whole != pieces) halvern::fuzz::fail("the end depends on the piece size");
    if (whole && (*whole <= 0 || uint64_t(*whole) > size)) halvern::fuzz::fail("end outside the range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t piece = 1 + size % 509;
    for (CarvedFormat format : kFormats) check(format, data, size, piece);
    for (size_t at = 4096; at < size; at += 4096) {
        const CarvedFormat format = sniff(data + at, size - at);
        if (format != CarvedFormat::None) check(format, data + at, size - at, piece);
    }
    return 0;
}
