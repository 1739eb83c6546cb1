/*
 * Converts text between UTF-16 and Qt, and lets workers read and change widgets that belong to the
 * interface thread. Calls take one of two paths: runOnUi for changes and reads, and postLatest for
 * texts that are rewritten often. A QPointer goes along on both, so a widget destroyed in the
 * meantime is skipped. StatusLine also keeps its newest text under a lock, so it can be read back
 * before it is shown.
 */
#include "platform/qt/controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QWidget>

#include <algorithm>

#include "platform/qt/ui_dispatch.h"

namespace halvern::platform {

QString toQString(std::u16string_view text) {
    // The length is passed along, so the view needs no terminating zero.
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

std::u16string fromQString(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

QPixmap resourcePicture(int32_t number) { return QPixmap(QStringLiteral(":/pictures/%1.png").arg(number)); }

QPixmap iconPicture(int32_t index) { return QPixmap(QStringLiteral(":/pictures/icons/%1.png").arg(index)); }

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
}

void ProgressBar::setRange32(int32_t low, int32_t high) {
    if (high < low) std::swap(low, high);
    setRange(low, high);
}

// QProgressBar ignores a value outside its range, which would leave the bar at its old position;
// clamping moves it to the nearer end.
void ProgressBar::setPos(int32_t position) { setValue(std::clamp(position, minimum(), maximum())); }

void ProgressBar::setFraction(int64_t done, int64_t total) {
    if (total <= 0) {
        setPos(minimum());
        return;
    }
    done = std::clamp<int64_t>(done, 0, total);
    const double span = double(maximum()) - double(minimum());
    // The cast drops the fraction: on a range of 0 to 100, 50 of 200 gives 25 and 199 of 200 gives
    // 99.
    setPos(int32_t(minimum() + span * (double(done) / double(total))));
}

// Plain text keeps markup characters in a message or file name from being read as rich text.
StatusLine::StatusLine(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void StatusLine::SetWindowText(std::u16string_view text) {
    const QString value = toQString(text);
    {
        // Stored before the call is posted, so a reader that finds the call pending also finds its
        // text.
        std::lock_guard guard(m_latestLock);
        m_latest = value;
    }
    QPointer<StatusLine> self(this);
    postLatest(this, [self, value] {
        if (!self.isNull()) self->setText(value);
    });
}

std::u16string StatusLine::GetWindowText() const { return controlText(const_cast<StatusLine*>(this)); }

std::u16string StatusLine::pendingText() const {
    std::lock_guard guard(m_latestLock);
    return fromQString(m_latest);
}

namespace {

// The window title is the fallback for widgets of no listed kind. A combo box that is not editable
// changes only when an entry matches the text, and a spin box gets 0 for text that is not a
// number.
void applyText(QWidget* target, const QString& value) {
    if (auto* label = qobject_cast<QLabel*>(target))
            label->setText(value);
        else if (auto* edit = qobject_cast<QLineEdit*>(target))
            edit->setText(value);
        else if (auto* button = qobject_cast<QAbstractButton*>(target))
            button->setText(value);
        else if (auto* combo = qobject_cast<QComboBox*>(target))
            combo->setCurrentText(value);
        else if (auto* group = qobject_cast<QGroupBox*>(target))
            group->setTitle(value);
        else if (auto* spin = qobject_cast<QSpinBox*>(target))
            spin->setValue(value.toInt());
        else
            target->setWindowTitle(value);
}

}  // namespace

void setControlText(QWidget* control, std::u16string_view text) {
    QPointer<QWidget> target(control);
    const QString value = toQString(text);
    // Capturing by reference relies on runOnUi returning only after the call has run.
    runOnUi([&] {
        if (target.isNull()) return;
        // A text set here is newer than one a worker left to be shown.
        dropLatest(target.data());
        applyText(target.data(), value);
    });
}

void setControlTextLatest(QWidget* control, std::u16string_view text) {
    QPointer<QWidget> target(control);
    // Captured by value, unlike in setControlText, because the call may run after this function
    // has returned.
    postLatest(control, [target, value = toQString(text)] {
        if (!target.isNull()) applyText(target.data(), value);
    });
}

std::u16string controlText(QWidget* control) {
    // A status line answers the last text set, shown yet or not.
    if (auto* line = dynamic_cast<StatusLine*>(control); line != nullptr && latestPending(line))
        return line->pendingText();
    // When the control is gone, value stays empty and so does the answer.
    QPointer<QWidget> target(control);
    QString value;
    runOnUi([&] {
        if (target.isNull()) return;
        if (auto* label = qobject_cast<QLabel*>(target.data()))
            value = label->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(target.data()))
            value = edit->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(target.data()))
            value = button->text();
        else if (auto* combo = qobject_cast<QComboBox*>(target.data()))
            value = combo->currentText();
        else if (auto* group = qobject_cast<QGroupBox*>(target.data()))
            value = group->title();
        else if (auto* spin = qobject_cast<QSpinBox*>(target.data()))
            value = QString::number(spin->value());
        else
            value = target->windowTitle();
    });
    return fromQString(value);
}

void enableControl(QWidget* control, bool enable) {
    QPointer<QWidget> target(control);
    // A null or destroyed control makes this a no-op.
    runOnUi([&] {
        if (!target.isNull()) target->setEnabled(enable);
    });
}

void showControl(QWidget* control, bool show) {
    QPointer<QWidget> target(control);
    runOnUi([&] {
        if (!target.isNull()) target->setVisible(show);
    });
}

}  // namespace halvern::platform
