#pragma once
// The signature types the program ships in its default settings file
// ("FileSetting.txt" beside the program, written from this table by
// resources/write_file_settings.cpp).
#include <vector>

#include "raw/file_setting.h"

namespace halvern {

// In file order, recordIndex numbered from 0.
std::vector<FileSettingRecord> defaultFileSettings();

}  // namespace halvern
