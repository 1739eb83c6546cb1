#pragma once
// Page layouts: a template lists a page's controls by id, kind, text and
// position in dialog units of the pages' 8-point font: 4 horizontal units
// are the font's average character width, 8 vertical units its height (6
// and 13 pixels for the layouts' original font at 96 dpi), so a page grows
// with its font and with the screen's dots per inch.
#include <cstdint>
#include <string>
#include <vector>

#include <QFont>
#include <QRect>
#include <QSize>

namespace halvern::platform {

enum class ControlKind {
    Static,        // QLabel with text
    Banner,        // the banner picture across a page's top (picture 176 or 158)
    Edit,          // QLineEdit
    ReadOnlyEdit,  // QLineEdit, read-only
    Button,        // picture button (QPushButton): tool tip + picture from `picture`
    MenuButton,    // picture button that drops a menu (QToolButton); the Help button
    CheckBox,      // QCheckBox
    Radio,         // QRadioButton; a radio with `groupStart` begins a new group
    Group,         // QGroupBox frame with a title, drawn behind the controls
    Combo,         // QComboBox (drop list)
    Progress,      // ProgressBar (platform/qt/controls.h)
    UpDown,        // QSpinBox
    ListBox,       // QListWidget
    Status,        // StatusLine: a static that workers and engines write
    Custom,        // supplied by the page (tree, check-box list, ...): provideControl
};

// One control of a template. Written as
//   ControlSpec(1057, ControlKind::Button, u"Back", 396, 279, 55, 18).tip(u"Back").pic(160).disabled()
struct ControlSpec {
    ControlSpec() = default;
    ControlSpec(int32_t id_, ControlKind kind_, std::u16string text_, int32_t x_, int32_t y_, int32_t width_,
                int32_t height_)
        : id(id_), kind(kind_), text(std::move(text_)), x(x_), y(y_), width(width_), height(height_) {}

    ControlSpec& tip(std::u16string text_) { toolTip = std::move(text_); return *this; }
    ControlSpec& pic(int32_t number) { picture = number; return *this; }
    ControlSpec& hidden() { visible = false; return *this; }
    ControlSpec& disabled() { enabled = false; return *this; }
    ControlSpec& newGroup() { groupStart = true; return *this; }

    int32_t id = -1;  // -1: a static nobody looks up
    ControlKind kind = ControlKind::Static;
    std::u16string text;
    int32_t x = 0, y = 0, width = 0, height = 0;  // dialog units
    bool visible = true;
    bool enabled = true;
    std::u16string toolTip;
    int32_t picture = 0;  // resource number of a button's or banner's picture
    bool groupStart = false;  // a radio button that begins a new group
};

struct DialogTemplate {
    int32_t id = 0;
    int32_t width = 513, height = 300;  // dialog units
    std::u16string caption;             // empty: the product title
    std::vector<ControlSpec> controls;
};

// The pages' font: the application's font at 8 points.
QFont dialogFont();
// The base units of that font in pixels: the average character width and
// the height.
QSize dialogBaseUnits();
// Dialog units to pixels.
QRect dialogUnitsToPixels(int32_t x, int32_t y, int32_t width, int32_t height);

}  // namespace halvern::platform
