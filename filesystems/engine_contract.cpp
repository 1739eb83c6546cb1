#include "filesystems/engine_contract.h"

#include "common/numbers.h"

namespace halvern {

int64_t volumeSizeFromText(const std::u16string& sizeText) {
    // A signed 32-bit number of MiB; negative sizes mean nothing.
    const int64_t mib = parseDecimal32(sizeText);
    return mib > 0 ? mib << 20 : 0;
}

int64_t volumeBytes(const VolumeEntry& volume) {
    // The text is whole MiB rounded down: it drops the volume's last partial
    // MiB, so the sector count wins wherever one is known.
    if (volume.sectorCount > 0) return volume.sectorCount > INT64_MAX / 512 ? INT64_MAX : volume.sectorCount * 512;
    return volumeSizeFromText(volume.sizeText);
}

}  // namespace halvern
