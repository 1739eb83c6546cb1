/*
 * Runs the exFAT engine without its windows and turns both its result and the reference listing
 * into plain lists that tests can compare. exfatEngine connects an engine to a reader and to
 * recorders, run does the scan steps in their order, and scanExFatImage joins the two for an image
 * file. listRecords then walks the finished records, and readFls reads the expected ones from a
 * text file. The engine holds plain pointers to reader and recorders, so the caller's reader must
 * outlive the scan.
 */
#include "tests/exfat/exfat_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "common/app_state.h"
#include "common/text.h"
#include "filesystems/engine_contract.h"

namespace halvern::test {

std::unique_ptr<ExFatScan> exfatEngine(readWriteInterface& reader, uint64_t volumeBytes) {
    // The engine gets the addresses of this object's members, so it lives on the heap, where they
    // stay put when the pointer is handed on.
    auto s = std::make_unique<ExFatScan>();
    theApp.m_strRootItemText = u"ROOT";
    s->engine = std::make_unique<Fat64Class>();
    Fat64Class& e = *s->engine;
    e.m_pTree = &s->tree;
    e.m_hOwnerWnd = &s->target;
    e.m_pReader = &reader;
    e.m_pStatusText = &s->status;
    e.m_volume.fileSystemName = u"FAT64";
    e.m_volume.startSector = 0;
    // The size travels as text because run reads it back with volumeSizeFromText. The shift drops
    // any part of a megabyte.
    e.m_volume.sizeText = fromAscii(std::to_string(volumeBytes >> 20) + " MB");
    return s;
}

bool ExFatScan::run() {
    Fat64Class& e = *engine;
    e.initTreeRoot(e.m_pReader);
    e.m_volumeSizeBytes = volumeSizeFromText(e.m_volume.sizeText);
    if (!e.readBootSector()) return false;
    if (!e.readRootCluster()) return false;
    e.m_resultEntries = e.findEntriesRecursively();
    e.maintainTreeStructure();
    e.createTreeStructure();
    return true;
}

std::unique_ptr<ScannedExFat> scanExFatImage(const std::string& imagePath) {
    auto v = std::make_unique<ScannedExFat>();
    // EXPECT and not ASSERT, since ASSERT can be used just in functions that return nothing. After
    // a failed open the scan is still tried.
    EXPECT_TRUE(v->reader.openPath(imagePath)) << imagePath;
    v->scan = exfatEngine(v->reader, uint64_t(v->reader.fileLength));
    EXPECT_TRUE(v->scan->run()) << imagePath;
    return v;
}

std::vector<ListedRecord> listRecords(const Fat64Class& engine) {
    std::vector<ListedRecord> out;
    if (engine.m_entries.empty()) return out;
    // The walk starts below record 0 with an empty prefix, so the root's own name is in no path.
    std::vector<std::pair<const ExFatEntryRecord*, std::string>> stack{{&engine.m_entries[0], ""}};
    std::set<const ExFatEntryRecord*> seen{&engine.m_entries[0]};
    while (!stack.empty()) {
        // Copies the pair, because pop_back destroys the element on the stack.
        auto [folder, prefix] = stack.back();
        stack.pop_back();
        for (const ExFatEntryRecord* c = folder->firstChild; c; c = c->nextSibling) {
            // A record met twice means that the links form a loop or two folders share a child.
            // Returning at once keeps the walk from running forever.
            if (!seen.insert(c).second) {
                ADD_FAILURE() << "record " << c->index << " reached twice";
                return out;
            }
            const std::string path = prefix + toUtf8(c->name);
            out.push_back({path, c});
            if (c->firstChild) stack.push_back({c, path + "/"});
        }
    }
    return out;
}

std::vector<FlsEntry> readFls(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<FlsEntry> out;
    std::string line;
    while (std::getline(in, line)) {
        // A line is a head, a tab and the path, as in "r/r * 37:", then the name. The third
        // character of the head tells a folder, " * " a deleted entry, and the digits between the
        // last space and the colon are the inode, here 37.
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string head = line.substr(0, tab);
        FlsEntry f;
        f.path = line.substr(tab + 1);
        if (head[0] == 'v' || head[0] == 'V') continue;
        if (f.path == "$ALLOC_BITMAP" || f.path == "$UPCASE_TABLE" || f.path.ends_with(" (Volume Label Entry)")) continue;
        f.folder = head.size() > 2 && head[2] == 'd';
        f.deleted = head.find(" * ") != std::string::npos;
        const auto colon = head.rfind(':');
        const auto space = head.rfind(' ', colon);
        f.inode = std::stoull(head.substr(space + 1, colon - space - 1));
        out.push_back(f);
    }
    return out;
}

}  // namespace halvern::test
