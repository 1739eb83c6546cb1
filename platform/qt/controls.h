#pragma once
// Controls of the pages beyond plain Qt widgets, and thread-safe access to
// them from workers.
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QString>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/tree_sink.h"

class QWidget;

namespace halvern::platform {

QString toQString(std::u16string_view text);
std::u16string fromQString(const QString& text);

// A picture of the program's resources by its number (160 Back, 165 Help,
// 176 banner, ...); a null pixmap when there is none.
QPixmap resourcePicture(int32_t number);
// The small file icon of an index of common/icon_index.h.
QPixmap iconPicture(int32_t index);

// A progress bar with the 32-bit range and position of the original control.
// Positions outside the range are clamped.
class ProgressBar : public QProgressBar {
public:
    explicit ProgressBar(QWidget* parent = nullptr);
    void setRange32(int32_t low, int32_t high);
    void setPos(int32_t position);
    // For 64-bit counts: shows `done` of `total` on the current range.
    void setFraction(int64_t done, int64_t total);
};

// A page's status line, usable as the engines' StatusText from any thread.
// A worker's texts reach the label as postLatest calls (the line shows the
// last one, redrawn at most every kLatestInterval); GetWindowText answers
// the last text set, shown yet or not.
class StatusLine : public QLabel, public StatusText {
public:
    explicit StatusLine(QWidget* parent = nullptr);
    void SetWindowText(std::u16string_view text) override;
    std::u16string GetWindowText() const override;
    // The last text a worker set.
    std::u16string pendingText() const;

private:
    mutable std::mutex m_latestLock;
    QString m_latest;
};

// Thread-safe access to any control: the call runs on the interface thread.
void setControlText(QWidget* control, std::u16string_view text);
std::u16string controlText(QWidget* control);
// The same as a postLatest call: for texts a worker rewrites per item.
void setControlTextLatest(QWidget* control, std::u16string_view text);
void enableControl(QWidget* control, bool enable);
void showControl(QWidget* control, bool show);

}  // namespace halvern::platform
