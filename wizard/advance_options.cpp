#include "wizard/advance_options.h"

#include <algorithm>
#include <QComboBox>
#include <QLineEdit>

#include "common/app_state.h"
#include "common/message_box.h"
#include "common/messages.h"
#include "common/numbers.h"
#include "common/text.h"
#include "filesystems/exfat/exfat.h"
#include "filesystems/fat/fat16.h"
#include "filesystems/fat/fat32.h"
#include "filesystems/ntfs/ntfs.h"
#include "filesystems/ntfs/ntfs_layout.h"
#include "image/probe_exfat.h"
#include "image/reader_access.h"
#include "platform/qt/controls.h"
#include "platform/qt/help_menu.h"
#include "platform/qt/ui_dispatch.h"
#include "wizard/parce_mode_ntfs_dlg.h"

using namespace halvern;
using namespace halvern::platform;

namespace {

using A = advanceOptions;

DialogTemplate advanceOptionsTemplate() {
    using K = ControlKind;
    DialogTemplate t;
    t.id = A::IDD;
    t.caption = u"ADVANCE OPTIONS";
    // The entry label's text here is what ntfs and fat32 keep; the fat16 and exFAT branches of
    // OnInitDialog replace it. The hidden control with id 1 has its command bound to OnOK in the
    // constructor.
    t.controls = {
        ControlSpec(-1, K::Banner, u"", 0, 0, 513, 52).pic(176),
        ControlSpec(A::IDC_GROUP, K::Group, u"Advanced Input:", 14, 60, 485, 110),
        ControlSpec(A::IDC_ENTRY_LABEL, K::Static, u"TFS :", 34, 84, 120, 10),
        ControlSpec(A::IDC_ENTRY_LIST, K::Combo, u"", 160, 82, 160, 14),
        ControlSpec(A::IDC_CLUSTER_LABEL, K::Static, u"Sector Per Cluster :", 34, 108, 120, 10),
        ControlSpec(A::IDC_CLUSTER_LIST, K::Combo, u"", 160, 106, 160, 14),
        ControlSpec(A::IDC_HEAP_LABEL, K::Static, u"Heap Offset :", 34, 132, 120, 10),
        ControlSpec(A::IDC_HEAP_LIST, K::Combo, u"", 160, 130, 160, 14),
        ControlSpec(A::IDC_PROGRESS, K::Progress, u"", 10, 252, 414, 9),
        ControlSpec(A::IDC_STATUS, K::Status, u"", 13, 264, 413, 11),
        ControlSpec(A::IDC_PAUSE, K::Button, u"", 427, 249, 26, 18).tip(u"Pause").pic(169),
        ControlSpec(A::IDC_RESUME, K::Button, u"", 456, 249, 26, 18).tip(u"Resume").pic(170),
        ControlSpec(A::IDC_STOP, K::Button, u"", 485, 249, 26, 18).tip(u"Stop").pic(175),
        ControlSpec(A::IDC_HELP_MENU, K::MenuButton, u"Help", 6, 279, 55, 18).tip(u"Help").pic(165),
        ControlSpec(A::IDC_BACK, K::Button, u"Back", 396, 279, 55, 18).tip(u"Back").pic(160),
        ControlSpec(A::IDC_NEXT, K::Button, u"Next", 454, 279, 55, 18).tip(u"Next").pic(166),
        ControlSpec(1, K::Button, u"exit", 0, 0, 1, 1).hidden(),
    };
    return t;
}

// Joins the prefix and a zero-based index, so numbered("MFT_ENTRY:", 0) gives "MFT_ENTRY:0". For
// FAT and exFAT the number is the position in the engine's own offset list, so those lists must
// keep their order after the texts are made.
std::u16string numbered(std::string_view prefix, size_t n) {
    return fromAscii(std::string(prefix) + std::to_string(n));
}

}  // namespace

