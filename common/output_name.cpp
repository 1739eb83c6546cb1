/*
 * Names are first made into single components by replacing, trimming and shortening their UTF-8
 * bytes, and the claims object then makes the joined paths unique. Both kinds of claim meet in
 * claimComponent(), which holds the lock while it looks up the item, tries the plain path and, if
 * that is taken, counts up to a free number. The maps only grow, so a path once given stays
 * reserved for the object's lifetime.
 */
#include "common/output_name.h"

#include "common/text.h"

namespace halvern {
namespace {

// Works on single bytes; those from 0x80 up pass, so multi-byte characters stay whole.
bool forbidden(uint8_t c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return true;
        default:
            return false;
    }
}

// Largest prefix length <= max that ends on a UTF-8 character boundary.
size_t utf8Cut(const std::string& s, size_t max) {
    if (s.size() <= max) return s.size();
    // s is longer than max here, so s[cut] exists. With "aé" (3 bytes) and max 2, s[2] is a
    // continuation byte, and the cut moves back to 1.
    size_t cut = max;
    while (cut > 0 && (uint8_t(s[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// Splits at the last dot that is not the first character; extensions longer
// than this are treated as part of the stem so that shortening keeps a
// readable name.
constexpr size_t kMaxKeptExtension = 64;

std::pair<std::string, std::string> splitExtension(const std::string& s) {
    const size_t dot = s.rfind('.');
    // The length includes the dot, so up to 63 bytes after it are kept. ".profile" is all stem.
    if (dot == std::string::npos || dot == 0 || s.size() - dot > kMaxKeptExtension) return {s, ""};
    return {s.substr(0, dot), s.substr(dot)};
}

std::string fitComponent(std::string stem, const std::string& ext) {
    if (stem.size() + ext.size() <= kMaxComponentBytes) return stem + ext;
    // Only the stem gives way: 300 bytes with ".txt" are cut to at most 251 + 4.
    stem.resize(utf8Cut(stem, kMaxComponentBytes - ext.size()));
    if (stem.empty()) return std::string(1, '_') + ext.substr(0, utf8Cut(ext, kMaxComponentBytes - 1));
    return stem + ext;
}

std::string cleanUtf8(std::string s) {
    for (auto& ch : s) {
        if (forbidden(uint8_t(ch))) ch = '_';
    }
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    if (s.empty()) return "_";
    auto [stem, ext] = splitExtension(s);
    // Shortening can leave a dot or blank at the end of a name without extension, hence the second
    // trim after it.
    s = fitComponent(stem, ext);
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    return s.empty() ? "_" : s;
}

}  // namespace

std::string outputComponent(std::u16string_view name) { return cleanUtf8(toUtf8(name)); }

// The round trip through UTF-16 replaces malformed bytes with U+FFFD, so the cutting works on
// well-formed text.
std::string outputComponentUtf8(std::string_view name) { return cleanUtf8(toUtf8(fromUtf8(name))); }

std::string numberedComponent(const std::string& component, unsigned n, bool keepExtension) {
    const std::string tag = " (" + std::to_string(n) + ")";
    auto [stem, ext] = keepExtension ? splitExtension(component) : std::pair<std::string, std::string>{component, ""};
    // The number travels with the extension, so shortening cannot cut it off.
    return fitComponent(stem, tag + ext);
}

std::string joinPath(const std::string& folder, const std::string& component) {
    if (folder.empty()) return component;
    if (folder.back() == '/') return folder + component;
    return folder + "/" + component;
}

std::string OutputPathClaims::claim(const std::string& parent, std::u16string_view name, uintptr_t key,
                                    bool isFolder) {
    return claimComponent(parent, outputComponent(name), key, isFolder);
}

std::string OutputPathClaims::claimUtf8(const std::string& parent, std::string_view name, uintptr_t key,
                                        bool isFolder) {
    return claimComponent(parent, outputComponentUtf8(name), key, isFolder);
}

std::string OutputPathClaims::claimComponent(const std::string& parent, const std::string& component,
                                             uintptr_t key, bool isFolder) {
    std::lock_guard guard(m_lock);
    const auto itemKey = std::make_pair(parent, key);
    // Comes before the test for taken paths; otherwise an item asked for again would collide with
    // its own path and get a number.
    if (auto it = m_byItem.find(itemKey); it != m_byItem.end()) return it->second;
    std::string path = joinPath(parent, component);
    if (m_taken.count(path) != 0) {
        // Files keep their extension after the number, folders do not: the
        // two forms are counted apart.
        unsigned& next = m_nextNumber[path + (isFolder ? '/' : '\0')];
        if (next == 0) next = 1;
        std::string numbered;
        // Numbers already used as real names are skipped: with "a (1).txt" claimed, a second
        // "a.txt" becomes "a (2).txt".
        do numbered = joinPath(parent, numberedComponent(component, next++, !isFolder));
        while (m_taken.count(numbered) != 0);
        path = std::move(numbered);
    }
    m_taken.insert(path);
    m_byItem.emplace(itemKey, path);
    return path;
}

}  // namespace halvern
