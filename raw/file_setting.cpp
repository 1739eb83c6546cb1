#include "raw/file_setting.h"

#include <algorithm>
#include <cstring>

#include "common/endian.h"
#include "common/numbers.h"
#include "common/text.h"

namespace halvern {
namespace fs = file_setting;
namespace {

void store8(FileSettingBytes& out, size_t at, uint8_t v) { out[at] = std::byte(v); }
// Writes the low byte first: 0x0123 at width 2 becomes 23 01. Signed fields are cast to the
// unsigned type of their own width by the caller, so -1 in four bytes is stored as FF FF FF FF.
void storeLe(FileSettingBytes& out, size_t at, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) out[at + i] = std::byte(uint8_t(v >> (8 * i)));
}

// Writes no terminator. A shorter text ends at the zeros already in `out`; one that fills the
// field ends only by the field's width, which loadText respects.
void storeText(FileSettingBytes& out, size_t at, size_t units, std::u16string_view text) {
    const size_t n = std::min(units, text.size());
    for (size_t i = 0; i < n; ++i) storeLe(out, at + 2 * i, text[i], 2);
}

std::u16string loadText(const uint8_t* p, size_t units) {
    std::u16string text;
    for (size_t i = 0; i < units; ++i) {
        const char16_t c = char16_t(loadLe16(p + 2 * i));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

std::u16string recordLine(size_t index, std::u16string_view why) {
    return u"record " + fromAscii(std::to_string(index)) + u": " + std::u16string(why);
}

}  // namespace

FileSettingBytes encodeFileSetting(const FileSettingRecord& r) {
    // The braces zero all bytes, which is what fills the reserved ranges, the text padding and the
    // signature bytes past their length.
    FileSettingBytes out{};
    storeText(out, fs::kExtension, fs::kExtensionUnits, r.extension);
    storeLe(out, fs::kStartOffset, uint16_t(r.startOffset), 2);
    store8(out, fs::kExtensionLength, r.extensionLength);
    // Only the copying is limited to the 10 bytes of the field. The length itself is stored as
    // given further down, so a wrong length stays visible to fileSettingProblem after decoding.
    const size_t startLength = std::min<size_t>(r.startLength, fs::kSignatureCapacity);
    const size_t endLength = std::min<size_t>(r.endLength, fs::kSignatureCapacity);
    for (size_t i = 0; i < startLength; ++i) store8(out, fs::kStartSignature + i, r.startSignature[i]);
    for (size_t i = 0; i < endLength; ++i) store8(out, fs::kEndSignature + i, r.endSignature[i]);
    store8(out, fs::kStartLength, r.startLength);
    store8(out, fs::kEndLength, r.endLength);
    store8(out, fs::kRecordIndex, r.recordIndex);
    storeLe(out, fs::kSizeFieldOffset, uint32_t(r.sizeFieldOffset), 4);
    storeLe(out, fs::kSizeFieldBytes, uint32_t(r.sizeFieldBytes), 4);
    storeLe(out, fs::kHeaderSize, uint32_t(r.headerSize), 4);
    store8(out, fs::kSizeIncludesHeader, r.sizeIncludesHeader);
    storeLe(out, fs::kApproxFileSize, uint64_t(r.approxFileSize), 8);
    storeLe(out, fs::kSkipSize, uint64_t(r.skipSize), 8);
    storeText(out, fs::kCategory, fs::kCategoryUnits, r.category);
    return out;
}

std::optional<FileSettingRecord> decodeFileSetting(std::span<const std::byte> bytes) {
    // The only bounds test for the fixed offsets read below. Bytes after the first 177 are
    // ignored.
    if (bytes.size() < fs::kRecordSize) return std::nullopt;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    FileSettingRecord r;
    r.extension = loadText(p + fs::kExtension, fs::kExtensionUnits);
    // The cast restores the sign: stored FF FF comes back as -1, which fileSettingProblem refuses.
    r.startOffset = int16_t(loadLe16(p + fs::kStartOffset));
    r.extensionLength = p[fs::kExtensionLength];
    // Copies the full capacity and not the stored length, which is unchecked here and could be as
    // high as 255.
    std::memcpy(r.startSignature.data(), p + fs::kStartSignature, fs::kSignatureCapacity);
    std::memcpy(r.endSignature.data(), p + fs::kEndSignature, fs::kSignatureCapacity);
    r.startLength = p[fs::kStartLength];
    r.endLength = p[fs::kEndLength];
    r.recordIndex = p[fs::kRecordIndex];
    r.sizeFieldOffset = int32_t(loadLe32(p + fs::kSizeFieldOffset));
    r.sizeFieldBytes = int32_t(loadLe32(p + fs::kSizeFieldBytes));
    r.headerSize = int32_t(loadLe32(p + fs::kHeaderSize));
    r.sizeIncludesHeader = p[fs::kSizeIncludesHeader];
    r.approxFileSize = int64_t(loadLe64(p + fs::kApproxFileSize));
    r.skipSize = int64_t(loadLe64(p + fs::kSkipSize));
    r.category = loadText(p + fs::kCategory, fs::kCategoryUnits);
    return r;
}

std::optional<std::u16string> fileSettingProblem(const FileSettingRecord& r) {
    if (r.startLength == 0) return u"no start signature";
    if (r.startLength > fs::kSignatureCapacity) return u"start signature longer than 10 bytes";
    if (r.endLength > fs::kSignatureCapacity) return u"end signature longer than 10 bytes";
    return fileSettingBoundsProblem(r);
}

std::optional<std::u16string> fileSettingBoundsProblem(const FileSettingRecord& r) {
    // The signature's own length is judged above; here at most 10 bytes of
    // it count.
    const int32_t startLength = std::min<int32_t>(r.startLength, int32_t(fs::kSignatureCapacity));
    if (r.startOffset < 0 || r.startOffset > fs::kSectorBytes - startLength)
        return u"start signature outside the 512-byte sector";
    if (r.sizeFieldBytes < 0 || r.sizeFieldBytes > fs::kMaxSizeFieldBytes) return u"size field wider than 8 bytes";
    if (r.sizeFieldOffset < -1) return u"size field at a negative offset";
    // The size is read as 4 bytes at its offset, whatever its width.
    if (r.sizeFieldOffset > 0 && r.sizeFieldOffset > fs::kSectorBytes - std::max(r.sizeFieldBytes, 4))
        return u"size field outside the 512-byte sector";
    if (r.headerSize < 0 || r.headerSize > fs::kMaxHeaderSize) return u"header size out of range";
    if (r.approxFileSize < 0) return u"negative file size";
    if (r.approxFileSize > fs::kMaxFileSize) return u"file size out of range";
    if (r.skipSize < 0) return u"negative skip size";
    if (r.skipSize > fs::kMaxFileSize) return u"skip size out of range";
    return std::nullopt;
}

SettingsFileContents decodeSettingsFile(std::span<const std::byte> bytes) {
    SettingsFileContents out;
    if (bytes.size() < fs::kRecordSize) {
        out.refusal = u"shorter than one record";
        return out;
    }
    if (bytes.size() > size_t(fs::kMaxFileBytes)) {
        out.refusal = u"longer than 1 MiB";
        return out;
    }
    const size_t whole = bytes.size() / fs::kRecordSize;
    const auto last = decodeFileSetting(bytes.subspan((whole - 1) * fs::kRecordSize, fs::kRecordSize));
    out.lastSizeFieldBytes = last->sizeFieldBytes;
    const size_t count = std::min<size_t>(size_t(last->recordIndex) + 1, whole);
    // A record outside the bounds refuses the file as a whole (as a last
    // record with a size field above 8 bytes does): no number of it may
    // reach the carver.
    for (size_t i = 0; i < count; ++i) {
        const auto record = decodeFileSetting(bytes.subspan(i * fs::kRecordSize, fs::kRecordSize));
        if (const auto problem = fileSettingBoundsProblem(*record)) {
            out.refusal = recordLine(i, *problem);
            return out;
        }
    }
    out.valid = true;
    for (size_t i = 0; i < count; ++i) {
        const auto record = decodeFileSetting(bytes.subspan(i * fs::kRecordSize, fs::kRecordSize));
        if (const auto problem = fileSettingProblem(*record)) {
            out.skipped.push_back(recordLine(i, *problem));
            continue;
        }
        out.records.push_back(*record);
    }
    return out;
}

// ---- editor ----

std::vector<uint8_t> parseSignatureText(std::u16string_view text) {
    std::vector<uint8_t> out;
    size_t pos = 0;
    // `<=` lets the piece after a trailing comma be looked at, as an empty one. The last piece
    // sets `pos` past the size and ends the loop.
    while (pos <= text.size()) {
        size_t comma = text.find(u',', pos);
        if (comma == std::u16string_view::npos) comma = text.size();
        std::u16string_view piece = text.substr(pos, comma - pos);
        pos = comma + 1;
        // Only a piece with no characters is skipped. One holding just a blank yields a byte:
        // "0x89, ,50" gives 89 00 50.
        if (piece.empty()) continue;
        size_t k = 0;
        while (k < piece.size() && (piece[k] == u' ' || piece[k] == u'\t' || piece[k] == u'\r' || piece[k] == u'\n' ||
                                    piece[k] == u'\v' || piece[k] == u'\f'))
            ++k;
        if (k + 1 < piece.size() && piece[k] == u'0' && (piece[k + 1] == u'x' || piece[k + 1] == u'X')) k += 2;
        uint32_t value = 0;
        for (; k < piece.size(); ++k) {
            const char16_t c = piece[k];
            uint32_t digit;
            if (c >= u'0' && c <= u'9') digit = c - u'0';
            else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
            else break;
            value = (value << 4) | digit;  // only the low 8 bits are kept
        }
        // Higher digits fall away, so "0x1FF" gives FF.
        out.push_back(uint8_t(value));
    }
    return out;
}

SignatureEditorResult buildFileSetting(const SignatureEditorFields& f, int64_t fileLength) {
    SignatureEditorResult out;
    if (fileLength >= int64_t(fs::kRecordSize * fs::kMaxRecords)) {
        out.refusal = u"The file already holds 256 entries; no more fit in one file.";
        return out;
    }
    FileSettingRecord r;
    r.recordIndex = uint8_t((fileLength / int64_t(fs::kRecordSize)) % 256);
    if (f.extension.empty()) {
        out.refusal = u"extention length is zero..";
        return out;
    }
    if (f.extension.size() > 255) {
        out.refusal = u"The extension is too long.";
        return out;
    }
    r.extensionLength = uint8_t(f.extension.size());
    r.extension = f.extension.substr(0, fs::kExtensionUnits);

    const auto start = parseSignatureText(f.startSignature);
    if (start.empty()) {
        out.refusal = u"signature length is zero..";
        return out;
    }
    const auto end = parseSignatureText(f.endSignature);
    if (start.size() > fs::kSignatureCapacity || end.size() > fs::kSignatureCapacity) {
        out.refusal = u"A signature may have at most 10 bytes.";
        return out;
    }
    r.startLength = uint8_t(start.size());
    std::copy(start.begin(), start.end(), r.startSignature.begin());
    r.endLength = uint8_t(end.size());
    std::copy(end.begin(), end.end(), r.endSignature.begin());

    // Each number is refused above its bound before it is narrowed, so no
    // typed value saturates into a different one. A field's bound is the
    // record's (fileSettingBoundsProblem), and 2^31 - 1 where the record's
    // is larger: the numbers are 32-bit values.
    const int64_t startOffset = parseDecimal64(f.startOffset);
    if (startOffset < 0 || startOffset > fs::kSectorBytes - int64_t(start.size())) {
        out.refusal = u"The starting signature must lie within the first 512 bytes of the file.";
        return out;
    }
    r.startOffset = int16_t(startOffset);
    struct Number {
        const std::u16string& text;
        const char16_t* label;
        int64_t max;
        int32_t& field;
    };
    int32_t sizeOffset = 0, skip = 0, approx = 0;
    const Number numbers[] = {
        {f.sizeFieldOffset, u"Offset to Size Byte :", fs::kSectorBytes - 4, sizeOffset},
        {f.sizeFieldBytes, u"Number Of Bytes In Size :", fs::kMaxSizeFieldBytes, r.sizeFieldBytes},
        {f.headerSize, u"Header size :", fs::kMaxHeaderSize, r.headerSize},
        {f.skipSize, u"Size_to_skip_WhileParsing :", INT32_MAX, skip},
        {f.approxFileSize, u"Approx file size :", INT32_MAX, approx},
    };
    for (const Number& n : numbers) {
        const int64_t v = parseDecimal64(n.text);
        if (v > n.max) {
            out.refusal = u"The value of \"" + std::u16string(n.label) + u"\" may be at most " +
                          fromAscii(std::to_string(n.max)) + u".";
            return out;
        }
        // Below the bound a negative value (none can be typed) is judged
        // with the record.
        n.field = int32_t(std::max<int64_t>(v, INT32_MIN));
    }
    r.sizeFieldOffset = sizeOffset != 0 ? sizeOffset : -1;
    r.skipSize = skip;
    r.approxFileSize = approx;
    r.sizeIncludesHeader = f.sizeIncludesHeader ? 1 : 0;
    if (f.category.size() >= fs::kCategoryUnits) {
        out.refusal = u"The category name may have at most 49 characters.";
        return out;
    }
    r.category = f.category;
    if (const auto problem = fileSettingProblem(r)) {
        out.refusal = u"This entry does not fit the file: " + *problem + u".";
        return out;
    }
    out.record = r;
    return out;
}

}  // namespace halvern
