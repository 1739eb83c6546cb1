#pragma once
// The pages' rules that need no window: what the size overrides become,
// which custom sectors are acceptable, the numbers of the volume list, and
// which recovery modes a file system offers. The pages call these; tests
// check them directly.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern {

// True when `a` and `b` are equal without regard to ASCII case.
bool equalsNoCase(std::u16string_view a, std::u16string_view b);
bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix);

// The size overrides the first page's three fields give, each 0 (use the
// image's own value) unless it is valid: the disk size in MB must be
// positive and fit 64 bits once in bytes; block and logical sector sizes
// must be powers of two of at least 512 bytes. The field shows the image's
// size in whole MB; left as shown it is no override, so that a disk whose
// size is not a whole number of MB keeps its last sectors.
struct SizeOverrides {
    int64_t diskSizeBytes = 0;
    int32_t blockSizeBytes = 0;
    int32_t logicalSectorSizeBytes = 0;
};
SizeOverrides sizeOverrides(std::u16string_view diskSizeMb, std::u16string_view blockSize,
                            std::u16string_view logicalSectorSize, uint64_t imageSizeBytes = 0);

// Custom start and end sectors against a disk of `diskSectors` sectors
// (0 = unknown size): both must be 0 or more and, when the size is known,
// below it. The message to show when they are not; nullopt when they are.
std::optional<std::u16string> customSectorProblem(int64_t startSector, int64_t endSector, int64_t diskSectors);

// The volume list's end-sector text for a row: start + size x 2048 - 1 in
// "%lld", where size is the leading integer of the VOLUME_SIZE text (MB) and
// start the START_SECTOR text; "0" when size x 2048 is not positive (or the
// sum does not fit 64 bits).
std::u16string rowEndSectorText(std::u16string_view startSectorText, std::u16string_view sizeText);
// The End Sector of a row whose record knows its length in sectors: start +
// count - 1; the size-text form above when the count is 0 (unknown).
std::u16string rowEndSectorText(std::u16string_view startSectorText, std::u16string_view sizeText,
                                int64_t sectorCount);

// The custom size text: (end - start + 1) / 2048 in "%lld" when end is
// greater than start (as unsigned 64-bit numbers), else "0".
std::u16string customSizeText(int64_t startSector, int64_t endSector);

// The custom volume's length in sectors: end - start + 1 when neither is
// negative and end is not before start, else 0.
int64_t customSectorCount(int64_t startSector, int64_t endSector);

// The VOLUME_SIZE text of a row made a record's size text again: every "MB"
// removed, blanks trimmed at both ends.
std::u16string sizeTextFromRow(std::u16string_view rowText);

// The file-system name the "Treat file system as:" choice gives, or the
// current name when the choice names none of them.
std::u16string treatedFileSystemName(std::u16string_view comboText, std::u16string_view current);

// Filter Entries: the positions i (from 1) of the records whose start sector
// is that of the record before plus 1, in list order.
std::vector<size_t> filteredPositions(const std::vector<int64_t>& startSectors);

// The recovery modes a file system offers, by the first three characters of
// its name after leading blanks.
struct RecoveryModes {
    bool advanced = true;
    bool deep = true;
    bool driveFormattedBox = false;  // "Is Drive Formated..?" in the advanced mode
};
std::u16string fileSystemPrefix(std::u16string_view fileSystemName);
RecoveryModes recoveryModesFor(std::u16string_view prefix);

}  // namespace halvern
