#pragma once
// Deterministic damage for mutation tests: a seeded generator (SplitMix64,
// the same sequence on every run and platform), byte areas of a fixture worth
// damaging, and single mutations that can be applied to a byte vector and
// undone again, so one copy of a large fixture serves every case.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace halvern::test {

class MutationRng {
public:
    explicit MutationRng(uint64_t seed) : m_state(seed) {}
    uint64_t next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform enough below `n` (> 0) for test purposes.
    uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    uint64_t m_state;
};

// A seed from a name, so each fixture gets its own fixed sequence.
inline uint64_t seedOf(std::string_view name) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (char c : name) h = (h ^ uint8_t(c)) * 1099511628211ull;
    return h;
}

// Bytes [offset, offset + length) of a fixture; `what` names them in traces,
// `owner` is the caller's (say, the record the bytes belong to).
struct ByteArea {
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string what;
    uint64_t owner = 0;
};

enum class MutationKind {
    flipBit,     // one bit of one byte
    randomByte,  // one byte set to a random value
    zeroFill,    // a short run set to 0x00
    onesFill,    // a short run set to 0xFF
    field,       // a 1-, 2-, 4- or 8-byte little-endian field set to a boundary value
    truncate,    // the bytes end at `offset`
};

struct Mutation {
    MutationKind kind = MutationKind::flipBit;
    uint64_t offset = 0;
    uint64_t length = 1;  // bytes changed (fills and fields)
    uint64_t value = 0;   // bit number, byte or field value
    std::string area;
    uint64_t owner = 0;   // the area's

    std::string describe() const {
        static const char* const names[] = {"flip bit", "random byte", "zero fill", "0xFF fill", "field", "truncate"};
        std::ostringstream s;
        s << names[int(kind)] << " at " << offset << " (0x" << std::hex << offset << std::dec << ", " << area << ")";
        if (kind == MutationKind::flipBit) s << " bit " << value;
        if (kind == MutationKind::randomByte) s << " = " << value;
        if (kind == MutationKind::zeroFill || kind == MutationKind::onesFill) s << " x" << length;
        if (kind == MutationKind::field) s << " width " << length << " = 0x" << std::hex << value;
        return s.str();
    }
};

// Values that break size, offset and count fields.
inline uint64_t boundaryValue(MutationRng& rng, unsigned width, uint64_t old) {
    const uint64_t max = width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1;
    switch (rng.below(10)) {
    case 0: return 0;
    case 1: return 1;
    case 2: return max;
    case 3: return max - 1;
    case 4: return max >> 1;             // largest signed
    case 5: return (max >> 1) + 1;       // smallest negative
    case 6: return (old + 1) & max;
    case 7: return (old - 1) & max;
    case 8: return (old << (1 + rng.below(12))) & max;
    default: return rng.next() & max;
    }
}

// One mutation inside one of `areas` (chosen weighted by nothing: each area
// is as likely as the others, so small headers are hit as often as tables).
// `truncatePercent` of the mutations are truncations, cutting inside an area
// or at a random length of the whole `size`.
inline Mutation pickMutation(MutationRng& rng, std::span<const ByteArea> areas, uint64_t size,
                             unsigned truncatePercent) {
    Mutation m;
    const ByteArea& a = areas[size_t(rng.below(areas.size()))];
    m.area = a.what;
    m.owner = a.owner;
    const uint64_t length = std::max<uint64_t>(a.length, 1);
    m.offset = std::min(a.offset + rng.below(length), size > 0 ? size - 1 : 0);
    if (rng.below(100) < truncatePercent) {
        m.kind = MutationKind::truncate;
        if (rng.chance(25)) m.offset = rng.below(size);
        m.length = 0;
        return m;
    }
    const uint64_t roll = rng.below(100);
    if (roll < 30) {
        m.kind = MutationKind::flipBit;
        m.value = rng.below(8);
    } else if (roll < 52) {
        m.kind = MutationKind::randomByte;
        m.value = rng.below(256);
    } else if (roll < 62) {
        m.kind = MutationKind::zeroFill;
        m.length = 1 + rng.below(rng.chance(20) ? 512 : 8);
    } else if (roll < 72) {
        m.kind = MutationKind::onesFill;
        m.length = 1 + rng.below(rng.chance(20) ? 512 : 8);
    } else {
        m.kind = MutationKind::field;
        static const unsigned widths[] = {1, 2, 4, 8};
        m.length = widths[rng.below(4)];  // the value is chosen by apply, from the bytes there
    }
    m.length = std::min<uint64_t>(m.length, size - m.offset);
    return m;
}

