// Carving speed beside foremost (and photorec): a 1 GiB volume made of 128
// copies of the raw kit's FAT16 volume (tests/fixtures/raw: JPEG of three
// header kinds, PNG, PDF; 7 files per copy), built once in $HALVERN_BENCH_DIR
// or /tmp/halvern-bench. The carver runs with the default settings file's
// jpg, png and pdf types; foremost with -t jpg,png,pdf and -w (audit only,
// no files written); photorec, when it runs unattended, with jpg, png and
// pdf (it writes its files). Each figure is the best of three warm runs.
// Goal: faster than foremost, and every file that either peer finds.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "common/check_tree.h"
#include "common/message_box.h"
#include "common/text.h"
#include "image/reader_access.h"
#include "image/vhdx_reader.h"
#include "raw/carver.h"
#include "tests/bench/ntfs_bench_common.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"

using namespace halvern;
using halvern::bench::seconds;
using halvern::bench::sh;

namespace {

// 8 << 20 is 8388608 bytes; 128 copies make 1073741824. The 64-bit type keeps that product from
// being worked out in int.
constexpr int64_t kCopyBytes = 8 << 20;
constexpr int kCopies = 128;

// Answers Ok at once, so a message raised during a run cannot wait for a user.
class QuietSink : public MessageSink {
public:
    MessageAnswer show(const MessageRequest&) override { return MessageAnswer::Ok; }
};

// Returns the path, or an empty string on failure. A file that can be opened is reused without
// checking its size or content, so delete it after changing the fixture or the copy count.
std::string buildVolume() {
    const std::string path = halvern::bench::benchFolder() + "/raw_carve_1g.vol";
    if (std::ifstream(path).good()) return path;
    FileReadSeekVHDX vhdx;
    if (!vhdx.open(fromUtf8(test::unpackFixture("raw/carve.vhdx.xz")))) return {};
    std::vector<uint8_t> copy(kCopyBytes);
    // The base is 2048 sectors of 512 bytes, 1048576 bytes into the unpacked disk; one copy of 8
    // MiB is read from there.
    readBytesAtBase(vhdx, 2048 * 512, 0, copy.data(), copy.size());
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < kCopies; ++i) out.write(reinterpret_cast<const char*>(copy.data()), std::streamsize(copy.size()));
    return out.good() ? path : std::string();
}

// Returns the start offsets of the carved files and puts the best of three times into secs.
// Settings are loaded once, outside the clock.
std::set<int64_t> carve(const std::string& path, double* secs) {
    std::set<int64_t> starts;
    *secs = 1e30;
    const auto settings = test::readWholeFile(test::fixturePath("../../resources/FileSetting.txt"));
    const auto loaded = decodeSettingsFile(std::as_bytes(std::span(settings)));
    // Reader, tree and carver are new for each run, so nothing found earlier can shorten a later
    // one.
    for (int run = 0; run < 3; ++run) {
        test::FlatFileReader reader;
        reader.openPath(path);
        CheckTreeModel tree;
        tree.Initialize();
        myJpg carver;
        for (const auto& r : loaded.records) {
            const std::u16string& e = r.extension;
            if (e == u"jpg" || e == u"png" || e == u"pdf") carver.addFileSetting(r);
        }
        carver.m_pReader = &reader;
        carver.m_pTree = &tree;
        // Taken from the constants and not from the file, so it must match what buildVolume
        // writes.
        carver.m_volumeSizeBytes = kCopyBytes * kCopies;
        *secs = std::min(*secs, seconds([&] { carver.scanForSignatures(); }));
        // Cleared each time, so the set holds the last run's finds only.
        starts.clear();
        for (const auto& c : carver.m_carvedFiles) starts.insert(c.startOffset);
    }
    return starts;
}

