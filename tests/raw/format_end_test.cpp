// The end finders of carved files, one table of byte cases per format: a
// sound file with filler after it, truncated and missing ends, an embedded
// thumbnail's EOI, end markers inside data, hostile lengths. Each case runs
// with the range fed in pieces of many sizes, which must all agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "raw/default_signatures.h"
#include "raw/format_end.h"

namespace halvern::test {
namespace {

constexpr int64_t kMiB = 1 << 20;

struct Bytes {
    std::vector<uint8_t> v;
    Bytes& add(std::initializer_list<uint8_t> b) {
        v.insert(v.end(), b);
        return *this;
    }
    Bytes& text(const std::string& s) {
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& fill(size_t n, uint8_t b) {
        v.insert(v.end(), n, b);
        return *this;
    }
    Bytes& be16(uint32_t x) { return add({uint8_t(x >> 8), uint8_t(x)}); }
    Bytes& be32(uint32_t x) { return add({uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)}); }
    Bytes& le16(uint32_t x) { return add({uint8_t(x), uint8_t(x >> 8)}); }
    Bytes& le32(uint32_t x) { return add({uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)}); }
    Bytes& le64(uint64_t x) { return le32(uint32_t(x)).le32(uint32_t(x >> 32)); }
    Bytes& bytes(const Bytes& o) {
        v.insert(v.end(), o.v.begin(), o.v.end());
        return *this;
    }
    size_t size() const { return v.size(); }
};

// Filler after a file: no marker of any format.
constexpr size_t kFiller = 700;

// --- JPEG ---------------------------------------------------------------
Bytes segment(uint8_t marker, const Bytes& body) {
    return Bytes().add({0xFF, marker}).be16(uint32_t(body.size() + 2)).bytes(body);
}
Bytes jfifApp0() { return segment(0xE0, Bytes().text("JFIF").add({0, 1, 2, 0, 0, 1, 0, 1, 0, 0})); }
Bytes tables() {
    return Bytes().bytes(segment(0xDB, Bytes().add({0}).fill(64, 3))).bytes(segment(0xC0, Bytes().add({8, 0, 8, 0, 8, 1, 1, 0x11, 0})));
}
Bytes scanHeader() { return segment(0xDA, Bytes().add({1, 1, 0, 0, 0x3F, 0})); }
// Entropy-coded data with a stuffed FF, a restart marker and fill bytes.
Bytes entropy() { return Bytes().add({0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD3, 0x78, 0xFF, 0x00, 0x9A}); }
Bytes eoi() { return Bytes().add({0xFF, 0xD9}); }
Bytes soi() { return Bytes().add({0xFF, 0xD8}); }

// --- PNG ----------------------------------------------------------------
Bytes chunk(const char* type, const Bytes& data) {
    return Bytes().be32(uint32_t(data.size())).text(type).bytes(data).be32(0x01020304);
}
Bytes pngSignature() { return Bytes().add({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}); }
Bytes ihdr() { return chunk("IHDR", Bytes().be32(1).be32(1).add({8, 2, 0, 0, 0})); }

// --- GIF ----------------------------------------------------------------
Bytes gifHeader(uint8_t flags) {
    Bytes b = Bytes().text("GIF89a").le16(2).le16(2).add({flags, 0, 0});
    if (flags & 0x80) b.fill(size_t(3) << ((flags & 7) + 1), 0x3B);  // a table full of trailer bytes
    return b;
}
Bytes gifImage(uint8_t flags) {
    Bytes b = Bytes().add({0x2C}).le16(0).le16(0).le16(2).le16(2).add({flags});
    if (flags & 0x80) b.fill(size_t(3) << ((flags & 7) + 1), 0x21);
    return b.add({2, 3, 0x3B, 0x3B, 0x3B, 0});  // code size 2, one sub-block of 3 bytes, end
}
Bytes graphicControl() { return Bytes().add({0x21, 0xF9, 4, 0, 0, 0, 0, 0}); }

// --- ZIP ----------------------------------------------------------------
// One stored member, its central directory and the end record. `shift`
// moves the offsets the directory names (an archive stored inside another
// counts them from its own start).
Bytes zipArchive(const std::string& data, const std::string& comment, uint32_t shift = 0) {
    const std::string name = "a.txt";
    Bytes local = Bytes().add({'P', 'K', 3, 4}).le16(20).le16(0).le16(0).le32(0).le32(0)
                      .le32(uint32_t(data.size())).le32(uint32_t(data.size())).le16(uint16_t(name.size())).le16(0)
                      .text(name).text(data);
    Bytes central = Bytes().add({'P', 'K', 1, 2}).le16(20).le16(20).le16(0).le16(0).le32(0).le32(0)
                        .le32(uint32_t(data.size())).le32(uint32_t(data.size())).le16(uint16_t(name.size()))
                        .le16(0).le16(0).le16(0).le16(0).le32(0).le32(shift).text(name);
    Bytes end = Bytes().add({'P', 'K', 5, 6}).le16(0).le16(0).le16(1).le16(1).le32(uint32_t(central.size()))
                    .le32(uint32_t(local.size()) + shift).le16(uint16_t(comment.size())).text(comment);
    return Bytes().bytes(local).bytes(central).bytes(end);
}

struct Case {
    const char* name;
    CarvedFormat format;
    Bytes bytes;
    std::optional<int64_t> end;  // expected; none when no end lies in the range
};

std::optional<int64_t> runPieces(CarvedFormat format, const std::vector<uint8_t>& range, size_t piece,
                                 int64_t* largestRead = nullptr) {
    return findFormatEnd(
        format, int64_t(range.size()),
        [&](int64_t offset, uint8_t* buffer, size_t count) {
            ASSERT_GE(offset, 0);
            ASSERT_LE(uint64_t(offset) + count, range.size());
            if (largestRead) *largestRead = std::max(*largestRead, int64_t(count));
            std::memcpy(buffer, range.data() + offset, count);
        },
        {}, nullptr, piece);
}

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(61), size_t(512), size_t(1) << 20}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(runPieces(c.format, c.bytes.v, piece), c.end);
        }
    }
}

