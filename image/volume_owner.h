#pragma once
// What the volume finder writes into the page that owns it. The page
// implements these; tests use recording fakes. The quick scan calls them on
// the interface thread; the deep scan calls them from the page's worker, so
// the page's implementation runs each call on its interface thread and
// returns when it is done (the worker waits, as for a sent message).
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "image/volume_entry.h"

// The page's status line.
class VolumeStatusText {
public:
    virtual ~VolumeStatusText() = default;
    virtual void setWindowText(std::u16string_view text) = 0;
};

// The page's window as the target of UWM_PROGRESS_SETRANGE (low in wParam,
// high in lParam) and UWM_PROGRESS_SETPOS (position in wParam).
class VolumeProgressTarget {
public:
    virtual ~VolumeProgressTarget() = default;
    virtual void sendMessage(uint32_t message, uint64_t wParam, int64_t lParam) = 0;
};

// The volume-list page: its list of records, its list control and its
// "Filter Entries" button.
class VolumeListOwner {
public:
    virtual ~VolumeListOwner() = default;
    // Inserts a row at the top (index 0) of the list control with the
    // columns indexText, fileSystemName, sizeText and "%lld" of startSector;
    // `record` becomes the row's item data, owned by the page from here on.
    virtual void insertVolumeRow(std::unique_ptr<VolumeEntry> record) = 0;
    virtual void enableFilterEntries(bool enable) = 0;

    // The volumes found, in the order found; the finder appends to it.
    std::vector<VolumeEntry> m_volumeList;
};
