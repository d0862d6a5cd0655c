/*
 * Draws one picture, a rounded tile with a three by three grid inside it, and gives it out as
 * raster bytes, as a toolkit image and as SVG text. The three forms take their shapes and colours
 * from the same constants and helpers, so a change there reaches them all. For the raster forms
 * the supersampler is handed Sample, which answers for one point of the unit square; the SVG form
 * prints the same squares scaled to 256 units.
 */
#include "stationgui/StationIcon.h"

#include "wxsupport/RgbaImage.h"
#include "wxsupport/Supersample.h"

#include <wx/image.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace kendral::stationgui {

namespace {

using Colour = wxsupport::IconColour;

constexpr Colour kBack{0x1F, 0x4E, 0x8C};
constexpr Colour kEdge{0x12, 0x2F, 0x57};
constexpr Colour kDone{0x4C, 0xC2, 0x6A};
constexpr Colour kWriting{0xF2, 0x9A, 0x1F};
constexpr Colour kWaiting{0xC8, 0xD6, 0xE8};

// The picture's shapes, in units of the icon's side (0..1, y downwards): the tile and its
// edge, then three by three small tiles.
struct RoundedSquare {
    double x0, y0, x1, y1, radius;
};
constexpr RoundedSquare kTileOuter{0.02, 0.02, 0.98, 0.98, 0.18};
constexpr RoundedSquare kTileInner{0.07, 0.07, 0.93, 0.93, 0.14};
// The last small tile starts at 0.16 + 2 * 0.24 = 0.64 and ends at 0.83, inside the inner tile's
// 0.93. The step must stay larger than the size, or neighbours overlap.
constexpr double kStart = 0.16, kStep = 0.24, kSize = 0.19, kSmallRadius = 0.04;

RoundedSquare SmallTile(int row, int col) {
    const double x = kStart + col * kStep;
    const double y = kStart + row * kStep;
    return {x, y, x + kSize, y + kSize, kSmallRadius};
}

// The small tiles as the window shows them: the middle one writing, the last waiting,
// the others done.
Colour SmallTileColour(int row, int col) {
    const int i = row * 3 + col;
    return i == 4 ? kWriting : (i == 8 ? kWaiting : kDone);
}

bool InRoundedSquare(double u, double v, RoundedSquare q) {
    const double x0 = q.x0, y0 = q.y0, x1 = q.x1, y1 = q.y1, r = q.radius;
    if (u < x0 || u > x1 || v < y0 || v > y1) {
        return false;
    }
    // How far the point lies beyond the corner centres, 0 between them, so the circle test decides
    // only in the corners. The outer tile's tip (0.02, 0.02) gives 0.18 twice: 0.0648 is more than
    // 0.0324, so it is outside.
    const double dx = std::max({x0 + r - u, 0.0, u - (x1 - r)});
    const double dy = std::max({y0 + r - v, 0.0, v - (y1 - r)});
    return dx * dx + dy * dy <= r * r;
}

bool Sample(double u, double v, Colour& out) {
    if (!InRoundedSquare(u, v, kTileOuter)) {
        return false;
    }
    // Later shapes cover earlier ones, in the order in which the SVG lists them.
    out = InRoundedSquare(u, v, kTileInner) ? kBack : kEdge;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            if (InRoundedSquare(u, v, SmallTile(row, col))) {
                out = SmallTileColour(row, col);
            }
        }
    }
    return true;
}

// A colour as SVG writes it: "#1f4e8c".
std::string Hex(Colour c) {
    // The sign, six digits and the closing null fill the 8 bytes exactly.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(c.r),
                  static_cast<unsigned>(c.g), static_cast<unsigned>(c.b));
    return text;
}

std::string Num(double v) {
    char text[32];
    // Four significant digits: a width of 0.96 is 245.76 units and is written as 245.8.
    std::snprintf(text, sizeof text, "%.4g", v * 256);
    return text;
}

std::string Rect(RoundedSquare q, Colour c) {
    return "  <rect x=\"" + Num(q.x0) + "\" y=\"" + Num(q.y0) + "\" width=\"" + Num(q.x1 - q.x0) +
           "\" height=\"" + Num(q.y1 - q.y0) + "\" rx=\"" + Num(q.radius) + "\" fill=\"" + Hex(c) +
           "\"/>\n";
}

} // namespace

std::vector<std::uint8_t> StationIconRgba(int size) {
    return wxsupport::SupersampledRgba(size, Sample);
}

wxImage StationIconImage(int size) {
    return wxsupport::ImageFromRgba(StationIconRgba(size), size);
}

std::string StationIconSvg() {
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
                      "viewBox=\"0 0 256 256\">\n";
    svg += Rect(kTileOuter, kEdge) + Rect(kTileInner, kBack);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            svg += Rect(SmallTile(row, col), SmallTileColour(row, col));
        }
    }
    return svg + "</svg>\n";
}

} // namespace kendral::stationgui
