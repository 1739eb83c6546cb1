#pragma once
// The signature settings file: a plain run of 177-byte records, no header,
// record i at byte 177 x i, all integers little-endian. One record defines
// one signature type for the carver (raw/carver.h).
//
// Record layout (offset hex, size, meaning):
//   0x00   8  extension: its first four characters, UTF-16LE, zero-padded
//   0x08   2  reserved, 0 (ends the extension)
//   0x0A   2  startOffset: int16, byte offset of the start signature inside
//             its 512-byte sector
//   0x0C   1  extensionLength: characters typed for the extension (may be
//             more than the four kept)
//   0x0D  10  startSignature: bytes after startLength are 0
//   0x17  10  endSignature: bytes after endLength are 0
//   0x21   1  startLength
//   0x22   1  endLength: 0 = no end signature
//   0x23   1  recordIndex: position in the file when appended, modulo 256
//   0x24   4  sizeFieldOffset: int32, offset of the size field in the first
//             sector; -1 = none
//   0x28   4  sizeFieldBytes: int32, width of the size field; 0 = none
//   0x2C   4  headerSize: int32, bytes
//   0x30   1  sizeIncludesHeader: 1 when the stored size counts the header
//   0x31   4  reserved, 0
//   0x35   8  approxFileSize: int64, largest file size in bytes; 0 = none
//   0x3D   8  skipSize: int64, bytes to pass over after a match; 0 = none
//   0x45 100  category: folder name, UTF-16LE (50 units), zero-padded
//   0xA9   8  reserved, 0
//
// Decoding takes every field as stored; `fileSettingProblem` judges a
// record before the carver may use it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvern {

namespace file_setting {
constexpr size_t kRecordSize = 177;
constexpr size_t kExtension = 0x00;
constexpr size_t kExtensionUnits = 4;
constexpr size_t kStartOffset = 0x0A;
constexpr size_t kExtensionLength = 0x0C;
constexpr size_t kStartSignature = 0x0D;
constexpr size_t kEndSignature = 0x17;
constexpr size_t kSignatureCapacity = 10;
constexpr size_t kStartLength = 0x21;
constexpr size_t kEndLength = 0x22;
constexpr size_t kRecordIndex = 0x23;
constexpr size_t kSizeFieldOffset = 0x24;
constexpr size_t kSizeFieldBytes = 0x28;
constexpr size_t kHeaderSize = 0x2C;
constexpr size_t kSizeIncludesHeader = 0x30;
constexpr size_t kApproxFileSize = 0x35;
constexpr size_t kSkipSize = 0x3D;
constexpr size_t kCategory = 0x45;
constexpr size_t kCategoryUnits = 50;

// recordIndex is one byte: a file holds at most 256 usable records.
constexpr size_t kMaxRecords = 256;
// The pages refuse files above 1 MiB outright.
constexpr int64_t kMaxFileBytes = 0x100000;
// Signatures and size fields lie inside the sector that is tested.
constexpr int32_t kSectorBytes = 512;
// Widest size field a file may name.
constexpr int32_t kMaxSizeFieldBytes = 8;
// A header larger than this is no header of a file type.
constexpr int32_t kMaxHeaderSize = 1 << 30;
// The largest file size and skip a record may give: 1 TiB. The editor writes
// at most 2^31 - 1 (it reads 32-bit numbers) and the shipped types at most
// 1 GiB; no file type's largest file or useful skip comes near a terabyte,
// and a bound this far below 2^63 keeps every volume position plus a size or
// a skip representable (the carver's sums saturate besides).
constexpr int64_t kMaxFileSize = int64_t(1) << 40;
}  // namespace file_setting

struct FileSettingRecord {
    std::u16string extension;  // at most 4 units, no dot
    int16_t startOffset = 0;
    uint8_t extensionLength = 0;
    std::array<uint8_t, file_setting::kSignatureCapacity> startSignature{};
    std::array<uint8_t, file_setting::kSignatureCapacity> endSignature{};
    uint8_t startLength = 0;
    uint8_t endLength = 0;
    uint8_t recordIndex = 0;
    int32_t sizeFieldOffset = -1;
    int32_t sizeFieldBytes = 0;
    int32_t headerSize = 0;
    uint8_t sizeIncludesHeader = 0;
    int64_t approxFileSize = 0;
    int64_t skipSize = 0;
    std::u16string category;  // at most 50 units

    bool operator==(const FileSettingRecord&) const = default;
};

using FileSettingBytes = std::array<std::byte, file_setting::kRecordSize>;

// The record's 177 bytes; texts longer than their field are cut.
FileSettingBytes encodeFileSetting(const FileSettingRecord& record);
// Every field as stored (texts end at their first zero unit); nullopt when
// fewer than 177 bytes are given.
std::optional<FileSettingRecord> decodeFileSetting(std::span<const std::byte> bytes);
// Why the carver cannot use the record, or nullopt when it can: signature
// lengths within their 10 bytes (a start signature of at least one), then
// the bounds below.
std::optional<std::u16string> fileSettingProblem(const FileSettingRecord& record);
// The bounds of every offset, size and skip: the start signature and the
// size field inside the 512-byte sector, a size field of at most 8 bytes, a
// header of at most kMaxHeaderSize, a largest file size and a skip of at
// most kMaxFileSize, none negative. nullopt when the record keeps them all.
std::optional<std::u16string> fileSettingBoundsProblem(const FileSettingRecord& record);

// One settings file read whole.
struct SettingsFileContents {
    // False: the file is refused as a whole (shorter than one record, longer
    // than 1 MiB, or a record outside the bounds of
    // fileSettingBoundsProblem); `records` and `skipped` are then empty.
    bool valid = false;
    // Why it was refused ("record 3: skip size out of range").
    std::u16string refusal;
    // The sound records in file order, at most 256.
    std::vector<FileSettingRecord> records;
    // One line per record whose signatures do not fit the format, passed
    // over ("record 3: ...").
    std::vector<std::u16string> skipped;
    // The last record's sizeFieldBytes (the chosen-file check).
    int32_t lastSizeFieldBytes = 0;
};
// Record count: the last whole record's recordIndex + 1, but never more
// records than the file holds.
SettingsFileContents decodeSettingsFile(std::span<const std::byte> bytes);

// ---- the signature editor's field texts ----

// A signature typed as comma-separated hexadecimal numbers ("0x89,0x50");
// empty pieces are skipped; each piece: leading blanks, an optional "0x",
// hexadecimal digits up to the first other character (none gives 0); its
// low 8 bits are the byte.
std::vector<uint8_t> parseSignatureText(std::u16string_view text);

struct SignatureEditorFields {
    std::u16string extension;        // 1292
    std::u16string startSignature;   // 1293
    std::u16string startOffset;      // 1325
    std::u16string endSignature;     // 1294
    std::u16string sizeFieldOffset;  // 1295
    std::u16string sizeFieldBytes;   // 1296
    bool sizeIncludesHeader = false; // 1255
    std::u16string headerSize;       // 1297
    std::u16string skipSize;         // 1298
    std::u16string approxFileSize;   // 1299
    std::u16string category;         // 1300
};

struct SignatureEditorResult {
    std::optional<FileSettingRecord> record;
    std::u16string refusal;  // the message when there is no record
};
// The record that Save appends to a file of `fileLength` bytes, or the
// message that refuses it (input that does not fit the format included).
SignatureEditorResult buildFileSetting(const SignatureEditorFields& fields, int64_t fileLength);

}  // namespace halvern
