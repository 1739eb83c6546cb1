#pragma once
// Template 139: the scan page's controls and their ids.
#include <cstdint>

#include "platform/qt/dialog_template.h"

namespace halvern {

constexpr int32_t kVolumeScanTemplateId = 139;

enum VolumeScanControl : int32_t {
    IDOK_EXIT = 1,            // hidden "EXIT"
    IDC_STATUS = 1033,        // status line
    IDC_TREE = 1042,          // CXHtmlTree
    IDC_PROGRESS = 1055,
    IDC_BACK = 1057,
    IDC_ENTRY_CHOICE = 1063,  // hidden, advanced mode
    IDC_CLUSTER_CHOICE = 1069,
    IDC_HEAP_CHOICE = 1077,
    IDC_OUTPUT_FOLDER = 1107,  // hidden edit: the output folder Save chose last
    IDC_SIZE_LINE = 1119,
    IDC_LIST = 1268,          // CCheckListCtrl
    IDC_SEARCH = 1318,
    IDC_SEARCH_TEXT = 1319,
    IDC_VOLUME_FIELD = 1325,
    IDC_SAVE = 1327,
    IDC_STOP = 1331,
    IDC_RESUME = 1332,
    IDC_PAUSE = 1333,
    IDC_HELP_MENU = 1338,
};

const platform::DialogTemplate& volumeScanTemplate();

}  // namespace halvern
