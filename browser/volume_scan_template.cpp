#include "browser/volume_scan_template.h"

namespace halvern {

using platform::ControlKind;
using platform::ControlSpec;
using platform::DialogTemplate;

const DialogTemplate& volumeScanTemplate() {
    static const DialogTemplate layout = [] {
        DialogTemplate t;
        t.id = kVolumeScanTemplateId;
        t.width = 513;
        t.height = 300;
        t.caption = u"VOLUME-SCAN";
        using enum ControlKind;
        auto& c = t.controls;
        c.push_back(ControlSpec(-1, Banner, u"", 0, 0, 513, 52).pic(176));
        c.push_back(ControlSpec(1056, Static, u"Volume Data:", 9, 63, 44, 8));
        c.push_back(ControlSpec(IDC_VOLUME_FIELD, ReadOnlyEdit, u"", 58, 62, 42, 12));
        c.push_back(ControlSpec(IDC_SEARCH_TEXT, Edit, u"", 190, 61, 174, 14));
        c.push_back(ControlSpec(IDC_SEARCH, Button, u"", 367, 58, 28, 18).tip(u"Search").pic(172));
        c.push_back(ControlSpec(-1, Static, u"* Use \"|\" to find multiple file type ", 402, 63, 106, 8));
        c.push_back(ControlSpec(IDC_TREE, Custom, u"", 10, 78, 178, 168));
        c.push_back(ControlSpec(IDC_LIST, Custom, u"", 188, 78, 320, 168));
        c.push_back(ControlSpec(IDC_PROGRESS, Progress, u"", 10, 252, 414, 9));
        // The status line ends where the size line begins.
        c.push_back(ControlSpec(IDC_STATUS, Status, u"", 13, 264, 298, 11));
        c.push_back(ControlSpec(IDC_SIZE_LINE, Static, u"", 313, 266, 75, 8));
        c.push_back(ControlSpec(IDC_PAUSE, Button, u"", 427, 249, 26, 18).tip(u"pause").pic(169));
        c.push_back(ControlSpec(IDC_RESUME, Button, u"", 456, 249, 26, 18).tip(u"Resume").pic(170));
        c.push_back(ControlSpec(IDC_STOP, Button, u"", 485, 249, 26, 18).tip(u"Stop").pic(175));
        c.push_back(ControlSpec(IDC_HELP_MENU, MenuButton, u"Help", 6, 279, 55, 18).tip(u"Help").pic(165));
        c.push_back(ControlSpec(IDC_BACK, Button, u"Back", 396, 279, 55, 18).tip(u"Back").pic(160));
        c.push_back(ControlSpec(IDC_SAVE, Button, u"Save", 455, 279, 55, 18).tip(u"Save").pic(171));
        c.push_back(ControlSpec(IDOK_EXIT, Button, u"EXIT", 0, 0, 1, 1).hidden());
        // The advanced mode's copies of the advanced-options page's choices.
        c.push_back(ControlSpec(1062, Static, u"TFS :", 0, 0, 1, 1).hidden());
        c.push_back(ControlSpec(IDC_ENTRY_CHOICE, Combo, u"", 0, 0, 1, 1).hidden());
        c.push_back(ControlSpec(1068, Static, u"Sector Per Cluster :", 0, 0, 1, 1).hidden());
        c.push_back(ControlSpec(IDC_CLUSTER_CHOICE, Combo, u"", 0, 0, 1, 1).hidden());
        c.push_back(ControlSpec(1070, Group, u"ADVANCED INPUT :", 0, 0, 1, 1).hidden());
        c.push_back(ControlSpec(1076, Static, u"Heap Offset :", 0, 0, 1, 1).hidden());
        c.push_back(ControlSpec(IDC_HEAP_CHOICE, Combo, u"", 0, 0, 1, 1).hidden());
        c.push_back(ControlSpec(IDC_OUTPUT_FOLDER, Edit, u"", 0, 0, 1, 1).hidden());
        // Buttons of the template without a function.
        c.push_back(ControlSpec(1269, Button, u"Save", 0, 0, 1, 1).hidden());
        for (int32_t id : {1059, 1060, 1061}) c.push_back(ControlSpec(id, Button, u"", 0, 0, 1, 1).hidden());
        return t;
    }();
    return layout;
}

}  // namespace halvern
