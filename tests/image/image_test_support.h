#pragma once
// Shared pieces of the image-reader tests: the readers by format, the
// fixtures' known content, an oracle raw disk made by qemu-img, and a whole-
// disk comparison through the reader in reads of varying sizes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/sector_map_reader.h"
#include "tests/support/fixtures.h"

namespace halvern::test {

enum class Format { vhdx, vhd, vdi, vmdk };

std::unique_ptr<SectorMapReader> makeReader(Format format);
const char* qemuFormatName(Format format);

// One sector of the fixtures' raw disks: "HALVERN sector <12 digits>\n"
// padded with '.' to 32 bytes, then (sector * 37 + i) & 0xFF.
std::vector<uint8_t> stampSector(uint64_t sector);

// Unpacks tests/fixtures/image/<name>.xz into `folder` under its own name
// (descriptors name their extent files); answers the path.
std::string unpackImage(const TempFolder& folder, const std::string& name);

// The virtual disk as `qemu-img convert -O raw` gives it; empty when the
// tool fails.
std::vector<uint8_t> qemuRaw(const TempFolder& folder, const std::string& image, const char* format);

// Opens `path` with a fresh reader of `format`, failing the test when open
// answers false.
std::unique_ptr<SectorMapReader> openReader(Format format, const std::string& path);

// Reads the whole disk (diskBytes() bytes) through `reader`, mixing seek and
// read calls of several sizes (with and without remainders) and byte reads
// at odd alignments; compares with `expected`. Answers a description of the
// first difference, or "" when equal.
std::string compareWholeDisk(SectorMapReader& reader, const std::vector<uint8_t>& expected);

// Random reads at random base offsets through readBytesAtBase; same answer.
std::string compareRandomReads(SectorMapReader& reader, const std::vector<uint8_t>& expected, unsigned seed,
                               int count);

std::vector<uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace halvern::test