advanceOptions::advanceOptions() : Page(advanceOptionsTemplate()) {
    onCommand(IDC_PAUSE, [this] { OnBnClickedPause(); });
    onCommand(IDC_RESUME, [this] { OnBnClickedResume(); });
    onCommand(IDC_STOP, [this] { OnBnClickedStop(); });
    onCommand(IDC_BACK, [this] { OnBnClickedBack(); });
    onCommand(IDC_NEXT, [this] { OnBnClickedNext(); });
    onCommand(1, [this] { OnOK(); });
    // The position message carries its value in the first argument alone; the range message has
    // the low end in the first and the high end in the second.
    onMessage(UWM_PROGRESS_SETPOS, [this](uint64_t w, int64_t) { return OnProgressSetPos(w); });
    onMessage(UWM_PROGRESS_SETRANGE, [this](uint64_t w, int64_t l) { return OnProgressSetRange(w, l); });
}

advanceOptions::~advanceOptions() {
    // The worker has ended (OnDestroy waited for it) and the scan pages that
    // borrowed the engine are gone: they are this page's children.
    delete m_pNtfs;
    // An engine that was never made is null, and deleting null does nothing, so no tests are
    // needed around these deletes.
    m_pNtfs = nullptr;
    delete m_pFat32;
    m_pFat32 = nullptr;
    delete m_pFat16;
    m_pFat16 = nullptr;
    delete m_pFat64;
    m_pFat64 = nullptr;
    // This points at one of the engines deleted above, so it is cleared and must never be deleted
    // itself.
    m_pActiveEngine = nullptr;
}

// Every path returns true. A path that leaves early makes no engine and starts no worker, so
// nothing will call endReport, and Back and Next keep the disabled state set here.
bool advanceOptions::OnInitDialog() {
    attachHelpMenu(this, IDC_HELP_MENU);
    m_progress = control<ProgressBar>(IDC_PROGRESS);
    m_statusLine = control<StatusLine>(IDC_STATUS);
    m_bStop = false;
    enableControl(controlWidget(IDC_NEXT), false);
    enableControl(controlWidget(IDC_BACK), false);
    // The cast gives null when the owner is some other kind of page, and then there is no volume
    // to search.
    m_pParentPage = qobject_cast<ParceModeNtfsDlg*>(ownerPage());
    // The cluster and heap rows start hidden; each file-system branch below shows the ones it
    // fills.
    for (int32_t id : {IDC_CLUSTER_LABEL, IDC_CLUSTER_LIST, IDC_HEAP_LABEL, IDC_HEAP_LIST}) showControl(controlWidget(id), false);
    if (!m_pParentPage) return true;
    // Read before any worker starts, because the worker takes this plain, unsynchronised field
    // through maxEntries().
    m_nMaxEntries = parseDecimal32(controlText(m_pParentPage->controlWidget(ParceModeNtfsDlg::IDC_MAX_ENTRIES)));
    m_statusLine->SetWindowText(u"Processing.....");

    const std::u16string& name = m_pParentPage->m_selectedVolume.fileSystemName;
    // Must run before startWorker, since the search uses the reader and the volume at once. It
    // also sets m_pActiveEngine, which Stop and OnOK test to learn whether there is anything to
    // stop. The lambda captures locals by reference, so it is for use within this function only;
    // the worker lambdas capture just the page.
    auto prepare = [&](EngineContract* engine) {
        engine->m_volume = m_pParentPage->m_selectedVolume;
        engine->m_pStatusText = m_statusLine;
        engine->m_hOwnerWnd = this;
        engine->m_pReader = theApp.m_pFileReadSeek;
        m_pActiveEngine = engine;
    };
    if (sameFileSystemName(name, u"ntfs")) {
        for (int32_t id : {IDC_CLUSTER_LABEL, IDC_CLUSTER_LIST}) showControl(controlWidget(id), true);
        m_statusLine->SetWindowText(u"ntfs partition selected....");
        // All engines work through the application's shared reader, so without one no engine is
        // made.
        if (!theApp.m_pFileReadSeek) {
            infoBox(this, u"Please Restart the program to re begin necessary initialization...");
            return true;
        }
        m_pNtfs = new ntfs;
        prepare(m_pNtfs);
        startWorker([this] { findMftEntriesThread(this); });
    }
    if (sameFileSystemName(name, u"fat32")) {
        for (int32_t id : {IDC_CLUSTER_LABEL, IDC_CLUSTER_LIST}) showControl(controlWidget(id), true);
        if (!theApp.m_pFileReadSeek) return true;
        m_pFat32 = new Fat32Class;
        prepare(m_pFat32);
        startWorker([this] { findFat32EntriesThread(this); });
    }
    // The plain name "fat" is handled by the FAT16 engine too.
    if (sameFileSystemName(name, u"fat16") || sameFileSystemName(name, u"fat")) {
        for (int32_t id : {IDC_CLUSTER_LABEL, IDC_CLUSTER_LIST}) showControl(controlWidget(id), true);
        if (!theApp.m_pFileReadSeek) return true;
        m_pFat16 = new Fat16Class;
        prepare(m_pFat16);
        setControlText(controlWidget(IDC_ENTRY_LABEL), u"Total fat16 Entries Found:");
        startWorker([this] { findFat16EntriesThread(this); });
    }
    if (sameFileSystemName(name, u"fat64") || sameFileSystemName(name, u"exFat")) {
        // For exFAT the cluster list holds shifts, not sector counts, and the label that speaks of
        // sectors per cluster stays hidden.
        for (int32_t id : {IDC_HEAP_LABEL, IDC_HEAP_LIST, IDC_CLUSTER_LIST}) showControl(controlWidget(id), true);
        if (!theApp.m_pFileReadSeek) return true;
        m_pFat64 = new Fat64Class;
        prepare(m_pFat64);
        setControlText(controlWidget(IDC_ENTRY_LABEL), u"Total fat64 Entries Found:");
        startWorker([this] { findExFatEntriesThread(this); });
    }
    // Other names make no engine: the page stays as it is, and only the
    // close box leaves it.
    return true;
}

