#include "filesystems/engine_contract.h"

#include "common/numbers.h"

namespace halvern {

int64_t volumeSizeFromText(const std::u16string& sizeText) {
    // A signed 32-bit number of MiB; negative sizes mean nothing.
    const int64_t mib = parseDecimal32(sizeText);
    return mib > 0 ? mib << 20 : 0;
}

}  // namespace halvern
