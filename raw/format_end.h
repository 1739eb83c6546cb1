#pragma once
// Where a carved file's own format says it ends. The carver cuts a file at
// the next start of its type or at the type's approximate size; the save
// asks these finders for the format's own end inside that range:
//   JPEG (ITU-T T.81): markers walked from SOI by their segment lengths (an
//     Exif thumbnail inside APP1 is passed over whole), then the
//     entropy-coded data (stuffed FF 00, RSTn and fill bytes skipped) up to
//     the next marker; several scans (progressive) follow one another; EOI.
//   PNG (ISO/IEC 15948): IHDR first, chunks by their lengths, IEND and its
//     CRC.
//   GIF 87a/89a: header, colour tables, extension and image blocks with
//     their sub-blocks, the trailer 3B.
//   PDF (ISO 32000-1, 7.5.5, 7.5.6, annex F): the first end that nothing of
//     the file follows. An end is "startxref", white space, an offset, white
//     space and a "%%EOF" line; an incremental update, or the rest of a
//     linearized file, follows its end directly: after white space only, an
//     object ("N G obj") or "xref". (So does "endstream" where a stream
//     holds a whole PDF.) A comment there is not more of the file: a PDF or
//     PostScript file right after this one begins with one. A "%%EOF" line
//     without "startxref" before it (as in embedded PostScript) is no end.
//     A file without such an end ends at the last "%%EOF" line in the range.
//   ZIP (APPNOTE 4.3.16): the end-of-central-directory record whose central
//     directory ends right before it (ZIP64: the locator before it), and
//     its comment.
//   BMP: the file-size field of the file header. RIFF (WAVE, AVI): the
//     chunk size plus its 8-byte header.
//
// Every finder decodes bytes only. It is fed windows of the range in order
// and answers what it needs next; `findFormatEnd` reads the range in
// bounded pieces and drives it. Every length read from the bytes is
// untrusted: an end is reported only inside the range.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace halvern {

enum class CarvedFormat : uint8_t { None, Jpeg, Png, Gif, Pdf, Zip, Bmp, Riff };

struct EndStep {
    enum class Kind : uint8_t { More, Found, NoEnd };
    Kind kind = Kind::More;
    // More: the first byte of the range the finder still needs (what lies
    // before it may be dropped; it may lie past the window, to skip bytes).
    // Found: the file's length from the range's start.
    int64_t offset = 0;
};

class FormatEndFinder {
public:
    // `rangeBytes`: the carved range's length.
    FormatEndFinder(CarvedFormat format, int64_t rangeBytes);

    // `window` holds the range's bytes [base, base + window.size()); base is
    // the offset the last More answered (0 at first), or less. Unless
    // `rangeEnds` (the window reaches the range's end), the window reaches
    // past the last one. A More answer drops all but at most kMaxHeldBytes
    // of the window's end.
    EndStep step(std::span<const uint8_t> window, int64_t base, bool rangeEnds);

    static constexpr int64_t kMaxHeldBytes = 64;

private:
    struct Window;
    EndStep jpeg(const Window& w);
    EndStep png(const Window& w);
    EndStep gif(const Window& w);
    EndStep pdf(const Window& w);
    EndStep zip(const Window& w);
    EndStep bmp(const Window& w);
    EndStep riff(const Window& w);
    EndStep found(int64_t end) const;
    std::optional<EndStep> need(const Window& w, int64_t n) const;

    CarvedFormat m_format;
    int64_t m_rangeBytes;
    int64_t m_pos = 0;  // next byte to decode
    int m_mode = 0;     // per format: where the decoder stands
    int64_t m_lastEnd = -1;  // PDF: end of the latest "%%EOF" line
    int64_t m_tailEnd = -1;  // PDF: end of the latest "startxref ... %%EOF"
};

// Reads bytes [offset, offset + count) of the range into buffer.
using RangeRead = std::function<void(int64_t offset, uint8_t* buffer, size_t count)>;

// The format's end inside a range of `rangeBytes`, read through `read` in
// pieces of `pieceBytes`; none when the bytes are not of the format, the
// end lies past the range, or `stopRequested` (polled once per piece)
// answers true (then `*stopped` is set).
std::optional<int64_t> findFormatEnd(CarvedFormat format, int64_t rangeBytes, const RangeRead& read,
                                     const std::function<bool()>& stopRequested = {}, bool* stopped = nullptr,
                                     size_t pieceBytes = size_t(1) << 20);

}  // namespace halvern
