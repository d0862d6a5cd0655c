#pragma once
#include <cstdint>
#include <vector>

// The program's icon, drawn by code: a globe under a download arrow on a blue tile.
// The same picture feeds the window (caption, task bar) and the installed PNG files.
class AppIcon {
  public:
    static constexpr int kSizes[] = {16, 32, 48};

    // The icon at size x size pixels as RGBA bytes, row by row from the top,
    // anti-aliased, transparent outside the tile.
    static std::vector<std::uint8_t> Rgba(int size);
};
