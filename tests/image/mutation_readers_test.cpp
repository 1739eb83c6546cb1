// Mutation tests of the image readers: real VHDX, VHD, VDI and VMDK images
// with their headers, metadata, block tables, grain directories and
// descriptors damaged (bit flips, random bytes, 0x00/0xFF fills, boundary
// values in fields, truncations), each then opened and read whole. Nothing is
// expected of the answers; the sanitizer build catches crashes, overflows,
// uninitialised reads and huge allocations, and the test checks that the
// tables stay bounded by the files.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "common/app_state.h"
#include "common/endian.h"
#include "common/text.h"
#include "image/reader_access.h"
#include "tests/image/image_test_support.h"
#include "tests/support/memory_reader.h"
#include "tests/support/mutation.h"

namespace halvern::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using AreaFinder = std::function<std::vector<ByteArea>(const Bytes&)>;

// Disks up to this size are read across every MiB; larger ones (a damaged
// size field) at a few places.
constexpr uint64_t kSampledDisk = 64u << 20;
constexpr unsigned kReadChunk = 128u << 10;

uint64_t le32(const Bytes& b, uint64_t at) { return at + 4 <= b.size() ? loadLe32(b.data() + at) : 0; }
uint64_t le64(const Bytes& b, uint64_t at) { return at + 8 <= b.size() ? loadLe64(b.data() + at) : 0; }
uint64_t le16(const Bytes& b, uint64_t at) { return at + 2 <= b.size() ? loadLe16(b.data() + at) : 0; }
uint64_t be32(const Bytes& b, uint64_t at) { return at + 4 <= b.size() ? loadBe32(b.data() + at) : 0; }
uint64_t be64(const Bytes& b, uint64_t at) { return at + 8 <= b.size() ? loadBe64(b.data() + at) : 0; }

void addArea(std::vector<ByteArea>& out, const Bytes& b, uint64_t offset, uint64_t length, std::string what) {
    if (offset >= b.size() || length == 0) return;
    out.push_back({offset, std::min(length, b.size() - offset), std::move(what)});
}

// The bytes of a table of `entrySize`-byte entries that are in use (up to
// the last nonzero entry, and one more).
uint64_t usedTableBytes(const Bytes& b, uint64_t offset, uint64_t length, uint64_t entrySize) {
    if (offset >= b.size()) return 0;
    length = std::min(length, b.size() - offset);
    uint64_t last = 0;
    for (uint64_t e = 0; e + entrySize <= length; e += entrySize)
        if (std::any_of(b.begin() + std::ptrdiff_t(offset + e), b.begin() + std::ptrdiff_t(offset + e + entrySize),
                        [](uint8_t v) { return v != 0; }))
            last = e + entrySize;
    return std::min(length, last + entrySize);
}

// VHDX: file identifier, both headers, both region tables, the metadata
// table and its items, the BAT in use.
std::vector<ByteArea> vhdxAreas(const Bytes& b) {
    std::vector<ByteArea> out;
    addArea(out, b, 0, 16, "file identifier");
    addArea(out, b, 0x10000, 0x50, "header 1");
    addArea(out, b, 0x20000, 0x50, "header 2");
    for (const uint64_t table : {uint64_t(0x30000), uint64_t(0x40000)}) {
        const uint64_t count = std::min<uint64_t>(le32(b, table + 8), 2047);
        addArea(out, b, table, 16 + count * 32, "region table");
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t entry = table + 16 + i * 32;
            const uint64_t offset = le64(b, entry + 16), length = le32(b, entry + 24);
            if (table != 0x30000) continue;
            if (b.size() >= entry + 16 && loadLe32(b.data() + entry) == 0x8B7CA206) {
                const uint64_t items = std::min<uint64_t>(le16(b, offset + 10), 2047);
                addArea(out, b, offset, 32 + items * 32, "metadata table");
                for (uint64_t k = 0; k < items; ++k) {
                    const uint64_t item = offset + 32 + k * 32;
                    addArea(out, b, offset + le32(b, item + 16), std::max<uint64_t>(le32(b, item + 20), 4),
                            "metadata item");
                }
            } else {
                addArea(out, b, offset, usedTableBytes(b, offset, length, 8), "BAT");
            }
        }
    }
    return out;
}

