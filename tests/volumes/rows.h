/*
 * Reduces volume records to four plain fields, with the texts in UTF-8, so that a test can compare
 * a whole list at once. rowsOf keeps the list's order, so order counts in a comparison.
 */
#pragma once
// Volume records as comparable rows for table-driven expectations.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/text.h"
#include "image/volume_entry.h"

namespace halvern::test {

struct Row {
    std::string fileSystemName;
    std::string indexText;
    std::string sizeText;
    int64_t startSector = 0;
    bool operator==(const Row&) const = default;
};

// gtest finds this by argument-dependent lookup, so it must stay in Row's namespace.
inline void PrintTo(const Row& r, std::ostream* os) {
    *os << "{\"" << r.fileSystemName << "\", \"" << r.indexText << "\", \"" << r.sizeText << "\", "
        << r.startSector << "}";
}

inline Row rowOf(const VolumeEntry& e) {
    return {toUtf8(e.fileSystemName), toUtf8(e.indexText), toUtf8(e.sizeText), e.startSector};
}

inline std::vector<Row> rowsOf(const std::vector<VolumeEntry>& list) {
    std::vector<Row> out;
    for (const auto& e : list) out.push_back(rowOf(e));
    return out;
}

}  // namespace halvern::test
