#pragma once
// The bench window's icon, drawn by code: a blue tile holding a grid of nine small
// tiles, most of them green (done), one amber (writing), as the window shows them.
#include <cstdint>
#include <vector>

class wxImage;

namespace kendral::stationgui {

inline constexpr int kIconSizes[] = {16, 32, 48};

// The icon at size x size pixels as RGBA bytes, row by row from the top.
std::vector<std::uint8_t> StationIconRgba(int size);
// The same as an image of the toolkit.
wxImage StationIconImage(int size);

} // namespace kendral::stationgui
