#pragma once
// The recovery-mode page: keeps a copy of the volume chosen on the volume
// list and lets the user choose how its file system is read: Standard,
// Advanced or Deep, as far as the file system offers them. The next pages
// read the copied volume, the mode and the edit 1129 through their owner.
#include <cstdint>
#include <string>

#include "browser/VolumeScanDlg.h"
#include "image/volume_entry.h"
#include "platform/qt/page.h"

class ParceModeNtfsDlg : public halvern::platform::Page, public halvern::RecoveryModeSource {
    Q_OBJECT
public:
    static constexpr int32_t IDD = 136;
    static constexpr int32_t IDC_MODE_GROUP = 1050;
    static constexpr int32_t IDC_STANDARD = 1047;
    static constexpr int32_t IDC_ADVANCED = 1048;
    static constexpr int32_t IDC_MAX_LABEL = 1128;
    static constexpr int32_t IDC_MAX_ENTRIES = 1129;
    static constexpr int32_t IDC_MAX_DEFAULT = 1130;
    static constexpr int32_t IDC_DRIVE_FORMATTED = 1255;
    static constexpr int32_t IDC_DEEP = 1049;
    static constexpr int32_t IDC_HELP_MENU = 1326;
    static constexpr int32_t IDC_BACK = 1051;
    static constexpr int32_t IDC_NEXT = 1053;

    ParceModeNtfsDlg();
    ~ParceModeNtfsDlg() override;

    void OnBnClickedStandard();
    void OnBnClickedAdvanced();
    void OnBnClickedDeep();
    void OnBnClickedDriveFormatted();
    void OnBnClickedNext();

    // What the scan page reads of this page.
    const VolumeEntry& selectedVolume() const override { return m_selectedVolume; }
    int32_t recoveryMode() const override { return m_nRecoveryMode; }

    // The first three characters of the volume's file-system name after
    // leading blanks.
    std::u16string m_strFsPrefix;
    // Template id of the page that made this one (134 from the volume list).
    int32_t m_nParentPageId = -1;
    // Copy of the volume-list page's selected record.
    VolumeEntry m_selectedVolume;
    // 1 Standard, 2 Advanced, 3 Deep.
    int32_t m_nRecoveryMode = -1;

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void chooseMode(int32_t radioId);
};
