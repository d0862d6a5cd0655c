#pragma once
// Icons drawn by code: a picture given as a colour at each point of the unit square is
// turned into size x size RGBA pixels, four by four samples per pixel, alpha the share
// of samples inside the picture. Free of any toolkit, so that the icon tools use it too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kendral::wxsupport {

// A colour of a picture, each channel from 0 to 255.
struct IconColour {
    double r, g, b;
};

// sample(u, v, colour) says whether (u, v) lies in the picture and, when it does, sets
// colour. The pixels run row by row from the top.
template <typename Sample> std::vector<std::uint8_t> SupersampledRgba(int size, Sample sample) {
    constexpr int kSub = 4; // samples per pixel and axis
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double r = 0, g = 0, b = 0;
            int covered = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    const double u = (x + (sx + 0.5) / kSub) / size;
                    const double v = (y + (sy + 0.5) / kSub) / size;
                    IconColour c{};
                    if (sample(u, v, c)) {
                        r += c.r;
                        g += c.g;
                        b += c.b;
                        ++covered;
                    }
                }
            }
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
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

} // namespace kendral::wxsupport
