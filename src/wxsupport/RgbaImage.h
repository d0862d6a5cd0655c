#pragma once
// Icons drawn by code, handed to the toolkit.
#include <cstdint>
#include <vector>

class wxImage;

namespace kendral::wxsupport {

// size x size RGBA bytes, row by row from the top, as an image with alpha.
wxImage ImageFromRgba(const std::vector<std::uint8_t>& rgba, int size);

} // namespace kendral::wxsupport