void advanceOptions::endReport(const Report& report) {
    runOnUi([this, &report] {
        auto fill = [this](int32_t id, const std::vector<std::u16string>& items) {
            auto* combo = control<QComboBox>(id);
            if (!combo || items.empty()) return;
            combo->clear();
            for (const auto& item : items) combo->addItem(toQString(item));
            combo->setCurrentIndex(0);
        };
        fill(IDC_ENTRY_LIST, report.entries);
        fill(IDC_CLUSTER_LIST, report.clusters);
        fill(IDC_HEAP_LIST, report.heaps);
        // Both, candidates or none: without one, Next says why it cannot
        // go on.
        controlWidget(IDC_BACK)->setEnabled(true);
        controlWidget(IDC_NEXT)->setEnabled(true);
    });
    // A search stopped by closing the page ends without its box.
    workerBox(report.message);
    showControl(m_progress, false);
    for (int32_t id : {IDC_STOP, IDC_PAUSE, IDC_RESUME}) showControl(controlWidget(id), false);
    m_statusLine->SetWindowText(report.finalStatus);
}

void advanceOptions::OnBnClickedPause() {
    if (!m_pWorkerThread) return;
    if (m_pWorkerThread->running()) m_pWorkerThread->pause();
    m_statusLine->SetWindowText(u"Pause button pressed");
}

void advanceOptions::OnBnClickedResume() {
    if (!m_pWorkerThread) return;
    m_pWorkerThread->resume();
    m_statusLine->SetWindowText(u"Resume button pressed");
}

// The flags are set before the worker is resumed; in the other order a paused worker could run on
// for a while before seeing the stop. The casts give all engines one base type for the loop, and a
// null pointer stays null through them. Calling this twice only sets the same flags again.
void advanceOptions::stopEngines() {
    for (EngineContract* e : {static_cast<EngineContract*>(m_pNtfs), static_cast<EngineContract*>(m_pFat64),
                              static_cast<EngineContract*>(m_pFat16), static_cast<EngineContract*>(m_pFat32)})
        if (e) e->m_bStop = true;
    // A paused worker is let go, so that it sees the stop.
    if (m_pWorkerThread) m_pWorkerThread->resume();
}

// Sets the engines' flags but not the page's m_bStop. The difference matters to the exFAT search,
// which drops its report when m_bStop is set but still reports what it has after this button.
void advanceOptions::OnBnClickedStop() {
    if (!m_pActiveEngine) return;
    stopEngines();
    m_statusLine->SetWindowText(u"stop button pressed");
}

void advanceOptions::OnBnClickedBack() {
    if (m_closing) return;
    m_closing = true;
    markPageClosing();
    m_bStop = true;
    stopEngines();
    waitForWorker();
    goBack();
}

void advanceOptions::OnConfirmedClose() { OnOK(); }

