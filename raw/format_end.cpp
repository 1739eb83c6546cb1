#include "raw/format_end.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/endian.h"

namespace halvern {
namespace {

// JPEG markers (T.81, B.1.1.3 and table B.1).
constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kTem = 0x01;
constexpr uint8_t kRst0 = 0xD0;
constexpr uint8_t kRst7 = 0xD7;
enum JpegMode { kJpegSoi, kJpegMarker, kJpegEntropy };

// PNG: 8-byte signature; a chunk is length (4, big-endian, at most 2^31 - 1),
// type (4 letters), data, CRC (4).
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kPngMaxChunk = 0x7FFFFFFF;
enum PngMode { kPngSignatureMode, kPngFirstChunk, kPngChunk };

// GIF: header "GIF87a"/"GIF89a" (6), logical screen descriptor (7; packed
// flags at 0x0A: global colour table flag 0x80, its size 3 x 2^(n + 1));
// blocks: extension 21 (label, sub-blocks), image descriptor 2C (10 bytes
// with the introducer; flags at 9: local table as above), LZW minimum code
// size (1), sub-blocks (size byte, data; a size of 0 ends them); trailer 3B.
constexpr int64_t kGifHeader = 13;
constexpr int64_t kGifImageDescriptor = 10;
constexpr uint8_t kGifExtension = 0x21;
constexpr uint8_t kGifImage = 0x2C;
constexpr uint8_t kGifTrailer = 0x3B;
constexpr uint8_t kGifMaxCodeSize = 12;
enum GifMode { kGifHeaderMode, kGifBlock, kGifCodeSize, kGifSubBlocks };

// PDF (ISO 32000-1, 7.5.5): "%PDF-" first. A file section ends with
// "startxref", the byte offset of its cross-reference data and the
// end-of-file marker line. An incremental update (7.5.6), or the rest of a
// linearized file after its first-page section (annex F), starts right after
// such an end with an object ("N G obj") or a cross-reference table ("xref").
constexpr char kPdfHeader[] = "%PDF-";
constexpr char kPdfEof[] = "%%EOF";
constexpr int64_t kPdfEofBytes = 5;
constexpr char kPdfStartXref[] = "startxref";
constexpr int64_t kPdfStartXrefBytes = 9;
// The bytes that decide a "startxref" keyword: the keyword, white space,
// the offset (at most 20 digits), white space, the marker and its end of
// line must lie in this many. Writers put single line ends there.
constexpr int64_t kPdfTailBytes = 48;
// The bytes that decide what follows an end: "N G obj" with a 10-digit
// object number, a 5-digit generation and white space between fits.
constexpr int64_t kPdfFollowBytes = 32;
constexpr int kPdfMaxOffsetDigits = 20;
constexpr int kPdfMaxObjectDigits = 10;
constexpr int kPdfMaxGenerationDigits = 5;
enum PdfMode { kPdfHeaderMode, kPdfScan, kPdfAfterEnd };

// ZIP end of central directory (APPNOTE 4.3.16), 22 bytes and a comment:
// 0x00 signature 50 4B 05 06, 0x04 this disk (2), 0x06 disk of the central
// directory (2), 0x08 entries on this disk (2), 0x0A entries (2), 0x0C
// central directory size (4), 0x10 its offset (4), 0x14 comment length (2).
// ZIP64 (4.3.15): a 20-byte locator 50 4B 06 07 right before it, whose
// offset field (8, at 0x08) names the 56-byte ZIP64 end record before it.
constexpr uint8_t kZipLocal[4] = {'P', 'K', 3, 4};
constexpr uint8_t kZipEnd[4] = {'P', 'K', 5, 6};
constexpr uint8_t kZip64Locator[4] = {'P', 'K', 6, 7};
constexpr int64_t kZipEndBytes = 22;
constexpr int64_t kZip64LocatorBytes = 20;
constexpr int64_t kZip64EndBytes = 56;
enum ZipMode { kZipHeaderMode, kZipScan };

// BMP file header (14): "BM", file size (4, at 2), reserved (4), pixel data
// offset (4, at 0x0A); then the DIB header, whose size (4, at 0x0E) names
// its kind.
constexpr int64_t kBmpNeeded = 18;
constexpr uint32_t kBmpFileHeader = 14;
// RIFF: "RIFF", size of what follows these 8 bytes (4), form type (4).
constexpr int64_t kRiffNeeded = 12;
constexpr int64_t kRiffHeader = 8;

bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }
// PDF white space (ISO 32000-1, table 1): NUL, TAB, LF, FF, CR, SP.
bool isPdfSpace(uint8_t c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Step over p[*i, n): a run of white space (at least one byte), or of 1 to
// `maxDigits` digits with no digit after them. False when the bytes are not
// that.
bool pdfSpace(const uint8_t* p, int64_t n, int64_t* i) {
    const int64_t from = *i;
    while (*i < n && isPdfSpace(p[*i])) ++*i;
    return *i > from;
}
bool pdfDigits(const uint8_t* p, int64_t n, int64_t* i, int maxDigits) {
    const int64_t from = *i;
    while (*i < n && isDigit(p[*i]) && *i - from < maxDigits) ++*i;
    return *i > from && !(*i < n && isDigit(p[*i]));
}

// p[0, n) begins with "startxref", white space, an offset, white space and
// "%%EOF": the length through the marker's end of line (CR, LF or CR LF).
// `n` is kPdfTailBytes, or less where the range ends.
std::optional<int64_t> pdfTail(const uint8_t* p, int64_t n) {
    if (n < kPdfStartXrefBytes || std::memcmp(p, kPdfStartXref, size_t(kPdfStartXrefBytes)) != 0) return std::nullopt;
    int64_t i = kPdfStartXrefBytes;
    if (!pdfSpace(p, n, &i) || !pdfDigits(p, n, &i, kPdfMaxOffsetDigits) || !pdfSpace(p, n, &i)) return std::nullopt;
    // The line end must lie in the bytes too, so that the answer does not
    // depend on what comes after them.
    if (n - i < kPdfEofBytes || std::memcmp(p + i, kPdfEof, size_t(kPdfEofBytes)) != 0) return std::nullopt;
    i += kPdfEofBytes;
    if (n == kPdfTailBytes && i > n - 2) return std::nullopt;
    if (i < n && p[i] == '\r') ++i;
    if (i < n && p[i] == '\n') ++i;
    return i;
}

// p[0, n) (kPdfFollowBytes, or less where the range ends) starts more of
// the same file after an end: an object ("N G obj"), a cross-reference
// table ("xref" and white space), or the "endstream" of a stream that holds
// a whole PDF. A comment does not: the next file's "%PDF-" or "%!PS" is one.
bool pdfGoesOn(const uint8_t* p, int64_t n) {
    auto starts = [&](const char* s, int64_t len) { return n >= len && std::memcmp(p, s, size_t(len)) == 0; };
    if (starts("xref", 4)) return n > 4 && isPdfSpace(p[4]);
    if (starts("endstream", 9)) return true;
    int64_t i = 0;
    return pdfDigits(p, n, &i, kPdfMaxObjectDigits) && pdfSpace(p, n, &i) &&
           pdfDigits(p, n, &i, kPdfMaxGenerationDigits) && pdfSpace(p, n, &i) && n - i >= 3 &&
           std::memcmp(p + i, "obj", 3) == 0;
}

}  // namespace

// The bytes [base, base + size) of the range.
struct FormatEndFinder::Window {
    const uint8_t* data;
    int64_t base;
    int64_t size;
    bool rangeEnds;
    int64_t end() const { return base + size; }
    // [at, at + n) lies inside the window.
    bool has(int64_t at, int64_t n) const { return at >= base && at <= end() && n <= end() - at; }
    const uint8_t* at(int64_t pos) const { return data + (pos - base); }
};

FormatEndFinder::FormatEndFinder(CarvedFormat format, int64_t rangeBytes)
    : m_format(format), m_rangeBytes(std::max<int64_t>(rangeBytes, 0)) {}

EndStep FormatEndFinder::found(int64_t end) const {
    if (end <= 0 || end > m_rangeBytes) return {EndStep::Kind::NoEnd, 0};
    return {EndStep::Kind::Found, end};
}

EndStep FormatEndFinder::step(std::span<const uint8_t> window, int64_t base, bool rangeEnds) {
    const Window w{window.data(), base, int64_t(window.size()), rangeEnds};
    if (base < 0 || base > m_pos) return {EndStep::Kind::NoEnd, 0};
    switch (m_format) {
        case CarvedFormat::Jpeg: return jpeg(w);
        case CarvedFormat::Png: return png(w);
        case CarvedFormat::Gif: return gif(w);
        case CarvedFormat::Pdf: return pdf(w);
        case CarvedFormat::Zip: return zip(w);
        case CarvedFormat::Bmp: return bmp(w);
        case CarvedFormat::Riff: return riff(w);
        case CarvedFormat::None: break;
    }
    return {EndStep::Kind::NoEnd, 0};
}

// The answer when the n bytes at m_pos are not all in the window: more
// bytes from m_pos on, or no end when the range has none.
std::optional<EndStep> FormatEndFinder::need(const Window& w, int64_t n) const {
    if (w.has(m_pos, n)) return std::nullopt;
    if (w.rangeEnds || m_pos >= m_rangeBytes) return EndStep{EndStep::Kind::NoEnd, 0};
    return EndStep{EndStep::Kind::More, m_pos};
}

EndStep FormatEndFinder::jpeg(const Window& w) {
    for (;;) {
        if (m_mode == kJpegEntropy) {
            // Entropy-coded data: a marker is FF followed by neither 00
            // (a stuffed FF), RSTn nor FF (a fill byte before the marker).
            const int64_t from = std::max(m_pos, w.base);
            if (from >= w.end()) {
                m_pos = from;
                if (auto s = need(w, 1)) return *s;
            }
            const void* hit = std::memchr(w.at(from), kMarker, size_t(w.end() - from));
            if (hit == nullptr) {
                m_pos = w.end();
                if (auto s = need(w, 1)) return *s;
            }
            m_pos = w.base + (static_cast<const uint8_t*>(hit) - w.data);
            if (auto s = need(w, 2)) return *s;
            const uint8_t code = w.at(m_pos)[1];
            if (code == 0x00 || (code >= kRst0 && code <= kRst7)) {
                m_pos += 2;
            } else if (code == kMarker) {
                m_pos += 1;
            } else {
                m_mode = kJpegMarker;
            }
            continue;
        }
        if (auto s = need(w, 2)) return *s;
        const uint8_t* p = w.at(m_pos);
        if (m_mode == kJpegSoi) {
            if (p[0] != kMarker || p[1] != kSoi) return {EndStep::Kind::NoEnd, 0};
            m_pos += 2;
            m_mode = kJpegMarker;
            continue;
        }
        // Between segments only markers stand, each optionally preceded by
        // fill bytes FF.
        if (p[0] != kMarker) return {EndStep::Kind::NoEnd, 0};
        const uint8_t code = p[1];
        if (code == kMarker) {
            m_pos += 1;
        } else if (code == kEoi) {
            return found(m_pos + 2);
        } else if (code == kTem || (code >= kRst0 && code <= kRst7)) {
            m_pos += 2;
        } else if (code == 0x00 || code == kSoi) {
            return {EndStep::Kind::NoEnd, 0};
        } else {
            if (auto s = need(w, 4)) return *s;
            const uint16_t length = loadBe16(w.at(m_pos) + 2);  // includes itself
            if (length < 2) return {EndStep::Kind::NoEnd, 0};
            m_pos += 2 + int64_t(length);
            if (code == kSos) m_mode = kJpegEntropy;
        }
    }
}

EndStep FormatEndFinder::png(const Window& w) {
    for (;;) {
        if (m_mode == kPngSignatureMode) {
            if (auto s = need(w, 8)) return *s;
            if (std::memcmp(w.at(m_pos), kPngSignature, 8) != 0) return {EndStep::Kind::NoEnd, 0};
            m_pos += 8;
            m_mode = kPngFirstChunk;
            continue;
        }
        if (auto s = need(w, 8)) return *s;
        const uint8_t* p = w.at(m_pos);
        const uint32_t length = loadBe32(p);
        if (length > kPngMaxChunk) return {EndStep::Kind::NoEnd, 0};
        if (!isLetter(p[4]) || !isLetter(p[5]) || !isLetter(p[6]) || !isLetter(p[7]))
            return {EndStep::Kind::NoEnd, 0};
        if (m_mode == kPngFirstChunk && std::memcmp(p + 4, "IHDR", 4) != 0) return {EndStep::Kind::NoEnd, 0};
        m_mode = kPngChunk;
        const int64_t chunkEnd = m_pos + 12 + int64_t(length);
        if (std::memcmp(p + 4, "IEND", 4) == 0) return found(chunkEnd);
        m_pos = chunkEnd;
    }
}

EndStep FormatEndFinder::gif(const Window& w) {
    auto colourTable = [](uint8_t flags) -> int64_t { return (flags & 0x80) ? int64_t(3) << ((flags & 7) + 1) : 0; };
    for (;;) {
        switch (m_mode) {
            case kGifHeaderMode: {
                if (auto s = need(w, kGifHeader)) return *s;
                const uint8_t* p = w.at(m_pos);
                if (std::memcmp(p, "GIF87a", 6) != 0 && std::memcmp(p, "GIF89a", 6) != 0)
                    return {EndStep::Kind::NoEnd, 0};
                m_pos += kGifHeader + colourTable(p[10]);
                m_mode = kGifBlock;
                break;
            }
            case kGifBlock: {
                if (auto s = need(w, 1)) return *s;
                const uint8_t kind = *w.at(m_pos);
                if (kind == kGifTrailer) return found(m_pos + 1);
                if (kind == kGifExtension) {
                    if (auto s = need(w, 2)) return *s;
                    m_pos += 2;
                    m_mode = kGifSubBlocks;
                } else if (kind == kGifImage) {
                    if (auto s = need(w, kGifImageDescriptor)) return *s;
                    m_pos += kGifImageDescriptor + colourTable(w.at(m_pos)[9]);
                    m_mode = kGifCodeSize;
                } else {
                    return {EndStep::Kind::NoEnd, 0};
                }
                break;
            }
            case kGifCodeSize:
                if (auto s = need(w, 1)) return *s;
                if (*w.at(m_pos) > kGifMaxCodeSize) return {EndStep::Kind::NoEnd, 0};
                m_pos += 1;
                m_mode = kGifSubBlocks;
                break;
            default: {
                if (auto s = need(w, 1)) return *s;
                const uint8_t size = *w.at(m_pos);
                m_pos += 1 + int64_t(size);
                if (size == 0) m_mode = kGifBlock;
                break;
            }
        }
    }
}

EndStep FormatEndFinder::pdf(const Window& w) {
    if (m_mode == kPdfHeaderMode) {
        if (auto s = need(w, 5)) return *s;
        if (std::memcmp(w.at(m_pos), kPdfHeader, 5) != 0) return {EndStep::Kind::NoEnd, 0};
        m_pos += 5;
        m_mode = kPdfScan;
    }
    for (;;) {
        if (m_mode == kPdfAfterEnd) {
            // After an end: white space, then either more of the file or
            // something else, and the file ends at that end.
            int64_t q = std::max(m_pos, w.base);
            while (q < w.end() && isPdfSpace(*w.at(q))) ++q;
            m_pos = q;
            if (q >= w.end()) {
                if (w.rangeEnds || m_pos >= m_rangeBytes) return found(m_tailEnd);
                return {EndStep::Kind::More, m_pos};
            }
            if (!w.has(q, kPdfFollowBytes) && !w.rangeEnds) return {EndStep::Kind::More, q};
            if (!pdfGoesOn(w.at(q), std::min(kPdfFollowBytes, w.end() - q))) return found(m_tailEnd);
            m_mode = kPdfScan;
            continue;
        }
        // Every "startxref" may begin an end. Every "%%EOF" line is
        // remembered for a file without a sound end (no "startxref" before
        // its marker, or cut short): it then ends at the last such line in
        // the range. That line ends with CR, LF or CR LF; seven bytes decide
        // one: the marker and its end of line.
        constexpr int64_t kDecide = kPdfEofBytes + 2;
        const int64_t from = std::max(m_pos, w.base);
        const uint8_t* p = from < w.end() ? w.at(from) : nullptr;
        const uint8_t* stop = p ? w.data + w.size : nullptr;
        while (p != stop && *p != '%' && *p != 's') ++p;
        if (p == stop) {
            m_pos = std::max(from, w.end());
            break;
        }
        const int64_t q = w.base + (p - w.data);
        if (*p == 's') {
            if (!w.has(q, kPdfTailBytes) && !w.rangeEnds) {
                m_pos = q;
                break;
            }
            if (const auto tail = pdfTail(p, std::min(kPdfTailBytes, w.end() - q))) {
                m_tailEnd = q + *tail;
                m_lastEnd = m_tailEnd;
                m_pos = m_tailEnd;
                m_mode = kPdfAfterEnd;
            } else {
                m_pos = q + 1;
            }
            continue;
        }
        if (!w.has(q, kDecide) && !w.rangeEnds) {
            m_pos = q;
            break;
        }
        if (w.has(q, kPdfEofBytes) && std::memcmp(w.at(q), kPdfEof, size_t(kPdfEofBytes)) == 0) {
            int64_t e = q + kPdfEofBytes;
            if (e < w.end() && *w.at(e) == '\r') ++e;
            if (e < w.end() && *w.at(e) == '\n') ++e;
            m_lastEnd = e;
            m_pos = q + kPdfEofBytes;
        } else {
            m_pos = q + 1;
        }
    }
    if (w.rangeEnds || m_pos >= m_rangeBytes) {
        if (m_lastEnd < 0) return {EndStep::Kind::NoEnd, 0};
        return found(m_lastEnd);
    }
    return {EndStep::Kind::More, m_pos};
}

EndStep FormatEndFinder::zip(const Window& w) {
    if (m_mode == kZipHeaderMode) {
        if (auto s = need(w, 4)) return *s;
        if (std::memcmp(w.at(m_pos), kZipLocal, 4) != 0) return {EndStep::Kind::NoEnd, 0};
        m_pos += 4;
        m_mode = kZipScan;
    }
    // The ZIP64 locator lies right before the record: the finder keeps the
    // bytes before its scan position.
    auto more = [&]() -> EndStep {
        if (w.rangeEnds || m_pos >= m_rangeBytes) return {EndStep::Kind::NoEnd, 0};
        return {EndStep::Kind::More, std::max(w.base, m_pos - kZip64LocatorBytes)};
    };
    for (;;) {
        const int64_t from = std::max(m_pos, w.base);
        const void* hit = from < w.end() ? std::memchr(w.at(from), 'P', size_t(w.end() - from)) : nullptr;
        if (hit == nullptr) {
            m_pos = std::max(from, w.end());
            return more();
        }
        const int64_t c = w.base + (static_cast<const uint8_t*>(hit) - w.data);
        if (!w.has(c, kZipEndBytes)) {
            m_pos = c;
            return more();
        }
        const uint8_t* p = w.at(c);
        m_pos = c + 1;
        if (std::memcmp(p, kZipEnd, 4) != 0) continue;
        const uint16_t disk = loadLe16(p + 0x04);
        const uint16_t directoryDisk = loadLe16(p + 0x06);
        const uint16_t entriesHere = loadLe16(p + 0x08);
        const uint16_t entries = loadLe16(p + 0x0A);
        const uint32_t directoryBytes = loadLe32(p + 0x0C);
        const uint32_t directoryOffset = loadLe32(p + 0x10);
        const uint16_t commentBytes = loadLe16(p + 0x14);
        bool sound = false;
        if (entries == 0xFFFF || directoryBytes == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
            const int64_t locator = c - kZip64LocatorBytes;
            if (locator >= 0 && w.has(locator, kZip64LocatorBytes) &&
                std::memcmp(w.at(locator), kZip64Locator, 4) == 0) {
                const uint64_t endRecord = loadLe64(w.at(locator) + 0x08);
                sound = endRecord <= uint64_t(locator) && uint64_t(locator) - endRecord >= uint64_t(kZip64EndBytes);
            }
        } else {
            // One disk, and the central directory ends where the record
            // begins (an archive stored inside this one counts its offsets
            // from its own start and fails this).
            sound = disk == 0 && directoryDisk == 0 && entriesHere == entries &&
                    uint64_t(directoryOffset) + directoryBytes == uint64_t(c);
        }
        if (sound) return found(c + kZipEndBytes + int64_t(commentBytes));
    }
}

EndStep FormatEndFinder::bmp(const Window& w) {
    if (auto s = need(w, kBmpNeeded)) return *s;
    const uint8_t* p = w.at(m_pos);
    if (p[0] != 'B' || p[1] != 'M') return {EndStep::Kind::NoEnd, 0};
    const uint32_t size = loadLe32(p + 0x02);
    const uint32_t pixels = loadLe32(p + 0x0A);
    const uint32_t dib = loadLe32(p + 0x0E);
    // Core (12), info (40), the two Adobe variants (52, 56), OS/2 2.x (64),
    // V4 (108) and V5 (124) headers.
    static constexpr uint32_t kDibSizes[] = {12, 40, 52, 56, 64, 108, 124};
    if (std::find(std::begin(kDibSizes), std::end(kDibSizes), dib) == std::end(kDibSizes))
        return {EndStep::Kind::NoEnd, 0};
    if (pixels < kBmpFileHeader + dib || pixels > size) return {EndStep::Kind::NoEnd, 0};
    return found(int64_t(size));
}

EndStep FormatEndFinder::riff(const Window& w) {
    if (auto s = need(w, kRiffNeeded)) return *s;
    const uint8_t* p = w.at(m_pos);
    if (std::memcmp(p, "RIFF", 4) != 0) return {EndStep::Kind::NoEnd, 0};
    if (std::memcmp(p + 8, "WAVE", 4) != 0 && std::memcmp(p + 8, "AVI ", 4) != 0) return {EndStep::Kind::NoEnd, 0};
    const uint32_t size = loadLe32(p + 4);
    if (size < 4) return {EndStep::Kind::NoEnd, 0};
    return found(kRiffHeader + int64_t(size));
}

std::optional<int64_t> findFormatEnd(CarvedFormat format, int64_t rangeBytes, const RangeRead& read,
                                     const std::function<bool()>& stopRequested, bool* stopped, size_t pieceBytes) {
    if (stopped) *stopped = false;
    if (format == CarvedFormat::None || rangeBytes <= 0) return std::nullopt;
    pieceBytes = std::max<size_t>(pieceBytes, 1);
    FormatEndFinder finder(format, rangeBytes);
    // The window: what the finder held back, then the next piece.
    std::vector<uint8_t> buffer(size_t(FormatEndFinder::kMaxHeldBytes) + pieceBytes);
    int64_t base = 0;
    size_t held = 0;
    for (;;) {
        if (base < rangeBytes) {
            if (stopRequested && stopRequested()) {
                if (stopped) *stopped = true;
                return std::nullopt;
            }
            const size_t count = size_t(std::min<int64_t>(int64_t(pieceBytes), rangeBytes - base - int64_t(held)));
            read(base + int64_t(held), buffer.data() + held, count);
            held += count;
        }
        const bool ends = base + int64_t(held) >= rangeBytes;
        const EndStep s = finder.step(std::span(buffer.data(), held), base, ends);
        if (s.kind == EndStep::Kind::Found) return s.offset;
        if (s.kind == EndStep::Kind::NoEnd || ends) return std::nullopt;
        const int64_t windowEnd = base + int64_t(held);
        if (s.offset < base) return std::nullopt;
        if (s.offset >= windowEnd) {
            base = s.offset;  // skipped bytes are never read
            held = 0;
            if (base >= rangeBytes) {
                const EndStep last = finder.step({}, base, true);
                if (last.kind == EndStep::Kind::Found) return last.offset;
                return std::nullopt;
            }
            continue;
        }
        const size_t keep = size_t(windowEnd - s.offset);
        if (keep > size_t(FormatEndFinder::kMaxHeldBytes)) return std::nullopt;
        std::memmove(buffer.data(), buffer.data() + (held - keep), keep);
        base = s.offset;
        held = keep;
    }
}

}  // namespace halvern