// VHD: the footer, its copy, the dynamic header and the BAT in use.
std::vector<ByteArea> vhdAreas(const Bytes& b) {
    std::vector<ByteArea> out;
    if (b.size() < 512) return out;
    const uint64_t footer = b.size() - 512;
    addArea(out, b, footer, 512, "footer");
    if (be32(b, footer + 0x3C) == 2) return out;
    addArea(out, b, 0, 512, "footer copy");
    const uint64_t header = be64(b, footer + 0x10);
    addArea(out, b, header, 1024, "dynamic header");
    const uint64_t table = be64(b, header + 0x10), entries = be32(b, header + 0x1C);
    addArea(out, b, table, usedTableBytes(b, table, entries * 4, 4), "BAT");
    return out;
}

// VDI: the header and the block map.
std::vector<ByteArea> vdiAreas(const Bytes& b) {
    std::vector<ByteArea> out;
    addArea(out, b, 0, 0x190, "header");
    addArea(out, b, le32(b, 0x154), le32(b, 0x180) * 4, "block map");
    return out;
}

// VMDK sparse extent: the header, the embedded descriptor, both grain
// directories and the first grain tables each names.
std::vector<ByteArea> vmdkSparseAreas(const Bytes& b) {
    std::vector<ByteArea> out;
    addArea(out, b, 0, 0x50, "sparse header");
    const uint64_t descriptor = le64(b, 0x1C) * 512;
    if (descriptor > 0) {
        uint64_t n = 0;
        while (descriptor + n < b.size() && n < le64(b, 0x24) * 512 && b[size_t(descriptor + n)] != 0) ++n;
        addArea(out, b, descriptor, n, "embedded descriptor");
    }
    const uint64_t capacity = le64(b, 0x0C), grain = le64(b, 0x14), perTable = le32(b, 0x2C);
    if (grain == 0 || perTable == 0) return out;
    const uint64_t entries = (capacity + grain * perTable - 1) / (grain * perTable);
    for (const uint64_t dir : {le64(b, 0x30), le64(b, 0x38)}) {
        if (dir == 0 || dir > b.size() / 512) continue;
        addArea(out, b, dir * 512, entries * 4, "grain directory");
        for (uint64_t i = 0; i < std::min<uint64_t>(entries, 3); ++i)
            addArea(out, b, le32(b, dir * 512 + i * 4) * 512, perTable * 4, "grain table");
    }
    return out;
}

// A text descriptor: all of it.
std::vector<ByteArea> textAreas(const Bytes& b) {
    std::vector<ByteArea> out;
    addArea(out, b, 0, b.size(), "descriptor text");
    return out;
}

struct ReaderCase {
    const char* name;
    Format format;
    // Fixture files (below tests/fixtures; ".xz" ones are unpacked); the
    // first is opened.
    std::vector<std::string> files;
    size_t damaged;  // which of them is damaged
    AreaFinder areas;
    int mutations;
};

std::string baseName(const std::string& relative) {
    std::string name = fs::path(relative).filename().string();
    if (name.size() > 3 && name.ends_with(".xz")) name.resize(name.size() - 3);
    return name;
}

void writeRange(const std::string& path, const Bytes& bytes, uint64_t offset, uint64_t length) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(bytes.data() + offset), std::streamsize(length));
}

// Opens the image and reads it the way the volume finder and engines do:
// large reads across the disk, and a few at odd places through readBytes.
bool exercise(SectorMapReader& reader, const std::string& path, uint64_t filesBytes) {
    if (!reader.open(fromUtf8(path))) {
        EXPECT_TRUE(reader.blockTable.empty());
        EXPECT_EQ(reader.diskBytes(), 0u);
        return false;
    }
    // One table element describes at least four bytes of some file.
    EXPECT_LE(reader.blockTable.size(), filesBytes / 4 + 1);
    const uint64_t size = reader.diskBytes();
    std::vector<uint8_t> buffer(kReadChunk);
    // Reads of kReadChunk bytes across every MiB boundary of the disk (every
    // block and grain table of these images is mapped by one of them); whole
    // for a small disk, at a few places past kSampledDisk.
    std::vector<uint64_t> starts;
    if (size <= kReadChunk) {
        starts.push_back(0);
    } else if (size <= kSampledDisk) {
        for (uint64_t at = 1u << 20; at < size; at += 1u << 20) starts.push_back(at - kReadChunk / 2);
    } else {
        for (const uint64_t at : {uint64_t(0), size / 3, size / 2, size - kReadChunk}) starts.push_back(at / 512 * 512);
    }
    reader.baseOffset = 0;
    for (const uint64_t at : starts) {
        std::lock_guard guard(reader.accessMutex);
        const unsigned n = unsigned(std::min<uint64_t>(kReadChunk, size - at));
        if (reader.seek(int64_t(at), 0)) reader.read(buffer.data(), n);
    }
    for (const uint64_t at : {uint64_t(1), size / 2 + 77, size > 700 ? size - 700 : 0})
        readBytes(reader, int64_t(at), buffer.data(), 1400);
    // Past the end and at the largest offsets.
    readBytes(reader, int64_t(size), buffer.data(), 512);
    readBytesAtBase(reader, INT64_MAX - 1024, 512, buffer.data(), 1024);
    return true;
}

