// kendral-cli download: the plan of a dry run, the per-part results and the error of a
// run that broke off, in text and in JSON.
#include "CliFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace devsim = kendral::devsim;

namespace {

// A UI image of three blocks (version 12) and a GPS DB of two packets (2025-03-01) for
// a device of model 9 with the UI version `deviceUi` and the DB stamp 2024-06-30.
class DownloadPlan : public CliTest {
  protected:
    void Prepare(std::uint16_t deviceUi, std::vector<std::string> faults = {}) {
        devsim::VirtualDevice::Options o = DeviceWith(9, deviceUi);
        o.faults = std::move(faults);
        device = std::make_unique<devsim::VirtualDevice>(o);
        PackageParts parts;
        ImagePart ui;
        ui.data = UiImage(3 * 512 - 9);
        ui.version = 12;
        ui.model = 9;
        parts.ui = ui;
        GpsDbPart db;
        db.data = UiImage(256);
        db.kind = 2;
        db.stamp = 20250301;
        parts.gpsDb = db;
        const BuildResult package = BuildImagePackage(parts);
        ASSERT_TRUE(package.ok) << package.error;
        WriteFile("package.bin", package.bytes);
    }
    std::string Port() const { return " -p " + device->PortName(); }
    std::unique_ptr<devsim::VirtualDevice> device;
};

TEST_F(DownloadPlan, DryRunPrintsEachPartsVersionsAndActionAndWritesNothing) {
    Prepare(11);
    const CliRun text = Cli("download --dry-run package.bin" + Port());
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("UI image    11         12         write"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("GPS DB      20240630   20250301   write"), std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("Download completed!"), std::string::npos) << text.out;

    const CliRun json = Cli("download -n --json package.bin" + Port());
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["dry_run"], true);
    const auto& parts = j["devices"][0]["parts"];
    ASSERT_EQ(parts.size(), 2u) << json.out;
    EXPECT_EQ(parts[0]["part"], "ui");
    EXPECT_EQ(parts[0]["result"], "write");
    EXPECT_EQ(parts[0]["device"], 11);
    EXPECT_EQ(parts[0]["device_text"], "011.");
    EXPECT_EQ(parts[0]["package"], 12);
    EXPECT_EQ(parts[1]["part"], "db");
    EXPECT_EQ(parts[1]["device"], 20240630);
    EXPECT_EQ(parts[1]["package_text"], ",2025/03/01");

    // Recovery mode writes every part, whatever the versions.
    const CliRun recovery = Cli("download -n --recovery package.bin" + Port());
    EXPECT_NE(recovery.out.find("UI image    11         12         write"), std::string::npos);

    for (const char* write : {"UWS", "DBW", "CLR"}) {
        EXPECT_EQ(device->Served(write), 0) << write;
    }
}

TEST_F(DownloadPlan, NothingToWriteIsSaidPlainly) {
    Prepare(12);
    device->SetState([] {
        devsim::DeviceState s = DeviceWith(9, 12).state;
        s.dbStamp = 20250301;
        return s;
    }());
    const CliRun plan = Cli("download -n package.bin" + Port());
    EXPECT_NE(plan.out.find("UI image    12         12         skip"), std::string::npos)
        << plan.out;
    EXPECT_NE(plan.out.find("nothing to write: the device already has every part of this "
                            "package"),
              std::string::npos)
        << plan.out;

    const CliRun run = Cli("download package.bin" + Port());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("nothing to write: the device already has every part"),
              std::string::npos)
        << run.err;
    // The dialog's own message stays as it is.
    EXPECT_EQ(Count(run.out, "Download completed!"), 1) << run.out;
}

