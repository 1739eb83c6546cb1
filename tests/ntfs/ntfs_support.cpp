/*
 * Connects an NTFS engine to a flat file reader and to recorders, drives its scan, and turns the
 * result into flat path lists. openVolume comes first, then runScan by way of standardScan or
 * deepScan, and only then listEntries, which walks the entry table the scan left in the engine.
 * readFls needs no engine: it parses sleuthkit's text into the same kind of paths for comparison.
 */
#include "tests/ntfs/ntfs_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/app_state.h"
#include "common/text.h"

namespace halvern::test {

std::unique_ptr<ScannedVolume> openVolume(const std::string& imagePath, int64_t sizeMb) {
    auto v = std::make_unique<ScannedVolume>();
    v->imagePath = imagePath;
    EXPECT_TRUE(v->reader.openPath(imagePath)) << imagePath;
    theApp.m_strRootItemText = u"ROOT";
    // The engine gets raw pointers into *v. They stay good when v is returned, because the volume
    // lives on the heap, and the engine, declared last in the struct, is destroyed before what it
    // points to.
    v->engine = std::make_unique<ntfs>();
    ntfs& e = *v->engine;
    e.m_pTree = &v->tree;
    e.m_hOwnerWnd = &v->target;
    e.m_pReader = &v->reader;
    e.m_pStatusText = &v->status;
    e.m_volume.fileSystemName = u"NTFS";
    e.m_volume.startSector = 0;
    const int64_t mb = sizeMb ? sizeMb : v->reader.fileLength >> 20;
    e.m_volume.sizeText = fromAscii(std::to_string(mb) + " MB");
    return v;
}

void runScan(ntfs& e, readWriteInterface& reader, int mode) {
    e.initTreeRoot(&reader);
    e.readBootSector();
    e.m_nMode = mode;
    if (mode == 3)
        e.scanAllFileRecords();
    else
        e.ParsingBasedOnMFT();
    e.collectMftEntries();
    e.parseMftEntries(e.m_entries);
}

void standardScan(ScannedVolume& v) { runScan(*v.engine, v.reader, 1); }

void deepScan(ScannedVolume& v) { runScan(*v.engine, v.reader, 3); }

std::vector<ListedEntry> listEntries(const ntfs& engine, bool fromOrphanFolder) {
    std::vector<ListedEntry> out;
    const auto& entries = engine.m_entries;
    const int64_t n = int64_t(entries.size());
    const int64_t start = fromOrphanFolder ? engine.m_nOrphanIndex : engine.m_nRootIndex;
    if (start < 0 || start >= n) return out;
    std::vector<std::pair<int64_t, std::string>> stack{{start, ""}};
    std::set<int64_t> seen{start};
    while (!stack.empty()) {
        auto [folder, prefix] = stack.back();
        stack.pop_back();
        for (int64_t k = entries[size_t(folder)].firstChild; k > 0 && k < n; k = entries[size_t(k)].nextSibling) {
            // One set serves the whole walk and starts with the start folder, so a loop and an
            // entry linked from two folders both end here, with the partial list.
            if (!seen.insert(k).second) {
                ADD_FAILURE() << "entry " << k << " reached twice";
                return out;
            }
            const auto& e = entries[size_t(k)];
            ListedEntry l;
            l.path = prefix + toUtf8(e.name);
            l.position = k;
            l.folder = e.isFolder();
            l.deleted = !e.inUse();
            out.push_back(l);
            if (e.isFolder()) stack.push_back({k, l.path + "/"});
        }
    }
    return out;
}

std::vector<FlsEntry> readFls(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    struct Raw {
        uint64_t inode;
        std::string path;
        bool folder, deleted;
    };
    std::vector<Raw> raw;
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string head = line.substr(0, tab);
        Raw r;
        r.path = line.substr(tab + 1);
        r.folder = head.size() > 2 && head[2] == 'd';
        r.deleted = head.find(" * ") != std::string::npos;
        const auto colon = head.rfind(':');
        const auto space = head.rfind(' ', colon);
        // For a head of "r/r * 70-128-1:" the text between space and colon is "70-128-1", and
        // stoull stops at the first dash, giving 70.
        r.inode = std::stoull(head.substr(space + 1, colon - space - 1));
        if (head[0] == 'V') continue;  // the $OrphanFiles folder itself
        raw.push_back(r);
    }
    // Collected before the second pass, since the choice for a stream line depends on names that
    // may come later in the file.
    std::map<uint64_t, std::vector<std::string>> byInode;
    for (const auto& r : raw) byInode[r.inode].push_back(r.path);
    std::vector<FlsEntry> out;
    std::set<std::pair<uint64_t, std::string>> done;
    for (const auto& r : raw) {
        std::string p = r.path;
        const auto slash = p.rfind('/');
        const std::string last = p.substr(slash == std::string::npos ? 0 : slash + 1);
        if (last.rfind("OrphanFile-", 0) == 0) continue;
        const auto colon = p.rfind(':');
        if (colon != std::string::npos && (slash == std::string::npos || colon > slash)) {
            const std::string base = p.substr(0, colon);
            const std::string baseLast = base.substr(slash == std::string::npos ? 0 : slash + 1);
            int sharing = 0;
            bool baseListed = false;
            for (const auto& q : byInode[r.inode]) {
                if (q == base) baseListed = true;
                if (q.rfind(base + ":", 0) == 0) ++sharing;
            }
            // With "a.txt" listed, "a.txt:s" becomes "a.txt"; so do two streams "a.txt:s" and
            // "a.txt:t" without it. A lone "a:b" counts itself once in sharing and stays whole, as
            // a file name with a colon.
            if (baseListed || sharing > 1 || (!baseLast.empty() && baseLast[0] == '$')) p = base;
        }
        // Folded streams repeat their file's record and path; the first line's flags are kept.
        if (!done.insert({r.inode, p}).second) continue;
        out.push_back({r.inode, p, r.folder, r.deleted});
    }
    return out;
}

}  // namespace halvern::test
