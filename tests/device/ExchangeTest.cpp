// The command exchange, byte for byte, against the virtual device on the line in
// virtual time: the device's answers set by fault rules, the tool's bytes read off the
// wire.
#include "protocol/Exchange.h"
#include "VirtualLink.h"
#include "serial/PortResult.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace protocol = kendral::protocol;
namespace devsim = kendral::devsim;
using protocol::ExchangeResult;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr protocol::QueryTimeouts kTimeouts = protocol::kVersionQueryTimeouts;

Bytes B(const std::string& s) {
    return {s.begin(), s.end()};
}
// Takes the left side by value, so the expected byte sequences can be chained in one expression
// without changing their parts.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ExchangeTest : public ::testing::Test {
  protected:
    // Has to run before RunSwv and Transcript: device_ is null until the device is added. The
    // fault rules are fixed at that moment, so each test names its whole script up front.
    void Start(std::vector<std::string> faults, devsim::DeviceState state = {}) {
        devsim::VirtualDeviceOptions o;
        o.faults = std::move(faults);
        o.state = state;
        device_ = &link_.AddDevice(o);
    }
    ExchangeResult RunSwv() {
        return protocol::RunCommandExchange(link_, protocol::kSwv, data_, 2, kTimeouts);
    }
    // What the tool sent after its probe answer: the whole exchange, and nothing can
    // follow (the exchange has returned).
    Bytes AfterProbeAnswer() const {
        // The device's probe must be answered with three 0xFE bytes before a command can start.
        // Everything up to and including their first occurrence is cut off. A wire without them
        // gives an empty result, which differs from the expected bytes in the tests that use this
        // helper.
        const Bytes wire = link_.Written("vtty0");
        const Bytes answer{0xFE, 0xFE, 0xFE};
        const auto at = std::search(wire.begin(), wire.end(), answer.begin(), answer.end());
        return at == wire.end() ? Bytes{} : Bytes(at + 3, wire.end());
    }
    std::string Transcript() const {
        std::string out;
        for (const std::string& line : device_->Transcript()) {
            out += line + "\n";
        }
        return out;
    }

    devsim::VirtualLink link_;
    devsim::DeviceControl* device_ = nullptr;
    std::uint8_t data_[2] = {0, 0};
};

TEST_F(ExchangeTest, CompleteDialogueEchoesTheDataAndEndsWithEnd) {
    // Model 7 shifted up ten bits is 0x1C00; adding version 7 gives 0x1C07, sent low byte first.
    devsim::DeviceState state;
    state.model = 7;
    state.ui = 7; // the version word 07 1C
    Start({}, state);
    EXPECT_EQ(RunSwv(), ExchangeResult::kOk) << Transcript();
    EXPECT_EQ(data_[0], 0x07);
    EXPECT_EQ(data_[1], 0x1C);
    // The order is the rule under test: the command goes out after the SYN echo, 0x06 accepts the
    // answer, the two data bytes are echoed back, and END follows once the device has acknowledged
    // that echo.
    EXPECT_EQ(AfterProbeAnswer(), (B("SYN") + B("SWV") + Bytes{0x06, 0x07, 0x1C} + B("END")));
    EXPECT_EQ(device_->Served("SWV"), 1);
}

struct WrongAnswer {
    const char* name;
    const char* rule;
};

class ExchangeWrongAnswer : public ExchangeTest,
                            public ::testing::WithParamInterface<WrongAnswer> {};

// A wrong answer has to be refused with the single byte 0x15 and must not lead to 0x06, an echo or
// END. It is also reported apart from silence, which gives kNoAnswer.
TEST_P(ExchangeWrongAnswer, IsAnsweredWithNakAndNothingElse) {
    Start({GetParam().rule});
    EXPECT_EQ(RunSwv(), ExchangeResult::kWrongAnswer) << Transcript();
    EXPECT_EQ(AfterProbeAnswer(), B("SYN") + B("SWV") + Bytes{0x15});
}

