/*
 * Runs the ext engine from a plain reader and turns its record tree, as well as text listings of a
 * volume, into simple structures that tests can compare. The constructor connects the engine to
 * its reader and display objects, scan() then fills the records, and listRecords() walks them, so
 * the calls belong in that order. The file readers work without an engine and return an empty
 * result when the file cannot be opened.
 */
#include "tests/ext/ext_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unordered_set>

#include "common/app_state.h"
#include "common/text.h"

namespace halvern::test {

ExtEngine::ExtEngine(readWriteInterface& reader, uint64_t volumeBytes) {
    theApp.m_strRootItemText = u"ROOT";
    engine.m_pTree = &tree;
    engine.m_hOwnerWnd = &target;
    engine.m_pReader = &reader;
    engine.m_pStatusText = &status;
    engine.m_volume.fileSystemName = u"extX";
    // The size reaches scan() only as this text, in whole megabytes rounded down: 1572864 bytes
    // becomes "1 MB".
    engine.m_volume.sizeText = fromAscii(std::to_string(volumeBytes >> 20) + " MB");
}

bool ExtEngine::scan() {
    engine.m_pReader->baseOffset = 0;
    engine.m_volumeSizeBytes = volumeSizeFromText(engine.m_volume.sizeText);
    if (engine.m_volumeSizeBytes == 0 || !engine.readBootSector() || !engine.readGroupDescriptors()) return false;
    // True means that these steps ran after the size, boot sector and descriptors were accepted,
    // not that they found records.
    engine.parseGroups();
    engine.parseDirectoryInodes();
    engine.buildNodeMap();
    engine.maintainParentChild();
    engine.createTreeStructure();
    return true;
}

std::vector<ExtListed> listRecords(const ext2Class& engine) {
    std::vector<ExtListed> out;
    const ExtInodeEntry* root = engine.rootRecord();
    if (!root) return out;
    struct Level {
        int64_t next;
        std::string prefix;
    };
    // A broken link could lead back to a record already listed; remembering each one ends the walk
    // with a test failure instead of looping forever.
    std::unordered_set<const ExtInodeEntry*> seen{root};
    std::vector<Level> stack{{root->firstChild, ""}};
    while (!stack.empty()) {
        const ExtInodeEntry* e = engine.recordAt(stack.back().next);
        if (!e) {
            stack.pop_back();
            continue;
        }
        if (!seen.insert(e).second) {
            ADD_FAILURE() << "a loop at " << e->name;
            return out;
        }
        // Advance before pushing the child level: afterwards stack.back() is the child, and this
        // level would never move on.
        stack.back().next = e->nextSibling;
        const std::string path = stack.back().prefix + toUtf8(extNameText(e->name));
        out.push_back({path, e});
        if (e->isFolder()) stack.push_back({e->firstChild, path + "/"});
    }
    return out;
}

std::string flsStyle(const std::string& path) {
    std::string s = path;
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
    // replaced as well.
    for (char& c : s)
        if (uint8_t(c) < 0x20) c = '^';
    return s;
}

std::vector<ExtFls> readExtFls(const std::string& path) {
    std::vector<ExtFls> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.size() < 4) continue;
        const std::string head = line.substr(0, tab);
        if (head.find('*') != std::string::npos) continue;  // deleted
        const std::string kind = head.substr(0, 3);
        ExtFls f;
        if (kind == "d/d") f.type = 'd';
        else if (kind == "r/r") f.type = 'r';
        else if (kind == "l/l") f.type = 'l';
        else continue;
        // Parsing stops at the first non-digit, so "r/r 12:" gives 12.
        f.inode = uint32_t(std::stoul(head.substr(4)));
        f.path = line.substr(tab + 1);
        if (f.path.rfind("$OrphanFiles", 0) == 0) continue;
        out.push_back(f);
    }
    return out;
}

std::map<uint32_t, ExtIcat> readExtIcat(const std::string& path) {
    std::map<uint32_t, ExtIcat> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        uint32_t inode = 0;
        ExtIcat c;
        // Incomplete lines are skipped, and a repeated inode keeps its last line.
        if (s >> inode >> c.size >> c.sha256) out[inode] = c;
    }
    return out;
}

std::map<uint32_t, uint32_t> readExtModes(const std::string& path) {
    std::map<uint32_t, uint32_t> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 3 || line[0] != '/') continue;
        // /inode/mode/uid/gid/name/size/
        const size_t a = line.find('/', 1);
        // A missing second slash passes npos on to b, so one check covers both; searching from
        // npos + 1 would wrap to the line's start.
        const size_t b = a == std::string::npos ? a : line.find('/', a + 1);
        if (b == std::string::npos) continue;
        // For "/12/100644/0/", a is 3 and b is 10, giving inode 12 and mode 100644, read as octal.
        out[uint32_t(std::stoul(line.substr(1, a - 1)))] = uint32_t(std::stoul(line.substr(a + 1, b - a - 1), nullptr, 8));
    }
    return out;
}

}  // namespace halvern::test
