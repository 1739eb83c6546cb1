// Carve and save beside photorec and foremost: a 1 GiB bare volume of 700
// real files (JPEG of the three header kinds, progressive JPEG, PNG, GIF,
// BMP, WAV, AVI, PDF, ZIP, a DOCX-like package) at 4 KiB offsets in random
// filler, built once by tests/kit/make_raw_ends.sh --bench into
// $HALVERN_BENCH_DIR (default /tmp/halvern-bench). Each tool carves the
// whole volume and writes every file it finds; the figures are its time,
// the files and bytes it wrote, and how many written files are a source
// file byte for byte. The carver uses the default settings file and saves
// everything the scan lists, as the page's Save with the root ticked.
// Goals: every file saved exactly, at most 1.05 x the originals' bytes
// written, the carve and save not slower than photorec's.
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "common/check_tree.h"
#include "common/icon_index.h"
#include "common/message_box.h"
#include "common/text.h"
#include "raw/carved_save.h"
#include "raw/carver.h"
#include "tests/bench/ntfs_bench_common.h"
#include "tests/raw/carve_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"

using namespace halvern;
using halvern::bench::seconds;
using halvern::bench::sh;

namespace {

constexpr int64_t kVolumeBytes = int64_t(1) << 30;

class QuietSink : public MessageSink {
public:
    MessageAnswer show(const MessageRequest&) override { return MessageAnswer::Ok; }
};

class QuietReport : public CarveSaveReport {
public:
    void statusText(std::u16string_view) override {}
    void progressPos(int64_t) override {}
    void message(std::u16string_view) override { ++messages; }
    bool stopRequested() override { return false; }
    int messages = 0;
};

struct Output {
    double secs = -1;
    size_t files = 0;
    uint64_t bytes = 0;
    size_t exact = 0;  // written files equal to a source file
};

// Files below `folder`, and how many of them are one of `hashes`.
Output survey(const std::string& folder, const std::set<std::string>& hashes, double secs) {
    Output o;
    o.secs = secs;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        if (name == "report.xml" || name == "audit.txt" || name.ends_with(".log")) continue;
        ++o.files;
        o.bytes += e.file_size();
        if (hashes.count(test::sha256File(e.path().string()))) ++o.exact;
    }
    return o;
}

void row(const char* tool, const Output& o, uint64_t originals, size_t count) {
    if (o.secs < 0) {
        std::printf("%-9s not installed\n", tool);
        return;
    }
    std::printf("%-9s %7.2f s  %4zu files  %8.1f MB written (%5.2f x the originals)  %4zu of %zu exact\n", tool,
                o.secs, o.files, double(o.bytes) / 1e6, double(o.bytes) / double(originals), o.exact, count);
}

}  // namespace

int main() {
    QuietSink quiet;
    setMessageSink(&quiet);
    const std::string dir = halvern::bench::benchFolder();
    const std::string volume = dir + "/raw_save_1g.vol";
    if (!std::filesystem::exists(volume)) {
        std::printf("building %s ...\n", volume.c_str());
        if (sh("'" + test::fixturePath("../kit/make_raw_ends.sh") + "' --bench '" + volume + "' >/dev/null") != 0) {
            std::fprintf(stderr, "cannot build the volume\n");
            return 1;
        }
    }
    const auto starts = test::offsetsIn(volume + ".starts");
    std::map<std::string, test::ManifestEntry> manifest;
    std::set<std::string> hashes;
    for (const auto& e : test::readManifest(volume + ".manifest")) {
        manifest[e.path] = e;
        hashes.insert(e.sha256);
    }
    uint64_t originals = 0;
    for (const auto& [off, name] : starts) originals += manifest.at(name).size;
    std::printf("volume: 1 GiB, %zu files, %.1f MB of files\n", starts.size(), double(originals) / 1e6);

    // The carver: scan, then save everything.
    const std::string ours = dir + "/carver-out";
    sh("rm -rf '" + ours + "' && mkdir -p '" + ours + "'");
    const auto settings = test::readWholeFile(test::fixturePath("../../resources/FileSetting.txt"));
    const auto loaded = decodeSettingsFile(std::as_bytes(std::span(settings)));
    test::FlatFileReader reader;
    reader.openPath(volume);
    CheckTreeModel tree;
    tree.Initialize();
    tree.m_bPropagateChecks = true;
    myJpg carver;
    for (const auto& r : loaded.records) carver.addFileSetting(r);
    carver.m_pReader = &reader;
    carver.m_pTree = &tree;
    carver.m_volumeSizeBytes = kVolumeBytes;
    QuietReport report;
    double scanSecs = 0, saveSecs = 0;
    const double total = seconds([&] {
        scanSecs = seconds([&] { carver.scanForSignatures(); });
        tree.SetCheck(tree.GetRootItem(), true);
        CarvedFileSaver saver(carver, reader, tree, ours, report, kIconFolder);
        saveSecs = seconds([&] { saver.saveCheckedItems(); });
    });
    const Output carverOut = survey(ours, hashes, total);
    // Per start: the saved file is its source.
    size_t exactAtStart = 0;
    std::map<std::string, std::string> saved;
    for (const auto& e : std::filesystem::recursive_directory_iterator(ours))
        if (e.is_regular_file()) saved[e.path().filename().string()] = e.path().string();
    const auto items = test::itemTextsByStart(carver, tree);
    for (const auto& [off, name] : starts) {
        const auto item = items.find(off);
        if (item == items.end()) continue;
        const auto it = saved.find(item->second);
        if (it != saved.end() && test::sha256File(it->second) == manifest.at(name).sha256) ++exactAtStart;
    }

    Output foremostOut, photorecOut;
    if (test::haveTool("foremost")) {
        const std::string out = dir + "/foremost-out";
        sh("rm -rf '" + out + "'");
        const double secs = seconds([&] {
            sh("foremost -Q -t jpg,png,gif,bmp,pdf,zip,wav,avi -i '" + volume + "' -o '" + out + "' >/dev/null 2>&1");
        });
        foremostOut = survey(out, hashes, secs);
    }
    if (test::haveTool("photorec")) {
        const std::string out = dir + "/photorec-out";
        sh("rm -rf '" + out + "' && mkdir -p '" + out + "'");
        const double secs = seconds([&] {
            sh("cd '" + out + "' && photorec /log /d '" + out + "/out' /cmd '" + volume +
               "' partition_none,fileopt,everything,disable,jpg,enable,png,enable,gif,enable,bmp,enable,pdf,enable,"
               "zip,enable,riff,enable,wholespace,search >/dev/null 2>&1");
        });
        photorecOut = survey(out, hashes, secs);
    }

    std::printf("carver: scan %.2f s, save %.2f s; %zu of %zu files saved exactly at their start\n", scanSecs, saveSecs,
                exactAtStart, starts.size());
    row("carver", carverOut, originals, starts.size());
    row("photorec", photorecOut, originals, starts.size());
    row("foremost", foremostOut, originals, starts.size());
    const bool ok = exactAtStart == starts.size() && double(carverOut.bytes) <= 1.05 * double(originals) &&
                    (photorecOut.secs < 0 || total <= photorecOut.secs);
    std::printf("%s\n", ok ? "goal met" : "goal NOT met");
    return ok ? 0 : 1;
}
