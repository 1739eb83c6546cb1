/*
 * Stacks two auto-repeating arrow buttons and forwards their clicks to onDeltaPos as -1 or +1.
 */
#include "wizard/up_down_control.h"

#include <QResizeEvent>
#include <QToolButton>

namespace halvern {

UpDownControl::UpDownControl(QWidget* parent) : QWidget(parent) {
    m_up = new QToolButton(this);
    m_up->setArrowType(Qt::UpArrow);
    m_up->setAutoRepeat(true);
    m_down = new QToolButton(this);
    m_down->setArrowType(Qt::DownArrow);
    m_down->setAutoRepeat(true);
    connect(m_up, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function throws, so clicks do nothing until a handler is assigned.
        if (onDeltaPos) onDeltaPos(-1);
    });
    connect(m_down, &QToolButton::clicked, this, [this] {
        if (onDeltaPos) onDeltaPos(+1);
    });
}

void UpDownControl::resizeEvent(QResizeEvent* event) {
    const int w = event->size().width();
    const int h = event->size().height();
    m_up->setGeometry(0, 0, w, h / 2);
    // The lower arrow takes the odd pixel: height 15 gives 7 and 8.
    m_down->setGeometry(0, h / 2, w, h - h / 2);
}

}  // namespace halvern
