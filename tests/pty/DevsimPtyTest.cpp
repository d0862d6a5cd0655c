// The virtual device on a pseudo-terminal of its own, through the real serial port:
// what only a pty shows (its name, the speed read back from the line, hang-ups seen by
// poll, pacing in real time).
#include "support/DevsimFixture.h"
#include "support/ToolSide.h"

#include <gmock/gmock.h>
#include <poll.h>

#include <chrono>

using kendral::CSerialPort;

namespace devsim = kendral::devsim;
namespace toolside = kendral::test::toolside;

using namespace std::chrono_literals;

namespace {

// Opens the device's pts name with the tool's own serial port and checks what passes between the
// two ends. The constructor picks the transport because StartDevice needs it set. The hang-up
// tests poll the raw descriptor from Fd, which is valid only while the port is open.
class DevsimOnPty : public DevsimFixture {
  protected:
    DevsimOnPty() { m_transport = Transport::Pty; }
    int Fd() { return static_cast<int>(dynamic_cast<CSerialPort&>(Port()).m_hComm); }
};

TEST_F(DevsimOnPty, ProbesAtRestAndSeesTheToolsLineSpeed) {
    StartDevice();
    EXPECT_THAT(Device().PortName(), ::testing::MatchesRegex("pts/[0-9]+"));

    ASSERT_EQ(Port().Open(Device().PortName().c_str(), 4800), PORT_OK);
    std::uint8_t b = 0;
    ASSERT_TRUE(Port().TimedReadByte(200, b));
    EXPECT_EQ(b, 0xFD);

    ASSERT_EQ(Port().Open(Device().PortName().c_str(), 115200), PORT_OK);
    // The speed travels as a terminal setting, not as data, so the device is given up to 2 s to
    // notice it.
    EXPECT_TRUE(Line().RunUntil([&] { return Device().LineSpeed() == 115200; }, 2s));
}

TEST_F(DevsimOnPty, HangUpIsSeenByTheToolsPort) {
    devsim::VirtualDeviceOptions o;
    o.faults = {"vdf.answer:hangup"};
    StartDevice(o);
    EXPECT_TRUE(toolside::Query(Port(), "SWV", 2).completed);

    // The dialogue is sent by hand so that the port is still open, and can be polled, when the
    // device hangs up.
    ASSERT_EQ(Port().FindPort(253, 4800, 1), PORT_OK);
    Port().Open(Port().m_currentPort.c_str(), 115200);
    for (char c : std::string("SYNVDF")) {
        Port().WriteByte(c);
    }
    std::uint8_t reply[6] = {};
    Port().TimedReadBlock(100, reply, 6); // "SYN", then nothing
    pollfd p{Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    // poll reports POLLHUP although only POLLIN was asked for.
    EXPECT_TRUE(p.revents & POLLHUP);
    Port().Close();
    EXPECT_NE(Port().Open(Device().PortName().c_str(), 4800), PORT_OK);
}

TEST_F(DevsimOnPty, HangUpOnRequest) {
    StartDevice();
    ASSERT_EQ(Port().Open(Device().PortName().c_str(), 4800), PORT_OK);
    Device().HangUp();
    pollfd p{Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
}

TEST_F(DevsimOnPty, PacedAnswersStillReachTheTool) {
    devsim::VirtualDeviceOptions o;
    // Query must allow for an answer of four bytes spread over real time.
    o.pace = true;
    StartDevice(o);
    const toolside::Result r = toolside::Query(Port(), "VBD", 4);
    EXPECT_TRUE(r.completed) << TranscriptText();
}

} // namespace
