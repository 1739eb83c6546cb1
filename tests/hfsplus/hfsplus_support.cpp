/*
 * Runs the HFS+ engine over a reader without a user interface and turns its results into plain
 * lists that tests can compare. A scan wires the engine to recorders, reads the volume, and builds
 * the tree only when the reading steps succeed; the listing then walks the first-child and
 * next-sibling links of the catalog entries. The fls helpers parse sleuthkit's listing and spell
 * names its way.
 */
#include "tests/hfsplus/hfsplus_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "common/app_state.h"
#include "common/text.h"

namespace halvern::test {

std::unique_ptr<HfsScan> scanHfs(readWriteInterface& reader, int mode, int64_t sizeBytes) {
    // The engine points at its sibling members, so they live on the heap, where returning the
    // result does not move them. The reader is only pointed to and must outlive the scan.
    auto s = std::make_unique<HfsScan>();
    theApp.m_strRootItemText = u"ROOT";
    HFSP& e = s->engine;
    e.m_pTree = &s->tree;
    e.m_hOwnerWnd = &s->target;
    e.m_pReader = &reader;
    e.m_pStatusText = &s->status;
    e.m_volume.fileSystemName = u"HFS+";
    e.m_volume.sizeText = fromAscii(std::to_string(sizeBytes >> 20) + " MB");
    e.initTreeRoot(&reader);
    // The chain stops at the first step that fails. A mode other than 1 takes the deep scan.
    s->read = e.readBootSector() && (mode == 1 ? e.readCatalogBTree() : e.scanVolumeForLeafNodes()) &&
              e.readExtentsBTree();
    if (s->read) {
        e.parseLeafRecords();
        e.maintainParentChild();
        e.createTreeStructure();
    }
    return s;
}

std::vector<HfsListed> listHfs(const HFSP& engine) {
    std::vector<HfsListed> out;
    std::set<uint32_t> seen;
    struct Level {
        int32_t next;
        std::string prefix;
    };
    std::vector<Level> stack;
    // The first level: what the tree shows below the root item.
    std::vector<uint32_t> top;
    for (const auto& [id, e] : engine.m_catalogMap)
        if (e.parentId == 2 && id != 2) top.push_back(id);
    for (const uint32_t id : top) {
        std::vector<Level> st{{int32_t(id), ""}};
        bool first = true;
        while (!st.empty()) {
            const int32_t c = st.back().next;
            const HfsCatalogEntry* e = c >= 1 ? engine.entryOf(uint32_t(c)) : nullptr;
            if (!e) {
                st.pop_back();
                continue;
            }
            const std::string prefix = st.back().prefix;
            // A top entry's siblings are skipped, since each is in top itself. Moving on before
            // the child level is pushed lets the walk resume here once that level is popped.
            st.back().next = first ? -1 : e->nextSibling;
            first = false;
            if (!seen.insert(e->id).second) {
                ADD_FAILURE() << "entry " << e->id << " reached twice";
                continue;
            }
            const std::string path = prefix + toUtf8(e->name);
            out.push_back({path, e->id, e->recordType == 1});
            if (e->recordType == 1) st.push_back({e->firstChild, path + "/"});
        }
    }
    return out;
}

std::vector<HfsFls> readHfsFls(const std::string& path) {
    std::vector<HfsFls> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // "r/r 18:\tname" (deleted entries carry " * " before the number).
        const size_t colon = line.find(":\t");
        if (colon == std::string::npos || line.size() < 4) continue;
        size_t p = line.find(' ');
        // In "r/r 18:\tname" the space is at 3 and the colon at 6, which leaves "18".
        std::string num = line.substr(p + 1, colon - p - 1);
        if (num.rfind("* ", 0) == 0) num = num.substr(2);
        HfsFls f;
        f.kind = line[0];
        f.inode = uint32_t(std::stoul(num));
        f.path = line.substr(colon + 2);
        out.push_back(f);
    }
    return out;
}

std::string flsView(std::u16string_view name) {
    std::u16string n(name);
    for (char16_t& c : n) {
        if (c < 0x20) c = u'^';
        else if (c == u'/') c = u':';
    }
    return toUtf8(n);
}

}  // namespace halvern::test