// A sound file followed by filler: its length.
Case sound(const char* name, CarvedFormat format, const Bytes& file) {
    Case c{name, format, file, int64_t(file.size())};
    c.bytes.fill(kFiller, 0x5A);
    return c;
}
// The same bytes cut to `keep` bytes: no end.
Case cut(const char* name, CarvedFormat format, const Bytes& file, size_t keep) {
    Case c{name, format, file, std::nullopt};
    c.bytes.v.resize(keep);
    return c;
}

TEST(FormatEnd, Jpeg) {
    const Bytes baseline = Bytes().bytes(soi()).bytes(jfifApp0()).bytes(tables()).bytes(scanHeader()).bytes(entropy()).bytes(eoi());
    // An Exif APP1 segment holding a whole thumbnail JPEG, EOI included.
    const Bytes thumbnail = Bytes().bytes(soi()).bytes(tables()).bytes(scanHeader()).bytes(entropy()).bytes(eoi());
    const Bytes exif = Bytes().bytes(soi()).bytes(segment(0xE1, Bytes().text("Exif").add({0, 0}).text("II*").bytes(thumbnail)))
                           .bytes(tables()).bytes(scanHeader()).bytes(entropy()).bytes(eoi());
    // Progressive: scans with Huffman tables between them.
    const Bytes progressive = Bytes().bytes(soi()).bytes(tables()).bytes(scanHeader()).bytes(entropy())
                                  .bytes(segment(0xC4, Bytes().add({0x10}).fill(16, 0)))
                                  .bytes(scanHeader()).bytes(entropy()).bytes(scanHeader()).bytes(entropy()).bytes(eoi());
    // Fill bytes before markers, between segments and after entropy data.
    const Bytes filled = Bytes().bytes(soi()).add({0xFF, 0xFF}).bytes(tables()).bytes(scanHeader()).bytes(entropy())
                             .add({0xFF, 0xFF, 0xFF}).bytes(eoi());
    // A quantisation table first (no application segment) and a DRI.
    const Bytes bare = Bytes().bytes(soi()).bytes(tables()).bytes(segment(0xDD, Bytes().be16(4))).bytes(scanHeader())
                           .bytes(entropy()).bytes(eoi());
    Bytes zeroLength = Bytes().bytes(soi()).add({0xFF, 0xE0, 0x00, 0x01}).bytes(baseline);
    Bytes longSegment = Bytes().bytes(soi()).add({0xFF, 0xE1, 0xFF, 0xFF}).fill(100, 0).bytes(eoi());
    Bytes garbage = Bytes().bytes(soi()).bytes(jfifApp0()).add({0x00, 0xFF, 0xD9});
    Bytes noSoi = Bytes().add({0xFF, 0xD9}).bytes(baseline);
    Bytes noEoi = Bytes().bytes(soi()).bytes(tables()).bytes(scanHeader()).bytes(entropy()).fill(300, 0x11);
    Bytes secondSoi = Bytes().bytes(soi()).bytes(jfifApp0()).bytes(soi()).bytes(eoi());
    expectCases({
        sound("baseline", CarvedFormat::Jpeg, baseline),
        sound("exif thumbnail's EOI passed over", CarvedFormat::Jpeg, exif),
        sound("progressive", CarvedFormat::Jpeg, progressive),
        sound("fill bytes", CarvedFormat::Jpeg, filled),
        sound("table first", CarvedFormat::Jpeg, bare),
        cut("truncated in the entropy data", CarvedFormat::Jpeg, baseline, baseline.size() - 3),
        cut("EOI cut in half", CarvedFormat::Jpeg, baseline, baseline.size() - 1),
        cut("truncated in a segment", CarvedFormat::Jpeg, exif, 30),
        cut("only SOI", CarvedFormat::Jpeg, baseline, 2),
        {"missing EOI: entropy data to the range's end", CarvedFormat::Jpeg, noEoi, std::nullopt},
        {"segment length 1", CarvedFormat::Jpeg, zeroLength, std::nullopt},
        {"segment past the range", CarvedFormat::Jpeg, longSegment, std::nullopt},
        {"bytes between segments", CarvedFormat::Jpeg, garbage, std::nullopt},
        {"no SOI", CarvedFormat::Jpeg, noSoi, std::nullopt},
        {"a second SOI", CarvedFormat::Jpeg, secondSoi, std::nullopt},
    });
}

