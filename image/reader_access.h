#pragma once
// Byte-addressed reads through the current reader for engines, the volume
// finder and the carver.
#include <cstddef>
#include <cstdint>

#include "image/readWriteInterface.h"

namespace halvern {

// Reads `count` bytes at byte `offset` (relative to the reader's baseOffset,
// any alignment) as one step under the reader's lock. Whatever could not be
// read is zero-filled; answers true only when every byte was read.
bool readBytes(readWriteInterface& reader, int64_t offset, void* buffer, size_t count);

// Same, with `baseOffset` set to `base` for the step (the volume finder reads
// whole-disk positions through a reader an engine may share).
bool readBytesAtBase(readWriteInterface& reader, int64_t base, int64_t offset, void* buffer, size_t count);

// Bytes the reader reaches from its base offset, at most `limit`: up to the
// end the reader gives (`readableDiskBytes`), or for a reader that cannot
// tell, the first sector offset at which a seek fails (about 2 x log2 of
// the disk's sectors seeks). Under the reader's lock. A volume's own fields
// may claim more than the disk holds; scans over it end here.
uint64_t readableBytes(readWriteInterface& reader, uint64_t limit);

}  // namespace halvern
