// kendral-cli download: the port it writes to, the check after writing, the result
// printed once, and what the stop signals do to a running download.
#include "CliFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

namespace devsim = kendral::devsim;

namespace {

TEST_F(CliTest, DownloadRefusesWhenTheDeviceAnswersOnTwoPortsAndWritesTheNamedOne) {
    devsim::VirtualDevice a(DeviceWith(7, 7));
    // The two devices differ in UI version, and both are older than the package's 12, so either
    // would be written if it were chosen.
    devsim::VirtualDevice b(DeviceWith(7, 8));
    // Makes the device report UI 12 once written, so that the check after writing finds the
    // package's version.
    a.SetVersionOnWrite("ui", 12);
    b.SetVersionOnWrite("ui", 12);
    SettingsWithExtraPorts({a.PortName(), b.PortName()});
    WriteFile("package.bin", UiPackage(UiImage(2048), 7, 12));

    const CliRun refused = Cli("download --json package.bin");
    EXPECT_EQ(refused.exitCode, 3) << refused.err;
    const auto j = nlohmann::json::parse(refused.out);
    EXPECT_EQ(j["completed"], false);
    EXPECT_EQ(j["error"]["code"], "several_devices");
    EXPECT_TRUE(j["devices"].empty());
    ASSERT_EQ(j["answered"].size(), 2u);
    EXPECT_EQ(j["answered"][0]["name"], a.PortName());
    // The ports are expected in the order of the settings file.
    EXPECT_EQ(j["answered"][1]["name"], b.PortName());
    for (const auto* d : {&a, &b}) {
        EXPECT_NE(refused.err.find("  " + d->PortName() + " (pseudo-terminal)"), std::string::npos)
            << refused.err;
        // A finished UI write shows as one served UWS, so 0 means that neither device was written.
        EXPECT_EQ(d->Served("UWS"), 0);
    }

    const CliRun named = Cli("download package.bin --port " + b.PortName());
    EXPECT_EQ(named.exitCode, 0) << named.err;
    // Still 0 after the second run: naming b must leave a alone.
    EXPECT_EQ(a.Served("UWS"), 0);
    EXPECT_EQ(b.Served("UWS"), 1);
    EXPECT_NE(named.err.find("port " + b.PortName() + " (pseudo-terminal)"), std::string::npos);
    // The result once, on standard output.
    EXPECT_EQ(Count(named.out, "Download completed!"), 1) << named.out;
    EXPECT_EQ(Count(named.err, "Download completed!"), 0) << named.err;
    // 012 is the version read back after the write; before it, the device had 8.
    EXPECT_NE(named.out.find("Version(ui.dsp.gps,db): 012."), std::string::npos) << named.out;
}

TEST_F(CliTest, DownloadSaysWhenTheVersionsReadBackDoNotMatchWhatWasWritten) {
    devsim::VirtualDevice device(DeviceWith(9, 7));
    device.SetVersionOnWrite("ui", 99);
    // A UI image and a GPS database: the database's stamp is read back as written.
    PackageParts parts;
    ImagePart ui;
    ui.data = UiImage(2048);
    ui.version = 12;
    ui.model = 9;
    parts.ui = ui;
    GpsDbPart db;
    db.data = UiImage(1024);
    db.kind = 2; // the database file of a Sirra Israel, date stamps
    db.stamp = 20250301;
    parts.gpsDb = db;
    const BuildResult package = BuildImagePackage(parts);
    ASSERT_TRUE(package.ok) << package.error;
    WriteFile("package.bin", package.bytes);

    const CliRun json = Cli("download --json package.bin -p " + device.PortName());
    EXPECT_EQ(json.exitCode, 4) << json.err;
    const auto top = nlohmann::json::parse(json.out);
    // Not a success at the top; the device's entry says that its parts were written.
    EXPECT_EQ(top["completed"], false);
    EXPECT_EQ(top["error"]["code"], "not_verified");
    const auto& j = top["devices"][0];
    EXPECT_EQ(j["completed"], true);
    EXPECT_EQ(j["messages"], nlohmann::json::array({"Download completed!"}));
    EXPECT_EQ(j["port"], device.PortName());
    EXPECT_EQ(j["verified"], false);
    EXPECT_EQ(j["mismatches"], nlohmann::json::parse(R"([{"part": "ui", "device": 99,
        "device_text": "99", "package": 12, "package_text": "12"}])"));
    EXPECT_EQ(j["versions_after"]["ui"], 99);
    EXPECT_EQ(j["versions_after"]["db_text"], ",2025/03/01");
    EXPECT_EQ(j["versions_after"]["db"], 20250301);

