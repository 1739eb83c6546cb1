#pragma once
// Recording stand-ins for the page that owns the volume finder.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.h"
#include "image/volume_owner.h"

namespace halvern::test {

struct RecordedMessage {
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
};

// One object plays the status line, the window and the page. Calls may come
// from a worker; every member is guarded.
class RecordingVolumeOwner : public VolumeStatusText, public VolumeProgressTarget, public VolumeListOwner {
public:
    void setWindowText(std::u16string_view text) override {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard g(m_lock);
            statusTexts.push_back(toUtf8(text));
            hook = onStatus;
        }
        if (hook) hook(toUtf8(text));
    }
    void sendMessage(uint32_t message, uint64_t wParam, int64_t lParam) override {
        std::function<void(const RecordedMessage&)> hook;
        {
            std::lock_guard g(m_lock);
            messages.push_back({message, wParam, lParam});
            hook = onMessage;
        }
        if (hook) hook({message, wParam, lParam});
    }
    void insertVolumeRow(std::unique_ptr<VolumeEntry> record) override {
        std::lock_guard g(m_lock);
        rows.insert(rows.begin(), std::move(record));
    }
    void enableFilterEntries(bool enable) override {
        std::lock_guard g(m_lock);
        filterEnabled.push_back(enable);
    }

    std::vector<std::string> statusTexts;
    std::vector<RecordedMessage> messages;
    // Rows of the list control, top first; each owns its record.
    std::vector<std::unique_ptr<VolumeEntry>> rows;
    std::vector<bool> filterEnabled;
    std::function<void(const std::string&)> onStatus;
    std::function<void(const RecordedMessage&)> onMessage;

private:
    std::mutex m_lock;
};

}  // namespace halvern::test
