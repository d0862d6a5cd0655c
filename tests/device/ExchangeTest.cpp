// The command exchange, byte for byte, against a scripted device on a pseudo-terminal.
#include "protocol/Exchange.h"
#include "ScriptedDevice.h"
#include "serial/CSerialPort.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
namespace protocol = kendral::protocol;
using protocol::ExchangeResult;

namespace {

constexpr protocol::QueryTimeouts kTimeouts = protocol::kVersionQueryTimeouts;

class ExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port_.SetPortLister(
            std::make_shared<FixedPortLister>(std::vector<std::string>{device_.PortName()}));
    }
    ExchangeResult RunSwv() {
        return protocol::RunCommandExchange(port_, protocol::kSwv, data_, 2, kTimeouts);
    }

    ScriptedDevice device_;
    CSerialPort port_;
    std::uint8_t data_[2] = {0, 0};
};

TEST_F(ExchangeTest, CompleteDialogueEchoesTheDataAndEndsWithEnd) {
    device_.Run([](ScriptedDevice& d) {
        ASSERT_TRUE(d.AnswerProbe(2s));
        ASSERT_EQ(d.Read(3, 1s), B("SYN"));
        d.SendText("SYN");
        ASSERT_EQ(d.Read(3, 1s), B("SWV"));
        d.SendText("DAT");
        ASSERT_EQ(d.Read(1, 1s), ScriptedDevice::Bytes{0x06});
        d.Send({0x07, 0x1C});
        ASSERT_EQ(d.Read(2, 1s), (ScriptedDevice::Bytes{0x07, 0x1C}));
        d.Send({0x06});
        ASSERT_EQ(d.Read(3, 1s), B("END"));
        d.Send({0x06});
    });
    EXPECT_EQ(RunSwv(), ExchangeResult::kOk);
    device_.Join();
    EXPECT_EQ(data_[0], 0x07);
    EXPECT_EQ(data_[1], 0x1C);
}

struct WrongAnswer {
    const char* name;
    std::string answer;
};

class ExchangeWrongAnswer : public ExchangeTest,
                            public ::testing::WithParamInterface<WrongAnswer> {};

TEST_P(ExchangeWrongAnswer, IsAnsweredWithNakAndNothingElse) {
    const std::string answer = GetParam().answer;
    device_.Run([answer](ScriptedDevice& d) {
        ASSERT_TRUE(d.AnswerProbe(2s));
        ASSERT_EQ(d.Read(3, 1s), B("SYN"));
        d.SendText("SYN");
        ASSERT_EQ(d.Read(3, 1s), B("SWV"));
        d.SendText(answer);
        EXPECT_EQ(d.ReadUntilQuiet(400ms), ScriptedDevice::Bytes{0x15});
    });
    EXPECT_EQ(RunSwv(), ExchangeResult::kWrongAnswer);
    device_.Join();
}

INSTANTIATE_TEST_SUITE_P(Answers, ExchangeWrongAnswer,
                         ::testing::Values(WrongAnswer{"OtherToken", "DAX"},
                                           WrongAnswer{"FirstTwoBytesOfDat", "DA"},
                                           WrongAnswer{"Ack", "\x06"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SynFailure {
    const char* name;
    std::string echo;
};

class ExchangeSynFailure : public ExchangeTest, public ::testing::WithParamInterface<SynFailure> {};

TEST_P(ExchangeSynFailure, SendsNothingAfterSyn) {
    const std::string echo = GetParam().echo;
    device_.Run([echo](ScriptedDevice& d) {
        ASSERT_TRUE(d.AnswerProbe(2s));
        ASSERT_EQ(d.Read(3, 1s), B("SYN"));
        d.SendText(echo);
        EXPECT_TRUE(d.ReadUntilQuiet(400ms).empty());
    });
    EXPECT_EQ(RunSwv(), ExchangeResult::kNoSynEcho);
    device_.Join();
}

INSTANTIATE_TEST_SUITE_P(Echoes, ExchangeSynFailure,
                         ::testing::Values(SynFailure{"Silence", ""}, SynFailure{"Wrong", "SYX"},
                                           SynFailure{"Short", "SY"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, StrayBytesBeforeTheCommandAreNotTakenForItsAnswer) {
    device_.Run([](ScriptedDevice& d) {
        ASSERT_TRUE(d.AnswerProbe(2s));
        ASSERT_EQ(d.Read(3, 1s), B("SYN"));
        d.SendText("SYNDAT"); // "DAT" ahead of the command, then silence
        EXPECT_EQ(d.ReadUntilQuiet(400ms), B("SWV"));
    });
    EXPECT_EQ(RunSwv(), ExchangeResult::kNoAnswer);
    device_.Join();
}

TEST_F(ExchangeTest, NoEndWhenTheEchoIsNotAcknowledged) {
    device_.Run([](ScriptedDevice& d) {
        ASSERT_TRUE(d.AnswerProbe(2s));
        ASSERT_EQ(d.Read(3, 1s), B("SYN"));
        d.SendText("SYN");
        ASSERT_EQ(d.Read(3, 1s), B("SWV"));
        d.SendText("DAT");
        ASSERT_EQ(d.Read(1, 1s), ScriptedDevice::Bytes{0x06});
        d.Send({0x01, 0x02});
        d.Send({0x15}); // not ACK
        EXPECT_EQ(d.ReadUntilQuiet(400ms), (ScriptedDevice::Bytes{0x01, 0x02}));
    });
    const ExchangeResult r = RunSwv();
    EXPECT_EQ(r, ExchangeResult::kNoDataAck);
    EXPECT_TRUE(protocol::DataArrived(r));
    device_.Join();
}

// One byte of two: no data. Nothing is echoed and the buffer keeps what it held.
TEST_F(ExchangeTest, ShortDataBlockIsNeitherEchoedNorTaken) {
    device_.Run([](ScriptedDevice& d) {
        ASSERT_TRUE(d.AnswerProbe(2s));
        ASSERT_EQ(d.Read(3, 1s), B("SYN"));
        d.SendText("SYN");
        ASSERT_EQ(d.Read(3, 1s), B("SWV"));
        d.SendText("DAT");
        ASSERT_EQ(d.Read(1, 1s), ScriptedDevice::Bytes{0x06});
        d.Send({0x07});
        EXPECT_TRUE(d.ReadUntilQuiet(400ms).empty());
    });
    data_[0] = 0xAA;
    data_[1] = 0xBB;
    const ExchangeResult r = RunSwv();
    EXPECT_EQ(r, ExchangeResult::kNoData);
    EXPECT_FALSE(protocol::DataArrived(r));
    EXPECT_EQ(data_[0], 0xAA);
    EXPECT_EQ(data_[1], 0xBB);
    device_.Join();
}

TEST_F(ExchangeTest, DeviceThatDoesNotProbeIsNotFound) {
    EXPECT_EQ(RunSwv(), ExchangeResult::kNotFound);
    EXPECT_TRUE(device_.ReceivedAfterProbe().empty());
}

} // namespace