TEST(FormatEnd, Png) {
    // IDAT data that holds the bytes of an IEND chunk.
    const Bytes idat = Bytes().be32(0).text("IEND").add({0xAE, 0x42, 0x60, 0x82}).fill(40, 0x77);
    const Bytes png = Bytes().bytes(pngSignature()).bytes(ihdr()).bytes(chunk("IDAT", idat)).bytes(chunk("IEND", {}));
    Bytes hugeChunk = Bytes().bytes(pngSignature()).bytes(ihdr()).be32(0x80000000).text("IDAT").fill(64, 0);
    Bytes pastRange = Bytes().bytes(pngSignature()).bytes(ihdr()).be32(0x7FFFFFFF).text("IDAT").fill(64, 0);
    Bytes noIhdr = Bytes().bytes(pngSignature()).bytes(chunk("IDAT", idat)).bytes(chunk("IEND", {}));
    Bytes badType = Bytes().bytes(pngSignature()).bytes(ihdr()).be32(4).add({'I', 0, 'A', 'T'}).fill(8, 0).bytes(chunk("IEND", {}));
    Bytes badSignature = png;
    badSignature.v[4] = 0x0A;
    expectCases({
        sound("IEND inside IDAT data passed over", CarvedFormat::Png, png),
        cut("IEND's CRC past the range", CarvedFormat::Png, png, png.size() - 2),
        cut("truncated in IDAT", CarvedFormat::Png, png, 60),
        cut("signature only", CarvedFormat::Png, png, 8),
        {"chunk length above 2^31 - 1", CarvedFormat::Png, hugeChunk, std::nullopt},
        {"chunk past the range", CarvedFormat::Png, pastRange, std::nullopt},
        {"first chunk not IHDR", CarvedFormat::Png, noIhdr, std::nullopt},
        {"chunk type not letters", CarvedFormat::Png, badType, std::nullopt},
        {"bad signature", CarvedFormat::Png, badSignature, std::nullopt},
    });
}

