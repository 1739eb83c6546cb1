#pragma once
// The launcher's settings file "prog.inf", kept in the launcher's own folder:
// 8-bit text made of the 32-bit program's path, a "*", then the 64-bit
// program's path, both relative to that folder. The text ends at the end of
// the file or at its first zero byte; each byte is the character of the same
// code (0 to 255). Everything after the first "*" is the 64-bit path, blanks
// and line ends included.
#include <optional>
#include <string>
#include <string_view>

namespace quillane {

struct ProgramPaths {
    std::u16string path32;
    std::u16string path64;
};

// Splits the file's bytes; nullopt when the text holds no "*".
std::optional<ProgramPaths> parseProgInf(std::string_view bytes);

// Reads the whole file; nullopt when it cannot be opened or read.
std::optional<std::string> readProgInf(const std::string& path);

// The characters 0 to 255 of a launcher path as a UTF-8 file-system path.
std::string toFileSystemPath(std::u16string_view text);

}  // namespace quillane
