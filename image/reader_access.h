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

}  // namespace halvern