TEST_F(DownloadPlan, ARefusedBlockNamesThePartTheBlockAndWhatToDo) {
    Prepare(11, {"ui.block1:nak:5"});
    const CliRun run = Cli("download --json package.bin" + Port());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // Run without a trace, the sentence ends with how to run it again with one.
    EXPECT_NE(run.err.find("kendral-cli: UI image: block 2 of 3 was refused 5 times (NAK); the "
                           "device may hold only part of the UI image: reconnect it and run again "
                           "with --recovery; for a report, run it again with a wire trace and "
                           "send kendral-trace.txt: kendral-cli download --port " +
                           device->PortName() + " --trace kendral-trace.txt package.bin\n"),
              std::string::npos)
        << run.err;
    const auto top = nlohmann::json::parse(run.out);
    EXPECT_EQ(top["completed"], false);
    const auto& j = top["devices"][0];
    EXPECT_EQ(top["error"], j["error"]);
    // With a trace, the sentence ends where it did.
    device->AddFault("ui.block1:nak:5");
    const CliRun traced = Cli("download package.bin --trace t.txt" + Port());
    EXPECT_EQ(traced.exitCode, 1) << traced.err;
    EXPECT_NE(traced.err.find("run again with --recovery.\n"), std::string::npos) << traced.err;
    EXPECT_EQ(traced.err.find("kendral-trace.txt"), std::string::npos) << traced.err;
    EXPECT_EQ(j["error"]["part"], "ui");
    EXPECT_EQ(j["error"]["step"], "block");
    EXPECT_EQ(j["error"]["index"], 1);
    EXPECT_EQ(j["error"]["units"], 3);
    EXPECT_EQ(j["error"]["code"], "refused");
    EXPECT_EQ(j["error"]["answer"], "15");
    EXPECT_EQ(j["incomplete_part"], "ui");
    ASSERT_EQ(j["parts"].size(), 2u);
    EXPECT_EQ(j["parts"][0]["result"], "failed");
    EXPECT_EQ(j["parts"][0]["acked"], 1);
    EXPECT_EQ(j["parts"][1]["result"], "not reached");
    // The window's message, once.
    ASSERT_EQ(j["messages"].size(), 1u);
    EXPECT_EQ(Count(j["messages"][0].get<std::string>(), "D O W N L O A D"), 1);
}

TEST_F(DownloadPlan, ACompletedRunListsEachPartWritten) {
    Prepare(11);
    device->SetVersionOnWrite("ui", 12);
    const CliRun run = Cli("download --json package.bin" + Port());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto top = nlohmann::json::parse(run.out);
    EXPECT_EQ(top["error"], nullptr);
    const auto& j = top["devices"][0];
    EXPECT_EQ(j["error"], nullptr);
    EXPECT_EQ(j["end"], "completed");
    EXPECT_EQ(j["end_text"], "Download completed!");
    ASSERT_EQ(j["parts"].size(), 2u);
    EXPECT_EQ(j["parts"][0]["result"], "written");
    EXPECT_EQ(j["parts"][0]["acked"], 3);
    EXPECT_EQ(j["parts"][0]["unit_bytes"], 512);
    EXPECT_EQ(j["parts"][1]["result"], "written");
    EXPECT_EQ(j["parts"][1]["acked"], 2);
}

} // namespace

namespace {

// The sound data's version on the device is read for the plan of a dry run, in recovery
// mode too (which writes the sound data whatever the device has).
TEST_F(CliTest, ADryRunShowsTheDevicesSoundVersionWithAndWithoutRecovery) {
    devsim::VirtualDevice device(DeviceWith(9, 11)); // sound data version 3
    WriteFile("package.bin", UiAndSoundPackage(2, 1, 9));

    for (const char* options : {"-n", "-n -r"}) {
        const CliRun run =
            Cli(std::string("download ") + options + " package.bin -p " + device.PortName());
        EXPECT_EQ(run.exitCode, 0) << options << run.err;
        EXPECT_NE(run.out.find("sound data  3          9          write"), std::string::npos)
            << options << "\n"
            << run.out;
    }
    EXPECT_EQ(device.Served("VWU"), 0);
}

} // namespace