TEST(FormatEnd, Gif) {
    // Colour tables and image data full of trailer bytes.
    const Bytes gif = Bytes().bytes(gifHeader(0x81)).bytes(graphicControl()).bytes(gifImage(0x80)).bytes(gifImage(0))
                          .add({0x3B});
    const Bytes comment = Bytes().bytes(gifHeader(0)).add({0x21, 0xFE, 3, ';', ';', ';', 2, 'x', 'y', 0})
                              .bytes(gifImage(0)).add({0x3B});
    Bytes codeSize = Bytes().bytes(gifHeader(0)).add({0x2C}).fill(8, 0).add({0, 13, 1, 0, 0, 0x3B});
    Bytes badBlock = Bytes().bytes(gifHeader(0)).add({0x99, 0x3B});
    Bytes badHeader = gif;
    badHeader.v[4] = '8';
    expectCases({
        sound("tables and data full of 3B", CarvedFormat::Gif, gif),
        sound("comment extension", CarvedFormat::Gif, comment),
        cut("missing trailer", CarvedFormat::Gif, gif, gif.size() - 1),
        cut("truncated in a sub-block", CarvedFormat::Gif, gif, gif.size() - 4),
        cut("truncated in the colour table", CarvedFormat::Gif, gif, 20),
        {"code size 13", CarvedFormat::Gif, codeSize, std::nullopt},
        {"unknown block", CarvedFormat::Gif, badBlock, std::nullopt},
        {"GIF88a", CarvedFormat::Gif, badHeader, std::nullopt},
    });
}

TEST(FormatEnd, Pdf) {
    const Bytes once = Bytes().text("%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n");
    // An incremental update appends a second "%%EOF" line (CR LF here).
    const Bytes updated = Bytes().bytes(once).text("2 0 obj <<>> endobj\nstartxref 9\n%%EOF\r\n");
    const Bytes crOnly = Bytes().text("%PDF-1.7\r%comment %% EOF\r%%EOF\r");
    Bytes atRangeEnd = Bytes().text("%PDF-1.4\nxx\n%%EOF");
    Bytes twoLines = Bytes().bytes(once).add({'\n'});
    expectCases({
        sound("one %%EOF line", CarvedFormat::Pdf, once),
        {"incremental update: the last line", CarvedFormat::Pdf,
         Bytes().bytes(updated).text("filler, no marker"), int64_t(updated.size())},
        sound("CR line ends", CarvedFormat::Pdf, crOnly),
        {"%%EOF at the range's end", CarvedFormat::Pdf, atRangeEnd, int64_t(atRangeEnd.size())},
        {"one line end only", CarvedFormat::Pdf, twoLines, int64_t(once.size())},
        cut("%%EOF cut", CarvedFormat::Pdf, once, once.size() - 3),
        {"no %%EOF", CarvedFormat::Pdf, Bytes().text("%PDF-1.4\n%%EO F\n%%E"), std::nullopt},
        {"not a PDF", CarvedFormat::Pdf, Bytes().text("%PDX-1.4\n%%EOF\n"), std::nullopt},
    });
}

