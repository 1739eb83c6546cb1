#pragma once
// The first page and main window: the user picks the VHDX image with "...",
// the page reads the image's format version, virtual size, block size and
// logical sector size itself and shows them in three editable fields; Next
// opens the scan-mode page. The page never installs an image reader.
#include <cstdint>
#include <string>

#include "platform/qt/page.h"

class VhdInputDialog : public halvern::platform::Page {
    Q_OBJECT
public:
    static constexpr int32_t IDD = 142;
    // Controls of template 142.
    static constexpr int32_t IDC_PATH = 1276;
    static constexpr int32_t IDC_BROWSE = 1106;
    static constexpr int32_t IDC_INFO_GROUP = 1111;
    static constexpr int32_t IDC_VERSION_LABEL = 1113;
    static constexpr int32_t IDC_VERSION = 1118;
    static constexpr int32_t IDC_SIZE_LABEL = 1112;
    static constexpr int32_t IDC_DISK_SIZE = 1333;   // MB
    static constexpr int32_t IDC_SIZE_UNIT = 1119;
    static constexpr int32_t IDC_BLOCK_LABEL = 1114;
    static constexpr int32_t IDC_BLOCK_SIZE = 1331;  // bytes, labelled "Sector Per Track:"
    static constexpr int32_t IDC_BLOCK_UNIT = 1120;
    static constexpr int32_t IDC_SECTOR_LABEL = 1116;
    static constexpr int32_t IDC_SECTOR_SIZE = 1332;  // bytes, labelled "Head:"
    static constexpr int32_t IDC_SECTOR_UNIT = 1121;
    static constexpr int32_t IDC_EXTRA1 = 1117;
    static constexpr int32_t IDC_EXTRA2 = 1122;
    static constexpr int32_t IDC_HELP_MENU = 1326;
    static constexpr int32_t IDC_NEXT = 1053;

    VhdInputDialog();
    ~VhdInputDialog() override;

    void OnBnClickedBrowse();
    void OnBnClickedNext();
    // The information read; false when the page must not go on with this file.
    bool readVhdxFileInformation(const std::u16string& path);

    // 0 until the file dialog of "..." has been closed, then 1 (VHDX).
    int32_t m_nImageType = 0;
    // The chosen path.
    std::u16string m_strPath;
    // The virtual disk size in bytes the image holds, as last read (0 none).
    uint64_t m_nImageDiskSize = 0;

protected:
    bool OnInitDialog() override;

private:
    void showInformation(bool show);
    // The path whose information was read last and accepted; Next goes on
    // only with that image, so a refused image never travels with the
    // geometry of an earlier one.
    std::u16string m_strAcceptedPath;
};
