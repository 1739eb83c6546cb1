// Hand-damaged copies of the kit's FAT volumes, each damage made in memory
// from the undamaged volume: looping chains, chains past the volume, zero
// sectors per cluster, a directory that contains itself, and the layouts
// other formatters write. Each scan ends, lists what is left and saves
// inside the chosen folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "common/app_state.h"
#include "common/endian.h"
#include "common/text.h"
#include "tests/fat/fat_support.h"
#include "tests/volumes/boot_sectors.h"

namespace halvern::test {
namespace {

using namespace fat_layout;
using Bytes = std::vector<uint8_t>;

// Damages FAT volumes in memory and checks what the engine still lists and saves. volume() loads
// and scans each kit image once and keeps its bytes, geometry and undamaged listing as the
// yardstick. A DamageCase pairs an edit of a private copy with a check; ScanEndsCleanly copies,
// damages, scans and lists, then hands the check both the undamaged Volume and the Outcome. The
// FatSave tests use the undamaged bytes and look at repeated saves, a failing write and the
// drive-formatted mode, which is a flag in the shared theApp and has to be put back.
struct Volume {
    FatKind kind;
    Bytes bytes;
    FatGeometry geometry;
    // The undamaged listing.
    std::set<std::string> paths;
    // Copies, not pointers: the engine that listed them ends with volume().
    std::map<std::string, FatEntryRecord> records;
};

// Builds the entry at the first call for a kind and returns the same one afterwards. A std::map
// does not move its elements, so references handed out earlier stay valid when the other kind is
// added.
const Volume& volume(FatKind kind) {
    static std::map<FatKind, Volume> cache;
    auto it = cache.find(kind);
    if (it != cache.end()) return it->second;
    Volume v;
    v.kind = kind;
    v.bytes = readWholeFile(unpackFixture(kind == FatKind::Fat32 ? "fat/fat32_kit.img.xz" : "fat/fat16_kit.img.xz"));
    MemoryReader reader(v.bytes);
    FatEngine e(kind, reader);
    // ASSERT_TRUE needs a function that returns void. A failed scan leaves the paths empty, which
    // ScanEndsCleanly checks before it damages anything.
    EXPECT_TRUE(e.scan());
    v.geometry = e.engine->geometry();
    for (const auto& l : listEntries(*e.engine)) {
        v.paths.insert(l.path);
        v.records[l.path] = *l.record;
    }
    return cache.emplace(kind, std::move(v)).first->second;
}

// The high half counts for FAT32 alone: high 1 and low 2 give cluster 0x10002. An unknown path
// makes at() throw.
uint32_t firstCluster(const Volume& v, const std::string& path) {
    const FatEntryRecord& r = v.records.at(path);
    return v.kind == FatKind::Fat32 ? (uint32_t(r.firstClusterHigh) << 16) | r.firstClusterLow : r.firstClusterLow;
}

// Sets FAT entry `cluster` in every FAT copy.
void setFat(const Volume& v, Bytes& bytes, uint32_t cluster, uint32_t value) {
    const unsigned width = v.geometry.entryBytes();
    // Byte 0x10 of the boot sector is the number of FATs. Writing all copies makes the damage hold
    // whichever copy is read.
    const unsigned fats = bytes[0x10];
    for (unsigned k = 0; k < fats; ++k) {
        // Entry 5 of the second copy of a FAT32 lies at fatOffset + fatBytes + 20. The cluster is
        // not checked against the table's size, so callers must pass one that has an entry.
        uint8_t* p = bytes.data() + v.geometry.fatOffset + k * v.geometry.fatBytes + uint64_t(cluster) * width;
        if (width == 4)
            putLe32(p, value);
        else
            putLe16(p, uint16_t(value));
    }
}

// Reads the first FAT copy. For FAT32 the upper four bits are masked off, since they are not part
// of the cluster number.
uint32_t fat(const Volume& v, const Bytes& bytes, uint32_t cluster) {
    const uint8_t* p = bytes.data() + v.geometry.fatOffset + uint64_t(cluster) * v.geometry.entryBytes();
    return v.geometry.entryBytes() == 4 ? loadLe32(p) & kFat32Mask : loadLe16(p);
}

// The chain of a file or folder in the undamaged FAT.
std::vector<uint32_t> chainOf(const Volume& v, uint32_t first) {
    std::vector<uint32_t> out;
    // Follows v.bytes and not the damaged copy, so a case gets the true chain even after it has
    // begun to edit. The walk stops at the first value that is no valid cluster, such as the end
    // mark; the limit of 100000 bounds it if the links ever form a loop.
    for (uint32_t c = first; v.geometry.validCluster(c) && out.size() < 100000; c = fat(v, v.bytes, c)) out.push_back(c);
    return out;
}

// The slot of `shortName` (11 bytes) in the clusters of folder `path`.
uint8_t* slotIn(const Volume& v, Bytes& bytes, const std::string& path, const char* shortName) {
    // The folder must be one of the listed records, so the root cannot be searched this way. The
    // returned pointer leads into `bytes` and is lost when that vector is resized.
    for (uint32_t c : chainOf(v, firstCluster(v, path))) {
        uint8_t* p = bytes.data() + v.geometry.clusterOffset(c);
        // Directory entries are 32 bytes and begin with the name in its stored form: eight
        // characters and three of extension, padded with spaces, without a dot.
        for (uint64_t at = 0; at + 32 <= v.geometry.clusterBytes; at += 32)
            if (std::memcmp(p + at, shortName, 11) == 0) return p + at;
    }
    ADD_FAILURE() << "no slot " << shortName << " in " << path;
    // ADD_FAILURE does not end the caller, which goes on to write into the slot; this gives it 32
    // harmless bytes to write to.
    static uint8_t dummy[32];
    return dummy;
}

struct Outcome {
    bool accepted = false;
    std::set<std::string> paths;
    std::map<std::string, const FatEntryRecord*> records;
    // Kept here because `records` points at this engine's entries, which the checks still save
    // from.
    std::unique_ptr<FatEngine> engine;
};

struct DamageCase {
    const char* name;
    FatKind kind;
    // Gets the undamaged volume for positions and chains, and the copy to edit.
    std::function<void(const Volume&, Bytes&)> damage;
    std::function<void(const Volume&, Outcome&, const std::string& folder)> check;
};

// Saves `path` into `folder`; answers the saver's answer and the size written.
std::pair<bool, uint64_t> save(Outcome& o, const std::string& path, const std::string& folder) {
    const std::string out = folder + "/saved";
    const bool ok = o.engine->engine->saveFile(out, o.records.at(path));
    // Read back from the disk even after a failed save, because the cases check how much was
    // written before the chain broke.
    const uint64_t size = readWholeFile(out).size();
    return {ok, size};
}

// The damage steps take their positions from the undamaged volume. The checks compare with its
// listing where the damage should cost nothing, and otherwise with what can still be reached.
const DamageCase kCases[] = {
    {"file chain loops onto itself", FatKind::Fat32,
     [](const Volume& v, Bytes& b) {
         const uint32_t c = firstCluster(v, "nest/frag.bin");
         // The entry names its own cluster as the next one.
         setFat(v, b, c, c);
     },
     [](const Volume& v, Outcome& o, const std::string& folder) {
         EXPECT_EQ(o.paths, v.paths);
         const auto [ok, size] = save(o, "nest/frag.bin", folder);
         EXPECT_FALSE(ok);
         EXPECT_EQ(size, v.geometry.clusterBytes);  // the one cluster, then the loop ends it
     }},
    {"file chain loops back further on", FatKind::Fat16,
     [](const Volume& v, Bytes& b) {
         const auto chain = chainOf(v, firstCluster(v, "nest/frag.bin"));
         setFat(v, b, chain[3], chain[1]);
     },
     [](const Volume& v, Outcome& o, const std::string& folder) {
         const auto [ok, size] = save(o, "nest/frag.bin", folder);
         EXPECT_FALSE(ok);
         // chain[0] to chain[3] are written once each; the link from chain[3] back to chain[1]
         // ends the save there, so four clusters are on the disk.
         EXPECT_EQ(size, 4 * v.geometry.clusterBytes);
     }},
    {"file chain runs past the volume", FatKind::Fat16,
     [](const Volume& v, Bytes& b) { setFat(v, b, firstCluster(v, "nest/level2/mid.bin"), v.geometry.maxCluster + 1); },
     [](const Volume& v, Outcome& o, const std::string& folder) {
         const auto [ok, size] = save(o, "nest/level2/mid.bin", folder);
         EXPECT_FALSE(ok);
         // maxCluster + 1 is the first number past the end. The first cluster itself is intact and
         // is written before its link is followed.
         EXPECT_EQ(size, v.geometry.clusterBytes);
     }},
    {"bad-cluster mark inside a chain", FatKind::Fat32,
     [](const Volume& v, Bytes& b) { setFat(v, b, firstCluster(v, "nest/level2/mid.bin"), kFat32Bad); },
     [](const Volume& v, Outcome& o, const std::string& folder) {
         const auto [ok, size] = save(o, "nest/level2/mid.bin", folder);
         EXPECT_FALSE(ok);
         EXPECT_EQ(size, v.geometry.clusterBytes);
     }},
    {"upper four bits of FAT32 entries set", FatKind::Fat32,
     [](const Volume& v, Bytes& b) {
         // Each link keeps its lower 28 bits, the end mark included, so the chain is the same once
         // the upper bits are ignored: 0xF0000006 still leads to cluster 6.
         for (uint32_t c : chainOf(v, firstCluster(v, "nest/frag.bin"))) setFat(v, b, c, fat(v, v.bytes, c) | 0xF0000000);
     },
     [](const Volume& v, Outcome& o, const std::string& folder) {
         const auto [ok, size] = save(o, "nest/frag.bin", folder);
         EXPECT_TRUE(ok);
         EXPECT_EQ(size, v.records.at("nest/frag.bin").size);
     }},
    {"folder chain loops", FatKind::Fat32,
     [](const Volume& v, Bytes& b) {
         const auto chain = chainOf(v, firstCluster(v, "crossing"));
         // A failed ASSERT leaves this lambda alone; the scan and the check still run afterwards.
         ASSERT_GT(chain.size(), 2u);
         // The last link leads to the front instead of ending the chain. All clusters are still
         // reached once, so the listing must equal the undamaged one, without names listed twice.
         setFat(v, b, chain.back(), chain.front());
     },
     [](const Volume& v, Outcome& o, const std::string&) { EXPECT_EQ(o.paths, v.paths); }},
    {"root chain loops", FatKind::Fat32,
     [](const Volume& v, Bytes& b) {
         const auto chain = chainOf(v, v.geometry.rootCluster);
         ASSERT_GT(chain.size(), 1u);
         // The same loop in the root folder's own chain, which is found through the boot sector's
         // root cluster and not through a directory entry.
         setFat(v, b, chain.back(), chain.front());
     },
     [](const Volume& v, Outcome& o, const std::string&) { EXPECT_EQ(o.paths, v.paths); }},
    {"a folder that contains itself", FatKind::Fat16,
     [](const Volume& v, Bytes& b) {
         uint8_t* slot = slotIn(v, b, "nest/level2", "LEVEL3     ");
         // Offset 0x1A holds the low half of the first cluster, which is the whole number on
         // FAT16. level3 now opens the clusters of the folder it lies in.
         putLe16(slot + 0x1A, uint16_t(firstCluster(v, "nest/level2")));
     },
     [](const Volume& v, Outcome& o, const std::string&) {
         EXPECT_TRUE(o.paths.count("nest/level2/level3"));
         EXPECT_FALSE(o.paths.count("nest/level2/level3/level4"));
         // level3 keeps its entry, but the scan does not enter level2 a second time through it, so
         // the listing is two paths shorter.
         EXPECT_EQ(o.paths.size(), v.paths.size() - 2);
     }},
    {"a folder that holds the root", FatKind::Fat32,
     [](const Volume& v, Bytes& b) {
         uint8_t* slot = slotIn(v, b, "nest/level2", "LEVEL3     ");
         // FAT32 splits the first cluster: the high 16 bits at 0x14, the low 16 at 0x1A. Root
         // cluster 2 is written as 0 and 2. Both halves must be set, or the old high half would
         // lead elsewhere.
         putLe16(slot + 0x14, uint16_t(v.geometry.rootCluster >> 16));
         putLe16(slot + 0x1A, uint16_t(v.geometry.rootCluster));
     },
     [](const Volume& v, Outcome& o, const std::string&) { EXPECT_EQ(o.paths.size(), v.paths.size() - 2); }},
    {"zero sectors per cluster", FatKind::Fat16, [](const Volume&, Bytes& b) { b[0x0D] = 0; },
     [](const Volume&, Outcome& o, const std::string&) {
         EXPECT_FALSE(o.accepted);
         // The recorded reason shows that the volume was refused for this field and not for
         // another.
         EXPECT_EQ(o.engine->engine->m_bootRefusal, ProbeRefusal::BadSectorsPerCluster);
     }},
    {"zero bytes per sector", FatKind::Fat32, [](const Volume&, Bytes& b) { putLe16(&b[0x0B], 0); },
     [](const Volume&, Outcome& o, const std::string&) { EXPECT_FALSE(o.accepted); }},
    {"8192 bytes per sector", FatKind::Fat32, [](const Volume&, Bytes& b) { putLe16(&b[0x0B], 8192); },
     [](const Volume&, Outcome& o, const std::string&) { EXPECT_FALSE(o.accepted); }},
    {"another formatter's OEM text", FatKind::Fat16, [](const Volume&, Bytes& b) { std::memcpy(&b[3], "FRDOS4.1", 8); },
     [](const Volume& v, Outcome& o, const std::string&) {
         EXPECT_TRUE(o.accepted);
         // The formatter's text in bytes 3 to 10 must not decide whether the volume is taken, nor
         // change what is listed.
         EXPECT_EQ(o.paths, v.paths);
     }},
    {"Windows-style FAT[1] 0xFFFFFFFF", FatKind::Fat32,
     [](const Volume& v, Bytes& b) { setFat(v, b, 1, 0xFFFFFFFF); },
     [](const Volume& v, Outcome& o, const std::string&) { EXPECT_EQ(o.paths, v.paths); }},
    {"root cluster past the volume", FatKind::Fat32, [](const Volume&, Bytes& b) { putLe32(&b[0x2C], 0x0FFFFFF0); },
     [](const Volume&, Outcome& o, const std::string&) {
         // The boot sector is still accepted; it is the root folder that cannot be reached, so the
         // scan succeeds with an empty list.
         EXPECT_TRUE(o.accepted);
         EXPECT_TRUE(o.paths.empty());
     }},
    {"volume cut after its FATs", FatKind::Fat32,
     [](const Volume& v, Bytes& b) { b.resize(size_t(v.geometry.dataStart + v.geometry.clusterBytes)); },
     [](const Volume&, Outcome& o, const std::string&) { EXPECT_TRUE(o.accepted); }},
    {"a file's first cluster 0 with a size", FatKind::Fat16,
     [](const Volume& v, Bytes& b) { putLe16(slotIn(v, b, "nest/level2", "MID     BIN") + 0x1A, 0); },
     [](const Volume&, Outcome& o, const std::string& folder) {
         const auto [ok, size] = save(o, "nest/level2/mid.bin", folder);
         EXPECT_FALSE(ok);
         // Cluster 0 is no data cluster, so there is nothing to copy. As the entry still states a
         // size, the empty result has to be reported as a failure.
         EXPECT_EQ(size, 0u);
     }},
    {"a deleted file's clusters taken again", FatKind::Fat16,
     [](const Volume& v, Bytes& b) {
         // 0xFFFF is an end mark on FAT16, so the deleted file's first cluster now counts as in
         // use.
         setFat(v, b, firstCluster(v, "deleted file with a long name.bin"), 0xFFFF);
     },
     [](const Volume&, Outcome& o, const std::string& folder) {
         const auto [ok, size] = save(o, "deleted file with a long name.bin", folder);
         EXPECT_FALSE(ok);
         // Nothing may be written: the cluster could hold another file's bytes by now.
         EXPECT_EQ(size, 0u);
     }},
    {"a long name whose checksum does not match", FatKind::Fat16,
     [](const Volume& v, Bytes& b) {
         // The short entry of "A file with a long name.text" gets another name.
         uint8_t* slot = slotIn(v, b, "Long Folder Name", "AFILEW~1TEX");
         // The long name's slots carry a checksum of the 11-byte short name. Changing those 11
         // bytes alone breaks the match, so the long name is dropped and the entry appears under
         // its short one, OTHER.TXT.
         std::memcpy(slot, "OTHER   TXT", 11);
     },
     [](const Volume&, Outcome& o, const std::string&) {
         EXPECT_TRUE(o.paths.count("Long Folder Name/OTHER.TXT"));
         EXPECT_FALSE(o.paths.count("Long Folder Name/A file with a long name.text"));
     }},
};

// Saving the same file twice gives two whole copies: the chain walk of a
// save never depends on an earlier one.
TEST(FatSave, TwiceGivesTwoWholeCopies) {
    const Volume& v = volume(FatKind::Fat32);
    MemoryReader reader(v.bytes);
    FatEngine e(FatKind::Fat32, reader);
    ASSERT_TRUE(e.scan());
    std::map<std::string, const FatEntryRecord*> records;
    for (const auto& l : listEntries(*e.engine)) records[l.path] = l.record;
    TempFolder out;
    for (const char* name : {"one", "two"}) {
        EXPECT_TRUE(e.engine->saveFile(out.file(name), records.at("nest/frag.bin")));
        // If the clusters visited by the first save were remembered, the second would stop early
        // as though its chain looped, and its size would fall short.
        EXPECT_EQ(readWholeFile(out.file(name)).size(), v.records.at("nest/frag.bin").size);
    }
    EXPECT_EQ(sha256File(out.file("one")), sha256File(out.file("two")));
    EXPECT_EQ(e.engine->m_saveCount, 2);
}

// A write that fails ends the file's save and answers false, the disk full.
TEST(FatSave, FailedWriteIsAFailure) {
    // /dev/full is a Linux device on which writes fail with "no space left"; systems without it
    // skip the test.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const Volume& v = volume(FatKind::Fat16);
    MemoryReader reader(v.bytes);
    FatEngine e(FatKind::Fat16, reader);
    ASSERT_TRUE(e.scan());
    for (const auto& l : listEntries(*e.engine)) {
        if (l.path != "nest/frag.bin") continue;
        FatSaveReport report;
        EXPECT_FALSE(e.engine->saveFile("/dev/full", l.record, &report));
        EXPECT_TRUE(report.writeFailed);
        EXPECT_TRUE(report.diskFull);
    }
}

// The drive-formatted mode follows no FAT: folders are their first
// cluster, files run on from their first cluster.
TEST(FatSave, DriveFormattedModeReadsFirstClustersAndRuns) {
    const Volume& v = volume(FatKind::Fat32);
    MemoryReader reader(v.bytes);
    // The flag sits in the application object that other tests share, so it is raised for the
    // scan, lowered, and raised again for the save.
    theApp.m_bDriveFormatted = true;
    FatEngine e(FatKind::Fat32, reader);
    ASSERT_TRUE(e.scan());
    theApp.m_bDriveFormatted = false;
    std::map<std::string, const FatEntryRecord*> records;
    size_t crossing = 0;
    for (const auto& l : listEntries(*e.engine)) {
        records[l.path] = l.record;
        // rfind with position 0 tests for a prefix: it can match at the start of the path and
        // nowhere else.
        if (l.path.rfind("crossing/", 0) == 0) ++crossing;
    }
    // The folder's first 512-byte cluster: "." and ".." and a few names.
    EXPECT_GT(crossing, 0u);
    // A 512-byte cluster has 512 / 32 = 16 slots, two of them "." and "..", so at most 14 names
    // fit. A count of 24 or more would mean that the folder's chain had been followed.
    EXPECT_LT(crossing, 24u);
    ASSERT_TRUE(records.count("nest/frag.bin"));
    TempFolder out;
    theApp.m_bDriveFormatted = true;
    EXPECT_TRUE(e.engine->saveFile(out.file("frag"), records.at("nest/frag.bin")));
    theApp.m_bDriveFormatted = false;
    const Bytes saved = readWholeFile(out.file("frag"));
    EXPECT_EQ(saved.size(), v.records.at("nest/frag.bin").size);
    // One run from the first cluster, although the file is fragmented.
    const uint32_t first = firstCluster(v, "nest/frag.bin");
    // Compares the whole saved length with the volume's bytes from the first cluster on, across
    // cluster borders, so following the FAT would show as a difference.
    EXPECT_EQ(std::memcmp(saved.data(), v.bytes.data() + v.geometry.clusterOffset(first), saved.size()), 0);
}

class FatDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(FatDamage, ScanEndsCleanly) {
    const DamageCase& c = GetParam();
    const Volume& v = volume(c.kind);
    ASSERT_FALSE(v.paths.empty());
    // The cached volume is shared by the cases of its kind, so each one damages its own copy.
    Bytes bytes = v.bytes;
    c.damage(v, bytes);
    // Made after the damage, since a case may also shorten the vector.
    MemoryReader reader(bytes);
    Outcome o;
    o.engine = std::make_unique<FatEngine>(c.kind, reader);
    // Kept and not asserted, because some cases expect a refusal; listing goes on either way and
    // the check decides.
    o.accepted = o.engine->scan();
    for (const auto& l : listEntries(*o.engine->engine)) {
        o.paths.insert(l.path);
        o.records[l.path] = l.record;
    }
    TempFolder folder;
    c.check(v, o, folder.path());
}

// googletest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

std::string caseName(const ::testing::TestParamInfo<DamageCase>& info) {
    std::string n;
    // Test names may hold letters, digits and underscores, so "root chain loops" becomes
    // "root_chain_loops". Case names that differ just in punctuation would collide. The cast is
    // needed because isalnum is undefined for negative char values.
    for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Damaged, FatDamage, ::testing::ValuesIn(kCases), caseName);

}  // namespace
}  // namespace halvern::test