void advanceOptions::OnOK() {
    if (m_closing) return;
    m_closing = true;
    markPageClosing();
    m_bStop = true;
    if (m_pActiveEngine) {
        stopEngines();
        m_statusLine->SetWindowText(u"All thread Stopped");
    }
    waitForWorker();
    destroyPage();
    postQuitMessage(0);
}

// Covers a page that is destroyed without Back or OnOK having run. The flags must be set before
// the base call, because that is where the worker is waited for; after Back or OnOK they are
// merely set again.
void advanceOptions::OnDestroy() {
    m_closing = true;
    m_bStop = true;
    stopEngines();
    Page::OnDestroy();
}

void advanceOptions::OnBnClickedNext() {
    auto* entries = control<QComboBox>(IDC_ENTRY_LIST);
    // An index of -1 means that nothing is selected, which is also the state of an empty combo
    // box.
    if (!entries || entries->currentIndex() < 0) {
        infoBox(this, u"No File system Entry Found.Process cannot be continue...");
        return;
    }
    auto* clusters = control<QComboBox>(IDC_CLUSTER_LIST);
    if (!clusters || clusters->currentIndex() < 0) return;
    auto* page = new VolumeScanDlg;
    // The mode is set before openNext hands the page over, so the page finds it in place when it
    // starts.
    page->m_nScanMode = kScanAdvanced;
    openNext(page);
}

// The bar takes 32-bit values, so larger positions are held at the maximum: 3000000000 becomes
// 2147483647. Messages that come before OnInitDialog has found the bar are ignored.
int64_t advanceOptions::OnProgressSetPos(uint64_t position) {
    if (m_progress) m_progress->setPos(int32_t(std::min<uint64_t>(position, INT32_MAX)));
    return 0;
}

// The low end is held at the 32-bit maximum, and the signed high end is also raised to 0 when it
// is negative.
int64_t advanceOptions::OnProgressSetRange(uint64_t low, int64_t high) {
    if (m_progress) m_progress->setRange32(int32_t(std::min<uint64_t>(low, INT32_MAX)), int32_t(std::clamp<int64_t>(high, 0, INT32_MAX)));
    return 0;
}

// The result is null when that engine was not made for this volume. The page keeps ownership, so a
// caller must neither delete the engine nor use it after the page is gone.
EngineContract* advanceOptions::advancedEngine(EngineKind kind) const {
    switch (kind) {
        case EngineKind::Ntfs: return m_pNtfs;
        case EngineKind::ExFat: return m_pFat64;
        case EngineKind::Fat16: return m_pFat16;
        case EngineKind::Fat32: return m_pFat32;
        default: return nullptr;
    }
}

// Reads the combo box on the interface thread and returns copies of its texts, so a caller on
// another thread never touches the control. If the control is not found, the choice keeps its
// default values. The lambda is mutable because it fills its own captured copy.
AdvancedScanSource::Choice advanceOptions::choiceOf(int32_t id) const {
    Choice choice;
    return callOnUi([this, id, choice]() mutable {
        if (auto* combo = control<QComboBox>(id)) {
            for (int i = 0; i < combo->count(); ++i) choice.items.push_back(fromQString(combo->itemText(i)));
            choice.selection = combo->currentIndex();
        }
        return choice;
    });
}

AdvancedScanSource::Choice advanceOptions::entryChoice() const { return choiceOf(IDC_ENTRY_LIST); }
AdvancedScanSource::Choice advanceOptions::clusterChoice() const { return choiceOf(IDC_CLUSTER_LIST); }
AdvancedScanSource::Choice advanceOptions::heapChoice() const { return choiceOf(IDC_HEAP_LIST); }

