#pragma once
// Numbers typed into edits are read like the C library's decimal conversion:
// leading blanks skipped, an optional sign, then decimal digits up to the
// first other character; no digits give 0. Out-of-range values saturate.
#include <cstdint>
#include <string_view>

namespace halvern {

int64_t parseDecimal64(std::u16string_view text);
int32_t parseDecimal32(std::u16string_view text);

}  // namespace halvern
