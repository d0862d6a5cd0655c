// Discovery and the query dialogues of the virtual device, driven from the tool's side
// over the line in virtual time.
#include "support/DevsimFixture.h"
#include "support/ToolSide.h"

#include <gmock/gmock.h>

#include <chrono>

namespace devsim = kendral::devsim;
namespace toolside = kendral::test::toolside;

using namespace std::chrono_literals;
using toolside::Step;

namespace {

class DevsimQueries : public DevsimFixture {};

TEST_F(DevsimQueries, ProbesAtRestAndSeesTheToolsLineSpeed) {
    StartDevice();
    ASSERT_EQ(Port().Open(Device().PortName().c_str(), 4800), PORT_OK);
    std::uint8_t b = 0;
    ASSERT_TRUE(Port().TimedReadByte(200, b));
    EXPECT_EQ(b, 0xFD);
    ASSERT_TRUE(Port().TimedReadByte(200, b));
    EXPECT_EQ(b, 0xFD);

    ASSERT_EQ(Port().Open(Device().PortName().c_str(), 115200), PORT_OK);
    EXPECT_EQ(Device().LineSpeed(), 115200u);
}

TEST_F(DevsimQueries, DiscoveryFindsTheDeviceAndNamesItsPort) {
    StartDevice();
    EXPECT_EQ(Port().FindPort(253, 4800, 1), PORT_OK);
    EXPECT_EQ(Port().m_currentPort, Device().PortName());
}

struct QueryCase {
    const char* command;
    int bytes;
    std::vector<std::uint8_t> expected;
};

TEST_F(DevsimQueries, EachQueryAnswersFromTheState) {
    devsim::VirtualDeviceOptions o;
    o.state.model = 9;
    o.state.ui = 7;
    o.state.dsp = 1023;
    o.state.gps = 300;
    o.state.dbStamp = 20250630;
    o.state.sound = 42;
    StartDevice(o);
    const QueryCase cases[] = {
        {"SWV", 2, {0x07, 0x24}}, // version 7, model 9 in bits 10-15
        {"VDF", 2, {0xFF, 0x27}},
        {"VSF", 2, {0x2C, 0x25}},
        {"VBD", 4, {0x06, 0x00, 0x35, 0x01}}, // 20250630
        {"VVR", 2, {42, 0}},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.command);
        const auto t = std::string(c.command) == "VVR" ? toolside::SoundVersionTimeouts()
                                                       : kendral::protocol::kVersionQueryTimeouts;
        const toolside::Result r = toolside::Query(Port(), c.command, c.bytes, t);
        EXPECT_TRUE(r.completed) << toolside::StepName(r.failed) << "\n" << TranscriptText();
        EXPECT_EQ(r.data, c.expected);
        EXPECT_EQ(Device().Served(c.command), 1);
    }
}

TEST_F(DevsimQueries, StateChangesShowInTheNextAnswer) {
    StartDevice();
    devsim::DeviceState s = Device().State();
    s.model = 4;
    s.ui = 12;
    Device().SetState(s);
    const toolside::Result r = toolside::Query(Port(), "SWV", 2);
    ASSERT_TRUE(r.completed) << TranscriptText();
    EXPECT_EQ(r.data, (std::vector<std::uint8_t>{12, 4 << 2}));
}

// A fault at one step of "VBD", then the same query again without it: the device
// must have left the broken dialogue and be found anew.
struct FaultCase {
    const char* rule;
    Step failsAt; // Step::None: the tool does not notice
    int served;   // completed dialogues as the device counts them
};

class DevsimQueryFaults : public DevsimFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DevsimQueryFaults, BreaksTheDialogueWhereTheToolNoticesAndRecovers) {
    const FaultCase& c = GetParam();
    devsim::VirtualDeviceOptions o;
    o.faults = {c.rule};
    StartDevice(o);

    const toolside::Result first = toolside::Query(Port(), "VBD", 4);
    EXPECT_EQ(first.failed, c.failsAt) << toolside::StepName(first.failed) << "\n"
                                       << TranscriptText();
    EXPECT_EQ(Device().Served("VBD"), c.served);

