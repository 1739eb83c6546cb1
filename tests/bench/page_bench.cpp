// The scan page at scale, offscreen, each figure beside the same work done
// without a window, with their ratio:
//
//   claims     16 000 files of one name claimed in one folder
//   checkall   the list header's check-all over 100 000 rows mirrored onto
//              tree items, beside the same ticks on the tree's records
//   scan       the standard scan of a volume with 100 000 files in its root
//              on the page (until its ending has run), beside the engine's
//              scan into a windowless tree
//   save       the page's Save of the whole volume (root ticked) beside the
//              save walk on a worker without a window
//   search     the page's name search for "." on the volume with 100 000
//              files in its root (100 000 rows): its time, the longest the
//              interface thread went without a turn of its event loop (what
//              the user feels as a page that does not answer), and how often
//              the list's view was told of new rows and changed texts
//   close      Yes on the close question while the scan, the search and the
//              save of that volume run: the time until the page has gone and
//              the quit message is out, and the boxes shown meanwhile
//   listmem    the list's heap per row with 300 000 rows shown, and the rows
//              whose texts were made
//   ntfsmem    the NTFS engine's heap per entry after a standard scan of a
//              volume with 300 000 files in its root, beside fsntfsinfo's
//              whole-process peak on the same volume
//
// The volumes are built by tests/kit/make_bench_volumes.sh into
// $HALVERN_BENCH_DIR (default /tmp/halvern-bench), on first need.
//
//   page_bench [section ...]     (no section: all of them)
//
// QT_QPA_PLATFORM defaults to offscreen.
#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "browser/VolumeScanDlg.h"
#include "browser/check_list.h"
#include "browser/ntfs_adapter.h"
#include "browser/save_walk.h"
#include "browser/volume_scan_template.h"
#include "browser/walks.h"
#include "browser/xhtml_tree.h"
#include "common/app_state.h"
#include "common/check_tree.h"
#include "common/output_name.h"
#include "common/text.h"
#include "common/worker_gate.h"
#include "filesystems/ntfs/ntfs.h"
#include "platform/folders.h"
#include "platform/qt/controls.h"
#include "platform/qt/message_sink_qt.h"
#include "platform/qt/page.h"
#include "platform/qt/ui_dispatch.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_reader.h"

using namespace halvern;

