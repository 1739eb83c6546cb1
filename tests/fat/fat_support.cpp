/*
 * Wires a FAT16 or FAT32 engine to recorders, scans a volume with it, and turns both the engine's
 * records and a saved `fls` listing into flat path lists that can be compared. A scan has to
 * succeed before listing, because `listEntries` follows the child and sibling links between the
 * engine's records. The listed entries point at those records, so the engine must outlive them.
 */
#include "tests/fat/fat_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "common/app_state.h"
#include "common/text.h"

namespace halvern::test {

FatEngine::FatEngine(FatKind kind, readWriteInterface& reader, int64_t startSector, int64_t sizeBytes) {
    theApp.m_strRootItemText = u"ROOT";
    if (kind == FatKind::Fat32)
        engine = std::make_unique<Fat32Class>();
    else
        engine = std::make_unique<Fat16Class>();
    // The engine keeps pointers to this object's own members, so the object must stay where it was
    // built; `reader` is borrowed and must outlive it.
    engine->m_pTree = &tree;
    engine->m_hOwnerWnd = &target;
    engine->m_pReader = &reader;
    engine->m_pStatusText = &status;
    engine->m_volume.fileSystemName = kind == FatKind::Fat32 ? u"FAT32" : u"FAT16";
    engine->m_volume.startSector = startSector;
    // Whole mebibytes, rounded down: 5 767 168 bytes give "5 MB". `scan` reads the size back from
    // this text.
    engine->m_volume.sizeText = fromAscii(std::to_string(sizeBytes >> 20) + " MB");
}

bool FatEngine::scan() {
    FatWalker& e = *engine;
    e.initTreeRoot(e.m_pReader);
    e.m_volumeSizeBytes = volumeSizeFromText(e.m_volume.sizeText);
    accepted = e.readBootSector();
    if (!accepted) return false;
    if (e.kind() == FatKind::Fat16) {
        static_cast<Fat16Class&>(e).readFatTable();
        static_cast<Fat16Class&>(e).readRootDirectory();
    } else {
        static_cast<Fat32Class&>(e).countRootDirClusters();
        static_cast<Fat32Class&>(e).readRootDirectory();
    }
    e.m_resultEntries = e.findEntriesRecursively();
    e.maintainTreeStructure();
    e.createTreeStructure();
    return true;
}

std::vector<ListedEntry> listEntries(const FatWalker& engine) {
    std::vector<ListedEntry> out;
    if (engine.m_entries.empty()) return out;
    std::vector<std::pair<const FatEntryRecord*, std::string>> stack{{&engine.m_entries[0], ""}};
    // The root is seen from the start, so a link back to it counts as a loop too.
    std::set<const FatEntryRecord*> seen{&engine.m_entries[0]};
    while (!stack.empty()) {
        // Copies the pair, since `pop_back` destroys the element.
        auto [folder, prefix] = stack.back();
        stack.pop_back();
        for (const FatEntryRecord* r = folder->firstChild; r; r = r->nextSibling) {
            if (!seen.insert(r).second) {
                ADD_FAILURE() << "record " << r->index << " reached twice";
                return out;
            }
            if (r->isVolumeLabel()) continue;
            const std::string path = prefix + toUtf8(r->name);
            out.push_back({path, r, r->isFolder(), r->deleted != 0});
            if (r->isFolder()) stack.push_back({r, path + "/"});
        }
    }
    return out;
}

std::vector<FlsEntry> readFls(const std::string& path) {
    std::vector<FlsEntry> out;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.size() < 3) continue;
        const std::string head = line.substr(0, tab);
        const std::string name = line.substr(tab + 1);
        if (head[0] != 'r' && head[0] != 'd') continue;  // $MBR, $FAT1, ...
        if (name.find("(Volume Label Entry)") != std::string::npos) continue;
        // A head of "r/r * 5:" is a deleted file; "d/d 7:" is a live folder.
        out.push_back({name, head[0] == 'd', head.find('*') != std::string::npos});
    }
    return out;
}

}  // namespace halvern::test
