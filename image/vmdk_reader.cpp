/*
 * Turns a VMDK image into a list of extents and answers where a byte of the virtual disk is
 * stored. open tries the sparse header first and falls back to the text descriptor; both paths
 * append to m_extents in disk order without gaps and record the disk's size through setDiskBytes
 * and in theApp. Afterwards mapOffset finds the extent by binary search, and mapSparse walks the
 * grain directory and grain table of a sparse one. A run whose file is null stands for zeros.
 * Mapping needs a successful open and may replace the extent's cached grain table.
 */
#include "image/vmdk_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "common/app_state.h"
#include "common/endian.h"
#include "common/message_box.h"
#include "common/text.h"

using namespace halvern;

namespace {

constexpr std::u16string_view kCompressedText = u"Compressed VMDK images (streamOptimized) are not supported";
constexpr std::u16string_view kHeaderText = u"VMDK sparse header is not valid";
constexpr std::u16string_view kDescriptorText = u"VMDK descriptor is not valid";

// The view points into the vector, which must outlive it. Without a zero byte it covers the whole
// buffer; a leading one gives an empty view.
std::string_view untilNul(const std::vector<char>& text) {
    const auto end = std::find(text.begin(), text.end(), '\0');
    return std::string_view(text.data(), size_t(end - text.begin()));
}

// Accepts a single path component only, so that the joined path names an entry of the descriptor's
// own folder: "disk-f001.vmdk" passes, "sub/disk.vmdk" and ".." do not.
bool safeExtentName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

void FileReadSeekVmdk::closeImage() {
    SectorMapReader::closeImage();
    m_extents.clear();
    sparseHeader = vmdk::SparseHeader{};
    descriptor = vmdk::VmdkDescriptor{};
    lastExtentType.clear();
    // The sparse path of open does not set this flag, so a flat disk opened earlier would
    // otherwise leave it on.
    m_keepByteInSector = false;
}

// The extent's file, fileLength and header must be set before the call.
bool FileReadSeekVmdk::loadDirectory(Extent& e) {
    const vmdk::SparseHeader& h = e.header;
    if (!vmdk::mappableSparseHeader(h)) return false;
    // With grains of 128 sectors and 512 entries a table covers 65536 sectors, so a capacity of
    // 4194304 sectors gives 64 entries, 256 bytes.
    const uint64_t entries = h.directoryEntries();
    const uint64_t at = h.directorySector();
    // The sector is bounded before it is multiplied, so the product cannot wrap and pass the range
    // check.
    if (at > e.fileLength / kSectorSize || !fitsIn(e.fileLength, at * kSectorSize, entries * 4)) return false;
    std::vector<std::byte> raw(size_t(entries * 4));
    if (!e.file->readExact(at * kSectorSize, raw.data(), raw.size())) return false;
    e.directory.resize(size_t(entries));
    for (uint64_t i = 0; i < entries; ++i) e.directory[size_t(i)] = loadLe32(std::span<const std::byte>(raw), size_t(i * 4));
    return true;
}

bool FileReadSeekVmdk::open(const std::u16string& imagePath) {
    std::lock_guard guard(accessMutex);
    closeImage();
    const std::string path = toUtf8(imagePath);
    if (!imageFile.open(path)) return failOpen(u"");
    const int64_t length = imageFile.size();
    if (length < 0) return failOpen(u"");
    fileLength = length;

    std::array<std::byte, vmdk::kHeaderSize> raw{};
    const int64_t got = imageFile.readAt(0, raw.data(), raw.size());
    // A file shorter than a header, or without the magic, is tried as descriptor text.
    const auto header = got == int64_t(raw.size()) ? vmdk::decodeSparseHeader(raw) : std::nullopt;
    if (!header) return openDescriptorFile(path, uint64_t(length));

    // A sparse extent file: its embedded descriptor, when it has one, says
    // what kind of image it is.
    sparseHeader = *header;
    // An embedded descriptor that is out of range or over the size limit is ignored, and the
    // header alone describes the disk; one that lies in range but cannot be read or parsed fails
    // the open.
    const uint64_t dOff = header->descriptorOffset, dSize = header->descriptorSize;
    if (dOff > 0 && dSize > 0 && dSize <= vmdk::kMaxDescriptorBytes / kSectorSize &&
        dOff <= uint64_t(length) / kSectorSize && fitsIn(uint64_t(length), dOff * kSectorSize, dSize * kSectorSize)) {
        std::vector<char> text(static_cast<size_t>(dSize * kSectorSize));
        if (!imageFile.readExact(dOff * kSectorSize, text.data(), text.size())) return failOpen(kDescriptorText);
        const std::string_view t = untilNul(text);
        if (!t.empty()) {
            auto parsed = vmdk::parseDescriptor(t);
            if (!parsed) return failOpen(u"");
            descriptor = std::move(*parsed);
            if (!descriptor.extents.empty()) lastExtentType = descriptor.extents.back().type;
        }
    }
    // Tested before the directory is loaded, because a directory at the end of the stream has all
    // ones as its sector and would be reported as a damaged header instead.
    if (header->compressed() || descriptor.createType == "streamOptimized") return failOpen(kCompressedText);

    auto e = std::make_unique<Extent>();
    e->kind = Extent::Kind::sparse;
    e->file = &imageFile;
    e->fileLength = uint64_t(length);
    e->header = *header;
    if (!loadDirectory(*e)) return failOpen(kHeaderText);
    e->bytes = header->capacity * kSectorSize;
    blockTable.assign(e->directory.begin(), e->directory.end());
    m_extents.push_back(std::move(e));
    setDiskBytes(header->capacity * kSectorSize);
    theApp.m_nDiskSectorCount = int64_t(header->capacity);
    return true;
}

bool FileReadSeekVmdk::openDescriptorFile(const std::string& path, uint64_t length) {
    if (length == 0 || length > vmdk::kMaxDescriptorBytes) return failOpen(kDescriptorText);
    std::vector<char> text(static_cast<size_t>(length));
    if (!imageFile.readExact(0, text.data(), text.size())) return failOpen(kDescriptorText);
    auto parsed = vmdk::parseDescriptor(untilNul(text));
    if (!parsed) return failOpen(u"");
    descriptor = std::move(*parsed);
    if (!descriptor.extents.empty()) lastExtentType = descriptor.extents.back().type;
    if (descriptor.createType == "streamOptimized") return failOpen(kCompressedText);
    if (descriptor.extents.empty()) return failOpen(kDescriptorText);

    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    uint64_t total = 0;  // sectors
    for (const vmdk::VmdkExtentEntry& entry : descriptor.extents) {
        // A negative size becomes a huge unsigned number and fails the next test. total never
        // exceeds the limit, so the subtraction there cannot wrap.
        const uint64_t sectors = uint64_t(entry.sizeSectors);
        if (sectors > vmdk::kMaxCapacitySectors - total) return failOpen(kDescriptorText);
        auto e = std::make_unique<Extent>();
        // Starts never decrease from one extent to the next, which the binary search in mapOffset
        // relies on.
        e->startByte = total * kSectorSize;
        e->bytes = sectors * kSectorSize;
        total += sectors;
        if (entry.type == "ZERO") {
            e->kind = Extent::Kind::zero;
            m_extents.push_back(std::move(e));
            continue;
        }
        const bool flat = entry.type == "FLAT" || entry.type == "VMFS";
        if (!flat && entry.type != "SPARSE")
            return failOpen(u"VMDK extent type is not supported: " + fromUtf8(entry.type));
        if (!safeExtentName(entry.fileName) || !e->ownFile.open(folder + entry.fileName))
            return failOpen(u"VMDK extent file not found: " + fromUtf8(entry.fileName));
        e->file = &e->ownFile;
        const int64_t extentLength = e->ownFile.size();
        if (extentLength < 0) return failOpen(u"VMDK extent file not found: " + fromUtf8(entry.fileName));
        e->fileLength = uint64_t(extentLength);
        if (flat) {
            if (entry.offsetSectors > vmdk::kMaxCapacitySectors) return failOpen(kDescriptorText);
            e->kind = Extent::Kind::flat;
            e->flatOffset = entry.offsetSectors * kSectorSize;
        } else {
            std::array<std::byte, vmdk::kHeaderSize> raw{};
            std::optional<vmdk::SparseHeader> h;
            if (e->ownFile.readExact(0, raw.data(), raw.size())) h = vmdk::decodeSparseHeader(raw);
            if (!h) return failOpen(kHeaderText);
            if (h->compressed()) return failOpen(kCompressedText);
            e->kind = Extent::Kind::sparse;
            e->header = *h;
            if (!loadDirectory(*e)) return failOpen(kHeaderText);
            // Keeps the first non-empty directory only; later sparse extents add nothing to it.
            if (blockTable.empty()) blockTable.assign(e->directory.begin(), e->directory.end());
        }
        m_extents.push_back(std::move(e));
    }
    if (total == 0) return failOpen(kDescriptorText);
    // A flat disk keeps the seek's position within its sector.
    m_keepByteInSector = m_extents.front()->kind == Extent::Kind::flat;
    setDiskBytes(total * kSectorSize);
    theApp.m_nDiskSectorCount = int64_t(total);
    return true;
}

// Fills the run for an offset counted from the extent's start. The run may reach past the extent's
// end; mapOffset trims it.
bool FileReadSeekVmdk::mapSparse(Extent& e, uint64_t offset, DiskRun& run) {
    const vmdk::SparseHeader& h = e.header;
    const uint64_t sector = offset / kSectorSize;
    const uint64_t perTable = h.sectorsPerTable();
    const uint64_t t = sector / perTable;
    if (t >= e.directory.size() || e.directory[size_t(t)] < 1) {
        // No grain table: the whole span it would cover reads as zeros.
        run.file = nullptr;
        // For tables of 65536 sectors (32 MiB), offset 40 MiB has t = 1 and gets 64 - 40 = 24 MiB.
        run.length = (t + 1) * perTable * kSectorSize - offset;
        return true;
    }
    if (e.cachedTable != t) {
        const uint64_t at = uint64_t(e.directory[size_t(t)]) * kSectorSize;
        const uint64_t bytes = uint64_t(h.numGTEsPerGT) * 4;
        std::vector<std::byte> raw(static_cast<size_t>(bytes));
        // Cleared before the read, so that a failure leaves no index vouching for the old table
        // and the next call tries again.
        e.cachedTable = UINT64_MAX;
        if (!fitsIn(e.fileLength, at, bytes) || !e.file->readExact(at, raw.data(), raw.size())) {
            // A table that cannot be read maps nothing: its whole span reads
            // as zeros, whatever the size of the read, and says so. It is no
            // end of the disk: what lies behind it stays reachable.
            run.file = nullptr;
            run.unreadable = true;
            run.length = (t + 1) * perTable * kSectorSize - offset;
            return true;
        }
        e.table.resize(h.numGTEsPerGT);
        for (uint32_t i = 0; i < h.numGTEsPerGT; ++i) e.table[i] = loadLe32(std::span<const std::byte>(raw), size_t(i) * 4);
        e.cachedTable = t;
    }
    const uint64_t inTable = sector % perTable;
    uint64_t g = inTable / h.grainSize;
    const uint64_t inGrain = sector % h.grainSize;
    const uint32_t entry = e.table[size_t(g)];
    // With 128-sector grains, offset 70000 is sector 136: g = 1, inGrain = 8, 368 bytes into the
    // sector. The run is 120 * 512 - 368 = 61072 bytes and ends at 131072, the grain's end.
    run.length = (h.grainSize - inGrain) * kSectorSize - offset % kSectorSize;
    if (entry < 2) {
        run.file = nullptr;
        return true;
    }
    run.file = e.file;
    run.fileOffset = (uint64_t(entry) + inGrain) * kSectorSize + offset % kSectorSize;
    // Grains stored one after another in the file make one run.
    while (g + 1 < h.numGTEsPerGT && uint64_t(e.table[size_t(g + 1)]) == uint64_t(e.table[size_t(g)]) + h.grainSize) {
        // Joining stops at the end of this table, since only one table is held at a time.
        run.length += h.grainSize * kSectorSize;
        ++g;
    }
    return true;
}

bool FileReadSeekVmdk::mapOffset(uint64_t diskOffset, DiskRun& run) {
    // The extent holding the byte: the last one starting at or before it.
    auto it = std::upper_bound(m_extents.begin(), m_extents.end(), diskOffset,
                               [](uint64_t v, const std::unique_ptr<Extent>& e) { return v < e->startByte; });
    if (it == m_extents.begin()) return false;
    Extent& e = **(it - 1);
    const uint64_t offset = diskOffset - e.startByte;
    // An empty extent shares its start with the next one, so the search passes over it; an empty
    // last extent fails here, as does an offset at or past the disk's end.
    if (offset >= e.bytes) return false;
    bool ok = true;
    switch (e.kind) {
    case Extent::Kind::zero:
        run.file = nullptr;
        run.length = e.bytes - offset;
        break;
    case Extent::Kind::flat:
        run.file = e.file;
        run.fileOffset = e.flatOffset + offset;
        run.length = e.bytes - offset;
        break;
    case Extent::Kind::sparse: ok = mapSparse(e, offset, run); break;
    }
    // The last grain table can cover more than the extent holds.
    if (ok) run.length = std::min(run.length, e.bytes - offset);
    return ok;
}
