#pragma once
// The signature types the program ships in its default settings file
// ("FileSetting.txt" beside the program, written from this table by
// resources/write_file_settings.cpp).
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "raw/file_setting.h"
#include "raw/format_end.h"

namespace halvern {

// In file order, recordIndex numbered from 0.
std::vector<FileSettingRecord> defaultFileSettings();

// The end finder of the shipped type with this extension and start
// signature (at offset 0): a record of the default file, or a user's record
// that repeats one. None for every other type: the user's own types keep
// the carved length.
CarvedFormat defaultEndFormat(std::u16string_view extension, std::span<const uint8_t> startSignature,
                              int32_t startOffset);

}  // namespace halvern
