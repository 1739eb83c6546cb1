// The 177-byte signature record: golden bytes, round trip, the loader on
// truncated, oversized and hostile files, the editor's field texts, and the
// shipped default file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "raw/default_signatures.h"
#include "raw/file_setting.h"
#include "tests/support/fixtures.h"

namespace halvern::test {
namespace {

// Builds signature records, encodes them and feeds the bytes to the loader, the editor's builder
// and a comparison with the shipped file. The usual path is a copy of pngRecord with a few fields
// changed, joined by fileOf into the image of a settings file, then read by decodeSettingsFile.
// Position matters in such an image: the loader takes its record count from the recordIndex of the
// last whole record, so the tests set that field before encoding. Refusals are compared as whole
// texts, which ties the tests to the exact wording. Records are joined with no file header,
// separator or padding between them.
std::vector<std::byte> fileOf(const std::vector<FileSettingRecord>& records) {
    std::vector<std::byte> out;
    for (const auto& r : records) {
        const auto b = encodeFileSetting(r);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Multi-byte values such as 0x0102 and 0x11223344 have differing bytes, so a wrong byte order
// shows in the golden text. The record serves the codec as it stands, but its size field offset
// and its skip of -2 lie outside the loader's bounds; tests that load a file must replace them
// first.
FileSettingRecord pngRecord() {
    FileSettingRecord r;
    r.extension = u"png";
    r.extensionLength = 3;
    r.startOffset = 0x0102;
    r.startLength = 4;
    r.startSignature = {0x89, 0x50, 0x4E, 0x47};
    r.endLength = 2;
    r.endSignature = {0xAE, 0x42};
    r.recordIndex = 7;
    r.sizeFieldOffset = 0x11223344;
    r.sizeFieldBytes = 4;
    r.headerSize = 8;
    r.sizeIncludesHeader = 1;
    r.approxFileSize = 0x0102030405060708;
    r.skipSize = -2;
    r.category = u"Pics";
    return r;
}

// Writes two lower-case digits per byte, so 177 bytes give 354 characters and a mismatch can be
// read off the failure message. The buffer holds the two digits and the terminator.
std::string hex(std::span<const std::byte> b) {
    std::string s;
    char buf[3];
    for (std::byte x : b) {
        std::snprintf(buf, sizeof buf, "%02x", unsigned(x));
        s += buf;
    }
    return s;
}

TEST(FileSetting, GoldenBytes) {
    const auto bytes = encodeFileSetting(pngRecord());
    ASSERT_EQ(bytes.size(), 177u);
    // The fields are packed without alignment and numbers are little-endian. The widths before
    // recordIndex add up to 8+2+2+1+10+10+1+1 = 35, which is the 0x23 used further down to find
    // that byte in raw data. The category takes 16 digits of text and 184 zeros, 200 digits or 100
    // bytes, room for 50 UTF-16 units.
    const std::string expected =
        "70006e0067000000"      // extension "png", zero-padded
        "0000"                  // reserved
        "0201"                  // startOffset 0x0102
        "03"                    // extensionLength
        "89504e47000000000000"  // startSignature
        "ae420000000000000000"  // endSignature
        "04" "02" "07"          // startLength, endLength, recordIndex
        "44332211"              // sizeFieldOffset
        "04000000"              // sizeFieldBytes
        "08000000"              // headerSize
        "01"                    // sizeIncludesHeader
        "00000000"              // reserved
        "0807060504030201"      // approxFileSize
        "feffffffffffffff"      // skipSize -2
        "5000690063007300" + std::string(184, '0') +  // category "Pics"
        "0000000000000000";     // reserved
    EXPECT_EQ(hex(bytes), expected);
}

TEST(FileSetting, RoundTripAndTextCuts) {
    const FileSettingRecord r = pngRecord();
    const auto bytes = encodeFileSetting(r);
    EXPECT_EQ(decodeFileSetting(bytes), r);
    // One byte short of a record must give an empty result, not a partly filled one.
    EXPECT_FALSE(decodeFileSetting(std::span(bytes).first(176)));

    FileSettingRecord longTexts = r;
    // Five letters for a field of four UTF-16 units: the fifth is dropped. A text that fills its
    // field has no zero after it, so decoding must also stop at the field's width; the category
    // below tests the same with 60 letters cut to 50.
    longTexts.extension = u"jpeg2";
    longTexts.category = std::u16string(60, u'c');
    const auto cut = decodeFileSetting(encodeFileSetting(longTexts));
    EXPECT_EQ(cut->extension, u"jpeg");
    EXPECT_EQ(cut->category, std::u16string(50, u'c'));
}

TEST(FileSetting, LoaderOnTruncatedAndOversizedFiles) {
    FileSettingRecord a = pngRecord();
    // Brings the sample inside the loader's bounds: a 4-byte size field at 16 ends at 20, well
    // within the 512-byte sector, and the negative skip is cleared. Without this the file would be
    // refused before the record count could be tested.
    a.sizeFieldOffset = 16;
    a.approxFileSize = 1 << 20;
    a.skipSize = 0;
    a.recordIndex = 0;
    FileSettingRecord b = a;
    b.recordIndex = 1;
    FileSettingRecord c = a;
    c.recordIndex = 2;

    EXPECT_FALSE(decodeSettingsFile({}).valid);
    auto bytes = fileOf({a});
    EXPECT_FALSE(decodeSettingsFile(std::span(bytes).first(176)).valid);
    EXPECT_EQ(decodeSettingsFile(bytes).records.size(), 1u);

    // A cut last record: the whole records count, the count from the last whole one.
    bytes = fileOf({a, b, c});
    // 2 * 177 + 100 = 454 bytes hold two whole records. The second has index 1, so the count is 1
    // + 1 = 2, and the 100 bytes of the third are ignored.
    auto cut = decodeSettingsFile(std::span(bytes).first(177 * 2 + 100));
    ASSERT_TRUE(cut.valid);
    EXPECT_EQ(cut.records.size(), 2u);

    // A last index beyond the file is capped by the file's records.
    FileSettingRecord big = c;
    // Index 255 asks for 256 records while the file holds three, so the smaller number wins.
    big.recordIndex = 255;
    bytes = fileOf({a, b, big});
    EXPECT_EQ(decodeSettingsFile(bytes).records.size(), 3u);
    // A last index of 0 reads one record.
    FileSettingRecord zero = c;
    // The count is 0 + 1 = 1 although three whole records are present: the index of the last
    // record decides, not the file's length.
    zero.recordIndex = 0;
    bytes = fileOf({a, b, zero});
    EXPECT_EQ(decodeSettingsFile(bytes).records.size(), 1u);

    // Above 1 MiB the file is refused; 1 MiB exactly reads at most 256 records.
    std::vector<std::byte> huge(0x100000 + 1);
    EXPECT_FALSE(decodeSettingsFile(huge).valid);
    std::vector<FileSettingRecord> many(300, a);
    // The index is one byte, so it wraps: record 256 gets 0 again and record 299 gets 43.
    for (size_t i = 0; i < many.size(); ++i) many[i].recordIndex = uint8_t(i);
    bytes = fileOf(many);
    // The 300 records take 53100 bytes; zero bytes fill the rest up to exactly the size limit.
    bytes.resize(0x100000);
    const auto capped = decodeSettingsFile(bytes);
    ASSERT_TRUE(capped.valid);
    EXPECT_LE(capped.records.size(), 256u);
}

// A record that does not fit the format: its signatures passed over with a
// reason, its numbers (offsets, sizes, skip) outside their bounds refusing
// the file with the reason.
TEST(FileSetting, HostileRecordsArePassedOverOrRefuseTheFile) {
    // The undamaged base has to pass the checks, so that a reported reason can come only from the
    // damage done to its copy.
    FileSettingRecord good = pngRecord();
    good.sizeFieldOffset = 16;
    good.approxFileSize = 1 << 20;
    good.skipSize = 0;
    struct Case {
        const char* why;
        // Selects the expected outcome: true when the whole file must be refused, false when just
        // this record is passed over and its neighbours are kept.
        bool refusesTheFile;
        // A plain function pointer, so the lambdas in the table cannot capture anything and work
        // on the record they are given.
        void (*damage)(FileSettingRecord&);
    };
    // Limits are tested one step outside and at the type's extremes. The base has a 4-byte start
    // signature and a 4-byte size field, so offset 509 ends at 513, one past the sector. The
    // extreme offsets matter because adding a width to INT32_MAX in 32 bits would overflow and
    // could slip under the limit.
    const Case cases[] = {
        {"no start signature", false, [](FileSettingRecord& r) { r.startLength = 0; }},
        {"start signature longer than 10 bytes", false, [](FileSettingRecord& r) { r.startLength = 11; }},
        {"end signature longer than 10 bytes", false, [](FileSettingRecord& r) { r.endLength = 255; }},
        {"start signature outside the 512-byte sector", true, [](FileSettingRecord& r) { r.startOffset = 509; }},
        {"start signature outside the 512-byte sector", true, [](FileSettingRecord& r) { r.startOffset = -1; }},
        {"start signature outside the 512-byte sector", true, [](FileSettingRecord& r) { r.startOffset = INT16_MAX; }},
        {"size field wider than 8 bytes", true, [](FileSettingRecord& r) { r.sizeFieldBytes = 9; }},
        {"size field wider than 8 bytes", true, [](FileSettingRecord& r) { r.sizeFieldBytes = -4; }},
        {"size field at a negative offset", true, [](FileSettingRecord& r) { r.sizeFieldOffset = -7; }},
        {"size field outside the 512-byte sector", true, [](FileSettingRecord& r) { r.sizeFieldOffset = 509; }},
        {"size field outside the 512-byte sector", true, [](FileSettingRecord& r) { r.sizeFieldOffset = INT32_MAX; }},
        {"size field outside the 512-byte sector", true,
         [](FileSettingRecord& r) {
             // Each value is acceptable alone, but 505 + 8 = 513. With the base's four bytes the
             // same offset would end at 509 and fit.
             r.sizeFieldOffset = 505;
             r.sizeFieldBytes = 8;
         }},
        {"header size out of range", true, [](FileSettingRecord& r) { r.headerSize = -1; }},
        {"header size out of range", true, [](FileSettingRecord& r) { r.headerSize = (1 << 30) + 1; }},
        {"header size out of range", true, [](FileSettingRecord& r) { r.headerSize = INT32_MAX; }},
        {"negative file size", true, [](FileSettingRecord& r) { r.approxFileSize = -1; }},
        {"file size out of range", true, [](FileSettingRecord& r) { r.approxFileSize = (int64_t(1) << 40) + 1; }},
        {"file size out of range", true, [](FileSettingRecord& r) { r.approxFileSize = INT64_MAX; }},
        {"negative skip size", true, [](FileSettingRecord& r) { r.skipSize = INT64_MIN; }},
        {"skip size out of range", true, [](FileSettingRecord& r) { r.skipSize = (int64_t(1) << 40) + 1; }},
        {"skip size out of range", true, [](FileSettingRecord& r) { r.skipSize = INT64_MAX; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FileSettingRecord bad = good;
        c.damage(bad);
        FileSettingRecord first = good, last = good;
        first.recordIndex = 0;
        bad.recordIndex = 1;
        // Index 2 in the last record makes all three count, so the damaged one in the middle is
        // judged and has a good record on either side.
        last.recordIndex = 2;
        const auto bytes = fileOf({first, bad, last});
        const auto got = decodeSettingsFile(bytes);
        // The record check reports a problem for both kinds of damage; whether that costs the
        // record or the file is seen in the loader's result.
        EXPECT_TRUE(fileSettingProblem(bad));
        if (c.refusesTheFile) {
            EXPECT_FALSE(got.valid);
            // A refusal also drops the good record before the damaged one, and the reason goes to
            // refusal, not to the skipped list.
            EXPECT_TRUE(got.records.empty());
            EXPECT_TRUE(got.skipped.empty());
            EXPECT_EQ(toUtf8(got.refusal), std::string("record 1: ") + c.why);
            continue;
        }
        ASSERT_TRUE(got.valid);
        // Three records are counted: two kept and one listed as skipped with its reason.
        EXPECT_EQ(got.records.size(), 2u);
        ASSERT_EQ(got.skipped.size(), 1u);
        EXPECT_EQ(toUtf8(got.skipped[0]), std::string("record 1: ") + c.why);
    }
    // The edges that still fit: a 4-byte signature ending at byte 512, a
    // size field read up to it, the largest header, file size and skip.
    FileSettingRecord edge = good;
    edge.startOffset = 508;
    edge.sizeFieldOffset = 508;
    edge.headerSize = 1 << 30;
    // The 1 is widened before the shift, because shifting a 32-bit int by 40 is undefined.
    edge.approxFileSize = int64_t(1) << 40;
    edge.skipSize = int64_t(1) << 40;
    EXPECT_FALSE(fileSettingProblem(edge));
    edge.recordIndex = 0;
    EXPECT_EQ(decodeSettingsFile(fileOf({edge})).records.size(), 1u);
    // A record past the counted ones is not judged.
    FileSettingRecord uncounted = good;
    // This skip would refuse the file if it were judged. The last record's index 0 limits the
    // count to one, so the loader stops after the first record.
    uncounted.skipSize = INT64_MAX;
    FileSettingRecord lastOfOne = good;
    lastOfOne.recordIndex = 0;
    EXPECT_TRUE(decodeSettingsFile(fileOf({good, uncounted, lastOfOne})).valid);
    // Random bytes never make the loader read outside the file.
    std::vector<std::byte> noise(177 * 5);
    // A fixed seed gives the same noise on every run. The unsigned arithmetic wraps modulo 2^32 by
    // definition, and the top byte of each step is used.
    uint32_t x = 12345;
    for (auto& b : noise) b = std::byte((x = x * 1103515245 + 12345) >> 24);
    const auto got = decodeSettingsFile(noise);
    // Either outcome is accepted, but it must be consistent. If the file is valid, kept and
    // skipped records together equal the count named by the fifth record's index byte, at 4 * 177
    // + 35 = 743, capped at five. If not, a reason must be given.
    if (got.valid)
        EXPECT_EQ(got.records.size() + got.skipped.size(),
                  std::min<size_t>(5, size_t(uint8_t(noise[177 * 4 + 0x23])) + 1));
    else
        EXPECT_FALSE(got.refusal.empty());
}

// The hand-made records of tests/fixtures/hostile: a skip of 2^63 - 1 bytes.
TEST(FileSetting, AHugeSkipRefusesTheFile) {
    for (const char* name : {"hostile/carve_skip_start.settings.xz", "hostile/carve_skip_end.settings.xz"}) {
        SCOPED_TRACE(name);
        const auto bytes = readWholeFile(unpackFixture(name));
        // Exactly one record, which is why the refusal below names record 0.
        ASSERT_EQ(bytes.size(), 177u);
        const auto got = decodeSettingsFile(std::as_bytes(std::span(bytes)));
        EXPECT_FALSE(got.valid);
        EXPECT_TRUE(got.records.empty());
        EXPECT_EQ(toUtf8(got.refusal), "record 0: skip size out of range");
    }
}

// Pieces are split at commas and read as hexadecimal with or without a 0x prefix, so "50" is 0x50.
// An empty piece adds no byte, an unreadable one adds 0x00, and a value too wide keeps its low
// byte: 0x1FF becomes 0xFF.
TEST(SignatureEditor, SignatureTexts) {
    const struct {
        const char16_t* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {u"0x89,0x50,0x4E,0x47", {0x89, 0x50, 0x4E, 0x47}},
        {u" 89, 50 , 4e ", {0x89, 0x50, 0x4E}},
        {u"0x1FF", {0xFF}},
        {u"zz", {0x00}},
        {u"1,,2,", {0x01, 0x02}},
        {u"", {}},
        {u"0X2a", {0x2A}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseSignatureText(c.text), c.bytes) << toUtf8(c.text);
}

TEST(SignatureEditor, RecordsFromTheFields) {
    SignatureEditorFields f;
    f.extension = u"jpeg";
    f.startSignature = u"0xFF,0xD8,0xFF";
    f.endSignature = u"0xFF,0xD9";
    f.sizeFieldOffset = u"0";
    f.approxFileSize = u"1048576";
    f.category = u"Pictures";
    // The second argument is the present length of the settings file in bytes. 177 bytes hold one
    // record, so the new one gets index 1.
    auto r = buildFileSetting(f, 177);
    ASSERT_TRUE(r.record) << toUtf8(r.refusal);
    EXPECT_EQ(r.record->extension, u"jpeg");
    EXPECT_EQ(r.record->extensionLength, 4);
    EXPECT_EQ(r.record->recordIndex, 1);
    // A typed offset of 0 is stored as -1, and the record is still accepted, unlike the -7 in the
    // loader's table.
    EXPECT_EQ(r.record->sizeFieldOffset, -1);
    EXPECT_EQ(r.record->startLength, 3);
    EXPECT_EQ(r.record->endLength, 2);
    EXPECT_EQ(r.record->approxFileSize, 1048576);

    f.extension = u"jpegs";
    r = buildFileSetting(f, 0);
    EXPECT_EQ(r.record->extension, u"jpeg");
    // The text is cut to four letters, but the length keeps the five that were typed, so the two
    // fields may disagree.
    EXPECT_EQ(r.record->extensionLength, 5);

    const struct {
        // Changes a copy of the fields accepted above, so the edited value or the given file
        // length is what causes the refusal. With the three-byte start signature, offset 510 ends
        // at 513. Numbers such as 65536 and 4294967297 would turn into 0 and 1 if cut to 16 or 32
        // bits, so the bound must be tested before narrowing.
        void (*edit)(SignatureEditorFields&);
        int64_t length;
        const char* refusal;
    } refusals[] = {
        {[](SignatureEditorFields& g) { g.extension.clear(); }, 0, "extention length is zero.."},
        {[](SignatureEditorFields& g) { g.startSignature = u",,"; }, 0, "signature length is zero.."},
        {[](SignatureEditorFields& g) { g.startSignature = u"1,2,3,4,5,6,7,8,9,10,11"; }, 0,
         "A signature may have at most 10 bytes."},
        {[](SignatureEditorFields& g) { g.endSignature = u"1,2,3,4,5,6,7,8,9,10,11"; }, 0,
         "A signature may have at most 10 bytes."},
        {[](SignatureEditorFields& g) { g.startOffset = u"510"; }, 0,
         "The starting signature must lie within the first 512 bytes of the file."},
        {[](SignatureEditorFields& g) { g.category = std::u16string(50, u'x'); }, 0,
         "The category name may have at most 49 characters."},
        // Every number above its bound, and above the 32 bits it is read in
        // (a start offset of 2^31 - 1 once overflowed the range check).
        {[](SignatureEditorFields& g) { g.startOffset = u"2147483647"; }, 0,
         "The starting signature must lie within the first 512 bytes of the file."},
        {[](SignatureEditorFields& g) { g.startOffset = u"99999999999999999999999"; }, 0,
         "The starting signature must lie within the first 512 bytes of the file."},
        {[](SignatureEditorFields& g) { g.startOffset = u"65536"; }, 0,
         "The starting signature must lie within the first 512 bytes of the file."},
        {[](SignatureEditorFields& g) { g.sizeFieldOffset = u"509"; }, 0,
         "The value of \"Offset to Size Byte :\" may be at most 508."},
        {[](SignatureEditorFields& g) { g.sizeFieldOffset = u"4294967297"; }, 0,
         "The value of \"Offset to Size Byte :\" may be at most 508."},
        {[](SignatureEditorFields& g) {
             // Both numbers pass their own bounds of 508 and 8; their sum does not fit, so the
             // refusal comes from the check of the finished record and carries its reason.
             g.sizeFieldOffset = u"505";
             g.sizeFieldBytes = u"8";
         },
         0, "This entry does not fit the file: size field outside the 512-byte sector."},
        {[](SignatureEditorFields& g) { g.sizeFieldBytes = u"12"; }, 0,
         "The value of \"Number Of Bytes In Size :\" may be at most 8."},
        {[](SignatureEditorFields& g) { g.headerSize = u"1073741825"; }, 0,
         "The value of \"Header size :\" may be at most 1073741824."},
        {[](SignatureEditorFields& g) { g.skipSize = u"2147483648"; }, 0,
         "The value of \"Size_to_skip_WhileParsing :\" may be at most 2147483647."},
        {[](SignatureEditorFields& g) { g.approxFileSize = u"9223372036854775807"; }, 0,
         "The value of \"Approx file size :\" may be at most 2147483647."},
        {[](SignatureEditorFields& g) { g.skipSize = u"-1"; }, 0, "This entry does not fit the file: negative skip size."},
        {[](SignatureEditorFields&) {}, 177 * 256, "The file already holds 256 entries; no more fit in one file."},
    };
    for (const auto& c : refusals) {
        SignatureEditorFields g = f;
        SCOPED_TRACE(c.refusal);
        c.edit(g);
        const auto got = buildFileSetting(g, c.length);
        EXPECT_FALSE(got.record);
        EXPECT_EQ(toUtf8(got.refusal), c.refusal);
    }
    // The 256th record still fits.
    EXPECT_TRUE(buildFileSetting(f, 177 * 255).record);
    // So does every number at its bound, stored as typed.
    SignatureEditorFields edge = f;
    // Two bytes instead of three, so that offset 510 ends exactly at 512.
    edge.startSignature = u"1,2";
    edge.startOffset = u"510";
    edge.sizeFieldOffset = u"508";
    edge.sizeFieldBytes = u"4";
    edge.headerSize = u"1073741824";
    edge.skipSize = u"2147483647";
    edge.approxFileSize = u"2147483647";
    r = buildFileSetting(edge, 0);
    ASSERT_TRUE(r.record) << toUtf8(r.refusal);
    EXPECT_EQ(r.record->startOffset, 510);
    EXPECT_EQ(r.record->sizeFieldOffset, 508);
    EXPECT_EQ(r.record->headerSize, 1 << 30);
    EXPECT_EQ(r.record->skipSize, INT32_MAX);
    EXPECT_EQ(r.record->approxFileSize, INT32_MAX);
}

TEST(DefaultSettings, TheShippedFileIsTheTable) {
    const auto shipped = readWholeFile(fixturePath("../../resources/FileSetting.txt"));
    const auto table = fileOf(defaultFileSettings());
    // A fatal check, because the comparison below reads table.size() bytes from both buffers.
    ASSERT_EQ(shipped.size(), table.size());
    EXPECT_EQ(std::memcmp(shipped.data(), table.data(), table.size()), 0);
    const auto loaded = decodeSettingsFile(table);
    EXPECT_TRUE(loaded.skipped.empty());
    // Equal sizes also need the table's last entry to carry an index high enough to count all
    // entries. An entry appended with a lower index would make the loader return fewer records.
    EXPECT_EQ(loaded.records.size(), defaultFileSettings().size());
    std::vector<std::string> starts;
    for (const auto& r : loaded.records) {
        std::string s = toUtf8(r.extension) + ":";
        // Adds the high and then the low four bits as digits: 0x89 gives "89". The length can
        // index the array because the loader passes over records with more than 10 signature
        // bytes.
        for (int i = 0; i < r.startLength; ++i) s += "0123456789abcdef"[r.startSignature[i] >> 4], s += "0123456789abcdef"[r.startSignature[i] & 15];
        starts.push_back(s);
    }
    // Extension and complete signature must match, since an extension may occur several times, as
    // jpg does here with three different starts.
    for (const char* want : {"jpg:ffd8ffe0", "jpg:ffd8ffe1", "jpg:ffd8ffdb", "png:89504e470d0a1a0a", "pdf:255044462d",
                             "zip:504b0304", "gif:474946382a61"})
        EXPECT_NE(std::find(starts.begin(), starts.end(), want), starts.end()) << want;
}

}  // namespace
}  // namespace halvern::test
