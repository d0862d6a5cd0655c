// The virtual device behind a USB serial adapter's latency timer (Options::latencyMs,
// --latency): what it sends is held and reaches the tool in bursts, and every dialogue
// still completes byte for byte.
#include "serial/CSerialPort.h"
#include "support/DevsimFixture.h"
#include "support/ToolSide.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstring>
#include <vector>

using kendral::CSerialPort;

namespace devsim = kendral::devsim;
namespace toolside = kendral::test::toolside;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class DevsimLatency : public DevsimFixture {
  protected:
    // The adapter's latency lives in the pseudo-terminal server: a real serial port.
    DevsimLatency() { m_transport = Transport::Pty; }

    devsim::DeviceControl& StartBehindAdapter(int latencyMs, bool pace) {
        devsim::VirtualDevice::Options o;
        o.latencyMs = latencyMs;
        o.pace = pace;
        devsim::DeviceControl& device = StartDevice(o);
        m_port = dynamic_cast<CSerialPort*>(&Port());
        return device;
    }
    CSerialPort* m_port = nullptr;

    // Waits for the first byte of what the device sends next (bounded only against a
    // hang) and returns everything that came with it.
    std::vector<std::uint8_t> NextBurst(std::chrono::milliseconds bound) {
        const int fd = static_cast<int>(m_port->m_hComm);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) {
            return {};
        }
        int n = 0;
        if (::ioctl(fd, FIONREAD, &n) != 0 || n <= 0) {
            return {};
        }
        std::vector<std::uint8_t> burst(static_cast<std::size_t>(n));
        const ssize_t r = ::read(fd, burst.data(), burst.size());
        burst.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
        return burst;
    }
};

// The paced device sends one byte per byte time; the adapter holds them until its
// timer, started by the first, runs out, and hands them on together.
TEST_F(DevsimLatency, AnAnswerComesWholeAndNoEarlierThanTheTimer) {
    constexpr auto kLatency = 40ms;
    StartBehindAdapter(static_cast<int>(kLatency.count()), true);
    ASSERT_EQ(m_port->FindPort(253, 4800, 3), PORT_OK) << TranscriptText();
    ASSERT_EQ(m_port->Open(m_port->m_currentPort.c_str(), 115200), PORT_OK);
    // A probe byte the device sent before the probe answer reached it (the answer takes
    // 6 ms at 4800 baud, the probes come every 20 ms) was held by the adapter; opening
    // the port at 115200 baud resets the adapter, so it does not come before the echo.

    const auto sent = Clock::now();
    ASSERT_EQ(m_port->WriteBlock(reinterpret_cast<const std::uint8_t*>("SYN"), 3), 3);
    const std::vector<std::uint8_t> burst = NextBurst(5s);
    const auto waited = Clock::now() - sent;

    EXPECT_EQ(burst, (std::vector<std::uint8_t>{'S', 'Y', 'N'})) << TranscriptText();
    EXPECT_GE(waited, kLatency);
}

// A full USB packet's worth goes at once, without waiting for the timer: the probe
// bytes at rest (one every 20 ms) fill one well before a timer of 10 s runs out.
TEST_F(DevsimLatency, AFullPacketDoesNotWaitForTheTimer) {
    StartBehindAdapter(10000, false);
    ASSERT_EQ(m_port->Open(Device().PortName().c_str(), 4800), PORT_OK);
    const std::vector<std::uint8_t> burst = NextBurst(8s);
    ASSERT_GE(burst.size(), 62u) << TranscriptText();
    EXPECT_EQ(burst, std::vector<std::uint8_t>(burst.size(), 0xFD));
}

// Every dialogue works through the adapter at its common default of 16 ms, the data
// stored exactly as sent.
TEST_F(DevsimLatency, DialoguesCompleteThroughTheAdapter) {
    StartBehindAdapter(16, false);
    const toolside::Result query = toolside::Query(*m_port, "SWV", 2);
    ASSERT_TRUE(query.completed) << toolside::StepName(query.failed) << "\n" << TranscriptText();
    EXPECT_EQ(query.data, (std::vector<std::uint8_t>{101, 7 << 2}));

    const auto image = toolside::Pattern(6, 512, 5);
    const toolside::Result write = toolside::WriteImage(*m_port, "dsp", image);
    EXPECT_TRUE(write.completed && write.endAcked) << toolside::StepName(write.failed) << "\n"
                                                   << TranscriptText();
    EXPECT_EQ(Device().Stored("dsp"), image);

    const auto packets = toolside::Pattern(4, 128, 6);
    const toolside::Result db = toolside::WriteDb(*m_port, 0x0102, 20250101, packets);
    EXPECT_TRUE(db.completed && db.endAcked) << toolside::StepName(db.failed) << "\n"
                                             << TranscriptText();
    EXPECT_EQ(Device().Stored("db"), packets);
}

} // namespace