// --- PDF ----------------------------------------------------------------
// A section's end: "startxref", the offset of its cross-reference data, the
// marker line.
std::string pdfEnd(const std::string& eol = "\n") { return "startxref\n" "173\n" "%%EOF" + eol; }
std::string pdfFile(const std::string& eol = "\n") {
    return "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
           "xref\n0 2\n0000000000 65535 f \n0000000015 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R >>\n" +
           pdfEnd(eol);
}
// Incremental update n: an object and its cross-reference section.
std::string pdfUpdate(int n) {
    return std::to_string(n) + " 0 obj\n<< /Producer (update) >>\nendobj\nxref\n0 1\n0000000000 65535 f \n" +
           std::to_string(n) + " 1\n0000000300 00000 n \ntrailer\n<< /Size 9 /Root 1 0 R /Prev 9 >>\n" + pdfEnd();
}
const std::string kPostScript =
    "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n/Helvetica findfont 12 scalefont setfont\nshowpage\n%%Trailer\n%%EOF\n";
const std::string kEofText = "A mail that quotes a PDF's end:\n%%EOF\nand its trailer:\nstartxref\n99\n%%EOF\n1 0 obj\n";
Bytes randomBytes(size_t n) {
    Bytes b;
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b.add({uint8_t(x)});
    }
    return b;
}

