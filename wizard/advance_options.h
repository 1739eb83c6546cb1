#pragma once
// The advanced-options page: opened by the recovery-mode page in the
// advanced mode. It makes the file-system engine of the chosen volume, runs
// the engine's search for candidate positions of its metadata on a worker
// (MFT starts for NTFS; FAT copies for FAT16 and FAT32; FAT copies and
// cluster-heap starts for exFAT), lists them with the cluster-size choices,
// and Next opens the scan page in the advanced mode, which borrows this
// page's engine and reads the user's choices from its lists.
//
// Threads: the worker runs the search and then fills the lists, enables Back
// and Next and shows its message through the layer's thread-safe calls; the
// interface thread only sets stop flags, holds or releases the worker, and
// reads the lists once Next is enabled.
#include <atomic>
#include <cstdint>
#include <vector>

#include "browser/VolumeScanDlg.h"
#include "platform/qt/page.h"

class ParceModeNtfsDlg;

namespace halvern {
class ntfs;
class HFSP;
class Fat16Class;
class Fat32Class;
class Fat64Class;
class ext2Class;
namespace platform {
class ProgressBar;
class StatusLine;
}  // namespace platform
}  // namespace halvern

class advanceOptions : public halvern::platform::Page, public halvern::AdvancedScanSource {
    Q_OBJECT
public:
    static constexpr int32_t IDD = 153;
    static constexpr int32_t IDC_GROUP = 1070;
    static constexpr int32_t IDC_ENTRY_LABEL = 1062;
    static constexpr int32_t IDC_ENTRY_LIST = 1063;
    static constexpr int32_t IDC_CLUSTER_LABEL = 1068;
    static constexpr int32_t IDC_CLUSTER_LIST = 1069;
    static constexpr int32_t IDC_HEAP_LABEL = 1076;
    static constexpr int32_t IDC_HEAP_LIST = 1077;
    static constexpr int32_t IDC_PROGRESS = 1055;
    static constexpr int32_t IDC_PAUSE = 1060;
    static constexpr int32_t IDC_RESUME = 1061;
    static constexpr int32_t IDC_STOP = 1059;
    static constexpr int32_t IDC_STATUS = 1033;
    static constexpr int32_t IDC_HELP_MENU = 1326;
    static constexpr int32_t IDC_BACK = 1051;
    static constexpr int32_t IDC_NEXT = 1067;

    advanceOptions();
    ~advanceOptions() override;

    ParceModeNtfsDlg* m_pParentPage = nullptr;
    halvern::EngineContract* m_pActiveEngine = nullptr;
    int32_t m_nMaxEntries = 0;
    halvern::HFSP* m_pHfsp = nullptr;
    halvern::ntfs* m_pNtfs = nullptr;
    halvern::Fat16Class* m_pFat16 = nullptr;
    halvern::Fat32Class* m_pFat32 = nullptr;
    halvern::Fat64Class* m_pFat64 = nullptr;
    halvern::ext2Class* m_pExt2 = nullptr;
    std::atomic<bool> m_bStop{false};

    void OnBnClickedPause();
    void OnBnClickedResume();
    void OnBnClickedStop();
    void OnBnClickedBack();
    void OnBnClickedNext();
    int64_t OnProgressSetPos(uint64_t position);
    int64_t OnProgressSetRange(uint64_t low, int64_t high);

    // What the scan page borrows.
    halvern::EngineContract* advancedEngine(halvern::EngineKind kind) const override;
    Choice entryChoice() const override;
    Choice clusterChoice() const override;
    Choice heapChoice() const override;

    // The worker's end report: the lists, Back and Next, the message, the
    // worker controls hidden, the final status (thread-safe calls inside).
    struct Report {
        std::vector<std::u16string> entries;
        std::vector<std::u16string> clusters;
        std::vector<std::u16string> heaps;
        std::u16string message;
        std::u16string finalStatus;
    };
    void endReport(const Report& report);
    // The searches' candidate count: the recovery-mode page's number, 3
    // when it is below 1.
    int32_t maxEntries() const { return m_nMaxEntries < 1 ? 3 : m_nMaxEntries; }
    halvern::platform::StatusLine* m_statusLine = nullptr;

protected:
    bool OnInitDialog() override;
    void OnConfirmedClose() override;
    void OnOK() override;
    void OnDestroy() override;

private:
    void stopEngines();
    Choice choiceOf(int32_t id) const;
    halvern::platform::ProgressBar* m_progress = nullptr;
    bool m_closing = false;
};

namespace halvern {
// The candidate searches, one per engine (each takes the page).
void findMftEntriesThread(advanceOptions* page);
int findExFatEntriesThread(advanceOptions* page);
void findFat16EntriesThread(advanceOptions* page);
void findFat32EntriesThread(advanceOptions* page);
// The volume size of an advanced search: the boot sector's when it gives
// one, else the record's sector count, else the size text's whole MiB and
// the one it rounded away; never past the disk's end.
uint64_t advancedVolumeBytes(readWriteInterface* reader, uint64_t bootBytes, const VolumeEntry& volume);
}  // namespace halvern
