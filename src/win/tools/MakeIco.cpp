// Writes the program's icon (resource 147 of kendral.exe) as an .ico file with six
// images: 16, 32 and 48 pixels square, each with 16 colours (4 bits per pixel) and
// with 256 colours (8 bits per pixel). The picture is the one the other front end
// shows (gui/AppIcon); here it is reduced to palettes, with a 1-bit transparency mask.
// Built and run on the build machine: make-ico OUTPUT.ico
#include "gui/AppIcon.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <vector>

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

using Bytes = std::vector<std::uint8_t>;

// The 16 colours of the standard Windows palette.
const std::array<Rgb, 16> kVga16 = {{{0, 0, 0},
                                     {128, 0, 0},
                                     {0, 128, 0},
                                     {128, 128, 0},
                                     {0, 0, 128},
                                     {128, 0, 128},
                                     {0, 128, 128},
                                     {192, 192, 192},
                                     {128, 128, 128},
                                     {255, 0, 0},
                                     {0, 255, 0},
                                     {255, 255, 0},
                                     {0, 0, 255},
                                     {255, 0, 255},
                                     {0, 255, 255},
                                     {255, 255, 255}}};

// Squared distance with weights 3, 4 and 2, so a difference in green counts most and one in blue
// least. The largest result, black against white, is 9 * 255 * 255 = 585225, well inside an int.
int Distance(const Rgb& a, const Rgb& b) {
    const int dr = a.r - b.r;
    const int dg = a.g - b.g;
    const int db = a.b - b.b;
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

// Linear search for the closest entry. The comparison is strict, so among equal distances the
// lowest index wins; the black padding at the end of a palette is therefore never chosen over the
// black at index 0. The palette must have at least one entry and at most 256, or the index would
// not fit the byte returned.
std::uint8_t Nearest(const std::vector<Rgb>& palette, const Rgb& c) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < palette.size(); ++i) {
        if (Distance(palette[i], c) < Distance(palette[best], c)) {
            best = i;
        }
    }
    return static_cast<std::uint8_t>(best);
}

// The mask has one bit per pixel, so partial transparency is cut at the middle: alpha 127 is
// transparent, 128 is opaque.
bool Opaque(const Bytes& rgba, std::size_t pixel) {
    return rgba[pixel * 4 + 3] >= 128;
}

Rgb ColourAt(const Bytes& rgba, std::size_t pixel) {
    return {rgba[pixel * 4], rgba[pixel * 4 + 1], rgba[pixel * 4 + 2]};
}

// The 256 most frequent colours of the opaque pixels (5 bits per channel), padded
// with black.
std::vector<Rgb> PopularPalette(const Bytes& rgba) {
    // For each reduced colour, the number of pixels and the first full colour met with it.
    std::map<std::uint32_t, std::pair<int, Rgb>> seen;
    for (std::size_t p = 0; p < rgba.size() / 4; ++p) {
        if (!Opaque(rgba, p)) {
            continue;
        }
        const Rgb c = ColourAt(rgba, p);
        // Drops the low three bits of each channel and packs the rest into 15 bits: (255, 128, 8)
        // gives 31, 16 and 1, so the key is 31744 + 512 + 1 = 32257.
        const std::uint32_t key = (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3);
        auto& slot = seen[key];
        // The count is still zero only for the first pixel of a key, and that pixel's exact colour
        // stands for the whole group.
        if (slot.first++ == 0) {
            slot.second = c;
        }
    }
    std::vector<std::pair<int, Rgb>> byCount;
    for (const auto& [key, entry] : seen) {
        byCount.push_back(entry);
    }
    // The map hands the groups over in key order and a stable sort keeps that order among equal
    // counts, so the same picture gives the same palette on every run.
    std::stable_sort(byCount.begin(), byCount.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Black takes index 0, which leaves 255 places for counted colours. Transparent pixels keep
    // index 0, and they must be black there: where the mask bit is set, the colour is XORed onto
    // the screen, and only black leaves the background unchanged.
    std::vector<Rgb> palette{{0, 0, 0}};
    for (const auto& [count, colour] : byCount) {
        if (palette.size() == 256) {
            break;
        }
        palette.push_back(colour);
    }
    palette.resize(256, Rgb{0, 0, 0});
    return palette;
}

// Low byte first, as the icon format wants it: 0x1234 is written as 34 12. Put32 builds on this by
// writing its low half first.
void Put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}

