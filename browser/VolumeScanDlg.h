#pragma once
// The scan page: runs the chosen file-system engine's scan on a worker,
// shows the volume lazily in the check-box tree with the folder list beside
// it, and saves what the user ticks.
//
// Threads. Handlers run on the interface thread. The page's worker (scan,
// then search or save; one at a time, kept in m_pWorkerThread) writes the
// page's controls only through the window layer's thread-safe calls, and
// sets the busy state it was started with back as its ending. The busy
// state is set, and Save, Search and Back are disabled, before a worker
// starts; Back becomes usable only as the worker's last act, and Back and
// the close box wait for a running worker (serving its calls) before the
// page and its engine go. While the page is busy, tree and list actions that
// would read the engine's records are ignored and expansion is refused.
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "browser/engine_adapter.h"
#include "browser/name_search.h"
#include "browser/save_walk.h"
#include "browser/walks.h"
#include "filesystems/engine_contract.h"
#include "platform/qt/page.h"

class QLineEdit;
class QLabel;
class QComboBox;

namespace halvern {

class ntfs;
class HFSP;
class Fat16Class;
class Fat32Class;
class Fat64Class;
class ext2Class;
class CXHtmlTree;
class CCheckListCtrl;

namespace platform {
class ProgressBar;
class StatusLine;
}  // namespace platform

// What the scan page reads from the recovery-mode page that opens it (its
// owner, or its owner's owner in the advanced mode).
class RecoveryModeSource {
public:
    virtual ~RecoveryModeSource() = default;
    // m_selectedVolume: the volume the user chose.
    virtual const VolumeEntry& selectedVolume() const = 0;
    // m_nRecoveryMode: 1 standard, 2 advanced, 3 deep.
    virtual int32_t recoveryMode() const = 0;
};

// What the scan page borrows from the advanced-options page in the
// advanced mode: its engine of the volume's kind and its three choices.
class AdvancedScanSource {
public:
    virtual ~AdvancedScanSource() = default;
    struct Choice {
        std::vector<std::u16string> items;
        int32_t selection = -1;
    };
    // The page's engine of this kind (its own six engine pointers); null
    // when it made none.
    virtual EngineContract* advancedEngine(EngineKind kind) const = 0;
    virtual Choice entryChoice() const = 0;
    virtual Choice clusterChoice() const = 0;
    virtual Choice heapChoice() const = 0;
};

class VolumeScanDlg : public platform::Page {
    Q_OBJECT
public:
    VolumeScanDlg();
    ~VolumeScanDlg() override;

    // ---- members of the page ----
    CXHtmlTree* m_tree = nullptr;                 // 1042
    platform::ProgressBar* m_progress = nullptr;  // 1055
    // The engine in use; null until one is set up. Stop and closing act
    // only when it is set.
    EngineContract* m_pActiveEngine = nullptr;
    // -1 at construction; the advanced-options page sets 2 before Create;
    // OnInitDialog copies the recovery mode.
    int32_t m_nScanMode = -1;
    HFSP* m_pHfsp = nullptr;
    ntfs* m_pNtfs = nullptr;
    Fat16Class* m_pFat16 = nullptr;
    Fat32Class* m_pFat32 = nullptr;
    Fat64Class* m_pFat64 = nullptr;
    ext2Class* m_pExt2 = nullptr;
    // Recycle-bin index-file name -> the file's name before deletion.
    std::map<std::u16string, std::u16string> m_recycleNames;
    CCheckListCtrl* m_list = nullptr;                   // 1268
    platform::StatusLine* m_statusLine = nullptr;       // 1033
    std::atomic<bool> m_bListHoldsSearchResults{false};
    std::atomic<bool> m_bStopSave{false};
    int32_t m_nFolderIconIndex = 0;
    std::atomic<bool> m_bBusy{false};
    // The selected volume, copied from the recovery-mode page.
    VolumeEntry m_volume;

