// kendral-cli ports --udev-rule: a rule line of packaging/udev's form for the USB ids
// that sysfs tells.
#include "cli/ports/UdevRule.h"
#include "CliFixture.h"
#include "serial/CSerialPort.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using kendral::CSerialPort;

namespace fs = std::filesystem;
namespace devsim = kendral::devsim;
namespace cli = kendral::cli;

namespace {

// Checks how USB ids become udev rule lines, from the text function up to the whole command. The
// first test passes id pairs straight to the function. The fixture then builds a throwaway sysfs
// tree and runs the printing code on it with captured streams, and the last test runs the command
// line tool against a virtual device. Where something is printed, rules belong on the output
// stream and complaints on the error stream.
TEST(UdevRule, IsTheTemplateLineWithTheIdsInLowerCase) {
    // Each id must be four hex digits: 403 is too short, 60011 too long, G is no hex digit, and a
    // quote would end the quoted value inside the rule.
    const struct {
        const char* vendor;
        const char* product;
        const char* rule; // nullptr: none
    } cases[] = {
        {"0403", "6001",
         R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", TAG+="uaccess", ENV{ID_MM_DEVICE_IGNORE}="1")"},
        {"1A86", "7523",
         R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="1a86", ATTRS{idProduct}=="7523", TAG+="uaccess", ENV{ID_MM_DEVICE_IGNORE}="1")"},
        {"403", "6001", nullptr},
        {"04G3", "6001", nullptr},
        {"0403", "60011", nullptr},
        {"04\"3", "6001", nullptr},
        {"", "", nullptr},
    };
    for (const auto& c : cases) {
        const auto rule = cli::UdevRuleFor(c.vendor, c.product);
        if (c.rule == nullptr) {
            EXPECT_FALSE(rule) << c.vendor << ":" << c.product;
        } else {
            EXPECT_EQ(rule.value_or(""), c.rule);
        }
    }
}

// A sysfs tree with two USB serial adapters of one kind and a serial port without USB.
class UdevRuleSysfsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so it needs a writable string; each test
        // gets a directory of its own.
        std::string tmpl = (fs::temp_directory_path() / "kendral-sysfs-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        // The two adapters spell the same vendor id in different case, so the single rule expected
        // later also shows that case does not split a kind.
        Adapter("ttyUSB97", "1-1", "1A86", "7523");
        Adapter("ttyUSB98", "1-2", "1a86", "7523");
        const fs::path uart = root_ / "devices/platform/serial8250/tty/ttyS97";
        fs::create_directories(uart);
        fs::create_directories(root_ / "class/tty/ttyS97");
        fs::create_directory_symlink(uart, root_ / "class/tty/ttyS97/device");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Puts the ids in the USB device's directory and points the tty's device link two levels below
    // it, as in 1-1/1-1:1.0/ttyUSB97, so a reader has to climb to find them. Directories come
    // first, because neither streams nor links create missing parents.
    void Adapter(const std::string& tty, const std::string& usb, const std::string& vendor,
                 const std::string& product) {
        const fs::path device = root_ / "devices/usb1" / usb;
        const fs::path iface = device / (usb + ":1.0") / tty;
        fs::create_directories(iface);
        std::ofstream(device / "idVendor") << vendor << "\n";
        std::ofstream(device / "idProduct") << product << "\n";
        std::ofstream(device / "product") << "USB Serial\n";
        fs::create_directories(root_ / "class/tty" / tty);
        fs::create_directory_symlink(iface, root_ / "class/tty" / tty / "device");
    }

    int Print(const std::vector<std::string>& ports) {
        CSerialPort link; // none of these ports is in /dev: no device answers
        return cli::PrintUdevRules(link, ports, out_, err_, (root_ / "class/tty").string());
    }

    fs::path root_;
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(UdevRuleSysfsTest, OneRulePerKindOfAdapterWithWhereToPutIt) {
    EXPECT_EQ(Print({"ttyS97", "ttyUSB97", "ttyUSB98"}), 0);
    std::istringstream lines(out_.str());
    int rules = 0;
    for (std::string line; std::getline(lines, line);) {
        // Every line belongs in a rules file: a comment or the rule.
        ASSERT_FALSE(line.empty());
        if (line.front() != '#') {
            ++rules;
            EXPECT_EQ(line, cli::UdevRuleFor("1a86", "7523").value_or(""));
        }
    }
    EXPECT_EQ(rules, 1) << out_.str();
    // The comment line names both ports and keeps the id as sysfs spells it, 1A86, while the rule
    // has 1a86.
    EXPECT_NE(out_.str().find("ttyUSB97 (USB 1A86:7523 USB Serial), ttyUSB98"), std::string::npos)
        << out_.str();
    EXPECT_NE(out_.str().find("/etc/udev/rules.d/60-kendral-serial.rules"), std::string::npos);
    // The device did not answer on them: said, not hidden.
    EXPECT_NE(err_.str().find("did not answer"), std::string::npos) << err_.str();
}

TEST_F(UdevRuleSysfsTest, NoRuleWithoutAUsbDevice) {
    EXPECT_EQ(Print({"ttyS97"}), 1);
    EXPECT_EQ(out_.str(), "");
    EXPECT_NE(err_.str().find("no USB serial port"), std::string::npos) << err_.str();
    // It says one thing: no rules are announced that do not follow.
    EXPECT_EQ(err_.str().find("the rules below"), std::string::npos) << err_.str();
}

// An answering device is not enough: without USB ids there is nothing to match on, so the command
// fails and leaves the output empty.
TEST_F(CliTest, UdevRuleForADeviceOnAPortWithoutUsbIdsSaysSo) {
    devsim::VirtualDevice device(DeviceWith(7, 7));
    const CliRun run = Cli("ports --udev-rule -p " + device.PortName());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("the device answered on " + device.PortName() + ", which is not a USB"),
              std::string::npos)
        << run.err;
}

} // namespace
