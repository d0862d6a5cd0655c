#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes an RGBA picture as a PNG file (8 bits per channel, stored without
// compression: the icons are small).
class PngWriter {
  public:
    // The PNG file's bytes for width x height RGBA pixels, row by row from the top.
    static std::vector<std::uint8_t> Encode(int width, int height,
                                            const std::vector<std::uint8_t>& rgba);
    // Writes the file; false when it cannot be written.
    static bool Write(const std::string& path, int width, int height,
                      const std::vector<std::uint8_t>& rgba);
};