    const CliRun text = Cli("download package.bin -p " + device.PortName());
    EXPECT_EQ(text.exitCode, 4);
    EXPECT_EQ(Count(text.out, "Download completed!"), 1) << text.out;
    EXPECT_NE(text.err.find("UI image 99 (the package has 12)"), std::string::npos) << text.err;
    EXPECT_EQ(device.Served("UWS"), 2);
    EXPECT_EQ(device.Served("DBW"), 1); // the second time the stamp was already there
}

// A download against a device that paces its line as the real one does, so that it
// runs long enough to be signalled.
class InterruptTest : public CliTest {
  protected:
    void StartDevice() {
        devsim::VirtualDevice::Options o = DeviceWith(7, 7);
        // Without pacing the download could be over before the test gets to send its signal.
        o.pace = true;
        device = std::make_unique<devsim::VirtualDevice>(o);
        device->SetVersionOnWrite("ui", 12);
    }
    // Destroyed with the fixture object, which is after TearDown has killed any program left
    // running, so the port outlives its user.
    std::unique_ptr<devsim::VirtualDevice> device;
};

constexpr const char* kWarning = "stopping now may leave the device without working software";

TEST_F(InterruptTest, AFirstSignalOnlyWarnsAndTheDownloadGoesOn) {
    StartDevice();
    const std::vector<std::uint8_t> image = UiImage(24 * 512);
    WriteFile("package.bin", UiPackage(image, 7, 12));
    const pid_t pid = Start("download package.bin -p " + device->PortName());
    // Block 2 acknowledged means that the write is under way; a signal sent earlier might arrive
    // before there is anything to warn about.
    ASSERT_TRUE(WaitUntil([&] { return LastBlock(*device) >= 2; })) << Output().err;
    ::kill(pid, SIGHUP);
    // The program is still running here; the warning is read from its error file as it grows.
    EXPECT_TRUE(WaitUntil([&] { return Output().err.find(kWarning) != std::string::npos; }));
    EXPECT_EQ(Finish(pid), 0) << Output().err;
    EXPECT_NE(Output().out.find("Download completed!"), std::string::npos) << Output().out;
    const std::vector<std::uint8_t> stored = device->Stored("ui");
    // Guards the comparison below, which reads image.size() bytes of stored. The device may hold
    // more than the image, so only the beginning is compared.
    ASSERT_GE(stored.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), stored.begin()));
}

TEST_F(InterruptTest, ASecondInterruptStopsAtABlockAndSaysWhichPartIsIncomplete) {
    StartDevice();
    // Enough blocks that many remain when the second signal is sent. They are numbered from 0, so
    // the last would be 199.
    constexpr int kBlocks = 200;
    WriteFile("package.bin", UiPackage(UiImage(kBlocks * 512), 7, 12));
    const pid_t pid = Start("download package.bin -p " + device->PortName());
    ASSERT_TRUE(WaitUntil([&] { return LastBlock(*device) >= 2; })) << Output().err;
    ::kill(pid, SIGINT);
    ASSERT_TRUE(WaitUntil([&] { return Output().err.find(kWarning) != std::string::npos; }));
    // It goes on after the first.
    const int warnedAt = LastBlock(*device);
    // Two more acknowledged blocks prove that the first signal didn't stop the download. If
    // warnedAt is 5, this waits for block 7.
    ASSERT_TRUE(WaitUntil([&] { return LastBlock(*device) >= warnedAt + 2; }));
    ::kill(pid, SIGINT);
    // 130 is 128 plus SIGINT's number 2. The program has to exit with it by itself: for one killed
    // by the signal, Finish returns -1.
    EXPECT_EQ(Finish(pid), 130) << Output().err;

    const CliRun run = Output();
    EXPECT_NE(run.err.find("the UI image on the device is incomplete"), std::string::npos)
        << run.err;
    // The message also has to name the option for writing the device again.
    EXPECT_NE(run.err.find("--recovery"), std::string::npos);
    EXPECT_EQ(run.out.find("Download completed!"), std::string::npos) << run.out;
    // The UI write was never finished, unlike in the completed downloads above, where UWS is
    // served.
    EXPECT_EQ(device->Served("UWS"), 0);
    // The stop came before the last block, so the image really is incomplete.
    EXPECT_LT(LastBlock(*device), kBlocks - 1);
    // Every block that went out went out whole.
    for (const std::string& line : device->Transcript()) {
        EXPECT_EQ(line.find("checksum wrong"), std::string::npos) << line;
    }
}

} // namespace
