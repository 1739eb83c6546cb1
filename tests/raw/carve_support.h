#pragma once
// Pieces the carving tests and the carved-save benchmark share: the kit's
// listings of file starts, and the carved items' texts by where they start.
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "common/check_tree.h"
#include "common/text.h"
#include "raw/carver.h"

namespace halvern::test {

// A listing of "offset name" lines (the kit's .starts files, and what
// foremost and photorec found) as a map from offset to name.
inline std::map<int64_t, std::string> offsetsIn(const std::string& file) {
    std::map<int64_t, std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        int64_t off;
        std::string name;
        if (s >> off >> name) out[off] = name;
    }
    return out;
}

// Each carved file's item text by its start (an item found by its end
// signature is named after the end's position).
inline std::map<int64_t, std::string> itemTextsByStart(const myJpg& carver, ResultTree& tree) {
    std::map<int64_t, std::string> out;
    for (TreeItem folder = tree.GetChildItem(tree.GetRootItem()); folder != kNoTreeItem;
         folder = tree.GetNextSiblingItem(folder))
        for (TreeItem item = tree.GetChildItem(folder); item != kNoTreeItem; item = tree.GetNextSiblingItem(item))
            out[carver.m_carvedFiles.at(size_t(tree.GetItemData(item))).startOffset] = toUtf8(tree.GetItemText(item));
    return out;
}

}  // namespace halvern::test
