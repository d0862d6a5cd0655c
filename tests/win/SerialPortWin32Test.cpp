// The Win32 serial layer against the virtual device on a COM port: discovery through
// the SERIALCOMM listing, the driver time-outs, and the results of the operations.
#include "DevicePort.h"
#include "serial/CSerialPort.h"
#include "serial/RegistryPortLister.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <windows.h>

using kendral::CSerialPort;

namespace {

constexpr std::uint8_t kProbe = 0xFD;

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class SerialPortWin32Test : public ::testing::Test {
  protected:
    void SetUp() override { REQUIRE_DEVICE_PORT(); }
    // Finds the device and opens its port at the working speed; the device then
    // waits for "SYN", silent.
    void OpenDialogue() {
        ASSERT_EQ(port.FindPort(kProbe, 4800, 3), PORT_OK);
        ASSERT_EQ(port.Open(port.m_currentPort.c_str(), 115200), PORT_OK);
    }
    CSerialPort port;
};

TEST_F(SerialPortWin32Test, SerialCommListsTheDevicePort) {
    const auto ports = RegistryPortLister().ListPorts();
    EXPECT_NE(std::find(ports.begin(), ports.end(), DevicePort()), ports.end())
        << "SERIALCOMM lists " << ports.size() << " ports";
}

TEST_F(SerialPortWin32Test, FindPortFindsTheDeviceThroughTheRegistry) {
    ASSERT_EQ(port.FindPort(kProbe, 4800, 1), PORT_OK);
    EXPECT_EQ(port.m_currentPort, DevicePort());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_NE(std::find(port.m_portNames.begin(), port.m_portNames.end(), DevicePort()),
              port.m_portNames.end());

    // The device starts a dialogue after the answer and falls silent; once it gives up
    // it probes again, and the remembered port finds it once more.
    ASSERT_EQ(port.FindPort(kProbe, 4800, 3), PORT_OK);
    EXPECT_EQ(port.m_currentPort, DevicePort());
}

TEST_F(SerialPortWin32Test, OtherProbeByteIsNeverAccepted) {
    EXPECT_EQ(port.FindPort(0x42, 4800, 2), PORT_NOT_OPEN);
    EXPECT_TRUE(port.m_currentPort.empty());
    port.Close();
}

TEST_F(SerialPortWin32Test, ProbeBytesArriveAt4800) {
    ASSERT_EQ(port.Open(DevicePort().c_str(), 4800), PORT_OK);
    EXPECT_TRUE(port.IsOpen());
    std::uint8_t b = 0;
    // A time-out of 0 reads nothing, even with bytes waiting.
    EXPECT_FALSE(port.TimedReadByte(0, b));
    ASSERT_TRUE(port.TimedReadByte(1000, b));
    EXPECT_EQ(b, kProbe);
    std::uint8_t block[4] = {};
    ASSERT_TRUE(port.TimedReadBlock(1000, block, 4));
    EXPECT_EQ(block[0], kProbe);
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    port.Close(); // harmless
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialPortWin32Test, ShortReplyEndsTheBlockReadAtTheIntervalTimeOut) {
    const std::uint8_t syn[] = {'S', 'Y', 'N'};
    std::uint8_t buf[8] = {};
    // The device waits only briefly for "SYN" after its probe answer; on a loaded
    // machine the reopen may miss that window, so the dialogue is started afresh.
    bool echoed = false;
    for (int attempt = 0; attempt < 5 && !echoed; ++attempt) {
        OpenDialogue();
        EXPECT_EQ(port.WriteBlock(syn, 3), 3);
        std::fill(std::begin(buf), std::end(buf), std::uint8_t{0x55});
        // Four bytes asked, three echoed: the read still succeeds with what came.
        echoed = port.TimedReadBlock(1000, buf, 4);
    }
    ASSERT_TRUE(echoed);
    EXPECT_EQ(buf[0], 'S');
    EXPECT_EQ(buf[1], 'Y');
    EXPECT_EQ(buf[2], 'N');
    EXPECT_EQ(buf[3], 0x55) << "a byte beyond what was read must be left alone";
    port.Close();
}

// A purge drops what was received, never what was just sent: the probe answer written
// right before a purge must still reach the device, which then echoes "SYN" at the
// working speed. (The device waits only briefly for "SYN"; a loaded machine may miss
// that window, hence a few attempts, each of which fails for good if the answer is lost.)
TEST_F(SerialPortWin32Test, PurgeKeepsWhatWasJustSent) {
    bool echoed = false;
    for (int attempt = 0; attempt < 3 && !echoed; ++attempt) {
        ASSERT_EQ(port.Open(DevicePort().c_str(), 4800), PORT_OK);
        std::uint8_t b = 0;
        ASSERT_TRUE(port.TimedReadByte(1000, b));
        ASSERT_EQ(b, kProbe);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(port.WriteByte(0xFE), PORT_OK);
        }
        port.Purge();
        ASSERT_EQ(port.Open(DevicePort().c_str(), 115200), PORT_OK);
        const std::uint8_t syn[] = {'S', 'Y', 'N'};
        ASSERT_EQ(port.WriteBlock(syn, 3), 3);
        std::uint8_t echo[3] = {};
        echoed =
            port.TimedReadBlock(500, echo, 3) && echo[0] == 'S' && echo[1] == 'Y' && echo[2] == 'N';
        port.Close();
    }
    EXPECT_TRUE(echoed) << "the probe answer was lost";
}

