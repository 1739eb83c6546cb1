#pragma once
// Shared result of the file-system probes: a decoded boot sector (or volume
// header, or superblock), or the reason it was refused. The probes are pure
// decoders over bytes; callers read the bytes. Each probe's own header
// names the fields and the checks.
#include <cstdint>
#include <optional>

namespace halvern {

enum class ProbeRefusal : uint8_t {
    None,
    Truncated,             // the span is shorter than the fixed part
    NoJump,                // first bytes are not an x86 jump
    NoBootSignature,       // 0x55 0xAA missing at byte 510
    WrongSignature,        // name or magic of another kind
    BadBytesPerSector,     // not a power of two in the allowed range
    BadSectorsPerCluster,  // not a power of two / not a valid encoding
    BadReservedSectors,
    BadFatCount,
    BadRootEntries,    // FAT16 with no root entries, FAT32 with some
    BadFatSize,        // sectors per FAT missing or contradicting the variant
    BadTotalSectors,   // zero, or too small for the metadata it describes
    BadLayout,         // metadata regions in the wrong order or past the end
    NotZeroed,         // exFAT's must-be-zero area holds data
    BadVersion,
    BadBlockSize,
    BadBlockCount,
    BadGroupSize,
    BadInodeSize,
};

const char* probeRefusalText(ProbeRefusal refusal);

template <class T>
struct ProbeResult {
    std::optional<T> volume;
    ProbeRefusal refusal = ProbeRefusal::None;

    static ProbeResult refuse(ProbeRefusal why) { return ProbeResult{std::nullopt, why}; }
    static ProbeResult accept(T value) { return ProbeResult{std::move(value), ProbeRefusal::None}; }
    explicit operator bool() const { return volume.has_value(); }
    const T& operator*() const { return *volume; }
    const T* operator->() const { return &*volume; }
};

// True when a boot sector begins with a short (0xEB xx 0x90) or near (0xE9)
// jump; `p` holds at least three bytes.
inline bool hasX86Jump(const uint8_t* p) { return (p[0] == 0xEB && p[2] == 0x90) || p[0] == 0xE9; }

constexpr bool isPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace halvern
