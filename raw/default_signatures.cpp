#include "raw/default_signatures.h"

#include <algorithm>
#include <initializer_list>

namespace halvern {
namespace {

constexpr int64_t kMiB = 1 << 20;

struct Row {
    const char16_t* extension;
    std::initializer_list<uint8_t> start;
    std::initializer_list<uint8_t> end;
    int64_t approxFileSize;
    const char16_t* category;
    int32_t sizeFieldOffset = -1;
    int32_t sizeFieldBytes = 0;
    int32_t headerSize = 0;
    bool sizeIncludesHeader = false;
    int64_t skipSize = 0;
    // Where the save finds the end the format marks (raw/format_end.h).
    CarvedFormat endFormat = CarvedFormat::None;
};

// 0x2A in a signature matches any byte. End signatures are found only where
// they begin a sector; a file whose end is not found runs to the next start
// of its type, at most its approximate size. The save then cuts a file at
// the end its format marks inside that range (endFormat).
const Row kRows[] = {
    // JPEG (ITU-T T.81 / JFIF 1.02 / Exif 2.3): SOI FF D8, then the first
    // marker: APP0 (JFIF), APP1 (Exif) or a quantisation table (DQT) when no
    // application segment is written; EOI FF D9 ends the file.
    {.extension = u"jpg", .start = {0xFF, 0xD8, 0xFF, 0xE0}, .end = {0xFF, 0xD9}, .approxFileSize = 20 * kMiB,
     .category = u"Pictures",
     .endFormat = CarvedFormat::Jpeg},
    {.extension = u"jpg", .start = {0xFF, 0xD8, 0xFF, 0xE1}, .end = {0xFF, 0xD9}, .approxFileSize = 20 * kMiB,
     .category = u"Pictures",
     .endFormat = CarvedFormat::Jpeg},
    {.extension = u"jpg", .start = {0xFF, 0xD8, 0xFF, 0xDB}, .end = {0xFF, 0xD9}, .approxFileSize = 20 * kMiB,
     .category = u"Pictures",
     .endFormat = CarvedFormat::Jpeg},
    // PNG (ISO/IEC 15948): the 8-byte signature; the IEND chunk with its CRC.
    {.extension = u"png", .start = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A},
     .end = {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}, .approxFileSize = 20 * kMiB, .category = u"Pictures",
     .endFormat = CarvedFormat::Png},
    // GIF 87a / 89a: "GIF8", the version digit, "a"; the trailer 3B.
    {.extension = u"gif", .start = {0x47, 0x49, 0x46, 0x38, 0x2A, 0x61}, .end = {0x00, 0x3B},
     .approxFileSize = 10 * kMiB, .category = u"Pictures",
     .endFormat = CarvedFormat::Gif},
    // BMP: "BM", the file size (4 bytes, header included), two reserved
    // 16-bit words that are 0.
    {.extension = u"bmp", .start = {0x42, 0x4D, 0x2A, 0x2A, 0x2A, 0x2A, 0x00, 0x00, 0x00, 0x00}, .end = {},
     .approxFileSize = 64 * kMiB, .category = u"Pictures", .sizeFieldOffset = 2, .sizeFieldBytes = 4,
     .headerSize = 14, .sizeIncludesHeader = true,
     .endFormat = CarvedFormat::Bmp},
    // PDF (ISO 32000-1, 7.5.2 and 7.5.5): "%PDF-" and the "%%EOF" marker.
    {.extension = u"pdf", .start = {0x25, 0x50, 0x44, 0x46, 0x2D}, .end = {0x25, 0x25, 0x45, 0x4F, 0x46},
     .approxFileSize = 100 * kMiB, .category = u"Documents",
     .endFormat = CarvedFormat::Pdf},
    // ZIP (APPNOTE 4.3.7, 4.3.16): a local file header first; the end of
    // central directory record. Office Open XML and ODF files are ZIP files.
    {.extension = u"zip", .start = {0x50, 0x4B, 0x03, 0x04}, .end = {0x50, 0x4B, 0x05, 0x06},
     .approxFileSize = 100 * kMiB, .category = u"Archives",
     .endFormat = CarvedFormat::Zip},
    // MP3 with an ID3v2 tag (ID3v2.3/2.4: "ID3", major version, revision).
    {.extension = u"mp3", .start = {0x49, 0x44, 0x33, 0x2A, 0x00}, .end = {}, .approxFileSize = 20 * kMiB,
     .category = u"Music"},
    // RIFF (AVI and WAVE): "RIFF", the size of what follows the 8-byte
    // chunk header (4 bytes), then the form type.
    {.extension = u"avi", .start = {0x52, 0x49, 0x46, 0x46, 0x2A, 0x2A, 0x2A, 0x2A, 0x41, 0x56}, .end = {},
     .approxFileSize = 1024 * kMiB, .category = u"Videos", .sizeFieldOffset = 4, .sizeFieldBytes = 4,
     .headerSize = 8,
     .endFormat = CarvedFormat::Riff},
    {.extension = u"wav", .start = {0x52, 0x49, 0x46, 0x46, 0x2A, 0x2A, 0x2A, 0x2A, 0x57, 0x41}, .end = {},
     .approxFileSize = 1024 * kMiB, .category = u"Music", .sizeFieldOffset = 4, .sizeFieldBytes = 4,
     .headerSize = 8,
     .endFormat = CarvedFormat::Riff},
};

}  // namespace

CarvedFormat defaultEndFormat(std::u16string_view extension, std::span<const uint8_t> startSignature,
                              int32_t startOffset) {
    for (const Row& row : kRows) {
        if (extension == row.extension && startOffset == 0 && startSignature.size() == row.start.size() &&
            std::equal(startSignature.begin(), startSignature.end(), row.start.begin()))
            return row.endFormat;
    }
    return CarvedFormat::None;
}

std::vector<FileSettingRecord> defaultFileSettings() {
    std::vector<FileSettingRecord> out;
    for (const Row& row : kRows) {
        FileSettingRecord r;
        r.extension = row.extension;
        r.extensionLength = uint8_t(r.extension.size());
        r.startLength = uint8_t(row.start.size());
        size_t i = 0;
        for (uint8_t b : row.start) r.startSignature[i++] = b;
        r.endLength = uint8_t(row.end.size());
        i = 0;
        for (uint8_t b : row.end) r.endSignature[i++] = b;
        r.recordIndex = uint8_t(out.size());
        r.sizeFieldOffset = row.sizeFieldOffset;
        r.sizeFieldBytes = row.sizeFieldBytes;
        r.headerSize = row.headerSize;
        r.sizeIncludesHeader = row.sizeIncludesHeader ? 1 : 0;
        r.approxFileSize = row.approxFileSize;
        r.skipSize = row.skipSize;
        r.category = row.category;
        out.push_back(r);
    }
    return out;
}

}  // namespace halvern
