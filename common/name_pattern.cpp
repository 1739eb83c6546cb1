/*
 * A pattern goes through two passes and the result is then run over a name. A recursive-descent
 * parser turns the text into a tree and appends its character sets to the pattern's list as it
 * goes. The compiler flattens that tree into instructions that refer to the sets by index. The
 * search keeps the states alive at the current position and moves them all over one unit at a
 * time. Parsing has to succeed before anything is emitted, and a refusal in either pass gives
 * nullopt.
 */
#include "common/name_pattern.h"

#include <memory>

#include "common/text.h"

namespace halvern {
namespace {

using Instruction = NamePattern::Instruction;
using CharSet = NamePattern::CharSet;

// Means "no upper bound" in a repeat. A count read from a pattern cannot collide with it, since
// readCount() stops at kMaxCount.
constexpr uint32_t kUnbounded = UINT32_MAX;
// Largest count a brace quantifier may give; any larger one could never fit
// the program cap anyway.
constexpr uint32_t kMaxCount = 100000;
// Deepest group nesting the parser follows.
constexpr int kMaxDepth = 200;

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isWordUnit(char16_t c) { return isDigit(c) || isAsciiLetter(c) || c == u'_'; }
bool isSpaceUnit(char16_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}
bool isLineTerminator(char16_t c) { return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029; }
int hexValue(char16_t c) {
    if (isDigit(c)) return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Which fields count depends on the kind: set is an index into the pattern's sets, assertOp the
// instruction an Assert emits, min and max the bounds of a Repeat, whose body is its one child.
struct Node {
    enum Kind { Empty, Set, Any, Assert, Concat, Alt, Repeat } kind = Empty;
    uint32_t set = 0;
    Instruction::Op assertOp = Instruction::Match;
    std::vector<std::unique_ptr<Node>> children;
    uint32_t min = 0, max = 0;
};
using NodePtr = std::unique_ptr<Node>;

NodePtr makeNode(Node::Kind kind) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    return n;
}

// A class atom or an escape: one character, or a class escape's flags.
struct Atom {
    bool isClass = false;
    char16_t unit = 0;
    CharSet flags;
};

class Parser {
public:
    // Nodes hold indexes into the caller's vector rather than pointers, because it grows during
    // the parse.
    Parser(std::u16string_view text, std::vector<CharSet>& sets) : m_text(text), m_sets(sets) {}

