// The settings loader and the signature editor over the input.
// - The input as a settings file: a refused file keeps nothing and says why;
//   an accepted one keeps only records inside every bound, at most 256 and
//   at most what the file holds, each stable through encoding. The carver
//   then scans with them, over the input itself as a volume and over a
//   volume whose sectors begin in turn with the loaded start and end
//   signatures.
// - The input as the editor's eleven field texts (UTF-8, one per line, in
//   the editor's order) and a file length from its first bytes: a record the
//   editor builds keeps every bound and loads alone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "fuzz/carve_check.h"
#include "fuzz/fuzz_support.h"
#include "raw/file_setting.h"

namespace {

using namespace halvern;
namespace fsx = file_setting;

void checkLoader(std::span<const std::byte> file) {
    const SettingsFileContents got = decodeSettingsFile(file);
    if (!got.valid) {
        if (!got.records.empty() || !got.skipped.empty()) fuzz::fail("a refused file kept records");
        if (got.refusal.empty()) fuzz::fail("a refused file says not why");
        return;
    }
    if (file.size() < fsx::kRecordSize || file.size() > size_t(fsx::kMaxFileBytes)) fuzz::fail("a file of bad size was read");
    const size_t whole = file.size() / fsx::kRecordSize;
    if (got.records.size() + got.skipped.size() > std::min(whole, fsx::kMaxRecords))
        fuzz::fail("more records than the file holds");
    for (const FileSettingRecord& r : got.records) {
        if (fileSettingProblem(r) || fileSettingBoundsProblem(r)) fuzz::fail("a record outside the bounds was kept");
        const auto once = encodeFileSetting(r);
        const auto again = encodeFileSetting(*decodeFileSetting(once));
        if (std::memcmp(once.data(), again.data(), once.size()) != 0) fuzz::fail("a record changed through encoding");
    }
    if (got.records.empty()) return;

    std::vector<uint8_t> self(reinterpret_cast<const uint8_t*>(file.data()),
                              reinterpret_cast<const uint8_t*>(file.data()) + file.size());
    fuzz::carveAndCheck(got.records, self, 0x100000, int64_t(self.size()));
    // Every sector starts with a loaded signature, starts and ends in turn.
    const size_t n = std::min<size_t>(got.records.size(), 64);
    std::vector<uint8_t> matches(2 * n * 512 * 2);
    for (size_t s = 0; s * 512 < matches.size(); ++s) {
        const FileSettingRecord& r = got.records[(s / 2) % n];
        const bool end = s % 2 == 1 && r.endLength > 0;
        const uint8_t* sig = end ? r.endSignature.data() : r.startSignature.data();
        const size_t length = end ? r.endLength : r.startLength;
        const size_t offset = end ? 0 : size_t(r.startOffset);
        std::memcpy(matches.data() + s * 512 + offset, sig, length);
        // A size field of the largest size, where the record reads it.
        if (!end && r.sizeFieldOffset > 0) std::memset(matches.data() + s * 512 + size_t(r.sizeFieldOffset), 0x7F, 4);
    }
    fuzz::carveAndCheck(got.records, matches, 0x100000, int64_t(matches.size()));
    fuzz::carveAndCheck(got.records, matches, 2048, INT64_MAX);
}

void checkEditor(const uint8_t* data, size_t size) {
    std::vector<std::u16string> lines;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (lines.size() < 11) {
        const size_t cut = rest.find('\n');
        lines.push_back(fromUtf8(rest.substr(0, cut)));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    lines.resize(11);
    SignatureEditorFields f;
    f.extension = lines[0];
    f.startSignature = lines[1];
    f.startOffset = lines[2];
    f.endSignature = lines[3];
    f.sizeFieldOffset = lines[4];
    f.sizeFieldBytes = lines[5];
    f.sizeIncludesHeader = !lines[6].empty();
    f.headerSize = lines[7];
    f.skipSize = lines[8];
    f.approxFileSize = lines[9];
    f.category = lines[10];
    const int64_t length = size > 0 ? int64_t(data[0]) * int64_t(fsx::kRecordSize) : 0;
    const SignatureEditorResult built = buildFileSetting(f, length);
    if (!built.record) {
        if (built.refusal.empty()) fuzz::fail("the editor refused without a message");
        return;
    }
    if (fileSettingProblem(*built.record)) fuzz::fail("the editor built a record outside the bounds");
    const auto bytes = encodeFileSetting(*built.record);
    const SettingsFileContents loaded = decodeSettingsFile(bytes);
    if (!loaded.valid || loaded.records.size() != 1 || !loaded.skipped.empty())
        fuzz::fail("a record of the editor does not load");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietMessages();
    checkLoader(std::as_bytes(std::span(data, size)));
    checkEditor(data, size);
    return 0;
}
