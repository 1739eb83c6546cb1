#pragma once
// The scan page's name search pattern: a regular expression in the
// ECMAScript grammar, compiled once, found anywhere in a name without regard
// to letter case.
//
// Matching is a Thompson-NFA simulation (every state of the compiled program
// advanced together, one step per character of the name), so the time is
// linear in the name's length whatever the pattern: no backtracking, hence
// none of the exponential cases a backtracking matcher has on patterns such
// as (a|aa)*b. The program size is capped (kMaxProgramSize); a pattern whose
// counted repeats would grow past it is refused like a malformed one.
//
// Supported: literals and escapes (\t \n \v \f \r \cX \xHH \uHHHH \0 and
// identity escapes), ".", classes [...] with ranges, negation and \d \D \s
// \S \w \W inside and outside them, groups (...) and (?:...), alternation
// "|", the quantifiers * + ? {n} {n,} {n,m} (greedy or lazy: only whether a
// match exists matters), the anchors ^ $ \b \B. Refused: a quantifier with
// nothing to repeat (the pattern "*.jpg"), unbalanced groups or classes,
// malformed braces, a range out of order or with a class escape as an end,
// and the constructs a linear-time matcher cannot offer: back-references
// (\1 to \9) and look-ahead groups ((?= and (?!).
//
// Thread: a compiled pattern is read-only and may be shared.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace halvern {

class NamePattern {
public:
    // Largest compiled program, in instructions.
    static constexpr size_t kMaxProgramSize = 4096;

    // Nullopt when the pattern is refused.
    static std::optional<NamePattern> compile(std::u16string_view pattern);

    // The expression is found somewhere in `units` (taken as they are).
    bool foundIn(std::u16string_view units) const;

    // The search's name test: the name converted to the ANSI code page
    // (Windows-1252, "?" for what it cannot hold), cut at its first zero
    // byte, each byte then widened as a signed 8-bit value (0x80 to 0xFF
    // become U+FF80 to U+FFFF), and the expression looked for in that.
    bool matchesName(std::u16string_view name) const;

    size_t programSize() const;

    struct CharSet;
    struct Instruction;

private:
    NamePattern() = default;
    std::vector<Instruction> m_program;
    std::vector<CharSet> m_sets;
};

struct NamePattern::CharSet {
    std::vector<std::pair<char16_t, char16_t>> ranges;
    bool digit = false, notDigit = false;
    bool word = false, notWord = false;
    bool space = false, notSpace = false;
    bool negated = false;
    // Letter case is ignored (ASCII letters).
    bool contains(char16_t c) const;
};

struct NamePattern::Instruction {
    enum Op : uint8_t { Set, Any, Split, Jump, LineStart, LineEnd, WordBoundary, NotWordBoundary, Match } op;
    uint32_t a = 0;  // Set: the set's index; Split, Jump: the first target
    uint32_t b = 0;  // Split: the second target
};

// Defined once Instruction is complete (clang instantiates the vector's
// size() at the member's definition).
inline size_t NamePattern::programSize() const { return m_program.size(); }

}  // namespace halvern
