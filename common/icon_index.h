#pragma once
// The program's small icon list as the engines see it: fixed indices for a
// file, a document (the lazy-expansion placeholder's image), the closed and
// open folder, and one index per kind of file judged by the name's
// extension. The window layer's image list (browser/system_image_list.h) has
// one 16 x 16 picture per index, in this order. No disk access, no state:
// safe to call from any thread.
#include <cstdint>
#include <string_view>

namespace halvern {

enum IconIndex : int32_t {
    kIconGenericFile = 0,  // a file whose extension is not known
    kIconDocument = 1,     // a plain page; the placeholder child's image
    kIconFolder = 2,       // closed folder; every folder item
    kIconFolderOpen = 3,
    kIconText = 4,
    kIconPicture = 5,
    kIconAudio = 6,
    kIconVideo = 7,
    kIconArchive = 8,
    kIconProgram = 9,
    kIconSystem = 10,
    kIconPdf = 11,
    kIconWordProcessing = 12,
    kIconSpreadsheet = 13,
    kIconPresentation = 14,
    kIconWeb = 15,
    kIconSourceCode = 16,
    kIconDiskImage = 17,
    kIconDatabase = 18,
    kIconMail = 19,
    kIconFont = 20,
    kIconCount = 21
};

// Index of the icon of a file with this name, judged by the text after its
// last '.' (ASCII letters compared without case); kIconGenericFile for a name
// without one or with an unknown extension.
int32_t fileIconIndex(std::u16string_view fileName);

// Stand-in for the shell's icon queries. Callers create it on the stack.
class CUseShGetFileInfo {
public:
    virtual ~CUseShGetFileInfo() = default;
    int32_t GetFileIconIndex(std::u16string_view fileName) const { return fileIconIndex(fileName); }
    // Every folder gets the same index.
    int32_t GetFolderIconIndex() const { return kIconFolder; }
};

}  // namespace halvern
