/*
 * Fills the icon list on the first call, in index order so that position equals icon index, and
 * keeps it.
 */
#include "browser/system_image_list.h"

#include "common/icon_index.h"
#include "platform/qt/controls.h"

namespace halvern {

const ImageList* GetSystemImageList() {
    static const ImageList* list = [] {
        auto* made = new ImageList;
        for (int32_t i = 0; i < kIconCount; ++i) made->add(platform::iconPicture(i));
        return made;
    }();
    return list;
}

}  // namespace halvern