// Applies mutations to a byte vector and takes them back; `original` is an
// undamaged copy of it (a truncation is undone from there). The vector keeps
// its capacity; a truncation shortens it.
class MutableBytes {
public:
    MutableBytes(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& original)
        : m_bytes(bytes), m_original(original) {}

    // Applies `m` (a field gets a boundary value drawn from `rng`) and
    // answers the mutation as applied (the field's value filled in).
    Mutation apply(Mutation m, MutationRng& rng) {
        m_undo.push_back({m.offset, 0, m.kind == MutationKind::truncate});
        Undo& u = m_undo.back();
        if (m.kind == MutationKind::truncate) {
            m_bytes.resize(size_t(m.offset));
            return m;
        }
        const uint64_t end = std::min<uint64_t>(m.offset + m.length, m_bytes.size());
        u.length = end - m.offset;
        uint8_t* p = m_bytes.data() + m.offset;
        const size_t n = size_t(end - m.offset);
        switch (m.kind) {
        case MutationKind::flipBit: p[0] ^= uint8_t(1u << m.value); break;
        case MutationKind::randomByte: p[0] = uint8_t(m.value); break;
        case MutationKind::zeroFill: std::fill(p, p + n, uint8_t(0)); break;
        case MutationKind::onesFill: std::fill(p, p + n, uint8_t(0xFF)); break;
        case MutationKind::field: {
            uint64_t old = 0;
            for (size_t i = 0; i < n; ++i) old |= uint64_t(p[i]) << (8 * i);
            m.value = boundaryValue(rng, unsigned(n), old);
            for (size_t i = 0; i < n; ++i) p[i] = uint8_t(m.value >> (8 * i));
            break;
        }
        case MutationKind::truncate: break;
        }
        return m;
    }

    // Takes back every mutation applied.
    void undoAll() {
        if (m_bytes.size() < m_original.size())
            m_bytes.insert(m_bytes.end(), m_original.begin() + std::ptrdiff_t(m_bytes.size()), m_original.end());
        for (const Undo& u : m_undo)
            if (!u.truncated)
                std::copy(m_original.begin() + std::ptrdiff_t(u.offset),
                          m_original.begin() + std::ptrdiff_t(u.offset + u.length),
                          m_bytes.begin() + std::ptrdiff_t(u.offset));
        m_undo.clear();
    }

    bool truncated() const {
        return std::any_of(m_undo.begin(), m_undo.end(), [](const Undo& u) { return u.truncated; });
    }
    // The changed ranges as (offset, length), for callers that patch a copy.
    std::vector<std::pair<uint64_t, uint64_t>> changedRanges() const {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const Undo& u : m_undo)
            if (!u.truncated) out.emplace_back(u.offset, u.length);
        return out;
    }

private:
    struct Undo {
        uint64_t offset;
        uint64_t length;
        bool truncated;
    };
    std::vector<uint8_t>& m_bytes;
    const std::vector<uint8_t>& m_original;
    std::vector<Undo> m_undo;
};

// HALVERN_MUTATION_SCALE=n runs n times the mutations (a longer search by
// hand; the sequence of the first cases stays the same).
inline int mutationCount(int n) {
    const char* scale = std::getenv("HALVERN_MUTATION_SCALE");
    const int s = scale ? std::atoi(scale) : 1;
    return s > 1 ? n * s : n;
}

// Set HALVERN_MUTATION_TRACE=1 to print each case before it runs (a crash
// then names its mutation).
inline bool mutationTrace() {
    static const bool on = std::getenv("HALVERN_MUTATION_TRACE") != nullptr;
    return on;
}
inline void traceMutation(const std::string& fixture, int caseNumber, const std::string& text) {
    if (mutationTrace()) std::cerr << fixture << " #" << caseNumber << ": " << text << std::endl;
}

}  // namespace halvern::test