TEST(FormatEnd, PdfEndsAtItsFirstEndThatNothingOfItFollows) {
    // The file, then what follows it in the range: the end is the file's.
    auto followed = [](const char* name, const std::string& file, const Bytes& after) {
        return Case{name, CarvedFormat::Pdf, Bytes().text(file).bytes(after), int64_t(file.size())};
    };
    const Bytes ps = Bytes().text(kPostScript);
    const Bytes text = Bytes().text(kEofText);
    const Bytes noise = randomBytes(kFiller);
    const std::string once = pdfFile();
    const std::string threeUpdates = once + pdfUpdate(2) + pdfUpdate(3) + pdfUpdate(4);
    // An update that only replaces the trailer begins with "xref".
    const std::string xrefFirst = once + "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 2 /Prev 173 >>\n" + pdfEnd();
    // Linearized: the first-page section ends with "startxref 0" and the
    // rest of the file follows it.
    const std::string linearized = "%PDF-1.5\n4 0 obj\n<< /Linearized 1 /L 400 >>\nendobj\nxref\n4 1\n"
                                   "0000000009 00000 n \ntrailer\n<< /Size 6 /Prev 300 >>\nstartxref\n0\n%%EOF\n"
                                   "5 0 obj\n<< /Type /Catalog >>\nendobj\nxref\n0 4\n0000000000 65535 f \n"
                                   "trailer\n<< /Size 4 >>\nstartxref\n110\n%%EOF\n";
    // White space of every kind before an update.
    const std::string spaced = once + std::string("\r\n \t\f", 5) + std::string(3, '\0') + pdfUpdate(2);
    // An EPS file in a stream: its "%%EOF" line is no end.
    const std::string eps = "%PDF-1.4\n3 0 obj\n<< /Length " + std::to_string(kPostScript.size()) + " >>\nstream\n" +
                            kPostScript + "endstream\nendobj\n" + pdfEnd();
    // A whole PDF in a stream: its end is followed by "endstream".
    const std::string inner = "%PDF-1.4\n3 0 obj\n<< /Length " + std::to_string(once.size()) + " >>\nstream\n" + once + "endstream\nendobj\n" +
                              "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 4 >>\n" + pdfEnd("\r\n");
    const std::string crlf = pdfFile("\r\n");
    const std::string cr = pdfFile("\r");
    const std::string bare = pdfFile("");
    // Ends that are not sound: the file ends at the range's last "%%EOF"
    // line, as it did before there was a rule for ends.
    auto lastLine = [](const char* name, const std::string& file) {
        const std::string range = file + kPostScript;
        return Case{name, CarvedFormat::Pdf, Bytes().text(range), int64_t(range.size())};
    };
    const std::string head = "%PDF-1.4\n1 0 obj\n<< >>\nendobj\ntrailer\n<< >>\n";
    expectCases({
        followed("then a PostScript file", once, ps),
        followed("then text with %%EOF lines", once, text),
        followed("then random bytes", once, noise),
        followed("then zeros and a PostScript file", once, Bytes().fill(300, 0).bytes(ps)),
        followed("one update, then text", once + pdfUpdate(2), text),
        followed("three updates, then a PostScript file", threeUpdates, ps),
        followed("three updates, then random bytes", threeUpdates, noise),
        followed("an update that begins with xref", xrefFirst, ps),
        followed("linearized", linearized, text),
        followed("white space before an update", spaced, ps),
        followed("a %%EOF line in an EPS stream", eps, ps),
        followed("a PDF in a stream", inner, text),
        // A comment is not more of the file: a PDF or a PostScript file
        // right after it begins with one.
        followed("a comment after the end", once, Bytes().text("%comment\n").text(pdfUpdate(2))),
        followed("a PDF right after", once, Bytes().text(pdfFile())),
        followed("a PostScript file right after, no line end", bare, ps),
        followed("CR LF: one line end kept", crlf, Bytes().text("\r\n\r\n").bytes(text)),
        followed("CR line end", cr, text),
        followed("the range ends in white space", once, Bytes().text("\n\n  \n")),
        followed("the range ends in an object's number", once, Bytes().text("2 0 ob")),
        followed("the range ends inside an update", once, Bytes().text("2 0 obj\n<< /Producer")),
        followed("an object number of 11 digits", once, Bytes().text("12345678901 0 obj\n<< >>\nendobj\n").text(pdfEnd())),
        followed("xref without white space", once, Bytes().text("xrefs\n").text(pdfEnd())),
        {"the end at the range's end", CarvedFormat::Pdf, Bytes().text(bare), int64_t(bare.size())},
        lastLine("startxref without an offset", head + "startxref\n%%EOF\n"),
        lastLine("an offset of 21 digits", head + "startxref\n123456789012345678901\n%%EOF\n"),
        lastLine("an offset and more before the marker", head + "startxref\n12 34\n%%EOF\n"),
        lastLine("white space past the bytes an end may take", head + "startxref\n12" + std::string(40, ' ') + "\n%%EOF\n"),
        {"startxref cut by the range's end", CarvedFormat::Pdf, Bytes().text(head + "startxref\n12\n%%EO"), std::nullopt},
    });
}

TEST(FormatEnd, Zip) {
    const Bytes plain = zipArchive("hello", "");
    const Bytes commented = zipArchive("hello", "a comment");
    // A ZIP stored inside a ZIP: the inner end record's offsets count from
    // the inner archive's start, so only the outer one fits.
    const Bytes inner = zipArchive("PK\x05\x06 looks like an end", "");
    const Bytes outer = zipArchive(std::string(inner.v.begin(), inner.v.end()), "outer");
    // ZIP64: the end record's fields saturated, the locator before it.
    Bytes zip64 = Bytes().add({'P', 'K', 3, 4}).fill(40, 0);
    const uint64_t endRecordAt = zip64.size();
    zip64.add({'P', 'K', 6, 6}).fill(52, 0);
    zip64.add({'P', 'K', 6, 7}).le32(0).le64(endRecordAt).le32(1);
    zip64.add({'P', 'K', 5, 6}).le16(0).le16(0).le16(0xFFFF).le16(0xFFFF).le32(0xFFFFFFFF).le32(0xFFFFFFFF).le16(0);
    Bytes zip64NoLocator = zip64;
    zip64NoLocator.v[size_t(endRecordAt) + 56 + 3] = 9;
    Bytes wrongOffset = plain;
    wrongOffset.v[plain.size() - 6] ^= 1;  // the directory's offset
    Bytes otherDisk = plain;
    otherDisk.v[plain.size() - 18] = 1;  // this disk's number
    Bytes noLocal = plain;
    noLocal.v[2] = 1;
    expectCases({
        sound("one member", CarvedFormat::Zip, plain),
        sound("comment", CarvedFormat::Zip, commented),
        sound("inner archive's end passed over", CarvedFormat::Zip, outer),
        sound("ZIP64", CarvedFormat::Zip, zip64),
        cut("comment past the range", CarvedFormat::Zip, commented, commented.size() - 1),
        cut("end record cut", CarvedFormat::Zip, plain, plain.size() - 2),
        {"ZIP64 without its locator", CarvedFormat::Zip, zip64NoLocator, std::nullopt},
        {"directory does not end at the record", CarvedFormat::Zip, wrongOffset, std::nullopt},
        {"other disk", CarvedFormat::Zip, otherDisk, std::nullopt},
        {"no local header first", CarvedFormat::Zip, noLocal, std::nullopt},
    });
}

