// The virtual-time line: the real port's time-out rules to the millisecond, what the
// device sees of the tool's opens, closes and writes, hang-ups, pacing, and how idle
// pauses share the clock with the thread that holds the port.
#include "VirtualLink.h"
#include "serial/PortResult.h"
#include "support/ToolSide.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

namespace devsim = kendral::devsim;
namespace toolside = kendral::test::toolside;

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

class VirtualLinkTest : public ::testing::Test {
  protected:
    devsim::DeviceControl& Add(std::vector<std::string> faults = {}, bool pace = false) {
        devsim::VirtualDeviceOptions o;
        o.faults = std::move(faults);
        o.pace = pace;
        return link.AddDevice(o);
    }
    // The bytes of one dialogue up to the query's "DAT", at the working speed.
    void IntoQuery(const char* command) {
        ASSERT_EQ(link.FindPort(253, 4800, 1), PORT_OK);
        ASSERT_EQ(link.Open(link.m_currentPort.c_str(), 115200), PORT_OK);
        for (const char* p = "SYN"; *p; ++p) {
            link.WriteByte(*p);
        }
        std::uint8_t echo[3] = {};
        ASSERT_TRUE(link.TimedReadBlock(100, echo, 3));
        for (const char* p = command; *p; ++p) {
            link.WriteByte(*p);
        }
    }
    std::chrono::milliseconds Since(std::chrono::milliseconds t0) const { return link.Now() - t0; }

    devsim::VirtualLink link;
};

TEST_F(VirtualLinkTest, SilentReadsTakeTheirWholeDriverTimeOut) {
    Add();
    ASSERT_EQ(link.Open("vtty0", 115200), PORT_OK); // no probes at the working speed
    const struct {
        int n;
        std::chrono::milliseconds takes;
    } cases[] = {{1, 60ms}, {2, 70ms}, {4, 90ms}, {132, 1370ms}, {500, 1370ms}};
    for (const auto& c : cases) {
        std::uint8_t buf[132] = {};
        const auto t0 = link.Now();
        EXPECT_EQ(link.ReadBlock(buf, c.n), PORT_READ_ERROR) << c.n;
        EXPECT_EQ(Since(t0), c.takes) << c.n;
    }
    std::uint8_t b = 0;
    auto t0 = link.Now();
    EXPECT_EQ(link.ReadByte(b), PORT_READ_ERROR);
    EXPECT_EQ(Since(t0), 60ms);
    t0 = link.Now();
    EXPECT_EQ(link.ReadBlock(&b, 0), PORT_READ_ERROR);
    EXPECT_EQ(Since(t0), 0ms);
}

TEST_F(VirtualLinkTest, AReadEndsWithItsLastByteOrFiftyMillisecondsOfSilence) {
    Add();
    // At 4800 the device probes every 20 ms: 4 bytes are in after 80 ms.
    ASSERT_EQ(link.Open("vtty0", 4800), PORT_OK);
    std::uint8_t buf[132] = {};
    auto t0 = link.Now();
    ASSERT_EQ(link.ReadBlock(buf, 4), PORT_OK);
    EXPECT_EQ(Since(t0), 80ms);
    EXPECT_EQ(Bytes(buf, buf + 4), Bytes(4, 0xFD));
    // 132 bytes would take 2640 ms: the total of 1370 ms ends it with 68 of them.
    t0 = link.Now();
    std::fill(std::begin(buf), std::end(buf), 0);
    ASSERT_EQ(link.ReadBlock(buf, 132), PORT_OK);
    EXPECT_EQ(Since(t0), 1370ms);
    EXPECT_EQ(std::count(std::begin(buf), std::end(buf), 0xFD), 68);

    // A short answer: one byte of the two asked, then 50 ms of silence end the read.
    link.Close();
    Add({"vdf.data:short"});
    link.m_currentPort.clear();
    link.SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{"vtty1"}));
    IntoQuery("VDF");
    std::uint8_t dat[3] = {};
    ASSERT_TRUE(link.TimedReadBlock(100, dat, 3));
    link.WriteByte(0x06);
    std::uint8_t data[2] = {0xAA, 0xBB};
    t0 = link.Now();
    ASSERT_EQ(link.ReadBlock(data, 2), PORT_OK);
    EXPECT_EQ(Since(t0), 50ms); // the byte came at once
    EXPECT_EQ(data[0], 102);
    EXPECT_EQ(data[1], 0xBB); // not read: left as it was
}