namespace {

// Wall time of one call of f on the monotonic clock, so waiting for worker threads or child
// processes counts as well as computing.
double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The goal is only printed: nothing here compares it with the figures, and the exit code does not
// depend on it. Page 3 s beside windowless 2 s prints ratio 1.50; a windowless time of zero prints
// 0.00 instead of dividing by it.
void ratio(const char* what, double page, double windowless, const char* goal) {
    std::printf("%-34s page %8.3f s   windowless %8.3f s   ratio %6.2f   (goal %s)\n", what, page, windowless,
                windowless > 0 ? page / windowless : 0.0, goal);
}

// Both halves build their claims object inside the timed call, so each starts with no names taken
// and its teardown is part of the figure. The third argument runs from 1 to 16000, so no two
// claims in a half pass the same value and 0 is not used.
void benchClaims() {
    constexpr int kFiles = 16000;
    double numbered = 0, distinct = 0;
    numbered = seconds([] {
        OutputPathClaims claims;
        for (int i = 0; i < kFiles; ++i) claims.claim("/out/folder", u"~WRL0001.tmp", uintptr_t(i + 1), false);
    });
    // The same count of claims of distinct names: the floor of the work.
    distinct = seconds([] {
        OutputPathClaims claims;
        for (int i = 0; i < kFiles; ++i)
            claims.claim("/out/folder", u"~WRL" + std::u16string(std::to_string(i).begin(), std::to_string(i).end()),
                         uintptr_t(i + 1), false);
    });
    std::printf("claims: %d same-named files %.3f s (goal under 0.2 s); %d distinct names %.3f s; ratio %.2f\n",
                kFiles, numbered, kFiles, distinct, distinct > 0 ? numbered / distinct : 0.0);
}

// Compares one click on the list header with 100 000 single SetCheck calls on bare records. Both
// trees have the same shape (root, one folder, the files) and both propagate checks, so the
// difference is the cost of the list, the widgets and the mirroring.
void benchCheckAll() {
    constexpr int kRows = 100000;
    // Windowless: the same ticks straight on the tree's records.
    CheckTreeModel records;
    records.Initialize();
    records.m_bPropagateChecks = true;
    const TreeItem recordsRoot = records.InsertItem(u"ROOT", 0, 0);
    const TreeItem recordsFolder = records.InsertItem(u"folder", 0, 0, recordsRoot);
    // Items are inserted and their handles kept before the clock starts, so the timed loop holds
    // nothing but the ticks.
    std::vector<TreeItem> plain;
    plain.reserve(kRows);
    for (int i = 0; i < kRows; ++i) plain.push_back(records.InsertItem(u"file.txt", 0, 0, recordsFolder));
    const double windowless = seconds([&] {
        for (TreeItem item : plain) records.SetCheck(item, true);
    });

    CXHtmlTree tree;
    tree.Initialize();
    tree.m_bPropagateChecks = true;
    CCheckListCtrl list;
    for (int c = 0; c < 6; ++c) list.InsertColumn(c, u"COLUMN", 80);
    list.InitCheckHeader();
    list.SetCheckBoxes(true);
    // The link is made before the rows exist; each row then carries its tree item as item data,
    // which ties a tick in the list to a record in the tree.
    list.SetTreeLink(&tree);
    list.resize(600, 400);
    list.show();
    const TreeItem root = tree.InsertItem(u"ROOT", 0, 0);
    const TreeItem folder = tree.InsertItem(u"folder", 0, 0, root);
    const double fill = seconds([&] {
        for (int i = 0; i < kRows; ++i) {
            const TreeItem item = tree.InsertItem(u"file.txt", 0, 0, folder);
            const int row = list.InsertItem(i, u"file.txt");
            list.SetItemData(row, item);
        }
    });
    // Layout and paint events left over from the filling are handled here, so they are not charged
    // to the click.
    QApplication::processEvents();
    // Events are processed inside the timed call too, so repaints that the click queues belong to
    // the page's figure.
    const double page = seconds([&] {
        list.header()->OnItemClicked(0);
        QApplication::processEvents();
    });
    // Looks at the last row, the header image and the parent folder: the folder's tick shows that
    // the list's checks reached the tree and propagated upwards. A NO is only printed and does not
    // stop the run.
    std::printf("checkall: %d rows filled in %.3f s; all checked: list %s, tree %s\n", kRows, fill,
                list.GetCheck(kRows - 1) && list.header()->headerImage() == 2 ? "yes" : "NO",
                tree.GetCheck(folder) ? "yes" : "NO");
    ratio("check-all over 100 000 rows", page, windowless, "under 1 s");
}

namespace fs = std::filesystem;

// A variable that is set but empty counts as unset. The folder is not created here.
std::string benchFolder() {
    const char* d = std::getenv("HALVERN_BENCH_DIR");
    return d && *d ? d : "/tmp/halvern-bench";
}

// The volume `name` of the kit script, built on first need; "" when it
// cannot be had.
std::string benchVolume(const std::string& name) {
    // An image that is already there is used as it is, without looking at its content, so delete
    // it to force a rebuild. After a build both the script's exit status and the file itself are
    // checked.
    const std::string path = benchFolder() + "/" + name + ".img";
    if (fs::exists(path)) return path;
    const std::string script = std::string(HALVERN_SOURCE_DIR) + "/tests/kit/make_bench_volumes.sh " + name;
    std::printf("building %s (%s) ...\n", path.c_str(), script.c_str());
    if (std::system(script.c_str()) != 0 || !fs::exists(path)) {
        std::fprintf(stderr, "could not build %s\n", path.c_str());
        return {};
    }
    return path;
}

// Adds 1 for each regular file and 0 for directories, at any depth. The root must exist, as the
// iterator throws otherwise.
uint64_t filesBelow(const std::string& root) {
    uint64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file();
    return n;
}

// The engine's standard scan into a windowless tree, as the page's worker
// runs it.
struct WindowlessScan {
    ntfs engine;
    CheckTreeModel tree;
    // Built from the engine and null until run() has parsed the entries. As the last member it is
    // destroyed before the tree and the engine.
    std::unique_ptr<NtfsAdapter> adapter;

