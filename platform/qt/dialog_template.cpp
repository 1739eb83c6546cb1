#include "platform/qt/dialog_template.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>

#include <algorithm>

namespace halvern::platform {

QFont dialogFont() {
    QFont font = QGuiApplication::font();
    font.setPointSize(8);
    return font;
}

QSize dialogBaseUnits() {
    // Without an application there are no fonts: the base units of the
    // layouts' own 8-point font.
    if (QGuiApplication::instance() == nullptr) return QSize(6, 13);
    // As a dialog template's font defines them: half the average width of the
    // 52 letters (rounded), and the font's height.
    const QFontMetrics metrics(dialogFont());
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return QSize(std::max(1, (letters / 26 + 1) / 2), std::max(1, metrics.height()));
}

QRect dialogUnitsToPixels(int32_t x, int32_t y, int32_t width, int32_t height) {
    const QSize base = dialogBaseUnits();
    // 4 horizontal units are one average character, 8 vertical units one
    // line; each edge is rounded to the nearest pixel, so that controls that
    // meet in dialog units meet in pixels and never overlap.
    auto px = [&](int32_t v) { return int32_t((int64_t(v) * base.width() + 2) / 4); };
    auto py = [&](int32_t v) { return int32_t((int64_t(v) * base.height() + 4) / 8); };
    const int32_t left = px(x), top = py(y);
    return QRect(left, top, px(x + width) - left, py(y + height) - top);
}

}  // namespace halvern::platform
