#pragma once
// The bench window's icon, drawn by code: a blue tile holding a grid of nine small
// tiles, most of them green (done), one amber (writing), as the window shows them.
#include <cstdint>
#include <string>
#include <vector>

class wxImage;

namespace kendral::stationgui {

// The sizes the window hands the toolkit (caption, task bar).
inline constexpr int kIconSizes[] = {16, 32, 48};
// The sizes installed for the desktops (hicolor), beside the scalable one.
inline constexpr int kInstalledSizes[] = {16, 32, 48, 128, 256};

// The icon at size x size pixels as RGBA bytes, row by row from the top.
std::vector<std::uint8_t> StationIconRgba(int size);
// The same as an image of the toolkit.
wxImage StationIconImage(int size);
// The same picture as SVG (a 256 x 256 view box), for the scalable icon.
std::string StationIconSvg();

} // namespace kendral::stationgui
