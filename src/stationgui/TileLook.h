#pragma once
// How a tile shows its state: the words, a sign beside them and the colours. The
// words and the sign say it without the colour.
#include "stationgui/Bench.h"

#include <cstdint>
#include <string>

namespace kendral::stationgui {

struct TileLook {
    const char* words;  // "waiting", "writing", "no package", ...
    const char* sign;   // drawn before the words
    std::uint32_t back; // the state's band, 0xRRGGBB
    std::uint32_t text; // its text
};

TileLook LookOf(TileState state);

// "pts/4: done": what a screen reader says of a tile.
std::string TileName(const Tile& tile);

} // namespace kendral::stationgui