    NodePtr parse() {
        NodePtr n = disjunction(0);
        if (!n || m_pos != m_text.size()) return nullptr;  // an unmatched ")"
        return n;
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // Past the end this gives 0, which a pattern may also hold as a real character, so atEnd() or
    // has() must tell the two apart.
    char16_t peek(size_t ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : 0; }
    bool has(size_t ahead) const { return m_pos + ahead < m_text.size(); }

    // Only groups deepen the recursion. The outermost call has depth 0, so 200 nested groups parse
    // and one more is refused; this also bounds the compiler's recursion over the tree.
    NodePtr disjunction(int depth) {
        if (depth > kMaxDepth) return nullptr;
        auto alt = makeNode(Node::Alt);
        for (;;) {
            NodePtr a = alternative(depth);
            if (!a) return nullptr;
            alt->children.push_back(std::move(a));
            if (!atEnd() && peek() == u'|') {
                ++m_pos;
                continue;
            }
            break;
        }
        // A lone alternative is passed up unwrapped, so an Alt node has at least two children.
        if (alt->children.size() == 1) return std::move(alt->children[0]);
        return alt;
    }

    // Stops in front of "|" or ")" and leaves it to the caller. An empty alternative, as in "a|"
    // or "()", gives a Concat without children, which emits nothing and so matches the empty
    // string.
    NodePtr alternative(int depth) {
        auto seq = makeNode(Node::Concat);
        while (!atEnd() && peek() != u'|' && peek() != u')') {
            NodePtr t = term(depth);
            if (!t) return nullptr;
            seq->children.push_back(std::move(t));
        }
        return seq;
    }

    // A quantifier starts here (a brace only when it is a well-formed one).
    bool quantifierAhead() {
        const char16_t c = peek();
        if (atEnd()) return false;
        if (c == u'*' || c == u'+' || c == u'?') return true;
        if (c != u'{') return false;
        // Reads the brace on trial and puts the position back, so that term() can read it again
        // for its values. For "a{x" the answer is no, and the next term then refuses the pattern
        // at the "{".
        const size_t save = m_pos;
        uint32_t lo = 0, hi = 0;
        const bool ok = braceQuantifier(lo, hi);
        m_pos = save;
        return ok;
    }

    // Must start on "{". "{3}" gives 3 and 3, "{3,}" gives 3 and kUnbounded, "{3,5}" gives 3 and
    // 5. On failure the position stays inside the brace.
    bool braceQuantifier(uint32_t& lo, uint32_t& hi) {
        ++m_pos;  // "{"
        if (!readCount(lo)) return false;
        hi = lo;
        if (peek() == u',' && has(0)) {
            ++m_pos;
            if (!atEnd() && peek() == u'}') {
                hi = kUnbounded;
            } else if (!readCount(hi)) {
                return false;
            }
        }
        if (atEnd() || peek() != u'}') return false;
        ++m_pos;
        return true;
    }

    bool readCount(uint32_t& value) {
        if (atEnd() || !isDigit(peek())) return false;
        uint64_t v = 0;
        while (!atEnd() && isDigit(peek())) {
            v = v * 10 + uint64_t(peek() - u'0');
            // Tested after each digit, so v is at most 100000 before the next multiplication and
            // cannot overflow however many digits follow.
            if (v > kMaxCount) return false;
            ++m_pos;
        }
        value = uint32_t(v);
        return true;
    }

    NodePtr term(int depth) {
        const char16_t c = peek();
        // "\b" and "\B" must be caught before atom(): outside a class, escape() refuses "b" and
        // would take "B" for the plain letter.
        if (c == u'^' || c == u'$' || (c == u'\\' && (peek(1) == u'b' || peek(1) == u'B') && has(1))) {
            auto a = makeNode(Node::Assert);
            if (c == u'^') a->assertOp = Instruction::LineStart;
            else if (c == u'$') a->assertOp = Instruction::LineEnd;
            else a->assertOp = peek(1) == u'b' ? Instruction::WordBoundary : Instruction::NotWordBoundary;
            m_pos += c == u'\\' ? 2 : 1;
            if (quantifierAhead()) return nullptr;  // an assertion cannot be repeated
            return a;
        }
        NodePtr atomNode = atom(depth);
        if (!atomNode) return nullptr;
        if (!quantifierAhead()) return atomNode;
        uint32_t lo = 0, hi = 0;
        switch (peek()) {
            case u'*': lo = 0; hi = kUnbounded; ++m_pos; break;
            case u'+': lo = 1; hi = kUnbounded; ++m_pos; break;
            case u'?': lo = 0; hi = 1; ++m_pos; break;
            default:
                if (!braceQuantifier(lo, hi)) return nullptr;
                break;
        }
        if (hi != kUnbounded && lo > hi) return nullptr;
        if (!atEnd() && peek() == u'?') ++m_pos;  // lazy: the same answer here
        if (quantifierAhead()) return nullptr;    // "a**"
        auto r = makeNode(Node::Repeat);
        r->min = lo;
        r->max = hi;
        r->children.push_back(std::move(atomNode));
        return r;
    }

    NodePtr setNode(CharSet set) {
        auto n = makeNode(Node::Set);
        // The index is taken before the push, so it names the new element. Each literal gets a set
        // of its own: "aba" makes three.
        n->set = uint32_t(m_sets.size());
        m_sets.push_back(std::move(set));
        return n;
    }

    // A literal is a range from the unit to itself, which gives it the same case folding as a
    // class.
    NodePtr unitNode(char16_t unit) {
        CharSet s;
        s.ranges.emplace_back(unit, unit);
        return setNode(std::move(s));
    }

    NodePtr atom(int depth) {
        const char16_t c = peek();
        switch (c) {
            case u'.': ++m_pos; return makeNode(Node::Any);
            case u'(': {
                ++m_pos;
                if (peek() == u'?') {
                    if (peek(1) != u':' || !has(1)) return nullptr;  // look-ahead and the like
                    m_pos += 2;
                }
                NodePtr inner = disjunction(depth + 1);
                if (!inner || atEnd() || peek() != u')') return nullptr;
                ++m_pos;
                return inner;
            }
            case u'[': return characterClass();
            case u'\\': {
                ++m_pos;
                Atom a;
                if (!escape(false, a)) return nullptr;
                if (a.isClass) return setNode(std::move(a.flags));
                return unitNode(a.unit);
            }
            case u'*': case u'+': case u'?': case u'{': case u')': case u'|': return nullptr;
            // A "]" or "}" with no opener lands here and is a plain character.
            default: ++m_pos; return unitNode(c);
        }
    }

    // After a backslash.
    bool escape(bool inClass, Atom& out) {
        if (atEnd()) return false;
        const char16_t c = peek();
        ++m_pos;
        switch (c) {
            case u'd': out.isClass = true; out.flags.digit = true; return true;
            case u'D': out.isClass = true; out.flags.notDigit = true; return true;
            case u'w': out.isClass = true; out.flags.word = true; return true;
            case u'W': out.isClass = true; out.flags.notWord = true; return true;
            case u's': out.isClass = true; out.flags.space = true; return true;
            case u'S': out.isClass = true; out.flags.notSpace = true; return true;
            case u't': out.unit = 0x09; return true;
            case u'n': out.unit = 0x0A; return true;
            case u'v': out.unit = 0x0B; return true;
            case u'f': out.unit = 0x0C; return true;
            case u'r': out.unit = 0x0D; return true;
            case u'b':
                if (!inClass) return false;
                out.unit = 0x08;
                return true;
            case u'c':
                if (atEnd() || !isAsciiLetter(peek())) return false;
                // Keeps the low five bits, so the letter's case does not matter: "J" is 74, "j" is
                // 106, and both leave 10, the line feed.
                out.unit = char16_t(peek() % 32);
                ++m_pos;
                return true;
            case u'x':
            case u'u': {
                const int digits = c == u'x' ? 2 : 4;
                uint32_t v = 0;
                // The full number of digits is required: "\x41" builds 4, then 4 * 16 + 1 = 65,
                // while "\x4" is refused.
                for (int i = 0; i < digits; ++i) {
                    const int h = atEnd() ? -1 : hexValue(peek());
                    if (h < 0) return false;
                    v = v * 16 + uint32_t(h);
                    ++m_pos;
                }
                out.unit = char16_t(v);
                return true;
            }
            case u'0':
                if (!atEnd() && isDigit(peek())) return false;
                out.unit = 0;
                return true;
            default:
                if (isDigit(c)) return false;  // a back-reference
                // Letters without a special meaning stand for themselves too: "\q" is "q" and,
                // inside a class, "\B" is "B".
                out.unit = c;
                return true;
        }
    }

    bool classAtom(Atom& out) {
        const char16_t c = peek();
        ++m_pos;
        if (c == u'\\') return escape(true, out);
        out.unit = c;
        return true;
    }

    // A "]" right after the opening closes the class: "[]" holds nothing and matches no unit,
    // while "[^]" matches any unit, line terminators included.
    NodePtr characterClass() {
        ++m_pos;  // "["
        CharSet set;
        if (!atEnd() && peek() == u'^') {
            set.negated = true;
            ++m_pos;
        }
        for (;;) {
            if (atEnd()) return nullptr;
            if (peek() == u']') {
                ++m_pos;
                break;
            }
            Atom first;
            if (!classAtom(first)) return nullptr;
            // A "-" makes a range only with something other than "]" after it, so in "[a-]" the
            // next round reads it as a plain character. In "[a-c-e]" the range ends at "c", and
            // the second "-" and the "e" are single characters.
            if (!atEnd() && peek() == u'-' && has(1) && peek(1) != u']') {
                ++m_pos;
                Atom last;
                if (!classAtom(last)) return nullptr;
                if (first.isClass || last.isClass || first.unit > last.unit) return nullptr;
                set.ranges.emplace_back(first.unit, last.unit);
                continue;
            }
            if (first.isClass) {
                set.digit |= first.flags.digit;
                set.notDigit |= first.flags.notDigit;
                set.word |= first.flags.word;
                set.notWord |= first.flags.notWord;
                set.space |= first.flags.space;
                set.notSpace |= first.flags.notSpace;
            } else {
                set.ranges.emplace_back(first.unit, first.unit);
            }
        }
        return setNode(std::move(set));
    }

    std::u16string_view m_text;
    size_t m_pos = 0;
    std::vector<CharSet>& m_sets;
};

class Compiler {
public:
    explicit Compiler(std::vector<Instruction>& program) : m_program(program) {}

