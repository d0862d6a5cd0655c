// Writes the bench window's icon for installation: OUTDIR/kendral-station-SIZE.png for
// each installed size (16 to 256) and OUTDIR/kendral-station.svg.
#include "stationgui/StationIcon.h"

#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    // Exit code 2 is a wrong call, 1 a file that could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    // Starts the toolkit without an application or event loop and shuts it down when main returns.
    wxInitializer init;
    // SaveFile can write PNG only once this handler is registered; the toolkit then owns and
    // deletes it.
    wxImage::AddHandler(new wxPNGHandler);
    for (int size : kendral::stationgui::kInstalledSizes) {
        const wxImage image = kendral::stationgui::StationIconImage(size);
        const std::string path =
            std::string(argv[1]) + "/kendral-station-" + std::to_string(size) + ".png";
        if (!image.SaveFile(path, wxBITMAP_TYPE_PNG)) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    const std::string svg = std::string(argv[1]) + "/kendral-station.svg";
    std::FILE* out = std::fopen(svg.c_str(), "wb");
    const std::string text = kendral::stationgui::StationIconSvg();
    // The null test must come first. fclose is checked too, because buffered bytes may reach the
    // disk only then, and a full disk would show up there.
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], svg.c_str());
        return 1;
    }
    return 0;
}
