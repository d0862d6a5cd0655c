// kendral-pkg: builds package files from plain parts and inspects package files.
#include "Manifest.h"
#include "ReportOutput.h"
#include "package/PackageBuilder.h"
#include "package/PackageReport.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: kendral-pkg build MANIFEST -o FILE\n"
    "       kendral-pkg inspect FILE [--json]\n"
    "       kendral-pkg --help\n"
    "\n"
    "build    writes an image package or a database file from the JSON manifest\n"
    "         (UI, DSP and GPS images, sound data, GPS database; see\n"
    "         docs/package-format.md). The sound data and the GPS database are\n"
    "         scrambled as the format requires.\n"
    "inspect  shows what the package readers find: kind, sections with offsets and\n"
    "         lengths, versions, model, DB kind and stamp, the inspection's verdict and\n"
    "         whether each part passes the download's checks.\n"
    "\n"
    "exit codes: 0 ok (inspect: accepted and every download check passes),\n"
    "            1 build failed / inspect found a fault, 2 usage or file error\n";

int Build(int argc, char** argv) {
    std::string manifestPath;
    std::string outPath;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            outPath = argv[++i];
        } else if (manifestPath.empty() && argv[i][0] != '-') {
            manifestPath = argv[i];
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (manifestPath.empty() || outPath.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    Manifest m;
    std::string error;
    if (!LoadManifest(manifestPath, m, error)) {
        std::cerr << "kendral-pkg: " << error << "\n";
        return 2;
    }
    const BuildResult r =
        m.databaseFile ? BuildDatabaseFile(*m.parts.gpsDb) : BuildImagePackage(m.parts);
    for (const auto& w : r.warnings) {
        std::cerr << "kendral-pkg: warning: " << w << "\n";
    }
    if (!r.ok) {
        std::cerr << "kendral-pkg: " << r.error << "\n";
        return 1;
    }
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(r.bytes.data()),
              static_cast<std::streamsize>(r.bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "kendral-pkg: cannot write " << outPath << "\n";
        return 2;
    }
    std::cout << "wrote " << outPath << " (" << r.bytes.size() << " bytes, "
              << (m.databaseFile ? "database file" : "image package") << ")\n";
    return 0;
}

int Inspect(int argc, char** argv) {
    std::string path;
    bool asJson = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            asJson = true;
        } else if (path.empty()) {
            path = argv[i];
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (path.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    const PackageReport r = InspectPackageFile(path);
    if (!r.opened) {
        std::cerr << "kendral-pkg: cannot open " << path << "\n";
        return 2;
    }
    if (asJson) {
        std::cout << ReportToJson(r).dump(2) << "\n";
    } else {
        PrintReport(std::cout, r);
    }
    bool allPass = r.readersAccept && !r.fileError;
    for (const auto& c : r.downloadChecks) {
        allPass = allPass && c.pass;
    }
    return allPass ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (cmd == "build") {
        return Build(argc, argv);
    }
    if (cmd == "inspect") {
        return Inspect(argc, argv);
    }
    std::cerr << kUsage;
    return 2;
}