    // ---- handlers ----
    void OnBnClickedBack();
    void OnBnClickedPause();
    void OnBnClickedResume();
    void OnBnClickedStop();
    void OnBnClickedExit();
    void OnBnClickedSave();
    void OnBnClickedSearch();
    int64_t OnProgressSetPos(uint64_t wParam);
    int64_t OnProgressSetRange(uint64_t wParam, int64_t lParam);
    // Tree and list notifications. OnTvnItemexpandingTree answers true when
    // the expansion (or collapse) is refused.
    bool OnTvnItemexpandingTree(TreeItem item);
    int64_t OnTreeItemClicked(uint64_t hitFlags, TreeItem item);
    void OnNMDblclkTree();
    // A click on a list row's check box (state image `picture` as reported).
    void OnNMClickList(int32_t row, bool onStateIcon, int32_t picture);

    // ---- called by the workers ----
    void addPlaceholderChildren();
    void restoreRecycleBinNames();

    // ---- the name search (search worker) ----
    // The rows of the search results, in list order (interface thread).
    std::vector<SearchRow> m_searchRows;
    // Set when the page goes (Back, close): a running search ends instead of
    // going on with the next first-level folder.
    std::atomic<bool> m_bSearchCancelled{false};
    // The search text, read by the handler before the worker starts.
    std::u16string m_searchText;
    // Appends rows to the list and to m_searchRows (interface thread).
    void appendSearchRows(std::vector<SearchRow> rows);
    // The search results' rows with their check boxes (interface thread).
    std::vector<ResultRowToSave> searchRowsToSave() const;
    std::vector<ResultRowToSave> m_rowsToSave;

    // ---- the save (save worker) ----
    bool saveCheckedItems(SaveSession& session);

    // The output folder: the text of the hidden edit 1107.
    std::u16string outputFolderText() const;
    // The engine behind the walks; null without an engine.
    EngineAdapter* adapter() const { return m_adapter.get(); }
    ResultTree& resultTree() const;
    bool closing() const { return m_closing.load() || pageClosing(); }

    // The workers' common ending (interface-thread calls inside).
    struct Ending {
        // The recycle-bin names are restored (NTFS, FAT32, exFAT scans).
        bool withNames = false;
        std::u16string box;  // empty: no box
    };
    void runEnding(const Ending& ending);
    // The end of a worker that stops on a failed first check: its box, Back
    // enabled and the busy state cleared; progress and buttons stay.
    void endOnFailedCheck(std::u16string_view box);
    void setStatus(std::u16string_view text);

    // The file a double click dumps, and where (read by DumpThread).
    RecordId m_dumpRecord = kNoRecord;
    std::string m_dumpFolder;

protected:
    bool OnInitDialog() override;
    void OnConfirmedClose() override;
    void OnOK() override;
    void OnDestroy() override;

private:
    void chooseAndStartEngine();
    // The advanced-options page's engine of `kind` in the advanced mode (not
    // owned), else a new one (owned); sets m_ownsEngine.
    template <class Engine>
    Engine* borrowOrMake(EngineKind kind);
    bool startWorker(void (*body)(VolumeScanDlg*));
    void setWorkingControls(bool working);
    void applyListUpdate(const ListUpdate& update);
    void stopRequests();
    // Copies one of the advanced-options page's choices into the hidden one.
    void copyChoice(int32_t id, const AdvancedScanSource::Choice& choice);

    std::unique_ptr<EngineAdapter> m_adapter;
    // The engine the page made (deleted with the page); a borrowed one is not.
    bool m_ownsEngine = false;
    // Set once the page goes (close, Back, destruction); read by its worker.
    std::atomic<bool> m_closing{false};
};

// The scan workers, one per engine and mode (each takes the page).
void ScanNtfsThread(VolumeScanDlg* page);
void ScanNtfsAdvancedThread(VolumeScanDlg* page);
void ScanExtThread(VolumeScanDlg* page);
void ScanFat16Thread(VolumeScanDlg* page);
void ScanFat32Thread(VolumeScanDlg* page);
void ScanExFatThread(VolumeScanDlg* page);
void ScanExFatAdvancedThread(VolumeScanDlg* page);
void ScanFat16AdvancedThread(VolumeScanDlg* page);
void ScanFat32AdvancedThread(VolumeScanDlg* page);
void ScanHfsPlusThread(VolumeScanDlg* page);
// The save worker.
void SaveThread(VolumeScanDlg* page);
// The name-search worker.
void SearchThread(VolumeScanDlg* page);
// The file dump of a double click (the record and folder the page chose).
void DumpThread(VolumeScanDlg* page);

}  // namespace halvern
