/*
 * Decodes the binary sparse header and the text descriptor of VMDK images. decodeSparseHeader asks
 * only for enough bytes and the magic; mappableSparseHeader then says whether the sizes are within
 * the supported limits. parseDescriptor cuts the text into lines and takes them apart with trim,
 * nextWord and toNumber, skipping lines it cannot use without reporting them.
 */
#include "image/vmdk_layout.h"

#include <charconv>

#include "common/endian.h"

namespace halvern::vmdk {
namespace {

// The carriage return is dropped at the back only, where a CRLF line end leaves it after the split
// at the line feed.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Moves s past the word it returns, so successive calls walk along a line; at the end the word is
// empty, which toNumber refuses.
std::string_view nextWord(std::string_view& s) {
    s = trim(s);
    size_t n = 0;
    while (n < s.size() && s[n] != ' ' && s[n] != '\t') ++n;
    const std::string_view word = s.substr(0, n);
    s.remove_prefix(n);
    return word;
}

// The whole word must be an unsigned decimal number: 12x, -1 and a value too large for 64 bits all
// fail.
bool toNumber(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

std::optional<SparseHeader> decodeSparseHeader(std::span<const std::byte> bytes) {
    if (bytes.size() < kHeaderSize || loadLe32(bytes, 0x00) != kMagic) return std::nullopt;
    SparseHeader h;
    h.magic = kMagic;
    h.version = loadLe32(bytes, 0x04);
    h.flags = loadLe32(bytes, 0x08);
    h.capacity = loadLe64(bytes, 0x0C);
    h.grainSize = loadLe64(bytes, 0x14);
    h.descriptorOffset = loadLe64(bytes, 0x1C);
    h.descriptorSize = loadLe64(bytes, 0x24);
    h.numGTEsPerGT = loadLe32(bytes, 0x2C);
    h.rgdOffset = loadLe64(bytes, 0x30);
    h.gdOffset = loadLe64(bytes, 0x38);
    h.compressAlgorithm = loadLe16(bytes, 0x4D);
    return h;
}

// The bit test for a power of two would pass a grainSize of 0, so the lower bound is needed beside
// it.
bool mappableSparseHeader(const SparseHeader& h) {
    return h.grainSize >= 1 && h.grainSize <= kMaxGrainSectors && (h.grainSize & (h.grainSize - 1)) == 0 &&
           h.numGTEsPerGT >= 1 && h.numGTEsPerGT <= kMaxTableEntries && h.capacity >= 1 &&
           h.capacity <= kMaxCapacitySectors && h.directorySector() != 0;
}

std::optional<VmdkDescriptor> parseDescriptor(std::string_view text) {
    VmdkDescriptor d;
    bool haveType = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("createType")) {
            std::string_view rest = trim(line.substr(10));
            if (rest.empty() || rest.front() != '=') continue;
            rest = trim(rest.substr(1));
            if (rest.size() < 2 || rest.front() != '"') continue;
            const size_t close = rest.find('"', 1);
            if (close == std::string_view::npos) continue;
            d.createType = std::string(rest.substr(1, close - 1));
            haveType = true;
            continue;
        }
        std::string_view rest = line;
        const std::string_view access = nextWord(rest);
        if (access != "RW" && access != "RDONLY" && access != "NOACCESS") continue;
        uint64_t size = 0;
        // The size is stored signed, so a value above INT64_MAX drops the line instead of turning
        // negative.
        if (!toNumber(nextWord(rest), size) || size > uint64_t(INT64_MAX)) continue;
        VmdkExtentEntry e;
        e.sizeSectors = int64_t(size);
        e.type = std::string(nextWord(rest));
        rest = trim(rest);
        // A ZERO extent needs no file name. For RW 2048 FLAT "a.vmdk" 128 the entry gets 2048
        // sectors, the name a.vmdk and offset 128; without the last number offsetSectors keeps its
        // default.
        if (e.type != "ZERO") {
            if (rest.size() < 2 || rest.front() != '"') continue;
            const size_t close = rest.find('"', 1);
            if (close == std::string_view::npos) continue;
            e.fileName = std::string(rest.substr(1, close - 1));
            rest.remove_prefix(close + 1);
            uint64_t offset = 0;
            if (toNumber(nextWord(rest), offset)) e.offsetSectors = offset;
        }
        d.extents.push_back(std::move(e));
    }
    // Extents alone do not make a descriptor: a readable createType line is required, while an
    // empty extent list is accepted.
    if (!haveType) return std::nullopt;
    return d;
}

}  // namespace halvern::vmdk