TEST(FormatEnd, SizeFields) {
    auto bmp = [](uint32_t size, uint32_t pixels, uint32_t dib) {
        return Bytes().text("BM").le32(size).le32(0).le32(pixels).le32(dib).fill(200, 0x42);
    };
    auto riff = [](const char* form, uint32_t size) { return Bytes().text("RIFF").le32(size).text(form).fill(200, 0x52); };
    expectCases({
        {"BMP", CarvedFormat::Bmp, bmp(150, 54, 40), 150},
        {"BMP, V5 header", CarvedFormat::Bmp, bmp(212, 138, 124), 212},
        {"BMP, size past the range", CarvedFormat::Bmp, bmp(219, 54, 40), std::nullopt},
        {"BMP, size 0xFFFFFFFF", CarvedFormat::Bmp, bmp(0xFFFFFFFF, 54, 40), std::nullopt},
        {"BMP, unknown DIB header", CarvedFormat::Bmp, bmp(150, 54, 41), std::nullopt},
        {"BMP, pixels past the size", CarvedFormat::Bmp, bmp(150, 151, 40), std::nullopt},
        {"BMP, pixels inside the headers", CarvedFormat::Bmp, bmp(150, 20, 40), std::nullopt},
        {"BMP, truncated header", CarvedFormat::Bmp, Bytes().text("BM").le32(10), std::nullopt},
        {"WAVE", CarvedFormat::Riff, riff("WAVE", 100), 108},
        {"AVI", CarvedFormat::Riff, riff("AVI ", 204), 212},
        {"RIFF past the range", CarvedFormat::Riff, riff("WAVE", 205), std::nullopt},
        {"RIFF size 0xFFFFFFFF", CarvedFormat::Riff, riff("WAVE", 0xFFFFFFFF), std::nullopt},
        {"RIFF size below the form", CarvedFormat::Riff, riff("WAVE", 3), std::nullopt},
        {"other RIFF form", CarvedFormat::Riff, riff("CDXA", 100), std::nullopt},
        {"no format", CarvedFormat::None, riff("WAVE", 100), std::nullopt},
    });
}