    // The engine keeps only the reader's address, so the reader must outlive this object. The size
    // text is in whole MiB: a file of 536870912 bytes shifted right by 20 gives "512 MB".
    explicit WindowlessScan(readWriteInterface& reader, const std::string& volume) {
        tree.Initialize();
        tree.m_bPropagateChecks = true;
        engine.m_pTree = &tree;
        engine.m_pReader = &reader;
        engine.m_volume.startSector = 0;
        engine.m_volume.sizeText = fromAscii(std::to_string(fs::file_size(volume) >> 20) + " MB");
    }
    // The order matters: collectMftEntries comes before parseMftEntries, which is given m_entries,
    // and the adapter is made only after that, because the placeholder children are added through
    // it.
    void run() {
        engine.initTreeRoot(engine.m_pReader);
        engine.readBootSector();
        engine.m_nMode = kScanStandard;
        engine.ParsingBasedOnMFT();
        engine.collectMftEntries();
        engine.parseMftEntries(engine.m_entries);
        adapter = std::make_unique<NtfsAdapter>(engine);
        addPlaceholderChildren(tree, *adapter);
    }
};

// Drops all progress output so that the windowless save pays nothing for display. The stop flag is
// atomic because the walk asks for it from its worker thread; benchSave leaves it false, so the
// walk is not cut short.
class QuietReport : public SaveReport {
public:
    void statusText(std::u16string_view) override {}
    void sizeText(std::u16string_view) override {}
    void progressRange(int64_t, int64_t) override {}
    void progressPos(int64_t) override {}
    bool stopRequested() override { return stopCheck(m_stop); }
    std::atomic<bool> m_stop{false};
};

platform::DialogTemplate ownerTemplate() {
    platform::DialogTemplate t;
    t.id = 143;
    t.controls.push_back(platform::ControlSpec(-1, platform::ControlKind::Static, u"mode", 10, 60, 50, 8));
    return t;
}

// Stands in for the recovery-mode page.
class ModeSource : public platform::Page, public RecoveryModeSource {
public:
    // Owns its copy of the volume entry. selectedVolume() returns a reference into this page, so
    // it is valid only while the page lives.
    explicit ModeSource(VolumeEntry volume) : Page(ownerTemplate()), m_volume(std::move(volume)) {}
    const VolumeEntry& selectedVolume() const override { return m_volume; }
    int32_t recoveryMode() const override { return kScanStandard; }

private:
    VolumeEntry m_volume;
};

// The interface thread's own event loop until `done`, as the program runs
// it (the dispatcher wakes it for each call), looking every 10 ms.
void spinUntil(const std::function<bool()>& done) {
    // Tests done before starting the loop, then at each tick, so a timed wait can end up to about
    // 10 ms late. The condition must come true in the end, as there is no time limit.
    if (done()) return;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    look.start(10);
    loop.exec();
}

// Both conditions are needed: a worker that has returned does not make the page idle while m_bBusy
// is still set, and a cleared flag does not while the thread still runs. A page without a worker
// thread counts as stopped.
bool idle(VolumeScanDlg* page) {
    return !page->m_bBusy && (!page->m_pWorkerThread || !page->m_pWorkerThread->running());
}

// The page open on the volume, its scan ended.
struct PageRun {
    // Guarded pointers turn null when Qt deletes the pages, so the destructor can tell whether the
    // owner is still there.
    QPointer<ModeSource> owner;
    QPointer<VolumeScanDlg> page;
    double scanSeconds = 0;

