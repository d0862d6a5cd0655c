// A device that goes away in the middle of a write (its port hangs up, as a USB serial
// adapter's does when it is pulled out) ends the download as "the device went away",
// never as a time-out: the sentence names the part it left partial and what to do, the
// JSON's code is device_left, and the port is gone for the next command.
#include "CliFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace devsim = kendral::devsim;

namespace {

struct HangUpCase {
    const char* name;
    std::string fault; // the device's rule that hangs the line up
    std::string part;  // where the JSON says the run broke off
    std::string step;
    std::string partName; // as the sentence names it
};

class HangUp : public CliTest, public ::testing::WithParamInterface<HangUpCase> {
  protected:
    // A Sirra Israel's package that writes all three kinds of part into a device with
    // older versions: a UI image, sound data and a GPS database.
    void SetUp() override {
        CliTest::SetUp();
        PackageParts parts;
        ImagePart ui;
        ui.data = UiImage(3 * 512);
        ui.version = 12;
        ui.model = 9;
        parts.ui = ui;
        SoundPart sound;
        sound.data = UiImage(3 * 1024);
        sound.version = 9;
        parts.sound = sound;
        GpsDbPart db;
        db.data = UiImage(4 * 128);
        db.kind = 2;
        db.stamp = 20250301;
        parts.gpsDb = db;
        const BuildResult package = BuildImagePackage(parts);
        ASSERT_TRUE(package.ok) << package.error;
        WriteFile("package.bin", package.bytes);
    }
};

TEST_P(HangUp, EndsTheRunAsTheDeviceLeavingAndTheNextCommandFindsThePortGone) {
    const HangUpCase& c = GetParam();
    const std::string partial = "the device may hold a partial " + c.partName +
                                ": reconnect it and run again with --recovery";

    devsim::VirtualDevice::Options o = DeviceWith(9, 7);
    o.faults = {c.fault};
    devsim::VirtualDevice text(o);
    const CliRun said = Cli("download package.bin -p " + text.PortName());
    EXPECT_EQ(said.exitCode, 1) << said.err;
    EXPECT_NE(said.err.find("the device went away (unplugged, or its port closed); " + partial),
              std::string::npos)
        << said.err;
    EXPECT_EQ(said.err.find("in time"), std::string::npos) << said.err;
    EXPECT_EQ(said.out.find("Download completed!"), std::string::npos) << said.out;

    const CliRun versions = Cli("versions -p " + text.PortName());
    EXPECT_EQ(versions.exitCode, 1) << versions.err;
    EXPECT_NE(versions.err.find("no such port: /dev/" + text.PortName() + " does not exist"),
              std::string::npos)
        << versions.err;

    devsim::VirtualDevice json(o);
    const CliRun run = Cli("download --json package.bin -p " + json.PortName());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto top = nlohmann::json::parse(run.out);
    EXPECT_EQ(top["completed"], false);
    EXPECT_EQ(top["error"]["code"], "device_left") << run.out;
    const auto& e = top["devices"][0]["error"];
    EXPECT_EQ(e["code"], "device_left") << run.out;
    EXPECT_EQ(e["part"], c.part);
    EXPECT_EQ(e["step"], c.step);
    EXPECT_EQ(top["devices"][0]["incomplete_part"], c.part);
    EXPECT_NE(e["message"].get<std::string>().find(partial), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    AtEachKindOfPart, HangUp,
    ::testing::Values(HangUpCase{"ImageBlock", "ui.block1:hangup", "ui", "block", "UI image"},
                      HangUpCase{"SoundBlock", "sound.block1:hangup", "sound", "block",
                                 "sound data"},
                      HangUpCase{"DbPacket", "db.packet2:hangup", "db", "block", "GPS DB"}),
    [](const ::testing::TestParamInfo<HangUpCase>& info) { return std::string(info.param.name); });

} // namespace