TEST_F(VirtualLinkTest, ALateAnswerArrivesExactlyWhenTheDeviceSendsIt) {
    Add({"swv.answer:late=130"});
    IntoQuery("SWV");
    std::uint8_t b = 0;
    const auto t0 = link.Now();
    EXPECT_FALSE(link.TimedReadByte(100, b)); // two silent reads of 60 ms
    EXPECT_EQ(Since(t0), 120ms);
    ASSERT_EQ(link.ReadByte(b), PORT_OK);
    EXPECT_EQ(b, 'D');
    EXPECT_EQ(Since(t0), 130ms);
}

TEST_F(VirtualLinkTest, OpenSetsTheDevicesLineSpeedAndCloseKeepsIt) {
    auto& dev = Add();
    EXPECT_EQ(dev.LineSpeed(), 4800u);
    ASSERT_EQ(link.Open("vtty0", 115200), PORT_OK);
    EXPECT_EQ(dev.LineSpeed(), 115200u);
    EXPECT_EQ(link.OpenPort(), "vtty0");
    link.Close();
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(dev.LineSpeed(), 115200u);
    // A port opened at 0 baud stays open at the speed it had.
    EXPECT_EQ(link.Open("vtty0", 0), PORT_BAUD_ZERO);
    EXPECT_TRUE(link.IsOpen());
    EXPECT_EQ(dev.LineSpeed(), 115200u);
    // A discovery that finds nobody puts back the speed it found.
    dev.Unplug();
    EXPECT_EQ(link.FindPort(253, 4800, 1), PORT_NOT_OPEN);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(dev.LineSpeed(), 115200u);
}

TEST_F(VirtualLinkTest, PortsThatAreNotThereAnswerAsTheRealLayerDoes) {
    Add();
    std::uint8_t b = 0;
    EXPECT_EQ(link.Open("vtty9", 4800), PORT_NOT_OPEN);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.Open("vtty9", 0), PORT_BAUD_ZERO);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.ReadByte(b), PORT_NOT_OPEN);
    EXPECT_EQ(link.WriteByte(1), PORT_NOT_OPEN);
    EXPECT_EQ(link.WriteBlock(&b, 1), PORT_NOT_OPEN);
    // A timed read on a closed port waits out its time.
    const auto t0 = link.Now();
    EXPECT_FALSE(link.TimedReadByte(300, b));
    EXPECT_EQ(Since(t0), 300ms);
    link.SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{}));
    EXPECT_EQ(link.FindPort(253, 4800, 1), PORT_NO_PORTS);
}

TEST_F(VirtualLinkTest, AHungUpLineSaysTheDeviceLeftAtOnceAndDoesNotOpenAgain) {
    auto& dev = Add();
    ASSERT_EQ(link.Open("vtty0", 115200), PORT_OK);
    EXPECT_FALSE(link.DeviceLeft());
    dev.HangUp();
    std::uint8_t buf[4] = {};
    const auto t0 = link.Now();
    EXPECT_EQ(link.ReadBlock(buf, 4), PORT_DEVICE_LEFT);
    EXPECT_FALSE(link.TimedReadBlock(300, buf, 4));
    EXPECT_EQ(Since(t0), 0ms);
    EXPECT_EQ(link.WriteByte(0x06), PORT_DEVICE_LEFT);
    EXPECT_EQ(link.WriteBlock(buf, 4), PORT_DEVICE_LEFT);
    EXPECT_TRUE(link.DeviceLeft());
    link.Close();
    EXPECT_EQ(link.Open("vtty0", 4800), PORT_NOT_OPEN);

    // The device's own hang-up rule does the same in the middle of a dialogue.
    Add({"vdf.answer:hangup"});
    link.SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{"vtty1"}));
    link.m_currentPort.clear();
    IntoQuery("VDF");
    std::uint8_t dat[3] = {};
    EXPECT_FALSE(link.TimedReadBlock(100, dat, 3));
    EXPECT_EQ(link.WriteByte(0x06), PORT_DEVICE_LEFT);
    EXPECT_TRUE(link.DeviceLeft());
}

