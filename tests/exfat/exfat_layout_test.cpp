// Decoders of the exFAT engine over bytes: entry sets (live, deleted, cut,
// stale), their checksum, timestamps, and the run set of met clusters.
#include <gtest/gtest.h>

#include <vector>

#include "filesystems/exfat/exfat.h"
#include "filesystems/exfat/exfat_layout.h"

namespace halvern::test {
namespace {

using namespace exfat_layout;
using Bytes = std::vector<uint8_t>;

// Writes the low byte first whatever the byte order of the host. The buffer must already reach
// past the last byte written, as indexing does not grow it.
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void put64(Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A file entry set for `name` at slot 0 of the result: file entry, stream
// extension, name entries; checksum set. `deleted` clears the in-use bits.
Bytes entrySet(std::u16string_view name, bool deleted = false, uint16_t attributes = 0x20) {
    // A name entry holds 15 characters, so the division rounds up: 5 characters need one entry, 40
    // need three, and an empty name none.
    const size_t nameEntries = (name.size() + 14) / 15;
    Bytes b((2 + nameEntries) * 32, 0);
    b[0] = kTypeFile;
    // Counts the entries after the file entry: the stream extension and the name entries.
    b[1] = uint8_t(1 + nameEntries);
    put16(b, 4, attributes);
    put32(b, 12, 0x50210000u);  // 2020-01-01 00:00:00
    b[32] = kTypeStream;
    b[33] = kFlagAllocationPossible | kFlagNoFatChain;
    b[35] = uint8_t(name.size());
    // The size is stored twice, here as the valid data length and at offset 24 as the data length.
    // The bad checksum case relies on this: it changes a bit here while the decoded data length
    // stays 1234.
    put64(b, 32 + 8, 1234);
    put32(b, 32 + 20, 9);
    put64(b, 32 + 24, 1234);
    for (size_t k = 0; k < nameEntries; ++k) {
        b[(2 + k) * 32] = kTypeName;
        // Characters start at the third byte of a name entry. Places behind the end of the name
        // stay zero.
        for (size_t u = 0; u < 15 && k * 15 + u < name.size(); ++u) put16(b, (2 + k) * 32 + 2 + 2 * u, name[k * 15 + u]);
    }
    // The sum covers the other bytes of the set, so it comes after they are filled in. The in-use
    // bits are cleared after it, as deletion does on a volume, which leaves a deleted set with the
    // sum of its live form.
    put16(b, 2, entrySetChecksum(b.data(), 2 + nameEntries));
    if (deleted)
        for (size_t s = 0; s < b.size(); s += 32) b[s] &= 0x7F;
    return b;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ExFatEntrySet, DecodesTheSetsOfEveryState) {
    const Bytes live = entrySet(u"a.txt");
    const Bytes longName = entrySet(u"a name that takes three name entries.txt");
    Bytes cut = longName;
    cut.resize(cut.size() - 32);  // the last name entry missing
    Bytes stale = entrySet(u"old.txt", true);
    // Keeps just the deleted file entry and puts a live set behind it. Its count still names two
    // secondaries, but the next slot is a live file entry, so the decoder must stop after one slot
    // and not take over the new file's name.
    Bytes overwritten = cat(Bytes(stale.begin(), stale.begin() + 32), entrySet(u"new.txt"));
    Bytes mixed = entrySet(u"mix.txt", true);
    mixed[32] = kTypeStream;  // a live secondary after a deleted file entry
    Bytes noCount = live;
    noCount[1] = 0;
    Bytes badSum = live;
    badSum[32 + 8] ^= 1;
    Bytes nulInside = entrySet(u"abcdefghijklmnopqrstu");
    // Slot 3 starts at byte 96 and its characters at 98, so this clears the third one. The first
    // piece gives 15 characters and the second just "pq", the 17 of the expected name. The sum was
    // stored before the change and no longer fits.
    put16(nulInside, 96 + 2 + 2 * 2, 0);  // "c" of the second piece becomes NUL

    const struct Case {
        const char* what;
        Bytes bytes;
        size_t slots;
        bool stream;
        const char16_t* name;
        bool checksum;
        uint8_t type;
    } cases[] = {
        {"live set", live, 3, true, u"a.txt", true, kTypeFile},
        {"three name entries", longName, 5, true, u"a name that takes three name entries.txt", true, kTypeFile},
        {"deleted set keeps its checksum", stale, 3, true, u"old.txt", true, kTypeFileDeleted},
        {"cut by the buffer's end", cut, 4, true, u"a name that takes three name e", false, kTypeFile},
        {"a live set written over the secondaries", overwritten, 1, false, u"", false, kTypeFileDeleted},
        {"secondary of another state", mixed, 1, false, u"", false, kTypeFileDeleted},
        {"no secondaries named", noCount, 1, false, u"", false, kTypeFile},
        {"wrong checksum", badSum, 3, true, u"a.txt", false, kTypeFile},
        {"a NUL ends its piece", nulInside, 4, true, u"abcdefghijklmnopq", false, kTypeFile},
    };
    // Each set is decoded from offset 0, and the trace names the row when a check fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = decodeEntrySet(c.bytes, 0);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->slotCount, c.slots);
        EXPECT_EQ(s->hasStream, c.stream);
        EXPECT_EQ(s->name, c.name);
        EXPECT_EQ(s->checksumValid, c.checksum);
        EXPECT_EQ(s->entryType, c.type);
        // Without a stream extension there is no size or cluster to compare. With one, the numbers
        // are those entrySet writes in every row, even where the set is cut or its sum is wrong.
        if (c.stream) {
            EXPECT_EQ(s->dataLength, 1234u);
            EXPECT_EQ(s->firstCluster, 9u);
            EXPECT_EQ(s->secondaryFlags, 3);
        }
    }
}

TEST(ExFatEntrySet, RefusesWhatIsNoFileEntry) {
    const Bytes live = entrySet(u"a.txt");
    EXPECT_FALSE(decodeEntrySet(live, 32));                       // a stream extension
    EXPECT_FALSE(decodeEntrySet(live, live.size()));              // past the end
    EXPECT_FALSE(decodeEntrySet(Bytes(live.begin(), live.begin() + 31), 0));  // cut file entry
    Bytes bitmap(32, 0);
    // 0x81 marks the allocation bitmap: an entry in use, but not a file's.
    bitmap[0] = 0x81;
    EXPECT_FALSE(decodeEntrySet(bitmap, 0));
    EXPECT_FALSE(decodeEntrySet(Bytes(32, 0), 0));  // end of directory
}

TEST(ExFatEntrySet, NamesStopAtTheirLimit) {
    // 255 characters in 17 entries, then 2 entries more that the count names.
    Bytes b = entrySet(std::u16string(255, u'n'));
    // 255 characters fill 17 name entries exactly, and the stream extension makes 18.
    ASSERT_EQ(b[1], 18);
    for (int k = 0; k < 2; ++k) {
        Bytes extra(32, 0);
        extra[0] = kTypeName;
        put16(extra, 2, u'x');
        b = cat(b, extra);
    }
    // The count now takes in the two extra entries. slotCount covers them, the file entry and 20
    // others, while the name must stay at 255 characters without the "x" of either.
    b[1] = 20;
    const auto s = decodeEntrySet(b, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, std::u16string(255, u'n'));
    EXPECT_EQ(s->nameEntries, kMaxNameEntries);
    EXPECT_EQ(s->slotCount, 21u);
}

TEST(ExFatTimestamp, FieldsAsStored) {
    const struct {
        // From the top the fields are 7 bits of years since 1980, 4 of month, 5 of day, 5 of hour,
        // 6 of minute and 5 of seconds in steps of two. 0x50210000 holds 40, 1 and 1, which is
        // 2020-01-01, and a stored 29 gives second 58. Values outside the calendar come through
        // unchanged, such as month 0, or month 15 and second 62 when all bits are set.
        uint32_t value;
        Timestamp t;
    } rows[] = {
        {0, {1980, 0, 0, 0, 0, 0}},
        {0x50210000u, {2020, 1, 1, 0, 0, 0}},
        {(uint32_t(127) << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u, {2107, 12, 31, 23, 59, 58}},
        {0xFFFFFFFFu, {2107, 15, 31, 31, 63, 62}},
    };
    for (const auto& r : rows) {
        const Timestamp t = decodeTimestamp(r.value);
        EXPECT_EQ(t.year, r.t.year);
        EXPECT_EQ(t.month, r.t.month);
        EXPECT_EQ(t.day, r.t.day);
        EXPECT_EQ(t.hour, r.t.hour);
        EXPECT_EQ(t.minute, r.t.minute);
        EXPECT_EQ(t.second, r.t.second);
    }
}

TEST(ExFatClusterRuns, RunsJoinAndRepeatsAreRefused) {
    // Traced: 5, 6 and 7 form one run, 9 starts a second, 8 closes the gap between them, and 4
    // extends the run at its front, leaving 4 to 9. A refused insert tells the caller that the
    // cluster was met before, which is how a loop can be noticed.
    ClusterRunSet s;
    for (uint32_t c : {5u, 6u, 7u}) EXPECT_TRUE(s.insert(c));
    EXPECT_EQ(s.runCount(), 1u);
    EXPECT_FALSE(s.insert(6));
    EXPECT_TRUE(s.insert(9));
    EXPECT_EQ(s.runCount(), 2u);
    EXPECT_TRUE(s.insert(8));  // joins both runs
    EXPECT_EQ(s.runCount(), 1u);
    EXPECT_TRUE(s.insert(4));
    EXPECT_EQ(s.runCount(), 1u);
    for (uint32_t c = 4; c <= 9; ++c) EXPECT_TRUE(s.contains(c));
    EXPECT_FALSE(s.contains(3));
    EXPECT_FALSE(s.contains(10));
    // The ends of the number range: the cluster above this one must not count as met, and 0 has no
    // neighbour below, so looking for a run to join must not wrap round.
    EXPECT_TRUE(s.insert(UINT32_MAX - 1));
    EXPECT_FALSE(s.contains(UINT32_MAX));
    EXPECT_TRUE(s.insert(0));
    EXPECT_FALSE(s.insert(0));
}

}  // namespace
}  // namespace halvern::test