    explicit PageRun(const std::string& volume) {
        VolumeEntry v;
        v.fileSystemName = u"NTFS";
        v.indexText = u"1";
        v.sizeText = fromAscii(std::to_string(fs::file_size(volume) >> 20) + " MB");
        v.startSector = 0;
        owner = new ModeSource(v);
        owner->Create(nullptr);
        owner->show();
        auto* p = new VolumeScanDlg;
        page = p;
        // The owner page and the scan page's constructor are outside the clock; opening the page
        // and everything up to idle is inside.
        scanSeconds = seconds([&] {
            owner->openNext(p);
            spinUntil([&] { return idle(p); });
        });
    }
    // Events posted by the teardown are run here, before the caller goes on to take the reader out
    // of the shared state.
    ~PageRun() {
        if (owner) owner->destroyPage(true);
        QCoreApplication::processEvents();
    }
};

// Scans the same volume through the same reader twice, first windowless, then on the page. The
// windowless figure includes making and destroying the engine and tree; the page's figure leaves
// its teardown out.
void benchScan(const std::string& volume) {
    test::FlatFileReader reader;
    if (!reader.openPath(volume)) return;
    theApp.initSharedState();
    size_t records = 0;
    const double windowless = seconds([&] {
        WindowlessScan scan(reader, volume);
        scan.run();
        records = scan.engine.m_entries.size();
    });
    // The page gets no reader from its owner, so the local one is put in the shared state before
    // the page opens. It is taken out again before the local goes out of scope.
    theApp.m_pFileReadSeek = &reader;
    test::RecordingMessageSink boxes;
    double page = 0;
    int32_t firstLevel = 0;
    {
        // The inner block destroys the page before the reader pointer is cleared below.
        PageRun run(volume);
        page = run.scanSeconds;
        const TreeItem root = run.page->resultTree().GetRootItem();
        firstLevel = run.page->m_tree->records().ChildCount(root);
    }
    theApp.m_pFileReadSeek = nullptr;
    std::printf("scan: %zu records, %d first-level items on the page\n", records, firstLevel);
    ratio("root scan of 100 000 files", page, windowless, "<= 3x");
}

// Only the saves are timed: both sides finish their scan and tick the root first.
void benchSave(const std::string& volume) {
    test::FlatFileReader reader;
    if (!reader.openPath(volume)) return;
    theApp.initSharedState();
    const std::string work = platform::makePrivateTempFolder("halvern-page-bench");
    // Separate target folders, so that neither save meets names the other has already written.
    const std::string ours = work + "/windowless", onPage = work + "/page";
    fs::create_directory(ours);
    fs::create_directory(onPage);

    WindowlessScan scan(reader, volume);
    scan.run();
    scan.tree.SetCheck(scan.tree.GetRootItem(), true);
    QuietReport report;
    const double windowless = seconds([&] {
        // The walk runs on its own thread as it does for the page, so starting and joining that
        // thread is part of the figure.
        std::thread worker([&] {
            SaveSession session(*scan.adapter, scan.tree, report, ours);
            session.saveCheckedItems();
        });
        worker.join();
    });

    theApp.m_pFileReadSeek = &reader;
    test::RecordingMessageSink boxes;
    platform::ScriptedChoosers choosers;
    double page = 0;
    {
        PageRun run(volume);
        VolumeScanDlg* p = run.page;
        p->resultTree().SetCheck(p->resultTree().GetRootItem(), true);
        // The answer to the folder chooser is queued before the command, because nobody is there
        // to pick one once Save asks for it.
        choosers.script(platform::ChooserKind::Folder, fromUtf8(onPage));
        page = seconds([&] {
            p->command(IDC_SAVE);
            spinUntil([&] { return idle(p); });
        });
    }
    theApp.m_pFileReadSeek = nullptr;
    // Counted after both saves and before the work folder is removed. Equal counts show that the
    // two times stand for the same amount of output.
    std::printf("save: windowless %llu files, page %llu files\n", (unsigned long long)filesBelow(ours),
                (unsigned long long)filesBelow(onPage));
    ratio("save of 100 000 files", page, windowless, "<= 1.5x");
    platform::removeTree(work);
}

void benchSearch(const std::string& volume) {
    test::FlatFileReader reader;
    if (!reader.openPath(volume)) return;
    theApp.initSharedState();
    theApp.m_pFileReadSeek = &reader;
    test::RecordingMessageSink boxes;
    {
        PageRun run(volume);
        VolumeScanDlg* p = run.page;
        QAbstractItemModel* model = p->m_list->model();
        int inserted = 0, changed = 0;
        QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
        QObject::connect(model, &QAbstractItemModel::dataChanged, [&] { ++changed; });
        platform::setControlText(p->controlWidget(IDC_SEARCH_TEXT), u".");
        // A timer of 1 ms notes each turn of the event loop; the longest
        // time between two turns is how long the page did not answer.
        using Clock = std::chrono::steady_clock;
        Clock::time_point last = Clock::now();
        double longest = 0;
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            longest = std::max(longest, std::chrono::duration<double>(now - last).count());
            last = now;
        });
        turn.start(1);
        const double searching = seconds([&] {
            last = Clock::now();
            p->command(IDC_SEARCH);
            spinUntil([&] { return idle(p); });
        });
        turn.stop();
        std::printf("search: %d rows in %.3f s; longest without a turn of the event loop %.3f s (goal under 0.1 s); "
                    "the list's view told of new rows %d times, of changed texts %d times\n",
                    p->m_list->GetItemCount(), searching, longest, inserted, changed);
    }
    theApp.m_pFileReadSeek = nullptr;
}

