/*
 * Checks how CSerialPort::FindPort looks for a device among the listed ports, using two
 * pseudo-terminals that either send the probe byte, send something else or stay silent. The search
 * tries the remembered port first and then the list, listens on each for the probe, answers it,
 * closes the port and remembers its name. The tests read the result from m_currentPort and from
 * what each peer received, since a port without the device must get no answer. The last tests
 * cover the names that go into such a list: how they are normalised, filtered and ordered.
 */
#include "ChildProcess.h"
#include "PtyPeer.h"
#include "serial/CSerialPort.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

using kendral::CSerialPort;

using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t kProbe = 0xFD;
const std::vector<std::uint8_t> kAnswer = {0xFE, 0xFE, 0xFE};

// Looks for the three answer bytes in a row anywhere in what the peer received. The tests use it
// in both directions: the device must have been answered and the other port must not.
bool Answered(PtyPeer& p) {
    const auto got = p.Received();
    return std::search(got.begin(), got.end(), kAnswer.begin(), kAnswer.end()) != got.end();
}

class FindPortTest : public ::testing::Test {
  protected:
    // Replaces the system's port list, so that a search sees only the test's own pseudo-terminals
    // and never a real port of the machine.
    void List(std::vector<std::string> names) {
        port.SetPortLister(std::make_shared<FixedPortLister>(std::move(names)));
    }
    PtyPeer a;
    PtyPeer b;
    CSerialPort port;
};

TEST_F(FindPortTest, NoPortsListed) {
    List({});
    // An empty list has a code of its own, apart from PORT_NOT_OPEN, which means that ports were
    // there but no device answered.
    EXPECT_EQ(port.FindPort(kProbe, 4800, 1), PORT_NO_PORTS);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(port.m_currentPort.empty());
}

TEST_F(FindPortTest, FindsTheProbingPortAnswersAndCloses) {
    b.StartSending(kProbe, 20ms);
    // The device comes last, after a port that cannot be opened and one that stays silent: neither
    // may end the search.
    List({"ttyNoSuchPort1", a.Name(), b.Name()});
    EXPECT_EQ(port.FindPort(kProbe, 4800, 1), PORT_OK);
    EXPECT_EQ(port.m_currentPort, b.Name());
    EXPECT_FALSE(port.IsOpen());
    b.StopSending();
    EXPECT_TRUE(Answered(b));
    EXPECT_FALSE(Answered(a));
    // The names of the whole list are kept, including the one that could not be opened.
    EXPECT_EQ(port.m_portNames.size(), 3u);
}

TEST_F(FindPortTest, RememberedPortIsTriedFirst) {
    a.StartSending(kProbe, 20ms);
    b.StartSending(kProbe, 20ms);
    // Both peers send the probe and a is listed first, so b can win only because it is remembered.
    port.m_currentPort = b.Name();
    List({a.Name(), b.Name()});
    EXPECT_EQ(port.FindPort(kProbe, 4800, 1), PORT_OK);
    a.StopSending();
    b.StopSending();
    EXPECT_EQ(port.m_currentPort, b.Name());
    EXPECT_TRUE(Answered(b));
    EXPECT_FALSE(Answered(a)) << "the other port must not have been answered";
}

TEST_F(FindPortTest, DeviceMovedToAnotherPort) {
    b.StartSending(kProbe, 20ms);
    port.m_currentPort = a.Name(); // silent now
    List({a.Name(), b.Name()});
    EXPECT_EQ(port.FindPort(kProbe, 4800, 1), PORT_OK);
    b.StopSending();
    EXPECT_EQ(port.m_currentPort, b.Name());
}

TEST_F(FindPortTest, OnlyTheExactProbeByteCounts) {
    a.StartSending(0x55, 10ms); // a modem chattering
    List({a.Name()});
    // With three tries the port has ample time to hear the 0x55 bytes; hearing something is not
    // enough to be answered or remembered.
    EXPECT_EQ(port.FindPort(kProbe, 4800, 3), PORT_NOT_OPEN);
    a.StopSending();
    EXPECT_FALSE(Answered(a));
    EXPECT_TRUE(port.m_currentPort.empty());

    // Now the chattering port stands before the device: its bytes must not keep the search from
    // going on to b.
    a.StartSending(0x55, 10ms);
    b.StartSending(kProbe, 20ms);
    List({a.Name(), b.Name()});
    EXPECT_EQ(port.FindPort(kProbe, 4800, 3), PORT_OK);
    EXPECT_EQ(port.m_currentPort, b.Name());
}

TEST_F(FindPortTest, TriesOfZeroOrLessListenToNothing) {
    // The probe comes every 5 ms, so listening even once would find it. No tries at all must end
    // like a search without a device, and without an answer sent.
    a.StartSending(kProbe, 5ms);
    List({a.Name()});
    for (int tries : {0, -1}) {
        EXPECT_EQ(port.FindPort(kProbe, 4800, tries), PORT_NOT_OPEN) << tries;
    }
    a.StopSending();
    EXPECT_FALSE(Answered(a));
}

TEST_F(FindPortTest, ALateFirstProbeIsCaughtWithThreeTries) {
    // The first probe comes 80 ms after the port is listened to: one try of 50 ms is
    // too short, three are enough.
    List({a.Name()});
    // Three tries listen for about 150 ms, and the probe at 80 ms falls into the second. The next
    // would follow 300 ms later, too late to help a search that missed the first.
    a.StartSending(kProbe, 300ms, 100ms + 80ms);
    EXPECT_EQ(port.FindPort(kProbe, 4800, 3), PORT_OK);
    a.StopSending();
    EXPECT_EQ(port.m_currentPort, a.Name());
}

