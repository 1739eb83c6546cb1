#pragma once
// Pieces shared by the NTFS engine's source files.
#include <cstdint>
#include <string>
#include <vector>

#include "filesystems/ntfs/ntfs.h"

namespace halvern {

// A file's unnamed data, gathered from its base record and, through its
// attribute list, from its extension records.
struct ntfs::DataExtents {
    char kind = 0;  // 'R' resident, 'N' non-resident, 0 none
    std::vector<uint8_t> resident;
    // VCN order, contiguous from VCN 0; a missing or damaged piece stands as
    // a sparse run (and `damaged` is set).
    std::vector<ClusterRun> runs;
    uint64_t realSize = 0;
    uint64_t allocatedSize = 0;
    uint64_t initializedSize = 0;
    uint16_t compressionUnitExponent = 0;
    uint16_t flags = 0;
    bool damaged = false;

    bool compressed() const { return (flags & ntfs_layout::kAttrFlagCompressed) != 0; }
};

// Finds the run holding `vcn`, starting the search at `hint` (sequential
// access is the rule); answers its position or runs.size().
inline size_t findRun(const std::vector<ClusterRun>& runs, uint64_t vcn, size_t& hint) {
    if (hint >= runs.size() || runs[hint].vcn > vcn) hint = 0;
    for (size_t i = hint; i < runs.size(); ++i) {
        if (vcn >= runs[i].vcn && vcn - runs[i].vcn < runs[i].length) {
            hint = i;
            return i;
        }
        if (runs[i].vcn > vcn) break;
    }
    return runs.size();
}

}  // namespace halvern
