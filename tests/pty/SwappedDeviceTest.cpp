// A download follows the device it began with: when another device takes the port's
// name between two parts (a USB adapter pulled out and another plugged in, which gets
// the same name at once), the run ends as "the device went away" and the other device
// is not written, whatever versions it has. The name here is a link that is pointed
// from one pseudo-terminal to another, as the device manager points a name at a new node.
#include "VirtualDevice.h"
#include "download/Download.h"
#include "package/PackageBuilder.h"
#include "serial/CSerialPort.h"
#include "serial/NodeIdentity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

using kendral::CSerialPort;

namespace fs = std::filesystem;
namespace devsim = kendral::devsim;
namespace dl = kendral::download;

namespace {

// Where a test may make a name below /dev, which is where the port's names live.
const fs::path kLinks = "/dev/shm";

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + i / 512) & 0xFF);
    }
    return b;
}

devsim::VirtualDevice::Options Device(std::uint8_t model, std::uint16_t ui, std::uint16_t dsp,
                                      std::uint16_t gps) {
    devsim::VirtualDevice::Options o;
    o.state.model = model;
    o.state.ui = ui;
    o.state.dsp = dsp;
    o.state.gps = gps;
    return o;
}

// Does something once, when the UI image's closing "END" has been answered.
struct AfterTheUiImage : dl::DownloadEvents {
    std::function<void()> then;
    void OnEvent(const dl::Event& e) override {
        if (e.step == dl::Step::kEndAnswered && e.part == dl::Part::kUi && then) {
            std::exchange(then, nullptr)();
        }
    }
};

enum class Swap {
    kNone,         // the name stays on device A
    kPulledThenB,  // A hangs up, then the name leads to B
    kNameMovedToB, // A stays, the name leads to B
};

struct SwapCase {
    const char* name;
    Swap swap;
    devsim::VirtualDevice::Options b; // the device that takes the name
};

class SwappedDevice : public ::testing::TestWithParam<SwapCase> {
  protected:
    void SetUp() override {
        std::error_code ec;
        if (!fs::is_directory(kLinks, ec) || ::access(kLinks.c_str(), W_OK) != 0) {
            GTEST_SKIP() << kLinks << " cannot hold the test's port name";
        }
        std::string name = "kendral-swap-" + std::to_string(::getpid()) + "-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        m_link = kLinks / name;
        m_linkName = "shm/" + name;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove(m_link, ec);
    }
    void PointAt(const devsim::VirtualDevice& device) {
        const fs::path temp = m_link.string() + ".new";
        std::error_code ec;
        fs::remove(temp, ec);
        fs::create_symlink("/dev/" + device.PortName(), temp);
        fs::rename(temp, m_link); // at once, as a name that is never missing
    }

    fs::path m_link;
    std::string m_linkName;
};

