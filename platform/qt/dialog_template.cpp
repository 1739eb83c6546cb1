#include "platform/qt/dialog_template.h"

namespace halvern::platform {

QRect dialogUnitsToPixels(int32_t x, int32_t y, int32_t width, int32_t height) {
    // Base units of an 8-point dialog font: 6 x 13 pixels per 4 x 8 units.
    auto px = [](int32_t v) { return (v * 6 + 2) / 4; };
    auto py = [](int32_t v) { return (v * 13 + 4) / 8; };
    return QRect(px(x), py(y), px(width), py(height));
}

}  // namespace halvern::platform