// A time of -1 tells main that the tool is absent; the set is then empty.
std::set<int64_t> foremost(const std::string& path, double* secs) {
    std::set<int64_t> starts;
    *secs = -1;
    if (!test::haveTool("foremost")) return starts;
    const std::string out = halvern::bench::benchFolder() + "/foremost-out";
    *secs = 1e30;
    for (int run = 0; run < 3; ++run) {
        // foremost will not write into a folder that already has files in it, so the old output
        // goes first, outside the clock.
        sh("rm -rf '" + out + "'");
        *secs = std::min(*secs, seconds([&] { sh("foremost -Q -w -t jpg,png,pdf -i '" + path + "' -o '" + out + "' >/dev/null 2>&1"); }));
    }
    std::ifstream audit(out + "/audit.txt");
    std::string line;
    // Takes the audit's table rows only. In "0: 00000000.jpg 12 KB 512" the first word is digits
    // and a colon, and the fifth field, 512, is the offset. Headings and totals fail the test on
    // the first word.
    while (std::getline(audit, line)) {
        std::istringstream s(line);
        std::string index, name, size, unit;
        int64_t offset;
        if (!(s >> index)) continue;
        const bool numbered = index.size() > 1 && index.back() == ':' &&
                              std::all_of(index.begin(), index.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
        if (numbered && s >> name >> size >> unit >> offset) starts.insert(offset);
    }
    return starts;
}

// Runs once, so its figure is a single time and not a best of several.
std::set<int64_t> photorec(const std::string& path, double* secs) {
    std::set<int64_t> starts;
    *secs = -1;
    if (!test::haveTool("photorec")) return starts;
    const std::string dir = halvern::bench::benchFolder() + "/photorec";
    // photorec adds a number to its output folder's name, so a clean start lets the out.* pattern
    // below match this run alone.
    sh("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
    *secs = seconds([&] {
        sh("cd '" + dir + "' && photorec /log /d '" + dir + "/out' /cmd '" + path +
           "' partition_none,fileopt,everything,disable,jpg,enable,png,enable,pdf,enable,wholespace,search"
           " >/dev/null 2>&1");
    });
    const auto xml = test::commandOutput("cat '" + dir + "'/out.*/report.xml 2>/dev/null");
    if (!xml) return starts;
    // Each file object's first run; the volume's own run comes before them.
    size_t at = xml->find("<fileobject>");
    while (at != std::string::npos && (at = xml->find("img_offset='", at)) != std::string::npos) {
        // Steps over the 12 characters of img_offset=' to the digits; stoll then stops at the
        // closing quote. Moving on also keeps the next search from finding the same place.
        at += 12;
        starts.insert(std::stoll(xml->substr(at)));
    }
    return starts;
}

// Counts starts in theirs that ours lacks: {0, 512} against {512, 1024} gives 1. Extra finds of
// the carver do not count. Without a peer name it prints nothing, so main can call it again for
// the verdict.
size_t missing(const std::set<int64_t>& ours, const std::set<int64_t>& theirs, const char* peer = nullptr) {
    size_t n = 0;
    for (int64_t s : theirs)
        if (ours.count(s) == 0) {
            ++n;
            if (peer) std::printf("  %s found a file at %lld that the carver did not\n", peer, static_cast<long long>(s));
        }
    return n;
}

}  // namespace

int main() {
    QuietSink quiet;
    setMessageSink(&quiet);
    const std::string volume = buildVolume();
    if (volume.empty()) {
        std::fprintf(stderr, "cannot build the volume\n");
        return 1;
    }
    double ourSecs = 0, foremostSecs = 0, photorecSecs = 0;
    const auto ours = carve(volume, &ourSecs);
    const auto theirs = foremost(volume, &foremostSecs);
    const auto pr = photorec(volume, &photorecSecs);
    std::printf("carver:   %6.2f s  %zu files\n", ourSecs, ours.size());
    // missing() runs while the arguments are worked out, so its lines for single files appear
    // above this summary.
    if (foremostSecs >= 0)
        std::printf("foremost: %6.2f s  %zu files (%zu not found by the carver)  ratio foremost/carver %.2f\n",
                    foremostSecs, theirs.size(), missing(ours, theirs, "foremost"), foremostSecs / ourSecs);
    if (photorecSecs >= 0)
        std::printf("photorec: %6.2f s  %zu files (%zu not found by the carver)  ratio photorec/carver %.2f\n",
                    photorecSecs, pr.size(), missing(ours, pr, "photorec"), photorecSecs / ourSecs);
    // An absent peer cannot fail the goal: its empty set has nothing missing, and foremost's
    // negative time skips the speed test. photorec's speed is reported but not judged.
    const bool ok = missing(ours, theirs) == 0 && missing(ours, pr) == 0 && (foremostSecs < 0 || ourSecs < foremostSecs);
    std::printf("%s\n", ok ? "goal met" : "goal NOT met");
    return ok ? 0 : 1;
}