    // Match goes last, so the instruction after a unit test or an assertion exists. An empty
    // pattern compiles to Match alone and is found in every name.
    bool compile(const Node& root) {
        emitNode(root);
        emit({Instruction::Match});
        return !m_failed;
    }

private:
    uint32_t here() const { return uint32_t(m_program.size()); }

    uint32_t emit(Instruction ins) {
        // The cap counts the final Match too. The 0 returned on failure looks like a real index,
        // so callers check m_failed before they patch through it.
        if (m_program.size() >= NamePattern::kMaxProgramSize) {
            m_failed = true;
            return 0;
        }
        m_program.push_back(ins);
        return here() - 1;
    }

    void emitNode(const Node& n) {
        if (m_failed) return;
        switch (n.kind) {
            case Node::Empty: return;
            case Node::Set: emit({Instruction::Set, n.set}); return;
            case Node::Any: emit({Instruction::Any}); return;
            case Node::Assert: emit({n.assertOp}); return;
            case Node::Concat:
                for (const auto& c : n.children) emitNode(*c);
                return;
            // "a|b|c" becomes 0 Split(1, 3), 1 a, 2 Jump 7, 3 Split(4, 6), 4 b, 5 Jump 7, 6 c. The
            // last alternative needs no Split, and the jumps are patched once the end is known.
            case Node::Alt: {
                std::vector<uint32_t> jumps;
                for (size_t i = 0; i + 1 < n.children.size() && !m_failed; ++i) {
                    const uint32_t split = emit({Instruction::Split});
                    if (m_failed) return;
                    // Patched by index: a reference into the program could dangle when emitting
                    // the body makes the vector grow.
                    m_program[split].a = here();
                    emitNode(*n.children[i]);
                    jumps.push_back(emit({Instruction::Jump}));
                    if (m_failed) return;
                    m_program[split].b = here();
                }
                emitNode(*n.children.back());
                if (m_failed) return;
                for (uint32_t j : jumps) m_program[j].a = here();
                return;
            }
            case Node::Repeat: {
                const Node& body = *n.children[0];
                // The required copies are written out in a row. They share the body's sets, so a
                // count enlarges the program but not the list of sets.
                for (uint32_t i = 0; i < n.min && !m_failed; ++i) emitNode(body);
                if (n.max == kUnbounded) {
                    // The loop may leave before each further round: "a{2,}" is 0 a, 1 a, 2
                    // Split(3, 5), 3 a, 4 Jump 2.
                    const uint32_t split = emit({Instruction::Split});
                    if (m_failed) return;
                    m_program[split].a = here();
                    emitNode(body);
                    emit({Instruction::Jump, split});
                    if (m_failed) return;
                    m_program[split].b = here();
                    return;
                }
                std::vector<uint32_t> splits;
                // Each optional copy has its own Split, and they all leave to the same end, since
                // a later copy makes sense only after the earlier ones: "a{2,4}" is 0 a, 1 a, 2
                // Split(3, 6), 3 a, 4 Split(5, 6), 5 a.
                for (uint32_t i = n.min; i < n.max && !m_failed; ++i) {
                    const uint32_t split = emit({Instruction::Split});
                    if (m_failed) return;
                    m_program[split].a = here();
                    splits.push_back(split);
                    emitNode(body);
                }
                if (m_failed) return;
                for (uint32_t s : splits) m_program[s].b = here();
                return;
            }
        }
    }