TEST_P(SwappedDevice, TheRunEndsAsTheDeviceLeavingAndTheOtherDeviceGetsNothing) {
    const SwapCase& c = GetParam();
    // Device A, a Sirra Israel with old versions; the package writes all three images.
    devsim::VirtualDevice a(Device(9, 7, 12, 345));
    devsim::VirtualDevice b(c.b);
    PointAt(a);

    PackageParts parts;
    parts.ui = ImagePart{Bytes(1024, 1), 300, 9, "", "DRSW"};
    parts.dsp = ImagePart{Bytes(1024, 2), 301, 9, "", "DRSW"};
    parts.gps = ImagePart{Bytes(1024, 3), 302, 9, "", "DRSW"};
    const BuildResult package = BuildImagePackage(parts);
    ASSERT_TRUE(package.ok) << package.error;

    dl::DownloadInput input;
    input.path = "package.bin";
    input.packageBytes = std::make_shared<const std::vector<std::uint8_t>>(package.bytes);
    input.fileModel = 9;
    input.fileUiVersion = "300";
    input.fileDspVersion = "301";
    input.fileGpsVersion = "302";
    input.deviceModel = 9;
    input.deviceUiVersion = "7";
    input.deviceDspVersion = "12";
    input.deviceGpsVersion = "345";

    CSerialPort port;
    port.SetPortLister(std::make_shared<FixedPortLister>(std::vector{m_linkName}));
    AfterTheUiImage events;
    events.then = [&] {
        if (c.swap == Swap::kPulledThenB) {
            a.HangUp();
        }
        if (c.swap != Swap::kNone) {
            PointAt(b);
        }
    };
    const dl::DownloadOutcome out = dl::RunDownload(input, port, events);
    port.Close();

    // What a device stored of an image begins with the image's bytes.
    const auto holds = [](const devsim::VirtualDevice& d, const char* part,
                          const std::vector<std::uint8_t>& image) {
        const std::vector<std::uint8_t> stored = d.Stored(part);
        return stored.size() >= image.size() &&
               std::equal(image.begin(), image.end(), stored.begin());
    };
    EXPECT_TRUE(holds(a, "ui", Bytes(1024, 1)));
    if (c.swap == Swap::kNone) {
        EXPECT_TRUE(out.Completed());
        EXPECT_TRUE(holds(a, "gps", Bytes(1024, 3)));
        return;
    }
    EXPECT_EQ(out.end, dl::End::kFailed);
    ASSERT_TRUE(out.broke.has_value());
    EXPECT_STREQ(dl::ReasonName(out.broke->reason), dl::ReasonName(dl::Reason::kDeviceGone));
    EXPECT_EQ(out.broke->part, dl::Part::kDsp);
    EXPECT_STREQ(dl::PartStateName(out.Of(dl::Part::kGps).state),
                 dl::PartStateName(dl::PartState::kNotReached));
    // B never heard from the tool: not even its probe was answered.
    for (const std::string& line : b.Transcript()) {
        EXPECT_EQ(line.find("probe answered"), std::string::npos) << line;
    }
    EXPECT_TRUE(b.Stored("dsp").empty());
    EXPECT_TRUE(a.Stored("dsp").empty());
}

INSTANTIATE_TEST_SUITE_P(
    UnderOneName, SwappedDevice,
    ::testing::Values(
        SwapCase{"NoSwap", Swap::kNone, Device(9, 7, 12, 345)},
        // B already has the package's versions: it would have been "current".
        SwapCase{"PulledThenACurrentDevice", Swap::kPulledThenB, Device(9, 300, 301, 302)},
        SwapCase{"PulledThenAnotherModel", Swap::kPulledThenB, Device(7, 1, 2, 3)},
        SwapCase{"NameMovedWhileTheFirstStays", Swap::kNameMovedToB, Device(9, 7, 12, 345)}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// The USB device behind a tty, as sysfs shows it: another device number (the adapter
// plugged in again), another bus or another serial number is another device.
TEST(NodeIdentity, TheUsbDeviceBehindATtyIsItsBusItsNumberAndItsSerial) {
    const fs::path sys =
        fs::temp_directory_path() / ("kendral-sysfs-" + std::to_string(::getpid()));
    const fs::path usb = sys / "devices/pci0000:00/usb1/1-2";
    const fs::path tty = usb / "1-2:1.0/ttyUSB0";
    fs::create_directories(tty);
    fs::create_directories(sys / "class/tty/ttyUSB0");
    fs::create_symlink(tty, sys / "class/tty/ttyUSB0/device");
    const auto write = [&](const char* file, const char* value) {
        std::ofstream(usb / file) << value << "\n";
    };
    write("busnum", "1");
    write("devnum", "5");
    write("serial", "A10K2");
    const std::string classTty = (sys / "class/tty").string();
    EXPECT_EQ(kendral::UsbDeviceOf("ttyUSB0", classTty), "bus 1 device 5 serial A10K2");
    write("devnum", "6");
    EXPECT_EQ(kendral::UsbDeviceOf("ttyUSB0", classTty), "bus 1 device 6 serial A10K2");
    EXPECT_EQ(kendral::UsbDeviceOf("ttyS0", classTty), "");
    fs::remove_all(sys);

    // A node is itself: a pseudo-terminal has no USB device, and its number tells it.
    devsim::VirtualDevice one(Device(9, 1, 1, 1));
    devsim::VirtualDevice two(Device(9, 1, 1, 1));
    const kendral::NodeIdentity first = kendral::IdentifyNode("/dev/" + one.PortName());
    EXPECT_TRUE(first.exists);
    EXPECT_EQ(first.usb, "");
    EXPECT_EQ(first, kendral::IdentifyNode("/dev/" + one.PortName()));
    EXPECT_NE(first, kendral::IdentifyNode("/dev/" + two.PortName()));
    EXPECT_FALSE(kendral::IdentifyNode("/dev/pts/no-such-node").exists);
}

} // namespace