// A range of 64 MiB whose bytes come from a few written places (zeros
// elsewhere): the finder reads in bounded pieces and skips what a length
// passes over.
TEST(FormatEnd, LargeRangesAreReadInPiecesAndSkipsAreNotRead) {
    constexpr int64_t kRange = 64 * kMiB;
    std::map<int64_t, Bytes> written;
    const int64_t idatBytes = 50 * kMiB;
    written[0] = Bytes().bytes(pngSignature()).bytes(ihdr()).be32(uint32_t(idatBytes)).text("IDAT");
    const int64_t iend = 33 + 12 + idatBytes;
    written[iend] = chunk("IEND", {});
    int64_t readTotal = 0, largest = 0;
    auto read = [&](int64_t offset, uint8_t* buffer, size_t count) {
        ASSERT_GE(offset, 0);
        ASSERT_LE(offset + int64_t(count), kRange);
        readTotal += int64_t(count);
        largest = std::max(largest, int64_t(count));
        std::memset(buffer, 0, count);
        for (const auto& [at, b] : written)
            for (size_t i = 0; i < b.size(); ++i)
                if (at + int64_t(i) >= offset && at + int64_t(i) < offset + int64_t(count)) buffer[at + int64_t(i) - offset] = b.v[i];
    };
    EXPECT_EQ(findFormatEnd(CarvedFormat::Png, kRange, read), iend + 12);
    EXPECT_LE(readTotal, 3 * kMiB);
    EXPECT_LE(largest, kMiB);

    // A PDF without a sound end (no "startxref" before its "%%EOF") is read
    // to the range's end, in pieces: its last "%%EOF" line counts.
    written.clear();
    written[0] = Bytes().text("%PDF-1.4\n");
    written[30 * kMiB - 7] = Bytes().text("%%EOF\r\n");
    readTotal = largest = 0;
    EXPECT_EQ(findFormatEnd(CarvedFormat::Pdf, kRange, read), 30 * kMiB);
    EXPECT_EQ(readTotal, kRange);
    EXPECT_LE(largest, kMiB);

    // A sound end is the end: what follows it in the range is not read.
    written[3 * kMiB - 18] = Bytes().text("startxref\n9\n%%EOF\n");
    written[3 * kMiB] = Bytes().text(kPostScript);
    readTotal = largest = 0;
    EXPECT_EQ(findFormatEnd(CarvedFormat::Pdf, kRange, read), 3 * kMiB);
    EXPECT_LE(readTotal, 4 * kMiB);
    EXPECT_LE(largest, kMiB);
    written.erase(3 * kMiB - 18);

    // A stop ends the search.
    int polls = 0;
    bool stopped = false;
    EXPECT_EQ(findFormatEnd(CarvedFormat::Pdf, kRange, read, [&] { return ++polls > 3; }, &stopped), std::nullopt);
    EXPECT_TRUE(stopped);
}

TEST(FormatEnd, ShippedTypesHaveFindersAndOthersNone) {
    std::map<std::u16string, CarvedFormat> got;
    for (const FileSettingRecord& r : defaultFileSettings())
        got[r.extension] = defaultEndFormat(r.extension, std::span(r.startSignature.data(), r.startLength), r.startOffset);
    EXPECT_EQ(got[u"jpg"], CarvedFormat::Jpeg);
    EXPECT_EQ(got[u"png"], CarvedFormat::Png);
    EXPECT_EQ(got[u"gif"], CarvedFormat::Gif);
    EXPECT_EQ(got[u"bmp"], CarvedFormat::Bmp);
    EXPECT_EQ(got[u"pdf"], CarvedFormat::Pdf);
    EXPECT_EQ(got[u"zip"], CarvedFormat::Zip);
    EXPECT_EQ(got[u"avi"], CarvedFormat::Riff);
    EXPECT_EQ(got[u"wav"], CarvedFormat::Riff);
    EXPECT_EQ(got[u"mp3"], CarvedFormat::None);
    // A user's type: another extension, a shorter signature, an offset.
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
    EXPECT_EQ(defaultEndFormat(u"jpeg", jpeg, 0), CarvedFormat::None);
    EXPECT_EQ(defaultEndFormat(u"jpg", std::span(jpeg, 2), 0), CarvedFormat::None);
    EXPECT_EQ(defaultEndFormat(u"jpg", jpeg, 4), CarvedFormat::None);
    EXPECT_EQ(defaultEndFormat(u"jpg", jpeg, 0), CarvedFormat::Jpeg);
}

}  // namespace
}  // namespace halvern::test
