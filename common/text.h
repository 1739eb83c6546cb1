#pragma once
// UTF-16 is the text of the system. These convert at its edges: UTF-8 for
// file names and the terminal, Windows-1252 for the "ANSI" 8-bit names some
// file systems and the launcher's settings use, code page 850 for FAT's OEM
// names.
#include <cstdint>
#include <string>
#include <string_view>

namespace halvern {

// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view text);
// Invalid sequences become U+FFFD.
std::u16string fromUtf8(std::string_view text);
// Each byte is one Windows-1252 character (the five unassigned bytes map to
// the C1 control of the same value).
std::u16string fromCp1252(std::string_view text);
// Characters Windows-1252 cannot hold become '?'.
std::string toCp1252(std::u16string_view text);
// Each byte is one character of the DOS code page 850 (bytes below 0x80 are
// ASCII): the OEM text of FAT short names and volume labels.
std::u16string fromCp850(std::string_view text);
// The lower case of a Latin-1 letter (A-Z and U+00C0..U+00DE but U+00D7),
// which holds every upper-case letter of code page 850; other characters
// as they are.
char16_t lowerLatin1(char16_t c);
// Plain 7-bit text, for literals built from numbers and ASCII.
std::u16string fromAscii(std::string_view text);

}  // namespace halvern
