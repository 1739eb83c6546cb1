#pragma once
// The volume finder: the quick scan reads the partition tables (MBR with its
// chain of extended boot records, or the GUID partition table); the deep
// scan searches the disk's sectors for boot sectors and volume headers. Both
// read through the current reader with a base offset of 0, so every offset
// here is an absolute offset in the virtual disk, in 512-byte sectors.
//
// The owner page creates the finder, writes the members below, calls one
// scan and deletes the finder afterwards.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "image/readWriteInterface.h"
#include "image/volume_owner.h"

class Partition {
public:
    Partition() = default;
    Partition(const Partition&) = delete;
    Partition& operator=(const Partition&) = delete;

    // Quick scan: appends one record per volume to m_pOwnerDlg->m_volumeList
    // in the order found and writes status texts. Answers 0 when the tables
    // were read, or the system's error code when a read failed (the records
    // found until then stay). Runs on the interface thread.
    int findPartitions(readWriteInterface& reader);

    // Deep scan from m_startSector to m_endSector in windows of 1 MiB:
    // appends each volume found to m_pOwnerDlg->m_volumeList, inserts a row
    // for it, sends progress to m_hOwnerWnd, and keeps Filter Entries
    // disabled while it runs. Answers 1 when it ended normally or was
    // stopped, or the system's error code when a window read failed. Reads
    // theApp.m_nDiskSectorCount as the disk's size. Runs on a worker.
    int scanDiskForVolumes(readWriteInterface& reader);

    // True when the sector at `sector` is an exFAT boot sector.
    bool isExFatVolume(readWriteInterface& reader, int64_t sector);
    // True when the volume starting at `sector` has an HFS+ volume header
    // at its byte 1024.
    bool isHfsPlusVolume(readWriteInterface& reader, int64_t sector);
    // The file-system name ("NTFS", "FAT64", "FAT12", "FAT16", "FAT32",
    // "HFS+", "extX") of the volume starting at `sector`, by the probes and
    // in the order of the GPT walk: an NTFS boot sector of 512-byte sectors,
    // an exFAT or a FAT boot sector in its first sector, else an HFS+ volume
    // header or an ext superblock at its byte 1024. Null when no probe knows
    // the bytes or they cannot be read.
    const char16_t* nameByContent(readWriteInterface& reader, int64_t sector);

    // Target of UWM_PROGRESS_SETPOS and UWM_PROGRESS_SETRANGE; may be null.
    VolumeProgressTarget* m_hOwnerWnd = nullptr;
    // Deep scan: after a volume is added, continue in the sector right after
    // it instead of in the next sector.
    bool m_bSkipFoundVolume = false;
    // The owner page's status line; may be null.
    VolumeStatusText* m_pStatusText = nullptr;
    // Stop request, set by the owner page from its interface thread; the
    // deep scan clears it when it starts and polls it once per sector.
    std::atomic<bool> m_bStop{false};
    // Deep scan: first sector to scan; 0 or less means sector 0.
    int64_t m_startSector = 0;
    // Deep scan: last sector to scan (checked per window); 0 or less means
    // up to the end of the disk.
    int64_t m_endSector = 0;
    // The volume-list page that receives the records; may be null.
    VolumeListOwner* m_pOwnerDlg = nullptr;
    // Quick scan: read the GUID partition table instead of the MBR.
    bool m_bGpt = false;

private:
    int readGpt(readWriteInterface& reader, const uint8_t* headerSector);
    int readMbr(readWriteInterface& reader);
    void setStatus(std::u16string_view text);
    void sendProgress(uint32_t message, uint64_t wParam, int64_t lParam);
    static VolumeEntry makeRecord(int index, std::u16string_view name, std::u16string sizeText, int64_t start);
    // Appends a copy to the owner's volume list.
    void appendRecord(const VolumeEntry& record);
};

namespace halvern {

// Size of a volume of `count` sectors of `bytesPerSector` bytes (a power of
// two), in whole MiB, without overflow.
uint64_t sizeInMb(uint64_t count, uint32_t bytesPerSector);

// The system's error code of the last failed read (EIO when none was set).
int lastReadError();

}  // namespace halvern
