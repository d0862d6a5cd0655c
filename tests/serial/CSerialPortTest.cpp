/*
 * Runs a CSerialPort on one end of a pseudo-terminal while the test holds the other end through
 * PtyPeer, from which it sends bytes, collects what was written and reads the line settings. The
 * tests go from opening and exclusive use through low latency, plain and timed reads and writes to
 * purging and a hang-up. Results are judged from both ends: by return codes and buffers on the
 * near side, by settings and received bytes on the far side. The fixture gives each test a new
 * pair with the port still closed, so a test opens it where it needs it open.
 */
#include "serial/CSerialPort.h"
#include "PtyPeer.h"
#include "serial/LowLatency.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>

using kendral::CSerialPort;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The cast drops the fraction, so a wait of 199.9 ms counts as 199. That is why the lower bounds
// below are one millisecond short of the time-out they check.
std::chrono::milliseconds Since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t);
}

// User and system time of the calling thread alone, so that gtest's or a sender's threads do not
// count. Compared before and after a wait, it tells sleeping from spinning, which the wall clock
// cannot.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The port is declared after the peer and so is destroyed before it: the far end is still there
// while the port goes.
class SerialPortTest : public ::testing::Test {
  protected:
    PtyPeer peer;
    CSerialPort port;
};

TEST_F(SerialPortTest, OpenAppliesRaw8N1AtTheGivenSpeed) {
    ASSERT_EQ(port.Open(peer.Name().c_str(), 115200), PORT_OK);
    EXPECT_TRUE(port.IsOpen());
    termios tio{};
    // On Linux the master reports the termios of the terminal itself, so the settings can be
    // checked without opening the slave a second time while the port holds it exclusively.
    ASSERT_EQ(tcgetattr(peer.MasterFd(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // No parity and one stop bit complete the 8N1. HUPCL must be clear as well, or the last close
    // would drop the modem control lines.
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | HUPCL), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);

    // Open is called here on a port that is already open, with no Close between: it must succeed
    // and the new speed must replace the old one.
    ASSERT_EQ(port.Open(peer.Name().c_str(), 4800), PORT_OK);
    ASSERT_EQ(tcgetattr(peer.MasterFd(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B4800));
    EXPECT_EQ(port.m_timeouts.ReadInterval, 50u);
    EXPECT_EQ(port.m_timeouts.ReadTotalMultiplier, 10u);
    EXPECT_EQ(port.m_timeouts.ReadTotalConstant, 50u);
}

TEST_F(SerialPortTest, OpenFailuresAndBaudZero) {
    EXPECT_EQ(port.Open("ttyNoSuchPort9", 115200), PORT_NOT_OPEN);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Open("", 115200), PORT_NOT_OPEN);
    // /dev/null exists and can be opened, so this failure has to come from the terminal check and
    // not from the open itself.
    EXPECT_EQ(port.Open("null", 115200), PORT_NOT_OPEN) << "not a terminal";

    // Baud 0: reported, but the port that exists stays open until the next Close.
    EXPECT_EQ(port.Open(peer.Name().c_str(), 0), PORT_BAUD_ZERO);
    EXPECT_TRUE(port.IsOpen());
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    // The baud rate decides the result even where the port does not exist. PORT_BAUD_ZERO
    // therefore does not tell whether the port is open; only IsOpen does.
    EXPECT_EQ(port.Open("ttyNoSuchPort9", 0), PORT_BAUD_ZERO);
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialPortTest, SecondOpenOfAPortInUseIsRefused) {
    ASSERT_EQ(port.Open(peer.Name().c_str(), 115200), PORT_OK);
    // The refusal holds within one process too, between two port objects. The refused object stays
    // usable and gets the port once the first has closed it.
    CSerialPort other;
    EXPECT_EQ(other.Open(peer.Name().c_str(), 115200), PORT_IN_USE);
    EXPECT_FALSE(other.IsOpen());
    port.Close();
    EXPECT_EQ(other.Open(peer.Name().c_str(), 115200), PORT_OK);
}

// While the port is open other programs cannot open it (TIOCEXCL); the flag goes with
// the close, or the pseudo-terminal, whose far end stays open, would keep it.
TEST_F(SerialPortTest, OpenTakesThePortExclusivelyAndCloseGivesItBack) {
    ASSERT_EQ(port.Open(peer.Name().c_str(), 115200), PORT_OK);
    int exclusive = 0;
    // m_hComm holds the file descriptor, hence the cast. The flag is read back rather than tried
    // with a second open, which a privileged process would be granted despite it.
    ASSERT_EQ(::ioctl(static_cast<int>(port.m_hComm), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    port.Close();
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int fd = ::open(("/dev/" + peer.Name()).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(fd);
}

// The request for low latency goes to the open port's descriptor and is put back
// before the descriptor is closed, after a dialogue and after a probe alike.
class LatencyRecorder : public kendral::LatencyDriver {
  public:
    // A value in these optionals means that the driver offers the setting. False and 16 are the
    // starting state that Close has to bring back.
    std::optional<bool> flag = false;
    std::optional<int> timer = 16;
    std::vector<std::string> calls;

    std::optional<bool> LowLatency(int) override { return flag; }
    bool SetLowLatency(int fd, bool on) override {
        // F_GETFD fails on a descriptor that is closed. The mark then added to the entry makes the
        // comparison of the call list fail, so a restore that comes after the close is noticed.
        const bool open = ::fcntl(fd, F_GETFD) != -1;
        calls.push_back(std::string("flag ") + (on ? "on" : "off") + (open ? "" : " (closed!)"));
        // The new value is kept, so that a later query sees what was set, as with a real driver.
        flag = on;
        lastFd = fd;
        return true;
    }
    std::optional<int> LatencyTimer(const std::string& port) override {
        lastPort = port;
        return timer;
    }
    bool SetLatencyTimer(const std::string&, int ms) override {
        calls.push_back("timer " + std::to_string(ms));
        timer = ms;
        return true;
    }
    int lastFd = -1;
    std::string lastPort;
};

TEST_F(SerialPortTest, LowLatencyIsAskedForOnOpenAndPutBackOnClose) {
    auto driver = std::make_shared<LatencyRecorder>();
    port.SetLatencyDriver(driver);
    ASSERT_EQ(port.Open(peer.Name().c_str(), 115200), PORT_OK);
    EXPECT_EQ(driver->calls, (std::vector<std::string>{"flag on", "timer 1"}));
    EXPECT_EQ(driver->lastFd, static_cast<int>(port.m_hComm));
    EXPECT_EQ(driver->lastPort, peer.Name());
    port.Close();
    // The settings are undone in the reverse order of the requests: first the timer goes back from
    // 1 to 16, then the flag to off.
    EXPECT_EQ(driver->calls,
              (std::vector<std::string>{"flag on", "timer 1", "timer 16", "flag off"}));
    EXPECT_EQ(driver->flag, false);
    EXPECT_EQ(driver->timer, 16);

    // A port probed without an answer is put back as well.
    driver->calls.clear();
    port.SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{peer.Name()}));
    // The peer sends nothing, so the search opens the port, hears no probe and closes it again.
    // Being back at the starting state, the driver must record the same four calls as before.
    EXPECT_EQ(port.FindPort(0xFD, 4800, 1), PORT_NOT_OPEN);
    EXPECT_EQ(driver->calls,
              (std::vector<std::string>{"flag on", "timer 1", "timer 16", "flag off"}));
}

// The system's driver on a pseudo-terminal: nothing to ask, and the port works as ever.
TEST_F(SerialPortTest, LowLatencyIsNotThereOnAPseudoTerminalAndThatIsFine) {
    kendral::SystemLatencyDriver system;
    ASSERT_EQ(port.Open(peer.Name().c_str(), 115200), PORT_OK);
    // nullopt means that the setting does not exist here, which is different from a flag that is
    // off.
    EXPECT_EQ(system.LowLatency(static_cast<int>(port.m_hComm)), std::nullopt);
    EXPECT_EQ(system.LatencyTimer(peer.Name()), std::nullopt);
    peer.Send({0x06});
    std::uint8_t b = 0;
    EXPECT_EQ(port.ReadByte(b), PORT_OK);
    EXPECT_EQ(b, 0x06);
    EXPECT_EQ(port.WriteByte(0x15), PORT_OK);
    port.Close();
    EXPECT_EQ(peer.Received(), std::vector<std::uint8_t>{0x15});
}

TEST_F(SerialPortTest, ClosedPortReportsNotOpenAndCloseTwiceIsHarmless) {
    port.Close();
    port.Close();
    std::uint8_t b = 0;
    std::uint8_t buf[4] = {};
    EXPECT_EQ(port.ReadByte(b), PORT_NOT_OPEN);
    EXPECT_EQ(port.ReadBlock(buf, 4), PORT_NOT_OPEN);
    EXPECT_EQ(port.WriteByte(1), PORT_NOT_OPEN);
    EXPECT_EQ(port.WriteBlock(buf, 4), PORT_NOT_OPEN);

    // A timed read on a closed port lasts its whole time-out and returns false.
    const auto t0 = Clock::now();
    // A busy wait of 200 ms would use about 0.2 s of processor time, twice the limit below; a
    // sleeping one uses next to none.
    const double cpu0 = CpuSeconds();
    EXPECT_FALSE(port.TimedReadByte(200, b));
    EXPECT_GE(Since(t0), 199ms);
    EXPECT_LT(Since(t0), 10s);
    EXPECT_LT(CpuSeconds() - cpu0, 0.1) << "waited by spinning";
}

TEST_F(SerialPortTest, BlockReadsReturnWhatArrived) {
    ASSERT_EQ(port.Open(peer.Name().c_str(), 115200), PORT_OK);
    // The filler shows which bytes a read has left alone.
    std::uint8_t buf[4] = {0xAA, 0xAA, 0xAA, 0xAA};

    // n = 0 reads nothing.
    EXPECT_EQ(port.ReadBlock(buf, 0), PORT_READ_ERROR);

    // 2 of 4 bytes: success, the rest of the buffer keeps its content.
    peer.Send({0x11, 0x22});
    // PORT_OK says only that something arrived, not how much. A caller that needs all four bytes
    // cannot rely on the return value.
    EXPECT_EQ(port.ReadBlock(buf, 4), PORT_OK);
    EXPECT_EQ(buf[0], 0x11);
    EXPECT_EQ(buf[1], 0x22);
    EXPECT_EQ(buf[2], 0xAA);
    EXPECT_EQ(buf[3], 0xAA);

    peer.Send({0x33, 0x44});
    buf[0] = buf[1] = 0;
    // The timed read treats a partial block the same way: two of four bytes are a success, and
    // false is left for a line where nothing came.
    EXPECT_TRUE(port.TimedReadBlock(100, buf, 4));
    EXPECT_EQ(buf[0], 0x33);
    EXPECT_EQ(buf[1], 0x44);

    // Nothing on the line: a read error after the driver's time-out.
    EXPECT_EQ(port.ReadBlock(buf, 4), PORT_READ_ERROR);
    std::uint8_t b = 0;
    EXPECT_EQ(port.ReadByte(b), PORT_READ_ERROR);
    EXPECT_FALSE(port.TimedReadBlock(100, buf, 3));
}

TEST_F(SerialPortTest, BytesSentInPiecesAreGatheredWithinTheIntervalTimeOut) {
    ASSERT_EQ(port.Open(peer.Name().c_str(), 115200), PORT_OK);
    // Each gap of 10 ms is well below the read interval of 50 ms, so the three bytes belong to one
    // read although they take some 20 ms to arrive.
    std::thread sender([this] {
        peer.Send({'S'});
        std::this_thread::sleep_for(10ms);
        peer.Send({'Y'});
        std::this_thread::sleep_for(10ms);
        peer.Send({'N'});
    });
    std::uint8_t buf[3] = {};
    // A block cut short would also return true, so the content is compared below. EXPECT rather
    // than ASSERT matters here: leaving the test before the join would destroy a running thread
    // and end the program.
    EXPECT_TRUE(port.TimedReadBlock(100, buf, 3));
    sender.join();
    EXPECT_EQ(std::string(buf, buf + 3), "SYN");
}

TEST_F(SerialPortTest, TimedReadOfZeroReadsNothing) {
    ASSERT_EQ(port.Open(peer.Name().c_str(), 115200), PORT_OK);
    peer.Send({0x42});
    // Gives the byte time to reach the input queue; otherwise the reads of zero could fail merely
    // because nothing was there yet.
    std::this_thread::sleep_for(20ms);
    std::uint8_t b = 0;
    EXPECT_FALSE(port.TimedReadByte(0, b));
    std::uint8_t buf[2] = {};
    EXPECT_FALSE(port.TimedReadBlock(0, buf, 2));
    EXPECT_TRUE(port.TimedReadByte(100, b)) << "the waiting byte must still be there";
    EXPECT_EQ(b, 0x42);
}

TEST_F(SerialPortTest, TimedReadSurvivesTheTickCounterWrapping) {
    ASSERT_EQ(port.Open(peer.Name().c_str(), 115200), PORT_OK);
    const auto origin = Clock::now();
    // The counter starts at 0xFFFFFF9B and reaches 0 after 101 ms, so a read of 300 ms that starts
    // at once runs across the wrap and ends near tick 199. Comparing against that end directly
    // would stop the read immediately. An unsigned difference stays right: tick 50 less 0xFFFFFF9B
    // is 151 ms.
    port.SetTickSource([origin] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - origin);
        return static_cast<std::uint32_t>(0xFFFFFFFFu - 100u +
                                          static_cast<std::uint32_t>(ms.count()));
    });
    std::uint8_t b = 0;
    const auto t0 = Clock::now();
    EXPECT_FALSE(port.TimedReadByte(300, b));
    EXPECT_GE(Since(t0), 299ms);
    EXPECT_LT(Since(t0), 10s);

    std::thread late([this] {
        std::this_thread::sleep_for(150ms); // after the wrap
        peer.Send({0x7E});
    });
    EXPECT_TRUE(port.TimedReadByte(1000, b));
    late.join();
    EXPECT_EQ(b, 0x7E);
}

