#pragma once
// The state the pages, the image readers and the engines share for one run.
// Plain fields without locks: each is written by the interface thread while
// no worker that uses it runs (the disk-image save and the name search are
// the two governed exceptions). Nothing here is stored between runs.
#include <cstdint>
#include <string>

class readWriteInterface;

class CTesvoldApp {
public:
    // The user's "Is Drive Formated..?" choice: the FAT and exFAT engines then
    // read a file's clusters one after another instead of following the FAT.
    bool m_bDriveFormatted = false;
    // Size of the virtual disk in 512-byte sectors, as the last open found it.
    int64_t m_nDiskSectorCount = 0;
    // The one current image reader, owned here; whoever installs a new one
    // deletes the old one first.
    readWriteInterface* m_pFileReadSeek = nullptr;
    // Template id of the page that chose the image; 142 once one was chosen.
    int32_t m_nFirstDialogId = 0;
    // The scan page's current name-search pattern.
    std::u16string m_strSearchPattern;
    // Disk size in bytes confirmed on the first page; overrides the image's
    // value when nonzero.
    int64_t m_nUserDiskSize = 0;
    // Block size in bytes confirmed on the first page; overrides when nonzero.
    int32_t m_nUserBlockSize = 0;
    // Logical sector size in bytes confirmed on the first page; overrides
    // when nonzero.
    int32_t m_nUserLogicalSectorSize = 0;
    // Text of the root item of every results tree; "ROOT" once started.
    std::u16string m_strRootItemText;

    // What start-up does to the shared state before the first page runs.
    void initSharedState() {
        m_strRootItemText = u"ROOT";
        m_nDiskSectorCount = 0;
    }

    // Start-up of the main program (defined with the wizard, wizard/): sets
    // the shared state, refuses a second copy, else runs the first page
    // modally. Always answers false: the program ends when it returns.
    bool InitInstance();
};

extern CTesvoldApp theApp;