void runReaderMutations(const ReaderCase& c) {
    TempFolder folder;
    const std::string work = folder.file("work"), cut = folder.file("cut");
    fs::create_directory(work);
    fs::create_directory(cut);
    uint64_t filesBytes = 0;
    std::vector<std::string> names;
    for (const std::string& rel : c.files) {
        const std::string name = baseName(rel);
        const std::string source = rel.ends_with(".xz") ? unpackFixture(rel) : fixturePath(rel);
        ASSERT_FALSE(source.empty()) << rel;
        fs::copy_file(source, work + "/" + name);
        filesBytes += fs::file_size(work + "/" + name);
        names.push_back(name);
    }
    // The undamaged files of the set also stand beside a truncated copy.
    for (size_t i = 0; i < names.size(); ++i)
        if (i != c.damaged) fs::create_hard_link(work + "/" + names[i], cut + "/" + names[i]);

    const std::string damagedPath = work + "/" + names[c.damaged];
    const Bytes original = readFileBytes(damagedPath);
    Bytes bytes = original;
    const std::vector<ByteArea> areas = c.areas(bytes);
    ASSERT_FALSE(areas.empty()) << c.name;
    const uint64_t size = bytes.size();

    RecordingMessageSink sink;
    theApp.m_nUserDiskSize = 0;
    theApp.m_nUserBlockSize = 0;
    theApp.m_nUserLogicalSectorSize = 0;
    MutationRng rng(seedOf(c.name));
    auto reader = makeReader(c.format);
    int opened = 0;
    const int mutations = mutationCount(c.mutations);
    for (int k = 0; k < mutations; ++k) {
        MutableBytes edit(bytes, original);
        std::string text;
        const int count = rng.chance(20) ? 2 + int(rng.below(2)) : 1;
        for (int i = 0; i < count && !edit.truncated(); ++i) {
            const Mutation m = edit.apply(pickMutation(rng, areas, bytes.size(), 8), rng);
            text += (i ? "; " : "") + m.describe();
        }
        SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(k) + ": " + text);
        traceMutation(c.name, k, text);
        std::string openPath = work + "/" + names[0];
        const uint64_t kept = bytes.size();
        const bool shortCopy = edit.truncated() && kept <= size - kept;
        if (shortCopy) {
            // Cheaper to write the short file beside the others.
            writeFileBytes(cut + "/" + names[c.damaged], bytes);
            openPath = cut + "/" + names[0];
        } else {
            for (const auto& [offset, length] : edit.changedRanges())
                if (offset < kept) writeRange(damagedPath, bytes, offset, std::min(length, kept - offset));
            if (edit.truncated()) fs::resize_file(damagedPath, kept);
        }
        opened += exercise(*reader, openPath, filesBytes) ? 1 : 0;
        sink.clear();
        const auto changed = edit.changedRanges();
        const bool cutHere = edit.truncated() && !shortCopy;
        edit.undoAll();
        if (shortCopy) continue;
        // Put the original bytes back into the working copy.
        if (cutHere) {
            fs::resize_file(damagedPath, size);
            writeRange(damagedPath, bytes, kept, size - kept);
        }
        for (const auto& [offset, length] : changed)
            if (offset < kept) writeRange(damagedPath, bytes, offset, std::min(length, kept - offset));
    }
    // The damage is meant to reach past the first checks: some damaged
    // images still open (and are read), some do not.
    std::cout << c.name << ": " << opened << " of " << mutations << " damaged images opened\n";
    EXPECT_TRUE(bytes == original && readFileBytes(damagedPath) == original) << "the working copy was not restored";
}

