// kendral-cli --all: every device that answers, each with its own outcome.
#include "CliFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace devsim = kendral::devsim;

namespace {

// Whether a line of `text` is the port's label, padded to any width, then `rest`: the
// labels take the width of the longest port name of the run, which depends on the
// pty numbers the machine hands out ("pts/5   UI image" beside "pts/12  UI image").
bool HasLabelledLine(const std::string& text, const std::string& port, const std::string& rest) {
    // The port must be followed by a space, so a line for "pts/12" is not taken for "pts/1". The
    // text after the padding only has to begin with `rest`, so a progress line may go on with
    // figures that the caller doesn't know.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(port + " ", 0) != 0) {
            continue;
        }
        const std::size_t after = line.find_first_not_of(' ', port.size());
        if (after != std::string::npos && line.compare(after, rest.size(), rest) == 0) {
            return true;
        }
    }
    return false;
}

// Three devices on the settings file's ports, holding UI versions 7, 8 and 9; the third
// refuses block 2 every time.
class AllDevices : public CliTest {
  protected:
    void SetUp() override {
        // The base goes first: it makes the directory that the settings file and the package are
        // written into below.
        CliTest::SetUp();
        for (int i = 0; i < 3; ++i) {
            devsim::VirtualDevice::Options o = DeviceWith(7, static_cast<std::uint16_t>(7 + i));
            if (i == 2) {
                // With i == 2 this device also holds version 9. The block number in the fault
                // counts from 0, so the messages for people speak of block 3 while the JSON index
                // stays 2.
                o.faults = {"ui.block2:nak:5"};
            }
            devices.push_back(std::make_unique<devsim::VirtualDevice>(o));
            // 12 is also the version in the package below, so a device that takes the whole image
            // reads back as verified. A test that wants a mismatch sets another number afterwards.
            devices.back()->SetVersionOnWrite("ui", 12);
            // `ports` and `devices` share their index, which the tests rely on to match an outcome
            // to its device.
            ports.push_back(devices.back()->PortName());
        }
        SettingsWithExtraPorts(ports);
        // 3063 bytes: five full blocks of 512 and a last one of 503, so the transfer has six
        // blocks and ends on a short one.
        image = UiImage(6 * 512 - 9);
        WriteFile("package.bin", UiPackage(image, 7, 12));
    }
    std::vector<std::unique_ptr<devsim::VirtualDevice>> devices;
    std::vector<std::string> ports;
    std::vector<std::uint8_t> image;
};

TEST_F(AllDevices, EachDeviceIsWrittenAndAFaultyOneFailsAlone) {
    const CliRun run = Cli("download --all --json package.bin");
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["completed"], false);
    // Fatal, because the checks below index into the array.
    ASSERT_EQ(j["devices"].size(), 3u) << run.out;
    for (int i = 0; i < 2; ++i) {
        const auto& d = j["devices"][i];
        EXPECT_EQ(d["port"], ports[i]);
        EXPECT_EQ(d["model"], 7);
        EXPECT_EQ(d["model_text"], "Sirra");
        EXPECT_EQ(d["completed"], true) << d.dump();
        EXPECT_EQ(d["verified"], true) << d.dump();
        EXPECT_EQ(d["parts"][0]["result"], "written");
        const std::vector<std::uint8_t> stored = devices[i]->Stored("ui");
        // What is stored may be longer than the image, whose last block is short, so only the
        // first image.size() bytes are compared.
        ASSERT_GE(stored.size(), image.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), stored.begin())) << i;
    }
    const auto& bad = j["devices"][2];
    EXPECT_EQ(bad["completed"], false);
    EXPECT_EQ(bad["error"]["part"], "ui");
    EXPECT_EQ(bad["error"]["index"], 2);
    EXPECT_EQ(bad["error"]["code"], "refused");
    EXPECT_EQ(j["error"]["code"], "devices_failed");
    // Two blocks went through before the refusal, yet the device holds no UI image: a broken
    // transfer leaves nothing stored.
    EXPECT_TRUE(devices[2]->Stored("ui").empty());
    // The summary names the device that failed, and why.
    EXPECT_NE(run.err.find("kendral-cli: " + ports[2] +
                           ": UI image: block 3 of 6 was refused 5 times (NAK)"),
              std::string::npos)
        << run.err;
    // A device that succeeded gets no failure line of its own on stderr.
    EXPECT_EQ(run.err.find("kendral-cli: " + ports[0] + ": UI image"), std::string::npos);
}

TEST_F(AllDevices, TextSummaryAndOneProgressLinePerEventElsewhereThanATerminal) {
    const CliRun run = Cli("download -a package.bin");
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // Progress goes to stderr for all three, the failing one included, since its first blocks are
    // sent; the outcomes below are on stdout.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(HasLabelledLine(run.err, ports[i], "UI image")) << run.err;
    }
    EXPECT_EQ(Count(run.out, "Download completed!"), 2) << run.out;
    EXPECT_EQ(Count(run.out, "failed: UI image: block 3 of 6"), 1) << run.out;
}

TEST_F(AllDevices, TheSummaryOfADeviceThatDoesNotShowTheVersionWrittenSaysItIsNotConfirmed) {
    // Replaces the 12 from SetUp. The three devices now end three ways: 0 completes, 1 is written
    // but reads back 99, and 2 is refused.
    devices[1]->SetVersionOnWrite("ui", 99);
    const CliRun run = Cli("download -a package.bin");
    // Device 2 still fails as in the tests above, which alone gives 1; the unconfirmed device
    // raises the code of the run to 4.
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_EQ(Count(run.out, "Download completed!"), 1) << run.out;
    EXPECT_TRUE(HasLabelledLine(run.out, ports[1],
                                "Sirra  written, not confirmed: the device does not show the "
                                "versions written: UI image 99 (the package has 12)"))
        << run.out;
}

TEST_F(AllDevices, QuietShowsNoPortLines) {
    // Both commands run with the third device's fault in place, so the exit code is left unchecked
    // here: only the port lines matter.
    for (const char* command : {"download -a -q package.bin", "versions -a -q"}) {
        const CliRun run = Cli(command);
        EXPECT_EQ(run.err.find("kendral-cli: port "), std::string::npos) << command << "\n"
                                                                         << run.err;
    }
}

TEST_F(AllDevices, VersionsListsEveryDevice) {
    const CliRun run = Cli("versions --all --json");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto j = nlohmann::json::parse(run.out);
    ASSERT_EQ(j["devices"].size(), 3u) << run.out;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(j["devices"][i]["port"], ports[i]);
        EXPECT_EQ(j["devices"][i]["connection"], "Connected!");
        // Each port's reading is its own device's, not the first one's.
        EXPECT_EQ(j["devices"][i]["ui"], 7 + i) << j["devices"][i].dump();
    }
    // The text form heads each device's part with its port and a colon on a line of its own.
    const CliRun text = Cli("versions -a");
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(text.out.find(ports[i] + ":\n"), std::string::npos) << text.out;
    }
}

} // namespace
