#pragma once
// Every name taken from a volume becomes exactly one path component below the
// folder the user chose. Display texts keep "\" separators; file-system paths
// use "/".
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace halvern {

// Longest component, in UTF-8 bytes.
constexpr size_t kMaxComponentBytes = 255;

// "", "." and ".." become "_"; NUL, "/", "\", ":", "*", "?", '"', "<", ">",
// "|" and control characters become "_"; trailing dots and blanks are
// removed and a name left empty becomes "_"; a name longer than 255 UTF-8
// bytes is shortened, keeping its extension. Unpaired surrogates become
// U+FFFD.
std::string outputComponent(std::u16string_view name);
std::string outputComponentUtf8(std::string_view name);

// `name` with " (n)" put before its extension ("a.txt" -> "a (2).txt"),
// shortened as needed to stay within one component.
std::string numberedComponent(const std::string& component, unsigned n, bool keepExtension);

// The paths one save hands out. Two different items that would land on the
// same path get distinct paths: the later gets " (1)", " (2)", ... before its
// extension. The same item (same key) asked for again gets its first path, so
// that an ancestor folder recreated for many files stays one folder.
// Thread-safe.
class OutputPathClaims {
public:
    // `parent` is a path already handed out (or the chosen folder itself);
    // `key` identifies the item in its engine (a record address or number).
    std::string claim(const std::string& parent, std::u16string_view name, uintptr_t key, bool isFolder);
    std::string claimUtf8(const std::string& parent, std::string_view name, uintptr_t key, bool isFolder);

private:
    std::string claimComponent(const std::string& parent, const std::string& component, uintptr_t key,
                               bool isFolder);

    std::mutex m_lock;
    std::set<std::string> m_taken;
    std::map<std::pair<std::string, uintptr_t>, std::string> m_byItem;
    // Per wanted path (and numbering form): the number to try next. Paths
    // are never given back, so every number below it is still taken and a
    // thousand files of one name cost a thousand tries, not half a million.
    std::unordered_map<std::string, unsigned> m_nextNumber;
};

// Joins a folder and one component with "/".
std::string joinPath(const std::string& folder, const std::string& component);

}  // namespace halvern