const std::vector<ReaderCase>& readerCases() {
    static const std::vector<ReaderCase> cases = {
        {"dyn-1m.vhdx", Format::vhdx, {"image/dyn-1m.vhdx.xz"}, 0, vhdxAreas, 250},
        {"dyn-auto.vhdx", Format::vhdx, {"image/dyn-auto.vhdx.xz"}, 0, vhdxAreas, 200},
        {"dyn-32m.vhdx", Format::vhdx, {"image/dyn-32m.vhdx.xz"}, 0, vhdxAreas, 200},
        {"fixed.vhdx", Format::vhdx, {"image/fixed.vhdx.xz"}, 0, vhdxAreas, 200},
        {"big-1m.vhdx", Format::vhdx, {"image/big-1m.vhdx.xz"}, 0, vhdxAreas, 200},
        {"dyn.vhd", Format::vhd, {"image/dyn.vhd.xz"}, 0, vhdAreas, 300},
        {"fixed.vhd", Format::vhd, {"image/fixed.vhd.xz"}, 0, vhdAreas, 150},
        {"dfvfs-ext2.vhd", Format::vhd, {"public/vhd/dfvfs-ext2.vhd"}, 0, vhdAreas, 300},
        {"dfvfs-image.vhd", Format::vhd, {"public/vhd/dfvfs-image.vhd"}, 0, vhdAreas, 300},
        {"dyn.vdi", Format::vdi, {"image/dyn.vdi.xz"}, 0, vdiAreas, 300},
        {"fixed.vdi", Format::vdi, {"image/fixed.vdi.xz"}, 0, vdiAreas, 200},
        {"sparse.vmdk", Format::vmdk, {"image/sparse.vmdk.xz"}, 0, vmdkSparseAreas, 300},
        {"stream.vmdk", Format::vmdk, {"image/stream.vmdk.xz"}, 0, vmdkSparseAreas, 100},
        {"dfvfs-ext2.vmdk", Format::vmdk, {"public/vmdk/dfvfs-ext2.vmdk"}, 0, vmdkSparseAreas, 300},
        {"flat.vmdk", Format::vmdk, {"image/flat.vmdk.xz", "image/flat-flat.vmdk.xz"}, 0, textAreas, 250},
        {"split.vmdk", Format::vmdk, {"image/split.vmdk.xz", "image/split-s001.vmdk.xz"}, 0, textAreas, 250},
        {"split-s001.vmdk", Format::vmdk, {"image/split.vmdk.xz", "image/split-s001.vmdk.xz"}, 1, vmdkSparseAreas,
         300},
    };
    return cases;
}

// The end of what a reader reaches, found by seeking: the bound the NTFS
// scans take when a damaged boot sector claims more than the disk.
TEST(ReadableBytes, EndsWhereSeeksFail) {
    const struct {
        uint64_t diskBytes;
        int64_t base;
        uint64_t limit;
        uint64_t expected;
    } rows[] = {
        {0, 0, 1u << 20, 0},
        {512, 0, 1u << 20, 512},
        {1000, 0, 1u << 20, 1024},  // the last, partial sector is reachable
        {24u << 20, 0, uint64_t(1) << 62, 24u << 20},
        {24u << 20, 0, 4096, 4096},
        {24u << 20, 0, 4097, 4097},
        {24u << 20, 1u << 20, ~uint64_t(0), 23u << 20},
        {24u << 20, 24u << 20, 1u << 30, 0},
        {(24u << 20) + 512 * 37, 512 * 5, uint64_t(1) << 40, (24u << 20) + 512 * 32},
        {24u << 20, INT64_MAX - 512, ~uint64_t(0), 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.diskBytes) + " bytes, base " + std::to_string(r.base));
        MemoryReader reader(std::vector<uint8_t>(size_t(r.diskBytes), 0));
        reader.baseOffset = r.base;
        EXPECT_EQ(readableBytes(reader, r.limit), r.expected);
        EXPECT_EQ(reader.baseOffset, r.base);
    }
}

class ReaderMutation : public ::testing::TestWithParam<size_t> {};

TEST_P(ReaderMutation, DamagedImagesOpenOrFailInOrder) { runReaderMutations(readerCases()[GetParam()]); }

std::string caseName(const ::testing::TestParamInfo<size_t>& info) {
    std::string n = readerCases()[info.param].name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReaderMutation, ::testing::Range(size_t(0), size_t(17)), caseName);

}  // namespace
}  // namespace halvern::test