    const toolside::Result again = toolside::Query(Port(), "VBD", 4);
    EXPECT_TRUE(again.completed) << toolside::StepName(again.failed) << "\n" << TranscriptText();
    EXPECT_EQ(again.data, (std::vector<std::uint8_t>{0xF3, 0xD6, 0x34, 0x01})); // 20240115
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DevsimQueryFaults,
    ::testing::Values(
        FaultCase{"syn:silent", Step::Syn, 0}, FaultCase{"syn:short", Step::Syn, 0},
        FaultCase{"vbd.answer:wrong", Step::Answer, 0}, FaultCase{"answer:short", Step::Answer, 0},
        FaultCase{"answer:nak", Step::Answer, 0}, FaultCase{"answer:late", Step::Answer, 0},
        FaultCase{"answer:bytes=444154", Step::None, 1}, // "DAT" after all
        FaultCase{"data:silent", Step::Data, 0}, FaultCase{"dataack:nak", Step::DataAck, 0},
        FaultCase{"dataack:silent", Step::DataAck, 0}, FaultCase{"end:wrong", Step::End, 0},
        // The device did acknowledge, only too late for the tool.
        FaultCase{"vbd.end:late", Step::End, 1}, FaultCase{"answer:late=20", Step::None, 1},
        FaultCase{"swv.answer:silent", Step::None, 1}), // another query's rule
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        std::string name = info.param.rule;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

TEST_F(DevsimQueries, ShortDataAreEchoedWithZerosAndAccepted) {
    devsim::VirtualDeviceOptions o;
    o.faults = {"data:short"};
    StartDevice(o);
    const toolside::Result r = toolside::Query(Port(), "VBD", 4);
    EXPECT_TRUE(r.completed) << TranscriptText();
    EXPECT_EQ(r.data, (std::vector<std::uint8_t>{0xF3, 0xD6, 0x34, 0x00}));
}

TEST_F(DevsimQueries, AFaultFiresAsOftenAsItsCountSays) {
    devsim::VirtualDeviceOptions o;
    o.faults = {"swv.answer:nak:2"};
    StartDevice(o);
    EXPECT_EQ(toolside::Query(Port(), "SWV", 2).failed, Step::Answer);
    EXPECT_EQ(toolside::Query(Port(), "SWV", 2).failed, Step::Answer);
    EXPECT_TRUE(toolside::Query(Port(), "SWV", 2).completed) << TranscriptText();
}

TEST_F(DevsimQueries, ProbeFaultHidesTheDeviceUntilCleared) {
    devsim::VirtualDeviceOptions o;
    o.faults = {"probe:silent:*"};
    StartDevice(o);
    EXPECT_EQ(Port().FindPort(253, 4800, 3), PORT_NOT_OPEN);
    Device().ClearFaults();
    EXPECT_EQ(Port().FindPort(253, 4800, 1), PORT_OK);
}

TEST_F(DevsimQueries, AbandonedAfterSilenceIsFoundAgain) {
    StartDevice();
    // Discovery and "SYN", then the tool says nothing more.
    ASSERT_EQ(Port().FindPort(253, 4800, 1), PORT_OK);
    Port().Open(Port().m_currentPort.c_str(), 115200);
    for (char c : std::string("SYN")) {
        Port().WriteByte(c);
    }
    std::uint8_t echo[3] = {};
    ASSERT_TRUE(Port().TimedReadBlock(100, echo, 3));
    Port().Pause(350); // past the device's 300 ms
    // Still at 115200: the command now is too late, the device has left the dialogue.
    for (char c : std::string("SWV")) {
        Port().WriteByte(c);
    }
    std::uint8_t reply[3] = {};
    EXPECT_FALSE(Port().TimedReadBlock(100, reply, 3)) << TranscriptText();
    Port().Close();
    EXPECT_TRUE(toolside::Query(Port(), "SWV", 2).completed) << TranscriptText();
}

TEST_F(DevsimQueries, LineBackAt4800EndsTheDialogueAtOnce) {
    StartDevice();
    ASSERT_EQ(Port().FindPort(253, 4800, 1), PORT_OK);
    Port().Open(Port().m_currentPort.c_str(), 115200);
    for (char c : std::string("SYNSWV")) {
        Port().WriteByte(c);
    }
    // The tool gives up and looks for the device again with one try: 100 ms pause and
    // 50 ms of listening, well inside the device's 300 ms of patience.
    EXPECT_EQ(Port().FindPort(253, 4800, 1), PORT_OK) << TranscriptText();
}

// The connection watcher finds the device and then, for the version read, looks for
// it again at once: the device must not wait for a "SYN" that does not come.
TEST_F(DevsimQueries, DiscoveryTwiceInARowFindsItBothTimes) {
    StartDevice();
    ASSERT_EQ(Port().FindPort(253, 4800, 1), PORT_OK);
    EXPECT_EQ(Port().FindPort(253, 4800, 1), PORT_OK) << TranscriptText();
    EXPECT_TRUE(toolside::Query(Port(), "SWV", 2).completed) << TranscriptText();
}

TEST_F(DevsimQueries, UnpluggedItIsNotFoundAndPluggedInItIs) {
    StartDevice();
    Device().Unplug();
    EXPECT_FALSE(Device().Plugged());
    EXPECT_EQ(Port().FindPort(253, 4800, 3), PORT_NOT_OPEN);
    Device().PlugIn();
    EXPECT_EQ(Port().FindPort(253, 4800, 1), PORT_OK);
    EXPECT_TRUE(toolside::Query(Port(), "SWV", 2).completed) << TranscriptText();
}

TEST_F(DevsimQueries, UnplugInTheMiddleOfADialogueSilencesIt) {
    StartDevice();
    ASSERT_EQ(Port().FindPort(253, 4800, 1), PORT_OK);
    Port().Open(Port().m_currentPort.c_str(), 115200);
    Device().Unplug();
    for (char c : std::string("SYN")) {
        Port().WriteByte(c);
    }
    std::uint8_t echo[3] = {};
    EXPECT_FALSE(Port().TimedReadBlock(100, echo, 3));
    Device().PlugIn();
    EXPECT_TRUE(toolside::Query(Port(), "VSF", 2).completed) << TranscriptText();
}

TEST_F(DevsimQueries, GarbageNeverStopsIt) {
    StartDevice();
    std::vector<std::uint8_t> junk(3000);
    for (std::size_t i = 0; i < junk.size(); ++i) {
        junk[i] = static_cast<std::uint8_t>((i * 7919 + 13) & 0xFF);
    }
    // At rest, at 4800.
    ASSERT_EQ(Port().Open(Device().PortName().c_str(), 4800), PORT_OK);
    junk.back() = 0x00; // not the start of a probe answer
    Port().WriteBlock(junk.data(), static_cast<int>(junk.size()));
    // In a dialogue: an unknown command is refused with NAK.
    ASSERT_EQ(Port().FindPort(253, 4800, 1), PORT_OK);
    Port().Open(Port().m_currentPort.c_str(), 115200);
    for (char c : std::string("SYNXYZ")) {
        Port().WriteByte(c);
    }
    std::uint8_t reply[4] = {};
    ASSERT_TRUE(Port().TimedReadBlock(100, reply, 4));
    EXPECT_EQ(std::string(reply, reply + 3), "SYN");
    EXPECT_EQ(reply[3], 0x15);
    // Halfway into a write, then junk where the block number belongs.
    ASSERT_EQ(Port().FindPort(253, 4800, 1), PORT_OK);
    Port().Open(Port().m_currentPort.c_str(), 115200);
    for (char c : std::string("SYNUWS")) {
        Port().WriteByte(c);
    }
    Port().WriteByte(0x06);
    Port().WriteBlock(junk.data(), 1000);
    Port().Close();

    EXPECT_TRUE(toolside::Query(Port(), "SWV", 2).completed) << TranscriptText();
    EXPECT_EQ(Device().Served("UWS"), 0);
}

TEST_F(DevsimQueries, HangUpIsSeenByTheToolsPort) {
    devsim::VirtualDeviceOptions o;
    o.faults = {"vdf.answer:hangup"};
    StartDevice(o);
    EXPECT_TRUE(toolside::Query(Port(), "SWV", 2).completed);

    ASSERT_EQ(Port().FindPort(253, 4800, 1), PORT_OK);
    Port().Open(Port().m_currentPort.c_str(), 115200);
    for (char c : std::string("SYNVDF")) {
        Port().WriteByte(c);
    }
    std::uint8_t reply[6] = {};
    Port().TimedReadBlock(100, reply, 6); // "SYN", then the hang-up
    EXPECT_EQ(Port().WriteByte(0x06), PORT_DEVICE_LEFT);
    EXPECT_TRUE(Port().DeviceLeft());
    Port().Close();
    EXPECT_NE(Port().Open(Device().PortName().c_str(), 4800), PORT_OK);
}

TEST_F(DevsimQueries, HangUpOnRequest) {
    StartDevice();
    ASSERT_EQ(Port().Open(Device().PortName().c_str(), 4800), PORT_OK);
    Device().HangUp();
    std::uint8_t b = 0;
    EXPECT_EQ(Port().ReadByte(b), PORT_DEVICE_LEFT);
    EXPECT_EQ(Port().WriteByte(0xFE), PORT_DEVICE_LEFT);
    EXPECT_TRUE(Port().DeviceLeft());
}

TEST_F(DevsimQueries, PacedAnswersStillReachTheTool) {
    devsim::VirtualDeviceOptions o;
    o.pace = true;
    StartDevice(o);
    const toolside::Result r = toolside::Query(Port(), "VBD", 4);
    EXPECT_TRUE(r.completed) << TranscriptText();
}

} // namespace