void benchClose(const std::string& volume) {
    test::FlatFileReader reader;
    if (!reader.openPath(volume)) return;
    const std::string work = platform::makePrivateTempFolder("halvern-close-bench");
    for (const std::string what : {"scan", "search", "save"}) {
        theApp.initSharedState();
        theApp.m_pFileReadSeek = &reader;
        test::RecordingMessageSink boxes;
        platform::ScriptedChoosers choosers;
        VolumeEntry v;
        v.fileSystemName = u"NTFS";
        v.indexText = u"1";
        v.sizeText = fromAscii(std::to_string(fs::file_size(volume) >> 20) + " MB");
        QPointer<ModeSource> owner = new ModeSource(v);
        owner->Create(nullptr);
        owner->show();
        auto* p = new VolumeScanDlg;
        QPointer<VolumeScanDlg> page = p;
        owner->openNext(p);
        if (what != "scan") {
            spinUntil([&] { return idle(p); });
            if (what == "search") {
                platform::setControlText(p->controlWidget(IDC_SEARCH_TEXT), u".");
                p->command(IDC_SEARCH);
            } else {
                const std::string out = work + "/" + what;
                fs::create_directory(out);
                p->resultTree().SetCheck(p->resultTree().GetRootItem(), true);
                choosers.script(platform::ChooserKind::Folder, fromUtf8(out));
                p->command(IDC_SAVE);
            }
        }
        // The scan of this volume takes some 0.2 s in all: closed sooner.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(what == "scan" ? 30 : 200);
        spinUntil([&] { return std::chrono::steady_clock::now() >= until; });
        const bool running = p->m_pWorkerThread && p->m_pWorkerThread->running();
        boxes.clear();
        boxes.script(MessageAnswer::Yes);
        platform::resetQuitMessage();
        const double closing = seconds([&] {
            p->close();
            spinUntil([&] { return page.isNull() && platform::quitMessageSeen(); });
        });
        std::string shown;
        for (const auto& t : boxes.texts()) shown += " \"" + t + "\"";
        std::printf("close during the %s (%s): %.3f s from Yes to the quit message (goal under 1 s); boxes:%s\n",
                    what.c_str(), running ? "running" : "already ended", closing, shown.c_str());
        if (owner) owner->destroyPage(true);
        QCoreApplication::processEvents();
    }
    theApp.m_pFileReadSeek = nullptr;
    platform::removeTree(work);
}

// hblkhd adds the blocks malloc maps separately, which uordblks leaves out; without it large
// vectors would be missed. The sum covers more than the object under test, so callers take a
// difference.
size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Counts how many rows are asked for their texts. It returns one string per column, six in all,
// and the name comes from the source number: 5 gives "file-5.txt".
class CountingTexts : public ListTextSource {
public:
    std::vector<std::u16string> rowTexts(uint64_t, uint64_t source) override {
        ++calls;
        return {u"file-" + fromAscii(std::to_string(source)) + u".txt", u"12/26/2026  07:30 PM", u"12/26/2026  07:30 PM",
                u"12/26/2026  07:30 PM", u"8 Bytes", u"-A"};
    }
    int calls = 0;
};