// One icon image: BITMAPINFOHEADER (height doubled for the mask), palette, the colour
// bits and the AND mask, both bottom-up with rows padded to 4 bytes.
Bytes EncodeImage(int size, int bpp, const std::vector<Rgb>& palette, const Bytes& rgba) {
    // Rows are rounded up to whole 32-bit words. At 16 pixels and 4 bits, 64 bits make 8 bytes and
    // the mask row grows from 2 bytes to 4; at 48 pixels the mask row grows from 6 bytes to 8.
    const int colourStride = ((size * bpp + 31) / 32) * 4;
    const int maskStride = ((size + 31) / 32) * 4;
    Bytes out;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(size));
    Put32(out, static_cast<std::uint32_t>(size * 2));
    Put16(out, 1);
    Put16(out, static_cast<std::uint16_t>(bpp));
    Put32(out, 0);
    // Size of both bitmaps without header and palette, e.g. (8 + 4) * 16 = 192 for 16 pixels at 4
    // bits.
    Put32(out, static_cast<std::uint32_t>((colourStride + maskStride) * size));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(palette.size()));
    Put32(out, 0);
    // Palette entries are stored blue, green, red and a zero byte.
    for (const Rgb& c : palette) {
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }
    Bytes colour(static_cast<std::size_t>(colourStride * size), 0);
    Bytes mask(static_cast<std::size_t>(maskStride * size), 0);
    for (int y = 0; y < size; ++y) {
        // The first row of the picture goes to the last row of the bitmap: with 16 rows, y = 0
        // lands in row 15.
        const int row = size - 1 - y; // bottom-up
        for (int x = 0; x < size; ++x) {
            const std::size_t p = static_cast<std::size_t>(y * size + x);
            std::uint8_t index = 0;
            if (Opaque(rgba, p)) {
                index = Nearest(palette, ColourAt(rgba, p));
            } else {
                // A set bit means transparent, and the leftmost pixel is the highest bit: x = 10
                // sets 0x20 in the second byte of the row.
                mask[static_cast<std::size_t>(row * maskStride + x / 8)] |=
                    static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
            if (bpp == 8) {
                colour[static_cast<std::size_t>(row * colourStride + x)] = index;
            } else {
                // Two pixels share a byte, the left one in the high half: indexes 7 and 15 side by
                // side give 0x7F. The OR relies on the buffer starting as zeros and on indexes
                // below 16, which the 16-colour palette ensures.
                auto& byte = colour[static_cast<std::size_t>(row * colourStride + x / 2)];
                byte |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
            }
        }
    }
    out.insert(out.end(), colour.begin(), colour.end());
    out.insert(out.end(), mask.begin(), mask.end());
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.ico\n", argv[0]);
        return 2;
    }
    struct Image {
        int size;
        int bpp;
        Bytes data;
    };
    std::vector<Image> images;
    for (const int bpp : {4, 8}) {
        for (const int size : AppIcon::kSizes) {
            const Bytes rgba = AppIcon::Rgba(size);
            // The 16-colour images share the fixed palette, while each 256-colour image gets one
            // counted from its own pixels.
            const std::vector<Rgb> palette =
                bpp == 4 ? std::vector<Rgb>(kVga16.begin(), kVga16.end()) : PopularPalette(rgba);
            images.push_back({size, bpp, EncodeImage(size, bpp, palette, rgba)});
        }
    }
    Bytes file;
    Put16(file, 0);
    Put16(file, 1); // icon
    Put16(file, static_cast<std::uint16_t>(images.size()));
    // Image data starts after the 6-byte header and one 16-byte directory entry per image, so at 6
    // + 16 * 6 = 102 for six images.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const Image& im : images) {
        // Width and height have one byte each, enough for sizes up to 255.
        file.push_back(static_cast<std::uint8_t>(im.size));
        file.push_back(static_cast<std::uint8_t>(im.size));
        file.push_back(im.bpp == 4 ? 16 : 0); // colour count; 0 for 256
        file.push_back(0);
        Put16(file, 1);
        Put16(file, static_cast<std::uint16_t>(im.bpp));
        Put32(file, static_cast<std::uint32_t>(im.data.size()));
        Put32(file, offset);
        // The data is appended below in the same order and without gaps, which is what makes these
        // running offsets right.
        offset += static_cast<std::uint32_t>(im.data.size());
    }
    for (const Image& im : images) {
        file.insert(file.end(), im.data.begin(), im.data.end());
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
