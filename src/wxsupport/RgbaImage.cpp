#include "wxsupport/RgbaImage.h"

#include <wx/image.h>

#include <cstddef>

namespace kendral::wxsupport {

wxImage ImageFromRgba(const std::vector<std::uint8_t>& rgba, int size) {
    wxImage image(size, size);
    image.InitAlpha();
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            image.SetRGB(x, y, p[0], p[1], p[2]);
            image.SetAlpha(x, y, p[3]);
        }
    }
    return image;
}

} // namespace kendral::wxsupport
