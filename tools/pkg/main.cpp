// kendral-pkg: builds package files from plain parts and inspects package files.
#include "Manifest.h"
#include "ReportOutput.h"
#include "cmdline/CommandLine.h"
#include "package/PackageBuilder.h"
#include "package/PackageCheck.h"
#include "package/PackageReport.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace cmdline = kendral::cmdline;

namespace {

// Build and Inspect return 0 and 1 as literals, while the usage and file cases go through
// cmdline::kExitUsage, so this text has to change along with that constant.
constexpr const char* kAbout =
    "Exit codes: 0 ok (inspect: accepted and every download check passes),\n"
    "1 build failed / inspect found a fault, 2 a mistake on the command line or a\n"
    "file that cannot be read or written.\n"
    "\n"
    "The format and the manifest: docs/package-format.md.";

constexpr const char* kBuildAbout =
    "Writes an image package or a database file from the JSON manifest (UI, DSP and\n"
    "GPS images, sound data, GPS database). File names in it are relative to its\n"
    "folder. The sound data and the GPS database are scrambled as the format\n"
    "requires; every change and every doubtful value is reported as a warning.\n"
    "\n"
    "  {\"model\": 7, \"ui\": {\"file\": \"ui.img\", \"version\": 12},\n"
    "   \"gps_db\": {\"file\": \"db.raw\", \"kind\": \"IRDB\", \"stamp\": 20240115}}";

constexpr const char* kInspectAbout =
    "Shows what the package readers find: kind, sections with offsets and lengths,\n"
    "versions, model, DB kind and stamp, the inspection's verdict and whether each\n"
    "part passes the download's checks.";

int Build(const std::string& manifestPath, const std::string& outPath) {
    // Said here rather than by the parser: what is missing, and how to give it.
    if (manifestPath.empty()) {
        std::cerr << "kendral-pkg: build needs a manifest: kendral-pkg build MANIFEST -o FILE "
                     "(try --help)\n";
        return cmdline::kExitUsage;
    }
    if (outPath.empty()) {
        std::cerr << "kendral-pkg: build needs the file to write: add -o FILE (for example -o "
                     "package.bin)\n";
        return cmdline::kExitUsage;
    }
    Manifest m;
    std::string error;
    const bool loaded = LoadManifest(manifestPath, m, error);
    for (const auto& w : m.warnings) {
        std::cerr << "kendral-pkg: warning: " << manifestPath << ": " << w << "\n";
    }
    if (!loaded) {
        std::cerr << "kendral-pkg: " << manifestPath << ": " << error << "\n";
        return cmdline::kExitUsage;
    }
    const PackageParts& p = m.parts;
    if (!m.databaseFile && !p.ui && !p.dsp && !p.gps && !p.sound && !p.gpsDb) {
        std::cerr << "kendral-pkg: " << manifestPath
                  << ": the package would hold no part: give at least one of \"ui\", \"dsp\", "
                     "\"gps\", \"sound\" and \"gps_db\"\n";
        return cmdline::kExitUsage;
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
    errno = 0;
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(r.bytes.data()),
              static_cast<std::streamsize>(r.bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "kendral-pkg: cannot write " << outPath << ": "
                  << std::strerror(errno != 0 ? errno : EIO) << "\n";
        return cmdline::kExitUsage;
    }
    std::cout << "wrote " << outPath << " (" << r.bytes.size() << " bytes, "
              << (m.databaseFile ? "database file" : "image package") << ")\n";
    return 0;
}

int Inspect(const std::string& path, bool asJson) {
    // The same reason as kendral-cli inspect and download give.
    if (const auto why = WhyPackageCannotOpen(path)) {
        std::cerr << "kendral-pkg: " << PackageUnreadable(path, *why) << ".\n";
        return cmdline::kExitUsage;
    }
    const PackageReport r = InspectPackageFile(path);
    // The file can still fail to open here although the earlier check passed, for example when it
    // is removed in between.
    if (!r.opened) {
        std::cerr << "kendral-pkg: " << PackageUnreadable(path, "cannot be read") << ".\n";
        return cmdline::kExitUsage;
    }
    if (asJson) {
        std::cout << ReportToJson(r).dump(2) << "\n";
    } else {
        PrintReport(std::cout, r);
    }
    // The report is printed whatever the verdict; only the exit code depends on it. One failed
    // check is enough: accepted, no file error and checks pass, fail, pass give 1. With no
    // download checks the first two conditions decide alone.
    bool allPass = r.readersAccept && !r.fileError;
    for (const auto& c : r.downloadChecks) {
        allPass = allPass && c.pass;
    }
    return allPass ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app("", "kendral-pkg");
    cmdline::Configure(app);
    app.footer(kAbout);
    // Exactly one subcommand must be given, which the choice between Build and Inspect at the end
    // depends on.
    app.require_subcommand(1);

    // CLI11 keeps references to these variables and fills them during Parse, so they must live at
    // least until then.
    std::string manifestPath;
    std::string outPath;
    CLI::App* build = app.add_subcommand("build", "write a package file from a JSON manifest");
    build->group("Commands");
    build->footer(kBuildAbout);
    // Neither this nor the output option is marked required, so a missing one arrives in Build as
    // an empty string and gets its message there.
    build->add_option("MANIFEST", manifestPath, "the manifest (JSON)")->type_name("");
    build->add_option("-o,--output", outPath, "the package file to write")->type_name("FILE");

    std::string inspectPath;
    bool asJson = false;
    CLI::App* inspect = app.add_subcommand("inspect", "show what is in a package file");
    inspect->group("Commands");
    inspect->footer(kInspectAbout);
    inspect->add_option("FILE", inspectPath, "the package file")->type_name("")->required();
    inspect->add_flag("-j,--json", asJson, "print the report as one JSON object");

    // "kendral-pkg help" as "kendral-pkg --help".
    if (argc == 2 && std::strcmp(argv[1], "help") == 0) {
        // Handled ahead of Parse because "help" is not a registered subcommand. With further
        // arguments, as in "help build", argc is 3 and the normal parsing applies.
        std::cout << app.help();
        return 0;
    }
    // A negative result means carry on; zero or above is the exit code to end with.
    if (const int code = cmdline::Parse(app, argc, argv); code >= 0) {
        return code;
    }
    // Whatever is not build is taken as inspect, so a third subcommand needs its own branch here.
    return build->parsed() ? Build(manifestPath, outPath) : Inspect(inspectPath, asJson);
}
