/*
 * Supplies the image-reader tests with disks, expected bytes and comparisons. A test unpacks an
 * image and opens it with the reader class its format selects, while qemu-img can turn the same
 * image into the raw bytes to match. The two comparison functions read through the reader and pass
 * each buffer they fill to one shared byte check. They answer text instead of failing the test
 * themselves, so the caller has to check for an empty string.
 */
#include "tests/image/image_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "common/text.h"
#include "image/reader_access.h"
#include "image/vdi_reader.h"
#include "image/vhd_reader.h"
#include "image/vhdx_reader.h"
#include "image/vmdk_reader.h"

namespace halvern::test {

std::unique_ptr<SectorMapReader> makeReader(Format format) {
    switch (format) {
    case Format::vhdx: return std::make_unique<FileReadSeekVHDX>();
    case Format::vhd: return std::make_unique<FileReadSeekVHD>();
    case Format::vdi: return std::make_unique<FileReadSeekVdi>();
    case Format::vmdk: return std::make_unique<FileReadSeekVmdk>();
    }
    // Reached only by a value outside the enum. With no default case, compilers can warn when a
    // new format is not handled above.
    return nullptr;
}

const char* qemuFormatName(Format format) {
    switch (format) {
    case Format::vhdx: return "vhdx";
    // qemu-img knows the VHD format by the driver name vpc.
    case Format::vhd: return "vpc";
    case Format::vdi: return "vdi";
    case Format::vmdk: return "vmdk";
    }
    return "";
}

std::vector<uint8_t> stampSector(uint64_t sector) {
    std::vector<uint8_t> s(512, '.');
    char head[40];
    // The text takes 15 + 12 + 1 = 28 bytes, so bytes 28 to 31 keep their dots. The terminating
    // null is not copied.
    const int n = std::snprintf(head, sizeof head, "HALVERN sector %012llu\n", static_cast<unsigned long long>(sector));
    std::memcpy(s.data(), head, size_t(n));
    // Neighbouring sectors start 37 apart: byte 32 is 0 in sector 0 and 37 in sector 1. These
    // bytes repeat after 256 sectors, and then only the number in the text tells two sectors
    // apart.
    for (size_t i = 0; i < 480; ++i) s[32 + i] = uint8_t((sector * 37 + i) & 0xFF);
    return s;
}

std::string unpackImage(const TempFolder& folder, const std::string& name) {
    const std::string source = fixturePath("image/" + name + ".xz");
    const std::string target = folder.file(name);
    // The failure is recorded but does not stop the test, and the path is still answered.
    if (runCommand("xz -dc '" + source + "' > '" + target + "'") != 0) ADD_FAILURE() << "cannot unpack " << source;
    return target;
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    // Opening at the end makes tellg give the file size. A file that cannot be opened answers the
    // same empty vector as an empty file.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> qemuRaw(const TempFolder& folder, const std::string& image, const char* format) {
    // Numbers the outputs so that calls sharing a folder do not write to the same file.
    static int counter = 0;
    const std::string out = folder.file("oracle-" + std::to_string(++counter) + ".raw");
    const std::string cmd =
        std::string("qemu-img convert -f ") + format + " -O raw '" + image + "' '" + out + "' 2>/dev/null";
    if (runCommand(cmd) != 0) return {};
    auto bytes = readFileBytes(out);
    std::remove(out.c_str());
    return bytes;
}

std::unique_ptr<SectorMapReader> openReader(Format format, const std::string& path) {
    auto reader = makeReader(format);
    // A failed open does not end the test here: the caller still gets the reader, in whatever
    // state open left it.
    EXPECT_TRUE(reader->open(fromUtf8(path))) << path;
    return reader;
}

namespace {

// The caller keeps at + n within `expected`. The byte loop runs only after memcmp has found a
// difference, to locate it.
std::string differs(const uint8_t* got, const std::vector<uint8_t>& expected, uint64_t at, size_t n) {
    if (std::memcmp(got, expected.data() + at, n) == 0) return "";
    for (size_t i = 0; i < n; ++i) {
        if (got[i] != expected[size_t(at + i)]) {
            std::ostringstream s;
            s << "byte " << at + i << " (sector " << (at + i) / 512 << "): got " << int(got[i]) << ", expected "
              << int(expected[size_t(at + i)]);
            return s.str();
        }
    }
    return "";
}

}  // namespace

std::string compareWholeDisk(SectorMapReader& reader, const std::vector<uint8_t>& expected) {
    const uint64_t size = reader.diskBytes();
    // Equal sizes also keep every later comparison inside `expected`.
    if (size != expected.size()) return "disk size " + std::to_string(size) + " != " + std::to_string(expected.size());
    // Sizes cycle; reads at an offset inside a sector go through readBytes.
    const size_t steps[] = {512, 4096, 1536, 65536 + 512, 1 << 20, 777, 3 * (1 << 20) + 512, 100000, 8192};
    std::vector<uint8_t> buf;
    uint64_t at = 0;
    size_t k = 0;
    reader.baseOffset = 0;
    while (at < size) {
        // The first five steps keep `at` on a sector boundary (1120768 after them). The 777-byte
        // step then leaves it 265 bytes into a sector, so the next read takes the readBytes
        // branch.
        const size_t step = steps[k++ % std::size(steps)];
        const size_t n = size_t(std::min<uint64_t>(step, size - at));
        // The refill removes the previous step's bytes, so data the reader claims but does not
        // write shows up as a difference.
        buf.assign(n, 0xCD);
        bool ok;
        if (at % 512 == 0) {
            // The reader's own calls; a count with a remainder included.
            std::lock_guard guard(reader.accessMutex);
            // The lock spans both calls because read continues from the position seek has set.
            ok = reader.seek(int64_t(at), 0) && reader.read(buf.data(), unsigned(n));
        } else {
            ok = readBytes(reader, int64_t(at), buf.data(), n);
        }
        if (!ok) return "read failed at " + std::to_string(at) + " (" + std::to_string(n) + " bytes)";
        if (auto d = differs(buf.data(), expected, at, n); !d.empty()) return d;
        at += n;
    }
    return "";
}

std::string compareRandomReads(SectorMapReader& reader, const std::vector<uint8_t>& expected, unsigned seed,
                               int count) {
    std::mt19937_64 rng(seed);
    // The smaller size bounds both sides. If `expected` is empty, every round is skipped and the
    // answer is "".
    const uint64_t size = std::min<uint64_t>(reader.diskBytes(), expected.size());
    std::vector<uint8_t> buf;
    for (int i = 0; i < count; ++i) {
        // Bases are whole sectors, either 0 to 63 or those numbers times 4099, which reaches about
        // 126 MiB.
        const uint64_t base = (rng() % 64) * 512 * (rng() % 2 ? 1 : 4099);
        // A skipped round still counts towards `count`. The check also keeps the modulus below
        // from being zero.
        if (base >= size) continue;
        const uint64_t offset = rng() % (size - base);
        const size_t n = size_t(std::min<uint64_t>(1 + rng() % (3 << 20), size - base - offset));
        buf.assign(n, 0xCD);
        if (!readBytesAtBase(reader, int64_t(base), int64_t(offset), buf.data(), n))
            return "read failed at base " + std::to_string(base) + " offset " + std::to_string(offset);
        if (auto d = differs(buf.data(), expected, base + offset, n); !d.empty()) return d;
    }
    return "";
}

}  // namespace halvern::test
