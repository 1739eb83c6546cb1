#pragma once
// The check-all box in a check-box list's header, as the user meets it: a
// real mouse click at the box, and what the header draws there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleOptionButton>
#include <QTest>

#include "browser/check_list.h"

namespace halvern::test {

// A left click in the middle of the header's box (the list must be shown).
inline void clickHeaderBox(CCheckListCtrl* list) {
    CCheckHeadCtrl* header = list->header();
    ASSERT_TRUE(header->isVisible());
    const QRect box = header->checkBoxRect();
    ASSERT_TRUE(box.isValid());
    ASSERT_TRUE(header->viewport()->rect().contains(box)) << "the box lies outside the header";
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    QCoreApplication::processEvents();
}

// The header as it is drawn now, the box's square alone.
inline QImage headerBoxPicture(CCheckListCtrl* list) {
    CCheckHeadCtrl* header = list->header();
    const QImage whole = header->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return whole.copy(header->checkBoxRect());
}

// Whether `picture` (a headerBoxPicture) shows the box ticked: the pixels
// where the style's ticked box differs from its empty one (the tick) differ
// from `empty`, the same box drawn unticked, nearly everywhere.
inline bool showsTick(CCheckListCtrl* list, const QImage& picture, const QImage& empty) {
    if (picture.size() != empty.size() || picture.isNull()) return false;
    auto draw = [&](bool on) {
        QImage image(picture.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QStyleOptionButton option;
        option.rect = image.rect();
        option.state = QStyle::State_Enabled | (on ? QStyle::State_On : QStyle::State_Off);
        list->header()->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, list->header());
        return image;
    };
    const QImage on = draw(true), off = draw(false);
    int tick = 0, shown = 0;
    for (int y = 0; y < on.height(); ++y)
        for (int x = 0; x < on.width(); ++x) {
            if (on.pixel(x, y) == off.pixel(x, y)) continue;
            ++tick;
            if (picture.pixel(x, y) != empty.pixel(x, y)) ++shown;
        }
    return tick > 0 && shown * 10 >= tick * 8;
}

}  // namespace halvern::test
