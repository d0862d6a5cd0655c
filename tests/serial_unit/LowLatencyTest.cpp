// The request for low latency that opening a port makes and closing it undoes, over a
// driver that records what it is asked; and the system's driver on a sysfs tree of
// the test's own.
#include "serial/LowLatency.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class RecordingDriver : public kendral::LatencyDriver {
  public:
    std::optional<bool> flag;
    std::optional<int> timer;
    bool mayChange = true;
    std::vector<std::string> calls;

    std::optional<bool> LowLatency(int) override { return flag; }
    bool SetLowLatency(int fd, bool on) override {
        calls.push_back("flag " + std::to_string(fd) + (on ? " on" : " off"));
        if (mayChange && flag) {
            flag = on;
        }
        return mayChange && flag.has_value();
    }
    std::optional<int> LatencyTimer(const std::string&) override { return timer; }
    bool SetLatencyTimer(const std::string& port, int ms) override {
        calls.push_back("timer " + port + " " + std::to_string(ms));
        if (mayChange && timer) {
            timer = ms;
        }
        return mayChange && timer.has_value();
    }
};

struct Case {
    const char* name;
    std::optional<bool> flag;
    std::optional<int> timer;
    bool mayChange;
    std::vector<std::string> applied; // calls made by Apply
    std::vector<std::string> undone;  // calls made by Undo
};

class LowLatencyCases : public ::testing::TestWithParam<Case> {};

TEST_P(LowLatencyCases, AskedForWhenOpenedAndPutBackWhenClosed) {
    const Case& c = GetParam();
    RecordingDriver driver;
    driver.flag = c.flag;
    driver.timer = c.timer;
    driver.mayChange = c.mayChange;
    kendral::LowLatencyRequest request;

    request.Apply(driver, 7, "ttyUSB0");
    EXPECT_EQ(driver.calls, c.applied);
    driver.calls.clear();
    request.Undo(driver);
    EXPECT_EQ(driver.calls, c.undone);
    // What the port had before it was opened.
    EXPECT_EQ(driver.flag, c.flag);
    EXPECT_EQ(driver.timer, c.timer);
    // A second close changes nothing.
    driver.calls.clear();
    request.Undo(driver);
    EXPECT_TRUE(driver.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, LowLatencyCases,
    ::testing::Values(
        Case{"UsbAdapterAt16ms",
             false,
             16,
             true,
             {"flag 7 on", "timer ttyUSB0 1"},
             {"timer ttyUSB0 16", "flag 7 off"}},
        Case{"AlreadyLow", true, 1, true, {}, {}},
        Case{"TimerOfZero", false, 0, true, {"flag 7 on"}, {"flag 7 off"}},
        // A built-in UART: the flag, no timer.
        Case{"UartWithoutTimer", false, std::nullopt, true, {"flag 7 on"}, {"flag 7 off"}},
        // A pseudo-terminal: neither; nothing is asked.
        Case{"PseudoTerminal", std::nullopt, std::nullopt, true, {}, {}},
        // Not this user's to change: asked, refused, nothing to put back.
        Case{"NoPermission", false, 16, false, {"flag 7 on", "timer ttyUSB0 1"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

class SystemDriverOnAFakeSysfs : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kendral-sysfs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        const fs::path usb = root / "devices" / "usb1" / "1-1:1.0" / "ttyUSB0";
        fs::create_directories(usb);
        fs::create_directories(root / "drivers" / "ftdi_sio");
        fs::create_directory_symlink(root / "drivers" / "ftdi_sio", usb / "driver");
        std::ofstream(usb / "latency_timer") << "16\n";
        fs::create_directories(root / "class" / "tty" / "ttyUSB0");
        fs::create_directory_symlink(usb, root / "class" / "tty" / "ttyUSB0" / "device");
        fs::create_directories(root / "class" / "tty" / "ttyS0" / "device");
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
};

TEST_F(SystemDriverOnAFakeSysfs, ReadsAndWritesTheAdaptersLatencyTimer) {
    kendral::SystemLatencyDriver driver((root / "class" / "tty").string());
    EXPECT_EQ(driver.LatencyTimer("ttyUSB0"), 16);
    EXPECT_EQ(driver.DriverName("ttyUSB0"), "ftdi_sio");
    EXPECT_TRUE(driver.SetLatencyTimer("ttyUSB0", 1));
    EXPECT_EQ(driver.LatencyTimer("ttyUSB0"), 1);
    // No timer: a built-in UART, a pseudo-terminal, a port that is not there.
    for (const char* port : {"ttyS0", "pts/3", "ttyUSB9", ""}) {
        EXPECT_EQ(driver.LatencyTimer(port), std::nullopt) << port;
        EXPECT_FALSE(driver.SetLatencyTimer(port, 1)) << port;
        EXPECT_EQ(driver.LatencyTimerPath(port), "") << port;
    }
}

TEST(LatencyUdevRule, NamesTheDriverAndSetsOneMillisecond) {
    EXPECT_EQ(kendral::LatencyUdevRule("ftdi_sio"),
              "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
              "ATTR{latency_timer}=\"1\"");
}

} // namespace
