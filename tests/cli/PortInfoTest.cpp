// What "ports" tells about an adapter's latency timer, from a sysfs tree of the test's
// own, and what it advises for a port this user may not open.
#include "cli/ports/PortInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace cli = kendral::cli;

namespace {

TEST(PortInfoLatency, ReadFromTheAdaptersSysfsEntry) {
    std::string tmpl = (fs::temp_directory_path() / "kendral-ports-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path root = tmpl;
    const fs::path usb = root / "devices" / "1-1:1.0" / "ttyUSB7";
    fs::create_directories(usb);
    fs::create_directories(root / "drivers" / "ftdi_sio");
    fs::create_directory_symlink(root / "drivers" / "ftdi_sio", usb / "driver");
    std::ofstream(usb / "latency_timer") << "16\n";
    fs::create_directories(root / "class" / "tty" / "ttyUSB7");
    fs::create_directory_symlink(usb, root / "class" / "tty" / "ttyUSB7" / "device");

    const cli::PortInfo info = cli::DescribePort("ttyUSB7", (root / "class" / "tty").string());
    EXPECT_EQ(info.latencyTimerMs, 16);
    EXPECT_TRUE(info.latencyChangeable); // the test's own file
    EXPECT_EQ(info.latencyDriver, "ftdi_sio");
    fs::remove_all(root);
}

struct NoteCase {
    const char* name;
    std::optional<int> ms;
    bool changeable;
    std::vector<std::string> has; // parts the note must hold ("" = the note is empty)
};

class LatencyNotes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(LatencyNotes, SayWhatTheTimerMeansAndHowToLowerIt) {
    const NoteCase& c = GetParam();
    cli::PortInfo info;
    info.latencyTimerMs = c.ms;
    info.latencyChangeable = c.changeable;
    info.latencyDriver = "ftdi_sio";
    const std::string note = cli::LatencyNote(info);
    if (c.has.empty()) {
        EXPECT_EQ(note, "");
    }
    for (const std::string& part : c.has) {
        EXPECT_NE(note.find(part), std::string::npos) << part << "\n" << note;
    }
    const bool rule = note.find("ATTR{latency_timer}") != std::string::npos;
    EXPECT_EQ(rule, c.ms && *c.ms > 1 && !c.changeable) << note;
}

INSTANTIATE_TEST_SUITE_P(
    Timers, LatencyNotes,
    ::testing::Values(NoteCase{"NoTimer", std::nullopt, false, {}},
                      NoteCase{"AlreadyLow", 1, false, {"latency timer 1 ms"}},
                      NoteCase{"HighButTheToolMayLowerIt",
                               16,
                               true,
                               {"latency timer 16 ms", "set to 1 ms while the tool uses the port"}},
                      NoteCase{"HighAndNotThisUsersToChange",
                               16,
                               false,
                               {"latency timer 16 ms: high, and this user may not change it",
                                "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
                                "ATTR{latency_timer}=\"1\""}}),
    [](const auto& info) { return std::string(info.param.name); });

// A node this user may not open, by its mode and group: a group is suggested only when
// it may read and write the node and is not root; otherwise the udev rule and where the
// installed template lies.
struct AdviceCase {
    const char* name;
    unsigned mode; // the node's permission bits (a character device)
    unsigned gid;
    const char* group;
    const char* joins; // the group suggested, or nullptr
};

class NoPermissionAdvice : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(NoPermissionAdvice, NamesAGroupOnlyWhenItMayUseTheNode) {
    const AdviceCase& c = GetParam();
    const std::string advice =
        cli::NoPermissionAdvice("/dev/ttyUSB0", S_IFCHR | c.mode, c.gid, c.group);
    EXPECT_EQ(advice.rfind("no permission: your user may not use /dev/ttyUSB0", 0), 0u) << advice;
    if (c.joins != nullptr) {
        const std::string g = c.joins;
        EXPECT_NE(
            advice.find("Add yourself to the group " + g + " (sudo usermod -aG " + g + " $USER"),
            std::string::npos)
            << advice;
    } else {
        EXPECT_EQ(advice.find("usermod"), std::string::npos) << advice;
        EXPECT_EQ(advice.find("group " + std::string(c.group)), std::string::npos) << advice;
    }
    // The rule is always offered, from where the package installs it, never from the
    // source tree.
    EXPECT_NE(advice.find("kendral-cli ports --udev-rule"), std::string::npos) << advice;
    EXPECT_NE(advice.find("share/kendral/udev/60-kendral-serial.rules"), std::string::npos)
        << advice;
    EXPECT_EQ(advice.find("packaging/"), std::string::npos) << advice;
    EXPECT_EQ(advice.find("group root"), std::string::npos) << advice;
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndOwners, NoPermissionAdvice,
    ::testing::Values(AdviceCase{"DialoutMayReadAndWrite", 0660, 20, "dialout", "dialout"},
                      AdviceCase{"EveryoneMayReadAndWrite", 0666, 14, "uucp", "uucp"},
                      AdviceCase{"OwnerOnlyRootRoot", 0600, 0, "root", nullptr},
                      AdviceCase{"NobodyAtAllUserTty", 0000, 5, "tty", nullptr},
                      AdviceCase{"GroupRootMayReadAndWrite", 0660, 0, "root", nullptr},
                      AdviceCase{"GroupMayOnlyRead", 0640, 20, "dialout", nullptr},
                      AdviceCase{"GroupMayOnlyWriteTty", 0620, 5, "tty", nullptr},
                      AdviceCase{"GroupWithoutANameMayReadAndWrite", 0660, 1234, "1234", "1234"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
