/*
 * Decodes the raw VDI header without judging its values, then sorts the decoded fields into
 * accepted or a reason for refusal.
 */
#include "image/vdi_layout.h"

#include "common/endian.h"

namespace halvern::vdi {

std::optional<Header> decodeHeader(std::span<const std::byte> bytes) {
    if (bytes.size() < kHeaderSize) return std::nullopt;
    Header h;
    h.signature = loadLe32(bytes, 0x040);
    h.version = loadLe32(bytes, 0x044);
    h.cbHeader = loadLe32(bytes, 0x048);
    h.imageType = loadLe32(bytes, 0x04C);
    h.offBlocks = loadLe32(bytes, 0x154);
    h.offData = loadLe32(bytes, 0x158);
    h.cbDisk = loadLe64(bytes, 0x170);
    h.cbBlock = loadLe32(bytes, 0x178);
    h.cbBlockExtra = loadLe32(bytes, 0x17C);
    h.cBlocks = loadLe32(bytes, 0x180);
    h.cBlocksAllocated = loadLe32(bytes, 0x184);
    return h;
}

HeaderCheck checkHeader(const Header& h) {
    // The shift drops the minor version, so 0x00010001 passes as major 1. Testing this first
    // reports a foreign file as notVdi whatever its other fields hold.
    if (h.signature != kSignature || (h.version >> 16) != 1) return HeaderCheck::notVdi;
    if (h.cbDisk == 0 || h.cbHeader == 0 || h.cBlocksAllocated == 0 || h.cbBlock == 0) return HeaderCheck::emptyField;
    // A power of two shares no bit with the number below it: 0x100000 & 0xFFFFF is 0.
    if (h.cbBlock < kMinBlockSize || h.cbBlock > kMaxBlockSize || (h.cbBlock & (h.cbBlock - 1)) != 0 ||
        h.cbBlockExtra != 0)
        return HeaderCheck::unsupported;
    return HeaderCheck::ok;
}

}  // namespace halvern::vdi