void benchListMemory() {
    constexpr int kRows = 300000;
    CCheckListCtrl list;
    const char16_t* headings[] = {u"FILES LIST ", u"CREATION TIME ", u"ACCESS TIME ", u"MODIFICATION TIME ",
                                  u"SIZE", u"ATTRIB"};
    for (int c = 0; c < 6; ++c) list.InsertColumn(c, headings[c], 90);
    list.InitCheckHeader();
    list.SetCheckBoxes(true);
    list.resize(600, 400);
    list.show();
    QApplication::processEvents();
    auto texts = std::make_shared<CountingTexts>();
    // Taken once the empty list has been shown and its events handled, so the window's own memory
    // is not charged to the rows.
    const size_t before = heapInUse();
    double fill = seconds([&] {
        std::vector<ListRowRef> rows;
        rows.reserve(kRows);
        for (int i = 0; i < kRows; ++i) rows.push_back({uint64_t(i + 1), uint64_t(i)});
        list.SetRows(std::move(rows), texts);
        QApplication::processEvents();
        // Paints at once, so the visible rows have asked for their texts before the call count is
        // read.
        list.repaint();
        QApplication::processEvents();
    });
    const size_t after = heapInUse();
    // A growth of 60 000 000 bytes over 300 000 rows would be 200 bytes per row, just within the
    // goal.
    std::printf("listmem: %d rows shown in %.3f s, %.1f bytes per row (goal <= 200); texts made for %d rows\n", kRows,
                fill, double(after - before) / kRows, texts->calls);
}

void benchNtfsMemory(const std::string& volume) {
    test::FlatFileReader reader;
    if (!reader.openPath(volume)) return;
    theApp.initSharedState();
    size_t entries = 0;
    size_t bytes = 0;
    {
        // Taken before the engine is allocated, so the engine object itself counts. No tree is
        // attached here, unlike in WindowlessScan.
        const size_t before = heapInUse();
        auto engine = std::make_unique<ntfs>();
        engine->m_pReader = &reader;
        engine->m_volume.startSector = 0;
        engine->m_volume.sizeText = fromAscii(std::to_string(fs::file_size(volume) >> 20) + " MB");
        engine->initTreeRoot(&reader);
        engine->readBootSector();
        engine->m_nMode = kScanStandard;
        engine->ParsingBasedOnMFT();
        engine->collectMftEntries();
        engine->parseMftEntries(engine->m_entries);
        entries = engine->m_entries.size();
        // Measured while the engine is still alive: this is what it holds after the scan, not the
        // highest point during it.
        bytes = heapInUse() - before;
    }
    // The order of the redirections matters: stderr goes to the pipe first, then stdout is
    // dropped, so only the report of time and any error text remain. The last line is the peak in
    // kilobytes.
    const std::string command = "/usr/bin/time -f %M fsntfsinfo -H '" + volume + "' 2>&1 >/dev/null | tail -1";
    long peakKb = 0;
    if (FILE* p = popen(command.c_str(), "r")) {
        // Output that is not a number leaves the peak at 0, and the ratio is then printed as 0.00.
        if (std::fscanf(p, "%ld", &peakKb) != 1) peakKb = 0;
        pclose(p);
    }
    std::printf("ntfsmem: %zu entries, engine %.1f MB (%.1f bytes per entry); fsntfsinfo -H peak %.1f MB (%.1f bytes "
                "per entry); ratio %.2f\n",
                entries, double(bytes) / 1e6, double(bytes) / double(entries), double(peakKb) * 1024 / 1e6,
                double(peakKb) * 1024 / double(entries), peakKb > 0 ? double(bytes) / (double(peakKb) * 1024) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    platform::initUiDispatcher();
    std::vector<std::string> sections;
    for (int i = 1; i < argc; ++i) sections.emplace_back(argv[i]);
    auto wanted = [&](const char* name) {
        if (sections.empty()) return true;
        for (const auto& s : sections)
            if (s == name) return true;
        return false;
    };
    if (wanted("claims")) benchClaims();
    if (wanted("checkall")) benchCheckAll();
    if (wanted("listmem")) benchListMemory();
    if (wanted("ntfsmem")) {
        const std::string volume = benchVolume("root300k");
        if (volume.empty()) return 1;
        benchNtfsMemory(volume);
    }
    if (wanted("scan") || wanted("save") || wanted("search") || wanted("close")) {
        const std::string volume = benchVolume("root100k");
        if (volume.empty()) return 1;
        if (wanted("scan")) benchScan(volume);
        if (wanted("save")) benchSave(volume);
        if (wanted("search")) benchSearch(volume);
        if (wanted("close")) benchClose(volume);
    }
    return 0;
}