INSTANTIATE_TEST_SUITE_P(Answers, ExchangeWrongAnswer,
                         ::testing::Values(WrongAnswer{"OtherToken", "answer:bytes=444158"},
                                           WrongAnswer{"FirstTwoBytesOfDat", "answer:short"},
                                           WrongAnswer{"Ack", "answer:bytes=06"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SynFailure {
    const char* name;
    const char* rule;
};

class ExchangeSynFailure : public ExchangeTest, public ::testing::WithParamInterface<SynFailure> {};

// The command may go out only after a complete and correct echo of SYN. Silence, a wrong echo and
// a truncated one all stop the exchange at the same point with the same result.
TEST_P(ExchangeSynFailure, SendsNothingAfterSyn) {
    Start({GetParam().rule});
    EXPECT_EQ(RunSwv(), ExchangeResult::kNoSynEcho) << Transcript();
    EXPECT_EQ(AfterProbeAnswer(), B("SYN"));
}

INSTANTIATE_TEST_SUITE_P(Echoes, ExchangeSynFailure,
                         ::testing::Values(SynFailure{"Silence", "syn:silent"},
                                           SynFailure{"Wrong", "syn:bytes=535958"},
                                           SynFailure{"Short", "syn:short"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first three of the six bytes form a valid echo, so the exchange goes on. The remaining three
// look like the answer to a command not yet sent; if they were still waiting when the answer is
// read, the result would not be kNoAnswer.
TEST_F(ExchangeTest, StrayBytesBeforeTheCommandAreNotTakenForItsAnswer) {
    Start({"syn:bytes=53594E444154"}); // "SYN" "DAT" ahead of the command, then silence
    EXPECT_EQ(RunSwv(), ExchangeResult::kNoAnswer) << Transcript();
    EXPECT_EQ(AfterProbeAnswer(), B("SYN") + B("SWV"));
}

TEST_F(ExchangeTest, NoEndWhenTheEchoIsNotAcknowledged) {
    devsim::DeviceState state;
    state.model = 0;
    // With model 0 the upper six bits stay clear, so the word is 0x0201 and travels as 01 02.
    state.ui = 0x201; // the data 01 02
    Start({"dataack:nak"}, state);
    const ExchangeResult r = RunSwv();
    EXPECT_EQ(r, ExchangeResult::kNoDataAck) << Transcript();
    // The data was received in full before the acknowledgement failed, so a caller can still use
    // it although the result is not kOk.
    EXPECT_TRUE(protocol::DataArrived(r));
    EXPECT_EQ(AfterProbeAnswer(), (B("SYN") + B("SWV") + Bytes{0x06, 0x01, 0x02}));
}

// One byte of two: no data. Nothing is echoed and the buffer keeps what it held.
TEST_F(ExchangeTest, ShortDataBlockIsNeitherEchoedNorTaken) {
    Start({"swv.data:short"});
    // Non-zero marks, so that a partial copy or a zero-filled buffer would show up in the checks
    // below.
    data_[0] = 0xAA;
    data_[1] = 0xBB;
    const ExchangeResult r = RunSwv();
    EXPECT_EQ(r, ExchangeResult::kNoData) << Transcript();
    EXPECT_FALSE(protocol::DataArrived(r));
    EXPECT_EQ(data_[0], 0xAA);
    EXPECT_EQ(data_[1], 0xBB);
    // The 0x06 is already out when the data falls short, since it accepts the answer that comes
    // before the data.
    EXPECT_EQ(AfterProbeAnswer(), (B("SYN") + B("SWV") + Bytes{0x06}));
}

TEST_F(ExchangeTest, DeviceThatDoesNotProbeIsNotFound) {
    Start({"probe:silent:*"});
    EXPECT_EQ(RunSwv(), ExchangeResult::kNotFound);
    // The device speaks first: without its probe the tool writes nothing to the port, not even the
    // 0xFE bytes.
    EXPECT_TRUE(link_.Written("vtty0").empty());
}

} // namespace
