#include "gui/AppIcon.h"

#include "wxsupport/Supersample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

using Colour = kendral::wxsupport::IconColour;

constexpr Colour kTile{0x1F, 0x4E, 0x8C};
constexpr Colour kTileEdge{0x12, 0x2F, 0x57};
constexpr Colour kGlobe{0x6F, 0xB7, 0xE9};
constexpr Colour kGrid{0xFF, 0xFF, 0xFF};
constexpr Colour kArrow{0xF2, 0x9A, 0x1F};
constexpr Colour kArrowEdge{0x8A, 0x4B, 0x00};

// The picture's shapes, in units of the icon's side (0..1, y downwards): the tile and its
// edge, the globe with its grid lines, the arrow with its edge.
struct RoundedSquare {
    double inset, radius;
};
constexpr RoundedSquare kTileOuter{0.02, 0.18};
constexpr RoundedSquare kTileInner{0.07, 0.14};
constexpr double kGlobeX = 0.42, kGlobeY = 0.44, kGlobeR = 0.30;
constexpr double kGridLine = 0.035;             // half the width of a grid line
constexpr double kMeridianSquash = 0.45;        // the meridian ellipse's width to its height
constexpr double kCentreLine = kGridLine * 0.8; // half the width of the central meridian
constexpr double kRimLine = kGridLine * 1.2;    // the width of the globe's rim
constexpr double kArrowEdgeWidth = 0.035;
// The arrow, grown by `grow` on every side but the shaft's foot: the shaft's corners and
// the head's three points.
struct Arrow {
    double shaft[4]; // left, top, right, bottom
    double head[6];
};
constexpr Arrow ArrowGrown(double grow) {
    return {
        {0.65 - grow, 0.38 - grow, 0.81 + grow, 0.64},
        {0.53 - 1.6 * grow, 0.60 - grow, 0.93 + 1.6 * grow, 0.60 - grow, 0.73, 0.87 + 1.4 * grow}};
}

bool InRoundedSquare(double u, double v, RoundedSquare q) {
    const double inset = q.inset, radius = q.radius;
    const double lo = inset + radius;
    const double hi = 1.0 - inset - radius;
    const double dx = std::max({lo - u, 0.0, u - hi});
    const double dy = std::max({lo - v, 0.0, v - hi});
    if (u < inset || u > 1.0 - inset || v < inset || v > 1.0 - inset) {
        return false;
    }
    return dx * dx + dy * dy <= radius * radius;
}

bool InCircle(double u, double v, double cx, double cy, double r) {
    return (u - cx) * (u - cx) + (v - cy) * (v - cy) <= r * r;
}

// Signed side of point p against the edge a -> b.
double Side(double px, double py, double ax, double ay, double bx, double by) {
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Inside means on the same side of all three edges. Both signs are accepted, so the corners may be
// given in either turning direction, and a point on an edge counts as inside.
bool InTriangle(double u, double v, const double (&t)[6]) {
    const double s1 = Side(u, v, t[0], t[1], t[2], t[3]);
    const double s2 = Side(u, v, t[2], t[3], t[4], t[5]);
    const double s3 = Side(u, v, t[4], t[5], t[0], t[1]);
    return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
}

bool InArrow(double u, double v, double grow) {
    const Arrow a = ArrowGrown(grow);
    const bool shaft = u >= a.shaft[0] && u <= a.shaft[2] && v >= a.shaft[1] && v <= a.shaft[3];
    return shaft || InTriangle(u, v, a.head);
}

// The colour of one sample point, with its coverage (0 = transparent).
bool Sample(double u, double v, Colour& out) {
    if (!InRoundedSquare(u, v, kTileOuter)) {
        return false;
    }
    out = InRoundedSquare(u, v, kTileInner) ? kTile : kTileEdge;
    const double cx = kGlobeX, cy = kGlobeY, r = kGlobeR;
    if (InCircle(u, v, cx, cy, r)) {
        out = kGlobe;
        const double line = kGridLine;
        const bool equator = std::fabs(v - cy) <= line;
        const double ex = (u - cx) / (r * kMeridianSquash), ey = (v - cy) / r;
        const double meridian = std::fabs(std::sqrt(ex * ex + ey * ey) - 1.0) * r * kMeridianSquash;
        const bool rim = !InCircle(u, v, cx, cy, r - kRimLine);
        if (equator || meridian <= line || std::fabs(u - cx) <= kCentreLine || rim) {
            out = kGrid;
        }
    }
    if (InArrow(u, v, kArrowEdgeWidth)) {
        out = InArrow(u, v, 0.0) ? kArrow : kArrowEdge;
    }
    return true;
}

// A colour as SVG writes it: "#1f4e8c".
std::string Hex(Colour c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(c.r),
                  static_cast<unsigned>(c.g), static_cast<unsigned>(c.b));
    return text;
}