TEST_F(FindPortTest, UnsuccessfulSearchKeepsTheRememberedPort) {
    port.m_currentPort = a.Name();
    List({a.Name(), b.Name()});
    // A failed search does not clear the name, so a device that is only switched off is looked for
    // at the same port first next time.
    EXPECT_EQ(port.FindPort(kProbe, 4800, 1), PORT_NOT_OPEN);
    EXPECT_EQ(port.m_currentPort, a.Name());
}

// A port where no device answers is left at the settings it had: a terminal program's
// line, or a GPS receiver's, is not switched to 4800 baud raw for good.
TEST_F(FindPortTest, PortsWithoutADeviceAreLeftAsTheyWere) {
    termios before{};
    ASSERT_EQ(::tcgetattr(a.MasterFd(), &before), 0);
    // Line mode, echo and 9600 baud all differ from what the probing sets, so a setting that was
    // not put back shows. They are set through the master, which shares them with the slave.
    before.c_lflag |= ICANON | ECHO;
    ::cfsetispeed(&before, B9600);
    ::cfsetospeed(&before, B9600);
    ASSERT_EQ(::tcsetattr(a.MasterFd(), TCSANOW, &before), 0);
    port.m_currentPort = a.Name();
    List({a.Name(), b.Name()});
    EXPECT_EQ(port.FindPort(kProbe, 4800, 1), PORT_NOT_OPEN);
    EXPECT_FALSE(port.IsOpen());
    termios after{};
    ASSERT_EQ(::tcgetattr(a.MasterFd(), &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

// A port that another process has open is passed over without being touched, and the
// device on the next port is found.
TEST_F(FindPortTest, APortAnotherProgramHoldsIsPassedOver) {
    ChildProcess holder = ChildProcess::Opening("/dev/" + a.Name());
    ASSERT_EQ(holder.Report(), "open");
    termios before{};
    ::tcgetattr(a.MasterFd(), &before);
    // The held port sends the probe too and is listed first. Had the search listened there, it
    // would have ended with a instead of b.
    a.StartSending(kProbe, 20ms);
    b.StartSending(kProbe, 20ms);
    List({a.Name(), b.Name()});
    EXPECT_EQ(port.FindPort(kProbe, 4800, 1), PORT_OK);
    a.StopSending();
    b.StopSending();
    EXPECT_EQ(port.m_currentPort, b.Name());
    EXPECT_FALSE(Answered(a));
    termios after{};
    ::tcgetattr(a.MasterFd(), &after);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
}

TEST(PortNames, NormalisedBelowDev) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A leading "/dev/" is taken off, so "/dev/ttyUSB0" gives "ttyUSB0", and a relative name stays
    // as it is. Other absolute paths and names with ".." give an empty string, which keeps a name
    // from leading out of /dev.
    for (const Case c : {Case{"pts/4", "pts/4"}, Case{"/dev/ttyUSB0", "ttyUSB0"},
                         Case{"ttyACM1", "ttyACM1"}, Case{"/etc/passwd", ""},
                         Case{"../etc/passwd", ""}, Case{"/dev/../etc", ""}, Case{"", ""}}) {
        EXPECT_EQ(NormalisePortName(c.in), c.out) << c.in;
    }
}

TEST(PortNames, SystemListerAppendsExtraPortsAfterThePlatformsOwn) {
    // The directory does not exist, so the platform adds no ports, and that is no error. The first
    // two extras are the same port once normalised and appear once.
    SystemPortLister lister({"pts/9", "/dev/pts/9", "ttyUSB7"}, "/nonexistent/sys/class/tty");
    EXPECT_EQ(lister.ListPorts(), (std::vector<std::string>{"pts/9", "ttyUSB7"}));
}

} // namespace

namespace {

// A /sys/class/tty look-alike: which entries count as ports, and in what order.
TEST(PortNames, SystemListerTakesDeviceBackedTtysInNaturalOrder) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("kendral-sys-" + std::to_string(::getpid()));
    // Process numbers come round again, so a directory left by an earlier run could have this
    // name.
    fs::remove_all(root);
    // Makes one tty entry. A type of -1 writes no type file at all, which is not the same as type
    // 0. The device link only has to exist, so it simply points at the root.
    auto entry = [&](const std::string& name, bool device, int type) {
        fs::create_directories(root / name);
        if (device) {
            fs::create_directory_symlink(root, root / name / "device");
        }
        if (type >= 0) {
            std::ofstream(root / name / "type") << type << "\n";
        }
    };
    entry("tty1", false, -1); // virtual console: no device
    entry("ttyS3", true, 0);  // phantom UART slot
    entry("ttyS10", true, 4);
    entry("ttyS2", true, 4);
    entry("ttyUSB0", true, -1);
    entry("ttyACM0", true, -1);
    SystemPortLister lister({"pts/3"}, root.string());
    // The numbers in names are compared as numbers: as plain text, ttyS10 would come before ttyS2.
    // ttyUSB0 counts although it has no type file, while tty1 and ttyS3 are left out. The extra
    // port is appended after the sorting, or "pts/3" would come first.
    EXPECT_EQ(lister.ListPorts(),
              (std::vector<std::string>{"ttyACM0", "ttyS2", "ttyS10", "ttyUSB0", "pts/3"}));
    fs::remove_all(root);
}

} // namespace