TEST_F(SerialPortTest, WritesReturnTheirCountAndArrive) {
    ASSERT_EQ(port.Open(peer.Name().c_str(), 115200), PORT_OK);
    std::vector<std::uint8_t> block(512);
    for (std::size_t i = 0; i < block.size(); ++i) {
        // As 7 is odd, each run of 256 bytes holds every byte value once, among them line feed and
        // the flow control characters. A line that was not raw would change or swallow some of
        // them.
        block[i] = static_cast<std::uint8_t>(i * 7);
    }
    struct Case {
        int n;
        int expected;
    };
    // 4 and 5 written bytes read like PORT_WRITE_ERROR and PORT_NOT_OPEN: the count wins.
    for (const Case c : {Case{512, 512}, Case{4, 4}, Case{5, 5}, Case{0, PORT_WRITE_ERROR}}) {
        EXPECT_EQ(port.WriteBlock(block.data(), c.n), c.expected) << c.n;
    }
    // 0x1FF must arrive as the single byte 0xFF.
    EXPECT_EQ(port.WriteByte(0x1FF), PORT_OK) << "low 8 bits of an int";
    std::vector<std::uint8_t> expected(block.begin(), block.end());
    expected.insert(expected.end(), block.begin(), block.begin() + 4);
    expected.insert(expected.end(), block.begin(), block.begin() + 5);
    expected.push_back(0xFF);
    std::vector<std::uint8_t> got;
    const auto t0 = Clock::now();
    // The bytes arrive with a delay, so the peer is polled until all 522 are there (512 + 4 + 5 +
    // 1) or five seconds have passed. The write of length 0 adds none.
    while (got.size() < expected.size() && Since(t0) < 5s) {
        got = peer.Received();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(got, expected);
}

TEST_F(SerialPortTest, PurgeDiscardsReceivedInput) {
    ASSERT_EQ(port.Open(peer.Name().c_str(), 115200), PORT_OK);
    peer.Send({1, 2, 3});
    // The three bytes must be in the input queue before the purge; one that arrived later would
    // survive it and be read in place of the 9.
    std::this_thread::sleep_for(20ms);
    port.Purge();
    peer.Send({9});
    std::uint8_t b = 0;
    ASSERT_TRUE(port.TimedReadByte(200, b));
    EXPECT_EQ(b, 9);
}

TEST_F(SerialPortTest, OpenDiscardsWhatArrivedBefore) {
    peer.Send({0xFD, 0xFD});
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(port.Open(peer.Name().c_str(), 115200), PORT_OK);
    std::uint8_t b = 0;
    // Bytes left from before the opening would otherwise be taken for an answer to something sent
    // after it.
    EXPECT_EQ(port.ReadByte(b), PORT_READ_ERROR);
}

TEST_F(SerialPortTest, AHangUpIsTheDeviceLeavingNotSilence) {
    ASSERT_EQ(port.Open(peer.Name().c_str(), 115200), PORT_OK);
    EXPECT_FALSE(port.DeviceLeft());
    peer.HangUp();
    std::uint8_t b = 0;
    std::uint8_t buf[4] = {};
    EXPECT_EQ(port.ReadByte(b), PORT_DEVICE_LEFT);
    EXPECT_EQ(port.ReadBlock(buf, 4), PORT_DEVICE_LEFT);
    // A timed read ends at once rather than waiting out a line that will stay dead.
    const auto t0 = Clock::now();
    // The limit of 2000 ms lies below the time-out of 3000 ms, so a read that waited to its end
    // would fail the test.
    EXPECT_FALSE(port.TimedReadBlock(3000, buf, 4));
    EXPECT_LT(Since(t0), 2000ms);
    EXPECT_EQ(port.WriteByte(1), PORT_DEVICE_LEFT);
    EXPECT_TRUE(port.DeviceLeft());
    port.Close();
    // The node went with its far end: it does not open again, and the new Open
    // forgets the hang-up.
    EXPECT_NE(port.Open(peer.Name().c_str(), 115200), PORT_OK);
    EXPECT_FALSE(port.DeviceLeft());
}

} // namespace
