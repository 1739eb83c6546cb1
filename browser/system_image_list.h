#pragma once
// The program's small icon list: one 16 x 16 picture per index of
// common/icon_index.h (index 1 the placeholder's page, 2 the closed folder).
// The tree and the result pages draw item images from it; the list lives for
// the program's life and nobody destroys it.
#include <QPixmap>

#include <cstdint>
#include <vector>

namespace halvern {

class ImageList {
public:
    void add(const QPixmap& picture) { m_pictures.push_back(picture); }
    int32_t count() const { return int32_t(m_pictures.size()); }
    // A null pixmap for an index outside the list.
    QPixmap picture(int32_t index) const {
        return index >= 0 && index < count() ? m_pictures[size_t(index)] : QPixmap();
    }

private:
    std::vector<QPixmap> m_pictures;
};

// Interface thread only (pictures are made there once).
const ImageList* GetSystemImageList();

}  // namespace halvern
