// Writes the bench window's icon as PNG files for installation:
// OUTDIR/kendral-station-16.png, -32.png and -48.png.
#include "stationgui/StationIcon.h"

#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    wxInitializer init;
    wxImage::AddHandler(new wxPNGHandler);
    for (int size : kendral::stationgui::kIconSizes) {
        const wxImage image = kendral::stationgui::StationIconImage(size);
        const std::string path =
            std::string(argv[1]) + "/kendral-station-" + std::to_string(size) + ".png";
        if (!image.SaveFile(path, wxBITMAP_TYPE_PNG)) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    return 0;
}
