// The first stop signal while no write dialogue is open ends the command at once: exit
// code 130, and nothing (more) goes to the device. The device answers every step just
// before the tool would give up, so that each phase lasts long enough to be signalled.
#include "CliFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

namespace devsim = kendral::devsim;

namespace {

// Every answer of every dialogue comes 20 ms before the tool's time-out at its step.
// (Not the "SYN" echo: before the command is known the device cannot tell which
// time-out is the tool's.)
const std::vector<std::string> kSlowAnswers = {"answer:late=T-20:*", "data:late=T-20:*",
                                               "dataack:late=T-20:*"};

bool Began(const devsim::VirtualDevice& device, const std::string& command) {
    for (const std::string& line : device.Transcript()) {
        if (line.find(command) != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct StopCase {
    const char* name;
    const char* args; // PORT stands for the device's port
    int signal;
    const char* phase; // the device's transcript shows this when the phase has begun
    bool uiWritten;    // the phase comes after the UI image was written
    const char* said;  // on standard error
};

const StopCase kStops[] = {
    {"VersionReadOfADownload", "download package.bin -p PORT", SIGINT, "SWV", false,
     "before anything was written; the device is as it was"},
    {"DryRun", "download -n package.bin -p PORT", SIGTERM, "VVR", false,
     "stopped by the user; nothing was written"},
    {"Versions", "versions -p PORT", SIGTERM, "SWV", false, "stopped by the user"},
    {"VersionsWithJson", "versions --json -p PORT", SIGINT, "VDF", false, "stopped by the user"},
    {"BetweenParts", "download package.bin -p PORT", SIGTERM, "VVR", true,
     "after the UI image had been written, before the next part"},
    {"AllDevicesBetweenParts", "download --all package.bin -p PORT", SIGINT, "VVR", true,
     "stopped by the user after the UI image had been written"},
};

class StopTest : public CliTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, TheFirstSignalEndsAtOnceAndNothingMoreIsWritten) {
    const StopCase& c = GetParam();
    devsim::VirtualDevice::Options o = DeviceWith(7, 7);
    o.faults = kSlowAnswers;
    devsim::VirtualDevice device(o);
    // A UI image and sound data of the device's model, versions it does not have.
    WriteFile("package.bin", UiAndSoundPackage(4, 2, 7));

    std::string args = c.args;
    args.replace(args.find("PORT"), 4, device.PortName());
    const pid_t pid = Start(args);
    if (c.uiWritten) {
        ASSERT_TRUE(WaitUntil([&] { return !device.Stored("ui").empty(); })) << Output().err;
    }
    ASSERT_TRUE(WaitUntil([&] { return Began(device, c.phase); })) << Output().err << [&] {
        std::string said;
        for (const std::string& line : device.Transcript()) {
            said += line + "\n";
        }
        return said;
    }();
    ::kill(pid, c.signal);
    EXPECT_EQ(Finish(pid), 130) << Output().err;

    const CliRun run = Output();
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("stopping now may leave the device"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("reconnect"), std::string::npos) << run.err;
    EXPECT_EQ(device.Served("UWS"), c.uiWritten ? 1 : 0);
    EXPECT_EQ(device.Served("VWU"), 0);
    EXPECT_TRUE(device.Stored("sound").empty());
    if (std::string(c.args).find("--json") != std::string::npos) {
        EXPECT_EQ(nlohmann::json::parse(run.out)["interrupted"], true) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, StopTest, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
