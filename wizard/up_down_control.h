#pragma once
// An up-down control beside a number edit: two arrows that ask for a change
// of the value. The upper arrow asks for delta -1 and the lower for +1, as
// the classic control does with its default range; the page decides what a
// delta does to its edit.
#include <QWidget>

#include <functional>

class QToolButton;

namespace halvern {

class UpDownControl : public QWidget {
    Q_OBJECT
public:
    explicit UpDownControl(QWidget* parent = nullptr);
    // Called with -1 (upper arrow) or +1 (lower arrow).
    std::function<void(int delta)> onDeltaPos;
    QToolButton* upArrow() const { return m_up; }
    QToolButton* downArrow() const { return m_down; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* m_up = nullptr;
    QToolButton* m_down = nullptr;
};

}  // namespace halvern
