#include "stationgui/TileLook.h"

namespace kendral::stationgui {

TileLook LookOf(TileState state) {
    // Dark text on light bands and white on dark ones, each pair well apart in
    // lightness so that the words read also without colour vision.
    switch (state) {
    case TileState::kWaiting:
        return {"waiting", "\u2026", 0xE4E4E4, 0x202020};
    case TileState::kReading:
        return {"reading", "\u21BB", 0xCFE3FA, 0x0B2E59};
    case TileState::kWriting:
        return {"writing", "\u2193", 0x1F5FAF, 0xFFFFFF};
    case TileState::kDone:
        return {"done", "\u2714", 0x1E7B34, 0xFFFFFF};
    case TileState::kCurrent:
        return {"current", "=", 0xD2EED8, 0x0F3D1B};
    case TileState::kNoPackage:
        return {"no package", "\u2205", 0xFBE7B5, 0x4A3300};
    case TileState::kFailed:
        return {"failed", "\u2716", 0xB3261E, 0xFFFFFF};
    case TileState::kUnplugged:
        break;
    }
    return {"unplugged", "\u23CF", 0x6B6B6B, 0xFFFFFF};
}

std::string TileName(const Tile& tile) {
    return tile.port + ": " + LookOf(tile.state).words;
}

} // namespace kendral::stationgui