TEST_F(VirtualLinkTest, UnpluggedTheLineIsSilentButThePortOpens) {
    auto& dev = Add();
    dev.Unplug();
    EXPECT_FALSE(dev.Plugged());
    EXPECT_EQ(link.FindPort(253, 4800, 3), PORT_NOT_OPEN);
    ASSERT_EQ(link.Open("vtty0", 4800), PORT_OK);
    EXPECT_EQ(link.WriteByte(0xFE), PORT_OK);
    dev.PlugIn();
    EXPECT_EQ(link.FindPort(253, 4800, 1), PORT_OK);
}

TEST_F(VirtualLinkTest, PacedBytesTakeTenBitTimesEachWay) {
    auto& dev = Add({}, true);
    ASSERT_EQ(link.Open("vtty0", 4800), PORT_OK);
    // One probe byte takes 10 / 4800 s on the line: sent at 20 ms, in at 22.083 ms.
    std::uint8_t b = 0;
    auto t0 = link.Now();
    ASSERT_EQ(link.ReadByte(b), PORT_OK);
    EXPECT_EQ(Since(t0), 22ms); // the clock counts whole milliseconds here
    // 1152 bytes at 115200 baud take 100 ms to leave.
    ASSERT_EQ(link.Open("vtty0", 115200), PORT_OK);
    const Bytes junk(1152, 0x00);
    t0 = link.Now();
    EXPECT_EQ(link.WriteBlock(junk.data(), 1152), 1152);
    EXPECT_EQ(Since(t0), 100ms);
    EXPECT_TRUE(toolside::Query(link, "VBD", 4).completed);
    EXPECT_EQ(dev.Served("VBD"), 1);
}

TEST_F(VirtualLinkTest, FindPortListsTheLinksPortsAndFindsTheOneThatProbes) {
    auto& silent = Add();
    silent.Unplug();
    Add();
    EXPECT_EQ(link.FindPort(253, 4800, 1), PORT_OK);
    EXPECT_EQ(link.m_portNames, (std::vector<std::string>{"vtty0", "vtty1"}));
    EXPECT_EQ(link.m_currentPort, "vtty1");
}

TEST_F(VirtualLinkTest, TheSameRunGivesTheSameTranscriptToTheMillisecond) {
    const auto run = [] {
        devsim::VirtualLink l;
        devsim::VirtualDeviceOptions o;
        o.faults = {"ui.block1:nak:2", "ui.count:late=150"};
        auto& dev = l.AddDevice(o);
        EXPECT_TRUE(toolside::WriteImage(l, "ui", toolside::Pattern(3, 512, 7)).endAcked);
        return dev.Transcript();
    };
    const auto first = run();
    EXPECT_GT(first.size(), 10u);
    EXPECT_EQ(run(), first);
}

TEST_F(VirtualLinkTest, TimedReadsCountAcrossTheTickWrap) {
    Add();
    link.SetTickOrigin(0xFFFFFFFFu - 100);
    ASSERT_EQ(link.Open("vtty0", 115200), PORT_OK);
    std::uint8_t b = 0;
    const auto t0 = link.Now();
    EXPECT_FALSE(link.TimedReadByte(300, b));
    EXPECT_EQ(Since(t0), 300ms);
}

// ---- idle pauses ----