    std::vector<Instruction>& m_program;
    bool m_failed = false;
};

}  // namespace

bool NamePattern::CharSet::contains(char16_t c) const {
    // Tests one spelling; a letter is tried a second time with bit 0x20 flipped. So "[^a]" refuses
    // "A", and "[Z-a]", 0x5A to 0x61, also takes "z" and "A".
    auto inSet = [this](char16_t u) {
        for (const auto& [lo, hi] : ranges) {
            if (u >= lo && u <= hi) return true;
        }
        return (digit && isDigit(u)) || (notDigit && !isDigit(u)) || (word && isWordUnit(u)) ||
               (notWord && !isWordUnit(u)) || (space && isSpaceUnit(u)) || (notSpace && !isSpaceUnit(u));
    };
    // Letter case is folded before the set is tested, so a negated set
    // refuses both cases of a letter it holds.
    const bool in = inSet(c) || (isAsciiLetter(c) && inSet(char16_t(c ^ 0x20)));
    return in != negated;
}

std::optional<NamePattern> NamePattern::compile(std::u16string_view pattern) {
    NamePattern result;
    Parser parser(pattern, result.m_sets);
    NodePtr root = parser.parse();
    if (!root) return std::nullopt;
    Compiler compiler(result.m_program);
    if (!compiler.compile(*root)) return std::nullopt;
    return result;
}

bool NamePattern::foundIn(std::u16string_view units) const {
    const size_t size = m_program.size();
    // A state is on the list of position p when its stamp is p + 1.
    std::vector<size_t> stamp(size, 0);
    // Stamps start at 0, which stands for no position, and because they hold the position the
    // array needs no clearing between steps.
    std::vector<uint32_t> current, next, stack;
    current.reserve(size);
    next.reserve(size);
    stack.reserve(size);

    auto matchesUnit = [&](const Instruction& ins, char16_t c) {
        // The lists hold only Set and Any instructions, so whatever is not Any has a set index in
        // a.
        if (ins.op == Instruction::Any) return !isLineTerminator(c);
        return m_sets[ins.a].contains(c);
    };

    // Follows the empty moves from `pc` at position `pos`, putting the
    // character-consuming states on `list`. True when the match state is
    // reached.
    auto add = [&](std::vector<uint32_t>& list, uint32_t pc, size_t pos) {
        stack.push_back(pc);
        while (!stack.empty()) {
            const uint32_t s = stack.back();
            stack.pop_back();
            // The stamp keeps a state from being listed twice and also ends loops of empty moves,
            // such as those of "(a*)*".
            if (s >= size || stamp[s] == pos + 1) continue;
            stamp[s] = pos + 1;
            const Instruction& ins = m_program[s];
            // Beyond either end counts as non-word, so "\b" holds at both ends of "a" and nowhere
            // in an empty name.
            const bool beforeWord = pos > 0 && isWordUnit(units[pos - 1]);
            const bool afterWord = pos < units.size() && isWordUnit(units[pos]);
            switch (ins.op) {
                case Instruction::Match: stack.clear(); return true;
                case Instruction::Jump: stack.push_back(ins.a); break;
                case Instruction::Split:
                    stack.push_back(ins.b);
                    stack.push_back(ins.a);
                    break;
                case Instruction::LineStart:
                    if (pos == 0) stack.push_back(s + 1);
                    break;
                case Instruction::LineEnd:
                    if (pos == units.size()) stack.push_back(s + 1);
                    break;
                case Instruction::WordBoundary:
                    if (beforeWord != afterWord) stack.push_back(s + 1);
                    break;
                case Instruction::NotWordBoundary:
                    if (beforeWord == afterWord) stack.push_back(s + 1);
                    break;
                case Instruction::Set:
                case Instruction::Any: list.push_back(s); break;
            }
        }
        return false;
    };

    // Instruction 0 joins the states carried over from the last unit under the same stamp, so the
    // two do not double up. For "ab" in "xab", nothing survives "x", "a" carries state 1 to
    // position 2, and there "b" leads to Match.
    for (size_t pos = 0;; ++pos) {
        // A match may start at every position.
        if (add(current, 0, pos)) return true;
        // Comes after add(), so that "$" and empty matches get their try at the very end.
        if (pos == units.size()) return false;
        const char16_t c = units[pos];
        next.clear();
        for (uint32_t s : current) {
            if (matchesUnit(m_program[s], c) && add(next, s + 1, pos + 1)) return true;
        }
        current.swap(next);
    }
}

bool NamePattern::matchesName(std::u16string_view name) const {
    const std::string ansi = toCp1252(name);
    std::u16string units;
    units.reserve(ansi.size());
    for (char byte : ansi) {
        if (byte == 0) break;
        units.push_back(char16_t(int16_t(static_cast<signed char>(byte))));
    }
    return foundIn(units);
}

}  // namespace halvern
