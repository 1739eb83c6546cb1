/*
 * Maps a file name to an index in the program's icon list. fileIconIndex cuts out the extension,
 * turns it into a lower-case ASCII key in a small stack buffer and searches a constant table from
 * front to back. Whatever fails on the way, from a missing dot to an unlisted extension, ends in
 * kIconGenericFile. The table and the length limit belong together: the limit sizes the buffer and
 * also decides which extensions are looked up at all.
 */
#include "common/icon_index.h"

#include <array>
#include <string_view>

namespace halvern {
namespace {

// One row of the table. The view refers to a string literal, so a row owns no memory and the whole
// table can be constexpr.
struct ExtensionIcon {
    std::string_view extension;  // lower case, without the dot
    IconIndex icon;
};

// The order of the rows does not matter while each extension is listed once; of two equal rows the
// first would win. Rows must be lower case, because the key they are compared with is. The element
// count is deduced, so a new row needs no size change, but an extension longer than the six
// characters of "sqlite" also needs a larger kLongestExtension, or the length check in
// fileIconIndex turns it away before the search.
constexpr std::array kExtensions{
    ExtensionIcon{"txt", kIconText},     ExtensionIcon{"log", kIconText},     ExtensionIcon{"ini", kIconText},
    ExtensionIcon{"inf", kIconText},     ExtensionIcon{"cfg", kIconText},     ExtensionIcon{"csv", kIconText},
    ExtensionIcon{"md", kIconText},      ExtensionIcon{"nfo", kIconText},     ExtensionIcon{"jpg", kIconPicture},
    ExtensionIcon{"jpeg", kIconPicture}, ExtensionIcon{"png", kIconPicture},  ExtensionIcon{"gif", kIconPicture},
    ExtensionIcon{"bmp", kIconPicture},  ExtensionIcon{"tif", kIconPicture},  ExtensionIcon{"tiff", kIconPicture},
    ExtensionIcon{"ico", kIconPicture},  ExtensionIcon{"webp", kIconPicture}, ExtensionIcon{"heic", kIconPicture},
    ExtensionIcon{"svg", kIconPicture},  ExtensionIcon{"psd", kIconPicture},  ExtensionIcon{"mp3", kIconAudio},
    ExtensionIcon{"wav", kIconAudio},    ExtensionIcon{"flac", kIconAudio},   ExtensionIcon{"ogg", kIconAudio},
    ExtensionIcon{"m4a", kIconAudio},    ExtensionIcon{"wma", kIconAudio},    ExtensionIcon{"aac", kIconAudio},
    ExtensionIcon{"mid", kIconAudio},    ExtensionIcon{"mp4", kIconVideo},    ExtensionIcon{"avi", kIconVideo},
    ExtensionIcon{"mkv", kIconVideo},    ExtensionIcon{"mov", kIconVideo},    ExtensionIcon{"wmv", kIconVideo},
    ExtensionIcon{"mpg", kIconVideo},    ExtensionIcon{"mpeg", kIconVideo},   ExtensionIcon{"flv", kIconVideo},
    ExtensionIcon{"webm", kIconVideo},   ExtensionIcon{"3gp", kIconVideo},    ExtensionIcon{"zip", kIconArchive},
    ExtensionIcon{"rar", kIconArchive},  ExtensionIcon{"7z", kIconArchive},   ExtensionIcon{"gz", kIconArchive},
    ExtensionIcon{"tgz", kIconArchive},  ExtensionIcon{"tar", kIconArchive},  ExtensionIcon{"bz2", kIconArchive},
    ExtensionIcon{"xz", kIconArchive},   ExtensionIcon{"zst", kIconArchive},  ExtensionIcon{"cab", kIconArchive},
    ExtensionIcon{"exe", kIconProgram},  ExtensionIcon{"com", kIconProgram},  ExtensionIcon{"bat", kIconProgram},
    ExtensionIcon{"cmd", kIconProgram},  ExtensionIcon{"msi", kIconProgram},  ExtensionIcon{"sh", kIconProgram},
    ExtensionIcon{"ps1", kIconProgram},  ExtensionIcon{"dll", kIconSystem},   ExtensionIcon{"sys", kIconSystem},
    ExtensionIcon{"drv", kIconSystem},   ExtensionIcon{"ocx", kIconSystem},   ExtensionIcon{"cpl", kIconSystem},
    ExtensionIcon{"so", kIconSystem},    ExtensionIcon{"dat", kIconSystem},   ExtensionIcon{"bin", kIconSystem},
    ExtensionIcon{"pdf", kIconPdf},      ExtensionIcon{"doc", kIconWordProcessing},
    ExtensionIcon{"docx", kIconWordProcessing},                               ExtensionIcon{"rtf", kIconWordProcessing},
    ExtensionIcon{"odt", kIconWordProcessing},                                ExtensionIcon{"xls", kIconSpreadsheet},
    ExtensionIcon{"xlsx", kIconSpreadsheet},                                  ExtensionIcon{"ods", kIconSpreadsheet},
    ExtensionIcon{"ppt", kIconPresentation},                                  ExtensionIcon{"pptx", kIconPresentation},
    ExtensionIcon{"odp", kIconPresentation},                                  ExtensionIcon{"htm", kIconWeb},
    ExtensionIcon{"html", kIconWeb},     ExtensionIcon{"css", kIconWeb},      ExtensionIcon{"url", kIconWeb},
    ExtensionIcon{"c", kIconSourceCode}, ExtensionIcon{"cpp", kIconSourceCode},
    ExtensionIcon{"h", kIconSourceCode}, ExtensionIcon{"hpp", kIconSourceCode},
    ExtensionIcon{"cs", kIconSourceCode},                                     ExtensionIcon{"java", kIconSourceCode},
    ExtensionIcon{"py", kIconSourceCode},                                     ExtensionIcon{"js", kIconSourceCode},
    ExtensionIcon{"json", kIconSourceCode},                                   ExtensionIcon{"xml", kIconSourceCode},
    ExtensionIcon{"vhd", kIconDiskImage},                                     ExtensionIcon{"vhdx", kIconDiskImage},
    ExtensionIcon{"vdi", kIconDiskImage},                                     ExtensionIcon{"vmdk", kIconDiskImage},
    ExtensionIcon{"iso", kIconDiskImage},                                     ExtensionIcon{"img", kIconDiskImage},
    ExtensionIcon{"db", kIconDatabase},  ExtensionIcon{"sqlite", kIconDatabase},
    ExtensionIcon{"mdb", kIconDatabase}, ExtensionIcon{"accdb", kIconDatabase},
    ExtensionIcon{"pst", kIconMail},     ExtensionIcon{"eml", kIconMail},     ExtensionIcon{"msg", kIconMail},
    ExtensionIcon{"ttf", kIconFont},     ExtensionIcon{"otf", kIconFont},     ExtensionIcon{"fon", kIconFont},
};

// Longest extension in the table; a longer one cannot match.
constexpr size_t kLongestExtension = 6;

}  // namespace

int32_t fileIconIndex(std::u16string_view fileName) {
    // Only the last dot counts: "backup.tar.gz" is looked up as "gz", and ".txt" as "txt".
    const size_t dot = fileName.rfind(u'.');
    if (dot == std::u16string_view::npos) return kIconGenericFile;
    const std::u16string_view ext = fileName.substr(dot + 1);
    // The length check also keeps the loop below inside the buffer. A name that ends in a dot
    // leaves an empty extension and stops here.
    if (ext.empty() || ext.size() > kLongestExtension) return kIconGenericFile;
    char lower[kLongestExtension];
    for (size_t i = 0; i < ext.size(); ++i) {
        char16_t c = ext[i];
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
        // Has to come before the cast to char, which keeps only the low byte: U+0174 would become
        // 0x74, 't', and with "xt" after it would match "txt".
        if (c > 0x7f) return kIconGenericFile;
        lower[i] = char(c);
    }
    // The buffer has no terminating zero, so the key takes its length from the extension.
    const std::string_view key(lower, ext.size());
    // Whole strings are compared, so "doc" does not match the row "docx".
    for (const ExtensionIcon& entry : kExtensions) {
        if (entry.extension == key) return entry.icon;
    }
    return kIconGenericFile;
}

}  // namespace halvern
