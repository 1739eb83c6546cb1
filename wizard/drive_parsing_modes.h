#pragma once
// The scan-mode page: takes over the image and the sizes the user confirmed
// on the first page, lets the user choose how the volumes are found (the
// standard scan of the partition tables, with or without GPT, or the
// advanced sector scan with its options) and hands that to the volume list.
// From here the whole virtual disk can also be saved as a raw image file.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/qt/page.h"
#include "wizard/disk_image_save.h"

class DriveParsingModes : public halvern::platform::Page {
    Q_OBJECT
public:
    static constexpr int32_t IDD = 152;
    static constexpr int32_t IDC_DRIVE_LABEL = 1028;
    static constexpr int32_t IDC_DRIVE_PATH = 1263;
    static constexpr int32_t IDC_STANDARD_MODE = 1322;
    static constexpr int32_t IDC_GPT = 1253;
    static constexpr int32_t IDC_ADVANCE_MODE = 1323;
    static constexpr int32_t IDC_DO_NOT_SKIP = 1144;
    static constexpr int32_t IDC_CUSTOM_SETTING = 1153;
    static constexpr int32_t IDC_START_LABEL = 1155;
    static constexpr int32_t IDC_END_LABEL = 1156;
    static constexpr int32_t IDC_START_SECTOR = 1157;
    static constexpr int32_t IDC_END_SECTOR = 1158;
    static constexpr int32_t IDC_SAVE_DISK_IMAGE = 1255;
    static constexpr int32_t IDC_IMAGE_FILE = 1336;
    static constexpr int32_t IDC_SAVE_IMAGE = 1335;
    static constexpr int32_t IDC_PROGRESS = 1027;
    static constexpr int32_t IDC_STOP = 1334;
    static constexpr int32_t IDC_STATUS = 1074;
    static constexpr int32_t IDC_HELP_MENU = 1326;
    static constexpr int32_t IDC_BACK = 1051;
    static constexpr int32_t IDC_NEXT = 1229;
    static constexpr int32_t IDC_STANDARD_SCAN = 1025;
    static constexpr int32_t IDC_ADVANCED_SCAN = 1026;

    DriveParsingModes();
    ~DriveParsingModes() override;

    void OnBnClickedStandardMode();
    void OnBnClickedAdvanceMode();
    void OnBnClickedCustomSetting();
    void OnBnClickedSaveDiskImage();
    void OnBnClickedNext();
    void OnBnClickedStandardScan();
    void OnBnClickedAdvancedScan();
    void OnBnClickedSaveImage();
    void OnBnClickedStop();

    // The disk-image save worker, started with the page.
    static int saveDiskImageThread(DriveParsingModes* page);

    // Path of the image, from the first page.
    std::u16string m_strImagePath;
    // Stop request of the disk-image save; set by Stop after confirmation,
    // cleared by the save when it stops.
    std::atomic<bool> m_bStop{false};
    // Full path of the raw image file chosen by Save Image.
    std::u16string m_strImageFile;
    // What the last disk-image save ended with (for tests and the status).
    halvern::DiskImageResult m_lastSave;

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    // Opens the volume list for `scanMode` (1 standard, 2 advanced).
    void openVolumeList(int32_t scanMode);
    // Next, Back, Save Image and "Save Disk Image" together; any thread.
    void enableSaveControls(bool enable);
    // The disk's size in sectors as the first page confirmed it (0 unknown).
    int64_t m_nDiskSectors = 0;
};
