#pragma once
// The raw-recovery page: loads signature settings files into the carver,
// carves the selected volume on a worker, lists the carved files by
// category in the check-box tree with a file list beside it, and saves the
// ticked ones on a second worker.
//
// Threads. Handlers run on the interface thread. The carving and the save
// never run at once: the busy state is set and Parse, Save, Back and the
// editor are disabled before a worker starts. A worker writes the page's
// controls only through the window layer's thread-safe calls; Back becomes
// usable only as its last act, and Back and the close box wait for it.
#include <atomic>
#include <memory>
#include <string>

#include "image/volume_entry.h"
#include "platform/qt/page.h"
#include "raw/carver.h"

namespace halvern {

class CXHtmlTree;
class CCheckListCtrl;

namespace platform {
class ProgressBar;
class StatusLine;
}  // namespace platform

class RawRecoveryDialog : public platform::Page {
    Q_OBJECT
public:
    static constexpr int32_t IDD = 151;
    static constexpr int32_t IDC_SETTINGS_PATH = 1304;
    static constexpr int32_t IDC_PICK_SETTINGS = 1237;
    static constexpr int32_t IDC_PARSE = 1238;
    static constexpr int32_t IDC_LOAD_DEFAULT = 1255;
    static constexpr int32_t IDC_NEW_SIGNATURE = 1282;
    static constexpr int32_t IDC_TREE = 1251;
    static constexpr int32_t IDC_LIST = 1281;
    static constexpr int32_t IDC_PROGRESS = 1027;
    static constexpr int32_t IDC_STATUS = 1033;
    static constexpr int32_t IDC_BACK = 1229;
    static constexpr int32_t IDC_SAVE = 1252;
    static constexpr int32_t IDC_PAUSE = 1060;
    static constexpr int32_t IDC_RESUME = 1250;
    static constexpr int32_t IDC_STOP = 1248;
    static constexpr int32_t IDC_HELP_MENU = 1326;
    static constexpr int32_t IDC_OUTPUT_FOLDER = 1240;

    RawRecoveryDialog();
    ~RawRecoveryDialog() override;

    // ---- handlers ----
    void OnBnClickedPickSettingsFile();
    void OnBnClickedParse();
    void OnBnClickedStop();
    void OnBnClickedPause();
    void OnBnClickedResume();
    void OnBnClickedSave();
    void OnBnClickedNewSignature();
    void OnBnClickedBack();
    int64_t OnTreeItemClicked(uint64_t hitFlags, TreeItem item);
    int64_t OnProgressSetPos(uint64_t wParam);
    int64_t OnProgressSetRange(uint64_t wParam, int64_t lParam);

    // ---- settings ----
    void loadDefaultSettings(const std::u16string& path);
    bool loadSettingsFile(const std::u16string& path);

    // ---- members ----
    // 134 when the volume list opened the page.
    int32_t m_nParentPageId = 0;
    // The volume chosen on the volume list (its record, copied by that page).
    VolumeEntry m_selectedVolume;
    std::u16string m_defaultSettingsPath;
    std::u16string m_outputFolder;
    std::unique_ptr<myJpg> m_pCarver;
    std::atomic<bool> m_bBusy{false};
    std::atomic<bool> m_bStop{false};
    int32_t m_nFolderIconIndex = 0;
    std::atomic<int32_t> m_nSavedCount{0};
    CXHtmlTree* m_tree = nullptr;
    CCheckListCtrl* m_list = nullptr;
    platform::ProgressBar* m_progress = nullptr;
    platform::StatusLine* m_statusLine = nullptr;

    void setStatus(std::u16string_view text);
    ResultTree& resultTree() const;

protected:
    bool OnInitDialog() override;
    void OnDestroy() override;
    void OnOK() override {}

private:
    enum class Load { Missing, Invalid, Loaded };
    Load loadInto(const std::u16string& path, bool checkLastSizeField);
    void showWorkingControls(bool show);
    void stopRequests();

    bool m_closing = false;
};

// The workers, each given the page.
void scanThread(RawRecoveryDialog* page);
void saveThread(RawRecoveryDialog* page);

}  // namespace halvern
