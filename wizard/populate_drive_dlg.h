#pragma once
// The volume-list page: as soon as it opens it installs a fresh image reader
// and lets the volume finder find the volumes of the image (the standard
// scan reads the partition tables on the interface thread, the advanced scan
// searches the sectors on a worker). The user may add a custom volume,
// filter the list and override start, end and file system of the selected
// volume; Next opens the recovery-mode page.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/partition.h"
#include "image/volume_entry.h"
#include "image/volume_owner.h"
#include "platform/qt/page.h"

class QTableWidget;

class PopulateDriveDlg : public halvern::platform::Page, public VolumeListOwner {
    Q_OBJECT
public:
    static constexpr int32_t IDD = 134;
    static constexpr int32_t IDC_VOLUME_LIST = 1031;
    static constexpr int32_t IDC_FILTER_ENTRIES = 1229;
    static constexpr int32_t IDC_ADD_CUSTOM_VOLUME = 1160;
    static constexpr int32_t IDC_CUSTOM_SETTINGS = 1131;
    static constexpr int32_t IDC_CUSTOM_GROUP = 1133;
    static constexpr int32_t IDC_SELECTED_LABEL = 1142;
    static constexpr int32_t IDC_SELECTED_VOLUME = 1143;
    static constexpr int32_t IDC_START_LABEL = 1147;
    static constexpr int32_t IDC_START_SECTOR = 1146;
    static constexpr int32_t IDC_START_UPDOWN = 1145;
    static constexpr int32_t IDC_END_LABEL = 1148;
    static constexpr int32_t IDC_END_SECTOR = 1149;
    static constexpr int32_t IDC_END_UPDOWN = 1151;
    static constexpr int32_t IDC_TREAT_LABEL = 1134;
    static constexpr int32_t IDC_TREAT_AS = 1152;
    static constexpr int32_t IDC_PROGRESS = 1254;
    static constexpr int32_t IDC_STATUS = 1316;
    static constexpr int32_t IDC_STOP = 1034;
    static constexpr int32_t IDC_HELP_MENU = 1326;
    static constexpr int32_t IDC_BACK = 1036;
    static constexpr int32_t IDC_NEXT = 1046;
    // List columns.
    enum Column { VOLUME = 0, FILE_SYSTEM = 1, VOLUME_SIZE = 2, START_SECTOR = 3 };

    PopulateDriveDlg();
    ~PopulateDriveDlg() override;

    void standardScan();
    void advancedScan();
    static int advancedScanThread(PopulateDriveDlg* page);

    void OnBnClickedStop();
    void OnBnClickedBack();
    void OnBnClickedNext();
    void OnBnClickedCustomSettings();
    void OnLvnItemChangedVolumeList();
    void OnNMClickVolumeList(int row);
    void OnDeltaPosStartSector(int delta);
    void OnDeltaPosEndSector(int delta);
    void OnBnClickedAddCustomVolume();
    void OnBnClickedFilterEntries();
    int64_t OnProgressSetPos(uint64_t position, int64_t);
    int64_t OnProgressSetRange(uint64_t low, int64_t high);

    // What the volume finder writes into the page (any thread).
    void insertVolumeRow(std::unique_ptr<VolumeEntry> record) override;
    void enableFilterEntries(bool enable) override;

    QTableWidget* volumeList() const;
    // The record a row carries, or null.
    VolumeEntry* rowRecord(int row) const;
    // The sector count the row's record had when the row was made (custom
    // settings change the record, not the row); 0 without a row.
    int64_t rowSectorCount(int row) const;

    // The record of the row that Next took.
    VolumeEntry* m_pSelectedVolume = nullptr;
    // The volume finder of the current scan; owned by the page.
    Partition* m_pPartition = nullptr;
    bool m_bGpt = false;
    std::u16string m_strImagePath;
    int64_t m_customStartSector = 0;
    // 0 means up to the end of the disk.
    int64_t m_customEndSector = 0;
    bool m_bDoNotSkip = false;
    // 1 standard scan, 2 advanced scan.
    int32_t m_nScanMode = 0;
    // True once a Next has overwritten a record with custom settings or RAW.
    bool m_bCustomApplied = false;

protected:
    bool OnInitDialog() override;
    void OnConfirmedClose() override;
    void OnOK() override;
    void OnDestroy() override;

private:
    class StatusRelay;
    class ProgressRelay;

    // Installs a fresh reader for the first page's image; false when none.
    bool renewReader();
    void deleteFinder();
    void enableCustomControls(bool enable);
    // Inserts a row at the top for `record` (which it carries as item data).
    void insertRowAtTop(VolumeEntry* record);
    // Deletes every row; in the advanced scan also the records they own.
    void deleteRows();
    int selectedRow() const;
    void setSectorEdit(int32_t id, int64_t value);

    std::unique_ptr<StatusRelay> m_statusRelay;
    std::unique_ptr<ProgressRelay> m_progressRelay;
    // Advanced scan: the records the rows own.
    std::vector<std::unique_ptr<VolumeEntry>> m_rowRecords;
};
