/*
 * Draws the icon by testing points against simple shapes, with no image file or drawing library.
 * Rgba splits each pixel into a 4 x 4 grid of sample points and asks Sample for the colour at each
 * one. Sample works in coordinates from 0 to 1 with v running downwards, so the same shapes serve
 * every size, and it paints in layers where a later shape covers an earlier one. The share of
 * points that hit the tile becomes the pixel's alpha, which smooths the edges.
 */
#include "gui/AppIcon.h"

#include <algorithm>
#include <cmath>

namespace {

struct Colour {
    double r, g, b;
};

constexpr Colour kTile{0x1F, 0x4E, 0x8C};
constexpr Colour kTileEdge{0x12, 0x2F, 0x57};
constexpr Colour kGlobe{0x6F, 0xB7, 0xE9};
constexpr Colour kGrid{0xFF, 0xFF, 0xFF};
constexpr Colour kArrow{0xF2, 0x9A, 0x1F};
constexpr Colour kArrowEdge{0x8A, 0x4B, 0x00};

// dx and dy measure how far the point lies beyond the inner square on which the corner circles are
// centred; both are 0 inside it. With inset 0.02 and radius 0.18 that square runs from 0.2 to 0.8:
// the point (0.05, 0.05) gives 0.0225 + 0.0225 = 0.045, above 0.0324, and is cut off by the
// corner, while (0.05, 0.5) gives 0.0225 and is inside.
bool InRoundedSquare(double u, double v, double inset, double radius) {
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

// The arrow points down: its tip has the largest v. A positive grow widens the outline for the
// border. The shaft's lower end stays at 0.64 because the head, which starts at 0.60 - grow,
// already covers it.
bool InArrow(double u, double v, double grow) {
    const bool shaft = u >= 0.65 - grow && u <= 0.81 + grow && v >= 0.38 - grow && v <= 0.64;
    const double head[6] = {0.53 - 1.6 * grow, 0.60 - grow, 0.93 + 1.6 * grow,
                            0.60 - grow,       0.73,        0.87 + 1.4 * grow};
    return shaft || InTriangle(u, v, head);
}

// The colour of one sample point, with its coverage (0 = transparent).
bool Sample(double u, double v, Colour& out) {
    if (!InRoundedSquare(u, v, 0.02, 0.18)) {
        return false;
    }
    out = InRoundedSquare(u, v, 0.07, 0.14) ? kTile : kTileEdge;
    const double cx = 0.42, cy = 0.44, r = 0.30;
    if (InCircle(u, v, cx, cy, r)) {
        out = kGlobe;
        const double line = 0.035;
        const bool equator = std::fabs(v - cy) <= line;
        // The meridian is an ellipse as tall as the globe and 0.45 times as wide. The distance
        // from it is scaled by the horizontal half-width, 0.135, so it is exact at the equator and
        // the line grows thicker towards the poles.
        const double ex = (u - cx) / (r * 0.45), ey = (v - cy) / r;
        const double meridian = std::fabs(std::sqrt(ex * ex + ey * ey) - 1.0) * r * 0.45;
        const bool rim = !InCircle(u, v, cx, cy, r - line * 1.2);
        if (equator || meridian <= line || std::fabs(u - cx) <= line * 0.8 || rim) {
            out = kGrid;
        }
    }
    // The grown arrow is tested first; points in it but outside the plain arrow form the dark
    // border.
    if (InArrow(u, v, 0.035)) {
        out = InArrow(u, v, 0.0) ? kArrow : kArrowEdge;
    }
    return true;
}

} // namespace

std::vector<std::uint8_t> AppIcon::Rgba(int size) {
    constexpr int kSub = 4; // samples per pixel and axis
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double r = 0, g = 0, b = 0;
            int covered = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    // Samples sit at the centres of their sub-cells, at 0.125, 0.375, 0.625 and
                    // 0.875 of the pixel.
                    const double u = (x + (sx + 0.5) / kSub) / size;
                    const double v = (y + (sy + 0.5) / kSub) / size;
                    Colour c{};
                    if (Sample(u, v, c)) {
                        r += c.r;
                        g += c.g;
                        b += c.b;
                        ++covered;
                    }
                }
            }
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
            // Colours are averaged over the covered samples alone, so edge pixels keep their full
            // colour and only alpha fades: 8 of 16 samples give 8 * 255 / 16 = 127. Uncovered
            // pixels keep the zeros they were created with.
            if (covered > 0) {
                p[0] = static_cast<std::uint8_t>(std::lround(r / covered));
                p[1] = static_cast<std::uint8_t>(std::lround(g / covered));
                p[2] = static_cast<std::uint8_t>(std::lround(b / covered));
                p[3] = static_cast<std::uint8_t>(covered * 255 / (kSub * kSub));
            }
        }
    }
    return pixels;
}
