#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The program's icon, drawn by code: a globe under a download arrow on a blue tile.
// The same picture feeds the window (caption, task bar) and the installed PNG files.
class AppIcon {
  public:
    static constexpr int kSizes[] = {16, 32, 48};
    // The sizes installed for the desktops (hicolor), beside the scalable one.
    static constexpr int kInstalledSizes[] = {16, 32, 48, 128, 256};

    // The icon at size x size pixels as RGBA bytes, row by row from the top,
    // anti-aliased, transparent outside the tile.
    static std::vector<std::uint8_t> Rgba(int size);
    // The same picture as SVG (a 256 x 256 view box), for the scalable icon.
    static std::string Svg();
};