TEST_F(SerialPortWin32Test, SilentLineEndsReadsAtTheDriverTimeOut) {
    OpenDialogue();
    std::uint8_t b = 0;
    auto t0 = Clock::now();
    EXPECT_EQ(port.ReadByte(b), PORT_READ_ERROR);
    // 10 ms per byte plus 50 ms; only a lower bound is checked (the machine may be slow).
    EXPECT_GE(MsSince(t0), 40);

    std::uint8_t block[4] = {};
    t0 = Clock::now();
    EXPECT_EQ(port.ReadBlock(block, 4), PORT_READ_ERROR);
    EXPECT_GE(MsSince(t0), 60);

    t0 = Clock::now();
    EXPECT_FALSE(port.TimedReadByte(200, b));
    EXPECT_GE(MsSince(t0), 180);

    EXPECT_EQ(port.ReadBlock(block, 0), PORT_READ_ERROR);
    port.Close();
}

TEST_F(SerialPortWin32Test, WriteResults) {
    OpenDialogue();
    EXPECT_EQ(port.WriteByte(0x100 | 'Q'), PORT_OK); // low 8 bits
    const std::uint8_t block[512] = {};
    EXPECT_EQ(port.WriteBlock(block, 512), 512);
    EXPECT_EQ(port.WriteBlock(block, 4), 4);
    EXPECT_EQ(port.WriteBlock(block, 0), PORT_WRITE_ERROR);
    port.Purge();
    port.Close();
}

TEST_F(SerialPortWin32Test, BaudZeroLeavesAnExistingPortOpen) {
    EXPECT_EQ(port.Open(DevicePort().c_str(), 0), PORT_BAUD_ZERO);
    EXPECT_TRUE(port.IsOpen());
    port.Close();
    EXPECT_FALSE(port.IsOpen());
}

// Results on a port that is not there, or not open, need no device.
TEST(SerialPortWin32NoDevice, MissingPortAndClosedPort) {
    CSerialPort port;
    EXPECT_EQ(port.Open("COM199", 115200), PORT_NOT_OPEN);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Open("COM199", 0), PORT_BAUD_ZERO);
    EXPECT_FALSE(port.IsOpen());

    std::uint8_t b = 0;
    std::uint8_t block[4] = {};
    EXPECT_EQ(port.ReadByte(b), PORT_NOT_OPEN);
    EXPECT_EQ(port.ReadBlock(block, 4), PORT_NOT_OPEN);
    EXPECT_EQ(port.WriteByte(1), PORT_NOT_OPEN);
    EXPECT_EQ(port.WriteBlock(block, 4), PORT_NOT_OPEN);
    const auto t0 = Clock::now();
    EXPECT_FALSE(port.TimedReadByte(120, b)); // waits out its time-out
    EXPECT_GE(MsSince(t0), 100);
}

TEST(SerialPortWin32NoDevice, NoListedPortGivesNoPorts) {
    CSerialPort port;
    port.SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{}));
    EXPECT_EQ(port.FindPort(kProbe, 4800, 1), PORT_NO_PORTS);
    EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPortWin32NoDevice, PortNamesAcceptTheDevicePrefix) {
    EXPECT_EQ(NormalisePortName("COM12"), "COM12");
    EXPECT_EQ(NormalisePortName("\\\\.\\COM12"), "COM12");
    EXPECT_EQ(NormalisePortName(""), "");
    EXPECT_EQ(NormalisePortName("C:\\x"), "");
    EXPECT_EQ(NormalisePortName("..\\COM1"), "");
}

} // namespace