TEST_F(VirtualLinkTest, IdlePausesEndOnlyWhenTheTestLetsThemOneAtATime) {
    Add();
    std::atomic<int> passes{0};
    std::stop_source stop;
    std::jthread idle([&] {
        while (link.IdlePause(500, stop.get_token())) {
            ++passes;
        }
    });
    ASSERT_TRUE(link.RunUntil([&] { return passes == 1; }, 10s));
    EXPECT_EQ(link.Now(), 500ms);
    // Without a step the next pause does not end, however long the test waits.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(link.Now(), 500ms);
    ASSERT_TRUE(link.Step());
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(link.Now(), 1000ms);
    link.RunFor(1500ms);
    EXPECT_EQ(passes, 5);
    EXPECT_EQ(link.Now(), 2500ms);
    EXPECT_TRUE(link.RunUntil([&] { return passes >= 7; }, 10s));
    EXPECT_EQ(link.Now(), 3500ms);
    // A stop ends the pause at once.
    stop.request_stop();
    idle.join();
    EXPECT_EQ(passes, 7);
}

TEST_F(VirtualLinkTest, AnIdlePauseLeavesTheClockToTheThreadThatHoldsThePort) {
    auto& dev = Add();
    link.FreeIdlePauses();
    // The holder is in the gap between its probe answer and its reopen.
    ASSERT_EQ(link.FindPort(253, 4800, 1), PORT_OK);
    const auto t0 = link.Now();
    std::atomic<bool> paused{false};
    std::jthread idle([&] {
        link.IdlePause(500, {});
        paused = true;
    });
    // However long the idle thread has had, the clock stands until the holder moves it.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(link.Now(), t0);
    EXPECT_FALSE(paused);
    // The holder's dialogue goes on at the time it left off: the device still waits
    // for its "SYN" (it would announce itself again after 80 ms).
    ASSERT_EQ(link.Open(link.m_currentPort.c_str(), 115200), PORT_OK);
    for (const char* p = "SYN"; *p; ++p) {
        link.WriteByte(*p);
    }
    std::uint8_t echo[3] = {};
    ASSERT_TRUE(link.TimedReadBlock(100, echo, 3));
    EXPECT_EQ(std::string(echo, echo + 3), "SYN") << dev.Transcript().back();
    link.Close();
    idle.join();
    EXPECT_TRUE(paused);
}

} // namespace

namespace {

// After its probe is answered the device keeps quiet, waiting for "SYN", for the line's
// turnaround and as much longer as it is set to; then it probes again. A discovery that
// answers and leaves thus hides the device from one that comes soon after; one that
// only listens does not.
TEST(VirtualDeviceSynWait, QuietAfterTheProbeAnswerForTheTurnaroundAndTheWaitSet) {
    for (const int wait : {0, 300, 2000}) {
        SCOPED_TRACE(wait);
        devsim::VirtualLink line;
        devsim::VirtualDeviceOptions o;
        o.synWaitMs = wait;
        line.AddDevice(o);

        ASSERT_EQ(line.FindPort(253, 4800, 1), PORT_OK);
        const auto answered = line.Now();
        ASSERT_EQ(line.Open("vtty0", 4800), PORT_OK);
        std::uint8_t b = 0;
        ASSERT_TRUE(line.TimedReadByte(5000, b));
        EXPECT_EQ(b, 0xFD);
        const auto quiet = line.Now() - answered;
        EXPECT_GE(quiet, std::chrono::milliseconds(80 + wait));
        EXPECT_LE(quiet, std::chrono::milliseconds(80 + wait + 80));
        line.Close();

        // Answered and left: one listening read soon after misses a device that waits.
        ASSERT_EQ(line.FindPort(253, 4800, 1), PORT_OK);
        line.Close();
        EXPECT_EQ(line.FindPort(253, 4800, 1), wait >= 300 ? PORT_NOT_OPEN : PORT_OK);
        line.Close();
        line.Pause(static_cast<std::uint32_t>(80 + wait + 100));

        // Heard without an answer: the device stays at rest and is found at once.
        ASSERT_TRUE(line.HearsOn("vtty0", 253, 4800, 3));
        EXPECT_EQ(line.FindPort(253, 4800, 1), PORT_OK);
    }
}

} // namespace
