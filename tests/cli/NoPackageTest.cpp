// A file that holds no package is refused before any port is touched, by every command
// that writes devices: it says what is wrong with the file and exits 2, and the device
// never hears from the tool.
#include "CliFixture.h"
#include "VirtualLink.h"
#include "cli/commands/Commands.h"
#include "cli/commands/WriteOptions.h"
#include "station/DeviceDownload.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace devsim = kendral::devsim;
namespace cli = kendral::cli;
namespace dl = kendral::download;

namespace {

// Scans the device's transcript and stops at the first line that mentions an answered probe. A
// transcript without one, an empty one included, gives false, which the tests below take as proof
// that no command reached the device.
bool Probed(const devsim::VirtualDevice& device) {
    for (const std::string& line : device.Transcript()) {
        if (line.find("probe answered") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A package of all five parts, for the Sirra Israel.
std::vector<std::uint8_t> FullPackage() {
    PackageParts parts;
    ImagePart ui;
    ui.data = UiImage(1000);
    ui.version = 12;
    ui.model = 9;
    parts.ui = ui;
    // The DSP part starts as a copy of the UI part, so it has the same data and model 9; only the
    // version differs, 13 against 12.
    ImagePart dsp = ui;
    dsp.version = 13;
    parts.dsp = dsp;
    SoundPart sound;
    sound.data = UiImage(2048);
    sound.version = 9;
    parts.sound = sound;
    GpsDbPart db;
    db.data = UiImage(512);
    db.kind = 2;
    db.stamp = 20250301;
    parts.gpsDb = db;
    const BuildResult r = BuildImagePackage(parts);
    // An EXPECT, since an ASSERT cannot be used in a function that returns a value. After a failed
    // build the bytes are still returned, and the test goes on with the failure recorded.
    EXPECT_TRUE(r.ok) << r.error;
    return r.bytes;
}

// Works on its own copy of the bytes. A length beyond the end would append zeros instead of
// cutting, so callers must stay below the size of the package, 5705 bytes for FullPackage().
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

struct NoPackageCase {
    const char* name;
    // A function rather than the bytes themselves, so that FullPackage() and the EXPECT in it run
    // inside the test and not while the cases are being registered.
    std::function<std::vector<std::uint8_t>()> bytes;
    std::string why; // after "the file "
};

// CliTest is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class NoPackage : public CliTest, public ::testing::WithParamInterface<NoPackageCase> {};

TEST_P(NoPackage, IsRefusedBeforeAnyPortIsTouched) {
    const NoPackageCase& c = GetParam();
    // Model 9, the same as the package's parts, so a refusal cannot come from a package for
    // another model.
    devsim::VirtualDevice device(DeviceWith(9, 7));
    const std::string port = " -p " + device.PortName();
    WriteFile("file.bin", c.bytes());
    // Shared by the text and JSON checks. For the case Empty it reads "file.bin is not a package:
    // the file is empty".
    const std::string said = "file.bin is not a package: the file " + c.why;

    for (const std::string command :
         {"download", "download --dry-run", "download --all", "station"}) {
        SCOPED_TRACE(command);
        const CliRun run = Cli(command + " file.bin" + port);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        // The options do not show in the message's prefix: all three download forms report as
        // "download".
        const std::string who = command == "station" ? "station" : "download";
        EXPECT_NE(run.err.find("kendral-cli " + who + ": " + said + "; no device was touched.\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.find("Download completed!"), std::string::npos) << run.out;
    }
    // The JSON error carries the same sentence as the text, without the program's prefix and the
    // closing full stop.
    const CliRun json = Cli("download --json file.bin" + port);
    EXPECT_EQ(json.exitCode, 2);
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["completed"], false);
    EXPECT_EQ(j["error"]["code"], "package_unreadable");
    EXPECT_EQ(j["error"]["message"], said + "; no device was touched");
    EXPECT_TRUE(j["devices"].empty());
    // One check at the end covers all five runs, since the same device stays up through them.
    EXPECT_FALSE(Probed(device));
}

// The package's sections, for the cuts: the header with the sound extension 24 bytes,
// the UI and DSP image spans 1033 each, the sound data 3072 + 7, then the GPS DB
// section (12 + 524 bytes).
INSTANTIATE_TEST_SUITE_P(
    Files, NoPackage,
    ::testing::Values(
        NoPackageCase{"Empty", [] { return std::vector<std::uint8_t>{}; }, "is empty"},
        NoPackageCase{"OneByte", [] { return std::vector<std::uint8_t>{7}; },
                      "is too short for a package (1 byte, where a package has at least 27 "
                      "bytes)"},
        NoPackageCase{"TwentySixBytes", [] { return Cut(FullPackage(), 26); },
                      "is too short for a package (26 bytes, where a package has at least 27 "
                      "bytes)"},
        NoPackageCase{"ShortDatabaseFile",
                      [] {
                          // Five bytes are also below the package minimum of 27, but this
                          // beginning must get the database wording and its minimum of 12.
                          return std::vector<std::uint8_t>{'x', 'I', 'R', 'D', 'B'};
                      },
                      "is too short for a database file (5 bytes, where a GPS database has at "
                      "least 12 bytes)"},
        NoPackageCase{"NoPart", [] { return std::vector<std::uint8_t>(40, 0); },
                      "holds no part (no image, no sound data, no GPS database)"},
        NoPackageCase{"CutInTheUiImage", [] { return Cut(FullPackage(), 600); },
                      "is cut short (its UI image runs to byte 1057 and the file ends at byte "
                      "600)"},
        NoPackageCase{"CutInTheDspImage", [] { return Cut(FullPackage(), 1500); },
                      "is cut short (its DSP image runs to byte 2090 and the file ends at byte "
                      "1500)"},
        NoPackageCase{"CutInTheSoundData", [] { return Cut(FullPackage(), 3000); },
                      "is cut short (its sound data runs to byte 5169 and the file ends at byte "
                      "3000)"},
        NoPackageCase{"CutInTheGpsDb", [] { return Cut(FullPackage(), 5400); },
                      "is cut short (its GPS database runs to byte 5705 and the file ends at "
                      "byte 5400)"}),
    [](const ::testing::TestParamInfo<NoPackageCase>& info) {
        // Becomes the last part of the test's name, so each case needs a unique name of letters
        // and digits.
        return std::string(info.param.name);
    });

TEST_F(CliTest, AFifoIsNoPackageAndIsNotOpened) {
    devsim::VirtualDevice device(DeviceWith(9, 7));
    // Opening a FIFO for reading blocks until a writer comes, and none does here. The tool must
    // therefore refuse it by its file type, or the run would hang.
    ASSERT_EQ(::mkfifo((dir_ + "/pipe.bin").c_str(), 0600), 0);
    for (const std::string command : {"download", "download --all", "station"}) {
        SCOPED_TRACE(command);
        const CliRun run = Cli(command + " pipe.bin -p " + device.PortName());
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("cannot open the package pipe.bin: not a regular file"),
                  std::string::npos)
            << run.err;
    }
    EXPECT_FALSE(Probed(device));
}

TEST_F(CliTest, PkgBuildRefusesAManifestWithNoPartAndInspectNamesNoKindForAnEmptyFile) {
    WriteText("m.json", "{}");
    const CliRun build = Pkg("build m.json -o out.bin");
    EXPECT_EQ(build.exitCode, 2);
    EXPECT_NE(build.err.find("m.json: the package would hold no part"), std::string::npos)
        << build.err;
    // The refusal must leave no output file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.bin"));

    WriteFile("empty.bin", {});
    const CliRun inspect = Pkg("inspect empty.bin");
    EXPECT_EQ(inspect.out.find("database file"), std::string::npos) << inspect.out;
    EXPECT_NE(inspect.out.find("kind             none"), std::string::npos) << inspect.out;
    const auto j = nlohmann::json::parse(Pkg("inspect --json empty.bin").out);
    EXPECT_TRUE(j["kind"].is_null()) << j.dump();
}

} // namespace

namespace {

// The package is cut while the first version read talks to the device: the run that
// follows finds no package in it, writes nothing and is no success.
TEST_F(CliTest, APackageCutDuringTheVersionReadIsNoSuccess) {
    // The first three lengths are below the 27-byte minimum, 600 falls inside the UI image, and
    // the last, 5605, inside the GPS database, with the images and sound data still whole. The
    // braces give every entry the one type the list needs.
    for (const std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{26},
                                     std::size_t{600}, FullPackage().size() - 100}) {
        SCOPED_TRACE(length);
        // Written anew in each round, because the round before left the file cut.
        const std::string file = WriteFile("package.bin", FullPackage());
        devsim::VirtualLink link;
        devsim::DeviceControl& device = link.AddDevice(DeviceWith(9, 7));
        cli::RunChoices choices;
        choices.file = file;
        dl::DownloadEvents none;
        const kendral::station::DeviceDownload d = kendral::station::DownloadOn(
            link, choices, none, {}, nullptr, {}, [&](const kendral::device::DeviceVersions&) {
                // Called with the versions just read, so the file is whole until then and shrinks
                // under the same path before anything is written.
                std::filesystem::resize_file(file, length);
            });
        EXPECT_FALSE(d.outcome.Completed()) << dl::MessageOf(d.outcome.end);
        EXPECT_NE(kendral::cli::ExitCodeOf(d, false), kendral::cli::kExitConnected);
        // Failing is not enough: at length 5605 a run could write the whole leading parts and stop
        // only at the database. Each write command must have been served zero times.
        for (const char* write : {"UWS", "DSW", "VWU", "DBW"}) {
            EXPECT_EQ(device.Served(write), 0) << write;
        }
    }
}

} // namespace
