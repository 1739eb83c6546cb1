#pragma once
// What every file-system engine shares with the page that owns it: the
// members the page writes before any operation, the progress messages and
// the status line, and the few helpers every engine's operations use.
//
// Ownership: the page owns the tree, the status line and its message target;
// the current reader belongs to theApp. An engine uses all of them through
// these plain pointers and deletes none. Any of them may be null (a page
// without a tree, a test without a page): the engine then skips that output.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/icon_index.h"
#include "common/list_texts.h"
#include "common/messages.h"
#include "common/tree_sink.h"
#include "common/worker_gate.h"
#include "image/readWriteInterface.h"

#if __has_include("image/volume_entry.h")
#include "image/volume_entry.h"
#else
// One volume of the virtual disk as the volume list found it (the volume
// finder's record); the engines read `startSector` and `sizeText`.
class VolumeEntry {
public:
    std::u16string fileSystemName;
    std::u16string volumeLabel;
    std::u16string indexText;
    std::u16string sizeText;
    int64_t startSector = 0;
    int64_t sectorCount = 0;
};
#endif

namespace halvern {

// The members that the owning page writes into an engine right after it
// creates (or takes over) the engine, before it calls any operation.
struct EngineContract {
    // The page's result tree; the engine inserts the root item and the first
    // level into it.
    ResultTree* m_pTree = nullptr;
    // The page: target of UWM_PROGRESS_SETRANGE / UWM_PROGRESS_SETPOS, sent
    // synchronously (the engine waits until the page has handled them).
    MessageTarget* m_hOwnerWnd = nullptr;
    // The current image reader; used, never owned.
    readWriteInterface* m_pReader = nullptr;
    // The page's status line.
    StatusText* m_pStatusText = nullptr;
    // A copy of the selected volume.
    VolumeEntry m_volume;
    // Stop request: written by the page (Stop, Back, close), polled by the
    // engine's loops once per unit of work.
    std::atomic<bool> m_bStop{false};
    // The root item inserted by initTreeRoot.
    TreeItem m_rootItem = kNoTreeItem;

    // The engines' one stop check: holds the worker while its page pauses it,
    // then answers the stop request.
    bool stopRequested() const { return stopCheck(m_bStop); }
    void setStatus(std::u16string_view text) const {
        if (m_pStatusText) m_pStatusText->SetWindowText(text);
    }
    void sendProgressRange(int64_t high) const {
        if (m_hOwnerWnd) m_hOwnerWnd->sendMessage(UWM_PROGRESS_SETRANGE, 0, high);
    }
    void sendProgressPos(uint64_t position) const {
        if (m_hOwnerWnd) m_hOwnerWnd->sendMessage(UWM_PROGRESS_SETPOS, position, 0);
    }
};

// The leading integer of a volume's size text ("500 MB" -> 500), read as a
// signed 32-bit number, shifted left by 20: the volume size in bytes that the
// engines use when their own structures give none.
int64_t volumeSizeFromText(const std::u16string& sizeText);

// The volume's length in bytes: its sector count (512-byte sectors) where a
// partition table, the sector scan or the user's start and end sectors gave
// one, else the size text's whole MiB. Saturates at INT64_MAX; 0 when
// neither says anything.
int64_t volumeBytes(const VolumeEntry& volume);

}  // namespace halvern
