#include "stationgui/StationIcon.h"

#include "wxsupport/RgbaImage.h"
#include "wxsupport/Supersample.h"

#include <wx/image.h>

#include <algorithm>

namespace kendral::stationgui {

namespace {

using Colour = wxsupport::IconColour;

constexpr Colour kBack{0x1F, 0x4E, 0x8C};
constexpr Colour kEdge{0x12, 0x2F, 0x57};
constexpr Colour kDone{0x4C, 0xC2, 0x6A};
constexpr Colour kWriting{0xF2, 0x9A, 0x1F};
constexpr Colour kWaiting{0xC8, 0xD6, 0xE8};

bool InRoundedSquare(double u, double v, double x0, double y0, double x1, double y1, double r) {
    if (u < x0 || u > x1 || v < y0 || v > y1) {
        return false;
    }
    const double dx = std::max({x0 + r - u, 0.0, u - (x1 - r)});
    const double dy = std::max({y0 + r - v, 0.0, v - (y1 - r)});
    return dx * dx + dy * dy <= r * r;
}

bool Sample(double u, double v, Colour& out) {
    if (!InRoundedSquare(u, v, 0.02, 0.02, 0.98, 0.98, 0.18)) {
        return false;
    }
    out = InRoundedSquare(u, v, 0.07, 0.07, 0.93, 0.93, 0.14) ? kBack : kEdge;
    // Three by three small tiles.
    constexpr double kStart = 0.16, kStep = 0.24, kSize = 0.19;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const double x = kStart + col * kStep;
            const double y = kStart + row * kStep;
            if (InRoundedSquare(u, v, x, y, x + kSize, y + kSize, 0.04)) {
                const int i = row * 3 + col;
                out = i == 4 ? kWriting : (i == 8 ? kWaiting : kDone);
            }
        }
    }
    return true;
}

} // namespace

std::vector<std::uint8_t> StationIconRgba(int size) {
    return wxsupport::SupersampledRgba(size, Sample);
}

wxImage StationIconImage(int size) {
    return wxsupport::ImageFromRgba(StationIconRgba(size), size);
}

} // namespace kendral::stationgui
