// Writes the program's icon as PNG files for installation:
// OUTDIR/kendral-16.png, kendral-32.png and kendral-48.png.
#include "gui/AppIcon.h"
#include "gui/PngWriter.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    for (int size : AppIcon::kSizes) {
        const std::string path = std::string(argv[1]) + "/kendral-" + std::to_string(size) + ".png";
        if (!PngWriter::Write(path, size, size, AppIcon::Rgba(size))) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    return 0;
}
