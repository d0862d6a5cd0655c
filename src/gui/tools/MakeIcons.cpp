// Writes the program's icon for installation: OUTDIR/kendral-SIZE.png for each installed
// size (16 to 256) and OUTDIR/kendral.svg.
#include "gui/AppIcon.h"
#include "gui/PngWriter.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    for (int size : AppIcon::kInstalledSizes) {
        const std::string path = std::string(argv[1]) + "/kendral-" + std::to_string(size) + ".png";
        if (!PngWriter::Write(path, size, size, AppIcon::Rgba(size))) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    const std::string svg = std::string(argv[1]) + "/kendral.svg";
    std::FILE* out = std::fopen(svg.c_str(), "wb");
    const std::string text = AppIcon::Svg();
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], svg.c_str());
        return 1;
    }
    return 0;
}
