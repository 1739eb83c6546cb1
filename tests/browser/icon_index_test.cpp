/*
 * Checks that a file name gets its icon index from its extension in either case, and that folders
 * have a fixed index of their own.
 */
#include <gtest/gtest.h>

#include "common/icon_index.h"

namespace halvern {
namespace {

TEST(IconIndex, ByExtension) {
    struct Case {
        const char16_t* name;
        int32_t index;
    };
    // The last extension decides, so a.b.txt gets the text icon; a missing, empty or unknown one
    // gives the generic icon, as does a name with only a leading dot.
    const Case cases[] = {
        {u"report.PDF", kIconPdf},  {u"photo.jpeg", kIconPicture}, {u"a.b.txt", kIconText},
        {u"noext", kIconGenericFile}, {u"trailing.", kIconGenericFile}, {u".bashrc", kIconGenericFile},
        {u"x.unknownext", kIconGenericFile}, {u"disk.VHDX", kIconDiskImage}, {u"t\u00e9.\u00e9xe", kIconGenericFile},
        {u"", kIconGenericFile},
    };
    for (const Case& c : cases) EXPECT_EQ(fileIconIndex(c.name), c.index) << std::u16string(c.name).size();
}

TEST(IconIndex, FixedIndices) {
    CUseShGetFileInfo icons;
    EXPECT_EQ(icons.GetFolderIconIndex(), icons.GetFolderIconIndex());
    EXPECT_EQ(icons.GetFolderIconIndex(), kIconFolder);
    EXPECT_NE(icons.GetFolderIconIndex(), icons.GetFileIconIndex(u"dd"));
    EXPECT_EQ(kIconDocument, 1);
    EXPECT_LT(kIconDocument, kIconCount);
}

}  // namespace
}  // namespace halvern
