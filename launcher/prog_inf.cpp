/*
 * Loads the launcher's settings, splits them into two program paths and converts a path to UTF-8
 * for the file system.
 */
#include "launcher/prog_inf.h"

#include <fstream>
#include <iterator>

namespace quillane {

// "a.exe*b.exe" gives path32 "a.exe" and path64 "b.exe"; either side may be empty.
std::optional<ProgramPaths> parseProgInf(std::string_view bytes) {
    const size_t end = bytes.find('\0');
    if (end != std::string_view::npos) bytes = bytes.substr(0, end);
    std::u16string text;
    text.reserve(bytes.size());
    // Without the unsigned step a signed char 0xE9 would widen to 0xFFE9.
    for (char c : bytes) text.push_back(char16_t(static_cast<unsigned char>(c)));
    const size_t star = text.find(u'*');
    if (star == std::u16string::npos) return std::nullopt;
    return ProgramPaths{text.substr(0, star), text.substr(star + 1)};
}

std::optional<std::string> readProgInf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set bad(); a failed read does.
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::string toFileSystemPath(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            // Only 0 to 255 occur here: two UTF-8 bytes.
            out.push_back(char(0xC0 | (c >> 6)));
            // 0xE9 becomes C3 A9.
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace quillane
