// One image reader over the input as an image file: open, the readable size,
// and the first MiBs and the last sectors of the disk read in large pieces
// and sector by sector (the bytes must agree).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/app_state.h"
#include "common/text.h"
#include "fuzz/fuzz_support.h"
#include "image/reader_access.h"

#if defined(HALVERN_FUZZ_VHDX)
#include "image/vhdx_reader.h"
using Reader = FileReadSeekVHDX;
constexpr const char* kSuffix = ".vhdx";
#elif defined(HALVERN_FUZZ_VHD)
#include "image/vhd_reader.h"
using Reader = FileReadSeekVHD;
constexpr const char* kSuffix = ".vhd";
#elif defined(HALVERN_FUZZ_VDI)
#include "image/vdi_reader.h"
using Reader = FileReadSeekVdi;
constexpr const char* kSuffix = ".vdi";
#elif defined(HALVERN_FUZZ_VMDK)
#include "image/vmdk_reader.h"
using Reader = FileReadSeekVmdk;
constexpr const char* kSuffix = ".vmdk";
#else
#error "define the reader to fuzz"
#endif

namespace {
// Bytes compared from the disk's start, and sectors at its end.
constexpr uint64_t kHeadBytes = 2u << 20;
constexpr uint64_t kTailBytes = 64u << 10;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace halvern;
    fuzz::quietMessages();
    theApp.m_nUserDiskSize = 0;
    theApp.m_nUserBlockSize = 0;
    theApp.m_nUserLogicalSectorSize = 0;
    theApp.m_nDiskSectorCount = 0;
    const std::string path = fuzz::writeInput(data, size, kSuffix);
    Reader reader;
    if (!reader.open(fromUtf8(path))) return 0;
    const int64_t sectors = theApp.m_nDiskSectorCount;
    if (sectors < 0) fuzz::fail("negative sector count");
    const uint64_t diskBytes = uint64_t(sectors) * kSectorSize;
    const uint64_t reachable = readableBytes(reader, diskBytes);
    if (reachable > diskBytes) fuzz::fail("readable size beyond the disk");
    fuzz::compareReads(reader, std::min(reachable, kHeadBytes));
    if (reachable > kHeadBytes) {
        const uint64_t tail = std::max(kHeadBytes, (reachable - kTailBytes) / kSectorSize * kSectorSize);
        reader.baseOffset = int64_t(tail);
        fuzz::compareReads(reader, reachable - tail);
        reader.baseOffset = 0;
    }
    // Reads past the end fail cleanly.
    uint8_t sector[kSectorSize];
    readBytes(reader, int64_t(diskBytes), sector, sizeof sector);
    reader.open(fromUtf8(path));  // a second open starts afresh
    return 0;
}