std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", v * 256);
    return text;
}

std::string Rect(RoundedSquare q, Colour c) {
    return "  <rect x=\"" + Num(q.inset) + "\" y=\"" + Num(q.inset) + "\" width=\"" +
           Num(1 - 2 * q.inset) + "\" height=\"" + Num(1 - 2 * q.inset) + "\" rx=\"" +
           Num(q.radius) + "\" fill=\"" + Hex(c) + "\"/>\n";
}

std::string ArrowPath(double grow, Colour c) {
    const Arrow a = ArrowGrown(grow);
    return "  <path fill=\"" + Hex(c) + "\" d=\"M" + Num(a.shaft[0]) + " " + Num(a.shaft[3]) + "V" +
           Num(a.shaft[1]) + "H" + Num(a.shaft[2]) + "V" + Num(a.shaft[3]) + "ZM" + Num(a.head[0]) +
           " " + Num(a.head[1]) + "L" + Num(a.head[2]) + " " + Num(a.head[3]) + "L" +
           Num(a.head[4]) + " " + Num(a.head[5]) + "Z\"/>\n";
}

} // namespace

std::vector<std::uint8_t> AppIcon::Rgba(int size) {
    return kendral::wxsupport::SupersampledRgba(size, Sample);
}

std::string AppIcon::Svg() {
    const std::string grid = Hex(kGrid);
    const std::string cx = Num(kGlobeX), cy = Num(kGlobeY);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
                      "viewBox=\"0 0 256 256\">\n";
    svg += "  <defs><clipPath id=\"globe\"><circle cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"" +
           Num(kGlobeR) + "\"/></clipPath></defs>\n";
    svg += Rect(kTileOuter, kTileEdge) + Rect(kTileInner, kTile);
    svg += "  <circle cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"" + Num(kGlobeR) + "\" fill=\"" +
           Hex(kGlobe) + "\"/>\n";
    svg += "  <g clip-path=\"url(#globe)\" fill=\"none\" stroke=\"" + grid + "\">\n";
    svg += "    <path stroke-width=\"" + Num(2 * kGridLine) + "\" d=\"M" + Num(kGlobeX - kGlobeR) +
           " " + cy + "H" + Num(kGlobeX + kGlobeR) + "\"/>\n";
    svg += "    <path stroke-width=\"" + Num(2 * kCentreLine) + "\" d=\"M" + cx + " " +
           Num(kGlobeY - kGlobeR) + "V" + Num(kGlobeY + kGlobeR) + "\"/>\n";
    svg += "    <ellipse stroke-width=\"" + Num(2 * kGridLine) + "\" cx=\"" + cx + "\" cy=\"" + cy +
           "\" rx=\"" + Num(kGlobeR * kMeridianSquash) + "\" ry=\"" + Num(kGlobeR) + "\"/>\n";
    svg += "    <circle stroke-width=\"" + Num(2 * kRimLine) + "\" cx=\"" + cx + "\" cy=\"" + cy +
           "\" r=\"" + Num(kGlobeR) + "\"/>\n";
    svg += "  </g>\n";
    svg += ArrowPath(kArrowEdgeWidth, kArrowEdge) + ArrowPath(0.0, kArrow);
    return svg + "</svg>\n";
}