namespace halvern {

void findMftEntriesThread(advanceOptions* page) {
    ntfs* engine = page->m_pNtfs;
    engine->initTreeRoot(engine->m_pReader);
    engine->readBootSector();
    // Only the number of candidates comes back here; the list texts carry just an index.
    const int count = engine->scanForMftCandidates(page->maxEntries());
    advanceOptions::Report report;
    for (int i = 0; i < count; ++i) report.entries.push_back(numbered("MFT_ENTRY:", size_t(i)));
    // A readable boot sector's own cluster size comes first: the fixed
    // choices alone would read a volume of other clusters at wrong offsets.
    const auto probe = ntfs_layout::decodeBootSector(engine->m_bootSector);
    // The list counts in units of 512 bytes: a cluster size of 4096 gives "8". Sizes below 512 are
    // left out because they would give "0".
    if (probe.boot && probe.boot->clusterSize >= 512)
        report.clusters.push_back(fromAscii(std::to_string(probe.boot->clusterSize / 512)));
    // A value taken from the boot sector is not removed from the fixed ones, so 4096-byte clusters
    // give a list that starts "8", "8", "4".
    for (const char* c : {"8", "4", "2", "16", "32", "64"}) report.clusters.push_back(fromAscii(c));
    report.message = fromAscii("Number of MFT-ENTRY found = " + std::to_string(count) +
                               " . Please select the choice from combo box and click Parse button to proceed.");
    report.finalStatus = u"Parsing done.Click next to continue.";
    page->endReport(report);
}

uint64_t advancedVolumeBytes(readWriteInterface* reader, uint64_t bootBytes, const VolumeEntry& volume) {
    // Without a boot sector the record's own length serves; a size text is
    // rounded down to whole MiB, so the MiB it dropped is taken too. The
    // partition and the disk's end bound them all.
    uint64_t claimed = UINT64_MAX >> 1;
    // When both sizes are known the smaller one wins: a boot sector claiming 1000 MiB in a record
    // of 800 MiB gives 800 MiB.
    if (bootBytes > 0) {
        claimed = volume.sectorCount > 0 ? std::min(bootBytes, uint64_t(volumeBytes(volume))) : bootBytes;
    } else if (volume.sectorCount > 0) {
        claimed = uint64_t(volumeBytes(volume));
    } else if (const int64_t text = volumeSizeFromText(volume.sizeText); text > 0) {
        // A text that stands for 100 MiB, 104857600 bytes, gives 105906176 here.
        claimed = uint64_t(text) + (1u << 20);
    }
    // With no size from any source, claimed is still the largest signed 64-bit value, and the
    // reader's limit decides. Without a reader the claim is returned unbounded.
    return reader ? readableBytes(*reader, claimed) : claimed;
}

namespace {

// The FAT16 and FAT32 searches: `fat32` picks the texts.
void findFatEntriesThread(advanceOptions* page, FatWalker* engine, bool fat32) {
    engine->initTreeRoot(engine->m_pReader);
    // A first value from the volume record, in place while the boot sector is read; it is replaced
    // below once the boot sector's own size is known.
    engine->m_volumeSizeBytes = volumeBytes(engine->m_volume);
    const bool boot = engine->readBootSector();
    // Zero tells advancedVolumeBytes that the boot sector gave no usable size, so that it turns to
    // the record.
    const uint64_t bootBytes = boot && engine->geometryValid() ? engine->geometry().totalBytes : 0;
    engine->m_volumeSizeBytes = int64_t(advancedVolumeBytes(engine->m_pReader, bootBytes, engine->m_volume));
    if (!fat32) page->m_statusLine->SetWindowText(u"Finding Fat entries....");
    // maxEntries() is at least 1, so the cast cannot turn a negative number into a huge limit.
    engine->m_fatOffsetList = engine->findFatEntries(uint64_t(page->maxEntries()));
    const size_t count = engine->m_fatOffsetList.size();
    advanceOptions::Report report;
    for (size_t i = 0; i < count; ++i) report.entries.push_back(numbered(fat32 ? "FAT32_ENTRY:" : "FAT_ENTRY:", i));
    // The boot sector's own value first (1 sector per cluster included:
    // mkfs.fat gives small FAT32 volumes 512-byte clusters), then the fixed
    // choices and 1.
    if (boot && engine->m_sectorsPerCluster != 0)
        report.clusters.push_back(fromAscii(std::to_string(engine->m_sectorsPerCluster)));
    // The order matters when the boot sector gave no value: the first entry is then the default,
    // "2" for FAT32 and "4" for FAT16.
    const std::vector<const char*> fixed = fat32 ? std::vector<const char*>{"2", "4", "16", "32", "64", "8", "1"}
                                                 : std::vector<const char*>{"4", "8", "16", "2", "32", "64", "128", "1"};
    for (const char* c : fixed) report.clusters.push_back(fromAscii(c));
    const std::string tail = " . Please select the choice from combo box and click Parse button to proceed.";
    if (fat32) {
        report.message = count == 0 ? fromAscii("NO FAT  FAT32-ENTRY found ..")
                                    : fromAscii("Number of FAT32-ENTRY found = " + std::to_string(count) + tail);
        report.finalStatus = count == 0 ? u"Processing....." : u"Parsing done.Click Next to continue.";
    } else {
        report.message = fromAscii("Number of FAT-ENTRY found = " + std::to_string(count) + tail);
        report.finalStatus = u"Parsing done.Click Next to continue.";
    }
    page->endReport(report);
}

}  // namespace

void findFat16EntriesThread(advanceOptions* page) { findFatEntriesThread(page, page->m_pFat16, false); }
void findFat32EntriesThread(advanceOptions* page) { findFatEntriesThread(page, page->m_pFat32, true); }

// Collects two candidate lists, FAT positions and cluster-heap positions, where the other searches
// collect one. The returned 1 is ignored by the worker lambda.
int findExFatEntriesThread(advanceOptions* page) {
    Fat64Class* engine = page->m_pFat64;
    engine->initTreeRoot(engine->m_pReader);
    engine->m_volumeSizeBytes = volumeBytes(engine->m_volume);
    const bool boot = engine->readBootSector();
    uint64_t bootBytes = 0;
    if (boot) {
        const auto probe = probeExFat(std::as_bytes(std::span(engine->m_bootSector)));
        // The length counts sectors, and the limit keeps the product within 64 bits for sector
        // sizes up to 65536. A longer claim leaves bootBytes at 0, so the record's size is used.
        if (probe && probe->volumeLength <= (UINT64_MAX >> 16)) bootBytes = probe->volumeLength * probe->bytesPerSector;
    }
    engine->m_volumeSizeBytes = int64_t(advancedVolumeBytes(engine->m_pReader, bootBytes, engine->m_volume));
    page->m_statusLine->SetWindowText(u"Finding Fat64 entries....");
    const int32_t max = page->maxEntries();
    engine->m_fatOffsetList = engine->findFatEntries(uint64_t(max));
    engine->m_heapOffsetList = engine->findHeapOffsetEntries(uint64_t(max));
    // Set when the page is being left, so there is no one to report to.
    if (page->m_bStop) return 1;
    if (boot) {
        // The boot sector's own heap comes first.
        auto& heaps = engine->m_heapOffsetList;
        // Removing the value before inserting it avoids a duplicate: offsets 1048576 and 2097152
        // with a boot value of 2097152 become 2097152, 1048576. The engine's own list is changed,
        // not just the texts, so that HEAP_OFFSET_ENTRY:0 still names its first element.
        heaps.erase(std::remove(heaps.begin(), heaps.end(), engine->m_clusterHeapOffsetBytes), heaps.end());
        heaps.insert(heaps.begin(), engine->m_clusterHeapOffsetBytes);
    }
    advanceOptions::Report report;
    for (size_t i = 0; i < engine->m_fatOffsetList.size(); ++i) report.entries.push_back(numbered("FAT64_ENTRY:", i));
    for (size_t i = 0; i < engine->m_heapOffsetList.size(); ++i)
        report.heaps.push_back(numbered("HEAP_OFFSET_ENTRY:", i));
    // These entries are powers of two, unlike the sector counts of the other searches: "3" means 8
    // sectors and "8" means 256.
    if (boot) report.clusters.push_back(fromAscii(std::to_string(engine->m_sectorsPerClusterShift)));
    // The offered shifts, then the smaller ones that real volumes use (4 KiB
    // clusters are shift 3).
    for (const char* c : {"8", "9", "10", "11", "0", "1", "2", "3", "4", "5", "6", "7"})
        report.clusters.push_back(fromAscii(c));
    report.message = fromAscii("Number of FAT64-ENTRY found = " + std::to_string(report.entries.size()) +
                               " and Number of HeapOffset-ENTRY found =  " + std::to_string(report.heaps.size()) +
                               "  . Please select the choice from ( Entry and Heap ) Combobox and click Parse button to "
                               "proceed.");
    report.finalStatus = u"Parsing done.Click Next to continue.";
    page->endReport(report);
    return 1;
}

}  // namespace halvern
