#pragma once
// Explicit little- and big-endian loads from byte buffers. Callers check
// bounds first; these never read outside [p, p + width).
#include <cstddef>
#include <cstdint>
#include <span>

namespace halvern {

inline uint16_t loadLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t loadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t loadLe64(const uint8_t* p) { return uint64_t(loadLe32(p)) | (uint64_t(loadLe32(p + 4)) << 32); }
inline uint16_t loadBe16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t loadBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t loadBe64(const uint8_t* p) { return (uint64_t(loadBe32(p)) << 32) | uint64_t(loadBe32(p + 4)); }

inline const uint8_t* bytes(std::span<const std::byte> s) { return reinterpret_cast<const uint8_t*>(s.data()); }

inline uint16_t loadLe16(std::span<const std::byte> s, size_t off) { return loadLe16(bytes(s) + off); }
inline uint32_t loadLe32(std::span<const std::byte> s, size_t off) { return loadLe32(bytes(s) + off); }
inline uint64_t loadLe64(std::span<const std::byte> s, size_t off) { return loadLe64(bytes(s) + off); }
inline uint16_t loadBe16(std::span<const std::byte> s, size_t off) { return loadBe16(bytes(s) + off); }
inline uint32_t loadBe32(std::span<const std::byte> s, size_t off) { return loadBe32(bytes(s) + off); }
inline uint64_t loadBe64(std::span<const std::byte> s, size_t off) { return loadBe64(bytes(s) + off); }

// True when [offset, offset + length) lies inside a buffer of `size` bytes,
// written so that no sum can overflow.
constexpr bool fitsIn(uint64_t size, uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
}

}  // namespace halvern
