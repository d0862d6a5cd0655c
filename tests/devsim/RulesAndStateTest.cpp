// Fault rule syntax, the state file, the control lines, and the state machine on a
// clock of its own.
#include "ControlCommand.h"
#include "DeviceProtocol.h"
#include "FaultRules.h"
#include "StateFile.h"
#include "VirtualLink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace devsim = kendral::devsim;

namespace {

using devsim::FaultKind;
using devsim::FaultRules;

TEST(DevsimFaultRules, ParsesQualifiedStepsActionsAndCounts) {
    // The digits at the end of the step are split off as its index: "packet7" gives step "packet"
    // and index 7.
    const devsim::FaultRule r = FaultRules::Parse("db.packet7:nak:5");
    EXPECT_EQ(r.part, "db");
    EXPECT_EQ(r.step, "packet");
    EXPECT_EQ(r.index, 7);
    EXPECT_EQ(r.action.kind, FaultKind::Nak);
    EXPECT_EQ(r.remaining, 5);

    // Part and step are folded to lower case, and a rule without a count fires once.
    const devsim::FaultRule late = FaultRules::Parse("UI.END:late=250");
    EXPECT_EQ(late.part, "ui");
    EXPECT_EQ(late.step, "end");
    EXPECT_EQ(late.action.kind, FaultKind::Late);
    EXPECT_EQ(late.action.delayMs, 250);
    EXPECT_EQ(late.remaining, 1);

    EXPECT_FALSE(late.action.fromTimeout);

    // The bytes are pairs of hex digits, zeros included. A count of "*" is kept as -1, for no
    // limit.
    const devsim::FaultRule bytes = FaultRules::Parse("count:bytes=00010200:*");
    EXPECT_EQ(bytes.action.bytes, (std::vector<std::uint8_t>{0, 1, 2, 0}));
    EXPECT_EQ(bytes.remaining, -1);
}

TEST(DevsimFaultRules, LateRelativeToTheToolsTimeoutShortAndIdle) {
    // Without a value the delay is measured from the tool's timeout, 250 ms past it. With "T-20"
    // it is negative, so the answer comes 20 ms before the timeout; a small "t" works too.
    const devsim::FaultAction byDefault = FaultRules::Parse("count:late").action;
    EXPECT_TRUE(byDefault.fromTimeout);
    EXPECT_EQ(byDefault.delayMs, 250);
    const devsim::FaultAction below = FaultRules::Parse("count:late=T-20").action;
    EXPECT_TRUE(below.fromTimeout);
    EXPECT_EQ(below.delayMs, -20);
    EXPECT_EQ(FaultRules::Parse("count:late=t+5").action.delayMs, 5);

    // -1 marks a short answer whose length the rule leaves open.
    EXPECT_EQ(FaultRules::Parse("data:short").action.shortLength, -1);
    EXPECT_EQ(FaultRules::Parse("data:short=1").action.shortLength, 1);
    EXPECT_EQ(FaultRules::Parse("erase:idle:2").action.kind, FaultKind::Idle);
}

// Besides unknown names and missing fields, the list holds near misses: an index on a step that
// takes none ("syn7"), half a hex byte ("bytes=0"), a value on an action without one ("nak=3"),
// and "T" with no offset after it.
TEST(DevsimFaultRules, RejectsMalformedRules) {
    for (const char* bad : {"",
                            "block",
                            "block:",
                            "blok:nak",
                            "xx.block:nak",
                            "block:jump",
                            "block:nak:0",
                            "block:nak:-1",
                            "syn7:nak",
                            "block:bytes=0",
                            "block:bytes=zz",
                            "block:late=x",
                            "block:nak=3",
                            "a:b:c:d",
                            "block:late=T",
                            "block:late=T*5",
                            "block:late=T-x",
                            "block:late=-5",
                            "block:short=x",
                            "block:idle=1"}) {
        EXPECT_THROW(FaultRules::Parse(bad), std::invalid_argument) << bad;
    }
}

// A call that does not match must not use up the count: after the misses on "dsp" and on block 2,
// block 3 still fires twice and then stops. The "end" rule names no part, so "swv" matches it and
// spends its single count, which leaves nothing for "ui". The index -1 stands for a step without a
// number.
TEST(DevsimFaultRules, FiresOnlyWhereItMatchesAndAsOftenAsCounted) {
    FaultRules rules;
    rules.Add("ui.block3:nak:2");
    rules.Add("end:silent");
    EXPECT_FALSE(rules.Fire("dsp", "block", 3));
    EXPECT_FALSE(rules.Fire("ui", "block", 2));
    EXPECT_TRUE(rules.Fire("ui", "block", 3));
    EXPECT_TRUE(rules.Fire("ui", "block", 3));
    EXPECT_FALSE(rules.Fire("ui", "block", 3));
    EXPECT_TRUE(rules.Fire("swv", "end", -1));
    EXPECT_FALSE(rules.Fire("ui", "end", -1));
}

TEST(DevsimStateFile, ReadsKeysOverTheDefaultsAndNamesTheBadLine) {
    const std::string path = ::testing::TempDir() + "devsim_state.txt";
    {
        std::ofstream out(path);
        // Covers comments, blank lines, spaces around "=" and a hex number: 0x0134D6F3 is
        // 20240115.
        out << "# a device\nmodel = 9\nui=12\n\ndb=0x0134D6F3  # stamp\nsound=255\n";
    }
    const devsim::DeviceState s = devsim::LoadStateFile(path);
    EXPECT_EQ(s.model, 9);
    EXPECT_EQ(s.ui, 12);
    // The file has no "dsp" key, so the default stays.
    EXPECT_EQ(s.dsp, 102);
    EXPECT_EQ(s.dbStamp, 20240115u);
    EXPECT_EQ(s.sound, 255);
    // The second argument is the state the keys are laid over. Loading the same file over its own
    // result changes nothing.
    EXPECT_EQ(devsim::LoadStateFile(path), devsim::LoadStateFile(path, s));

    for (const char* bad : {"model=64\n", "ui=1024\n", "sound=-1\n", "colour=3\n", "ui\n"}) {
        std::ofstream(path) << "ui=1\n" << bad;
        try {
            devsim::LoadStateFile(path);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(":2:"), std::string::npos) << e.what();
        }
    }
    std::remove(path.c_str());
    EXPECT_THROW(devsim::LoadStateFile(path), std::runtime_error);
}

TEST(DevsimControl, LinesChangeTheRunningDevice) {
    devsim::VirtualLink link;
    devsim::DeviceControl& device = link.AddDevice();
    EXPECT_EQ(devsim::ApplyControlLine(device, "set model 3").reply, "ok");
    EXPECT_EQ(devsim::ApplyControlLine(device, "set ui 12").reply, "ok");
    EXPECT_EQ(device.State().model, 3);
    EXPECT_EQ(device.State().ui, 12);
    // Model and UI show the values set above; the others are still the defaults.
    EXPECT_EQ(devsim::ApplyControlLine(device, "state").reply,
              "model=3 ui=12 dsp=102 gps=103 db=20240115 sound=3");
    EXPECT_EQ(devsim::ApplyControlLine(device, "unplug").reply, "ok");
    EXPECT_FALSE(device.Plugged());
    EXPECT_EQ(devsim::ApplyControlLine(device, "plug").reply, "ok");
    EXPECT_TRUE(device.Plugged());
    EXPECT_EQ(devsim::ApplyControlLine(device, "fault block7:nak").reply, "ok");
    // No dialogue has run on this link, so the count is zero.
    EXPECT_EQ(devsim::ApplyControlLine(device, "served SWV").reply, "0");
    EXPECT_TRUE(devsim::ApplyControlLine(device, "quit").quit);
    for (const char* bad :
         {"set model 64", "set colour 1", "fault nope", "jump", "plug in", "after db 3"}) {
        // Searching backwards from position 0 can match only at the start, so the reply has to
        // begin with "error: ".
        EXPECT_EQ(devsim::ApplyControlLine(device, bad).reply.rfind("error: ", 0), 0u) << bad;
    }
}

// The state machine alone, on a clock that only moves when the test says so.
class DevsimProtocolClock : public ::testing::Test {
  protected:
    using ms = std::chrono::milliseconds;
    devsim::TimePoint t = devsim::TimePoint{} + std::chrono::hours(1);
    devsim::DeviceProtocol p{devsim::DeviceState{}, devsim::ProtocolTiming{}, t};

    // Moves the clock by d, stopping at each wake-up on the way, and returns the bytes that fell
    // due in order. A wake-up exactly at the end still counts. Advance has to move NextWake on, or
    // the loop would not finish.
    std::vector<std::uint8_t> Run(ms d) {
        const devsim::TimePoint end = t + d;
        std::vector<std::uint8_t> out;
        while (p.NextWake() <= end) {
            // A wake-up may already lie in the past; the clock must not run backwards for it.
            t = std::max(t, p.NextWake());
            p.Advance(t);
            const auto due = p.TakeDue(t);
            out.insert(out.end(), due.begin(), due.end());
        }
        t = end;
        p.Advance(t);
        const auto due = p.TakeDue(t);
        out.insert(out.end(), due.begin(), due.end());
        return out;
    }
    // Feeds bytes without moving the clock, so it returns just what is due at this instant. A
    // delayed answer comes back empty here and shows up in a later Run.
    std::vector<std::uint8_t> Say(const std::string& bytes) {
        p.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), t);
        return p.TakeDue(t);
    }
    static std::string Text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }
};

TEST_F(DevsimProtocolClock, ProbesEvery20msOnlyAt4800) {
    p.SetLineSpeed(4800, t);
    EXPECT_EQ(Run(ms(99)).size(), 5u); // at 0, 20, 40, 60, 80
    p.SetLineSpeed(115200, t);
    EXPECT_TRUE(Run(ms(100)).empty());
}

TEST_F(DevsimProtocolClock, WaitsForTheToolExactly300ms) {
    p.SetLineSpeed(4800, t);
    // Lets the first probe out, so that the three FE bytes answer it. The tests below open their
    // dialogues the same way: probe and answer at 4800, then "SYN" at 115200.
    Run(ms(1));
    Say("\xFE\xFE\xFE");
    p.SetLineSpeed(115200, t);
    EXPECT_EQ(Text(Say("SYN")), "SYN");
    // Brackets the limit: still in the dialogue 299 ms after "SYN", out of it at 301 ms.
    Run(ms(299));
    EXPECT_TRUE(p.InDialogue());
    Run(ms(2));
    EXPECT_FALSE(p.InDialogue());
}

TEST_F(DevsimProtocolClock, LateAnswerComesAfterItsDelay) {
    p.Faults().Add("answer:late=40");
    p.SetLineSpeed(4800, t);
    Run(ms(1));
    Say("\xFE\xFE\xFE");
    p.SetLineSpeed(115200, t);
    Say("SYN");
    EXPECT_TRUE(Say("SWV").empty());
    // Nothing after 39 ms; the next millisecond completes the 40 of the rule.
    EXPECT_TRUE(Run(ms(39)).empty());
    EXPECT_EQ(Text(Run(ms(1))), "DAT");
}

TEST_F(DevsimProtocolClock, EraseSendsBusyBytesThenAck) {
    p.Faults().Add("erase:nak:3");
    p.SetLineSpeed(4800, t);
    Run(ms(1));
    Say("\xFE\xFE\xFE");
    p.SetLineSpeed(115200, t);
    Say("SYN");
    EXPECT_EQ(Text(Say("DBW")), "RDY");
    // The length is given because a string built from the bare literal would end at the zero byte.
    Say(std::string("\x07\x00", 2));
    Say("\x06");
    Say(std::string("\x01\x02\x03\x04", 4));
    Say("\x06");
    Say(std::string("\x00\x00", 2));
    Say("\x06");
    Say("CLR");
    const std::vector<std::uint8_t> erase = Run(ms(200));
    // The three 0x15 come from the rule's count of 3. They do not end the erase: the 0x06 still
    // follows and the dialogue goes on.
    EXPECT_EQ(erase, (std::vector<std::uint8_t>{0x2E, 0x2E, 0x15, 0x15, 0x15, 0x06}));
    EXPECT_EQ(Text(Say("END")), "RDY");
    EXPECT_EQ(Say("END"), std::vector<std::uint8_t>{0x06}); // no packets
    ASSERT_EQ(p.TakeCompleted().size(), 1u);
    // The stamp went out as 01 02 03 04, lowest byte first.
    EXPECT_EQ(p.State().dbStamp, 0x04030201u);
}

// Back to rest in the middle of a dialogue: the device drops it and announces itself
// at once, although the line is still at the working speed; a new dialogue then
// starts as usual.
TEST_F(DevsimProtocolClock, IdleFaultProbesAtAnySpeedUntilTheNextDialogue) {
    p.Faults().Add("answer:idle");
    p.SetLineSpeed(4800, t);
    Run(ms(1));
    Say("\xFE\xFE\xFE");
    p.SetLineSpeed(115200, t);
    Say("SYN");
    EXPECT_TRUE(Say("SWV").empty());
    EXPECT_FALSE(p.InDialogue());
    // Probes at 0, 20 and 40 ms, though the line is still at 115200.
    EXPECT_EQ(Run(ms(50)), (std::vector<std::uint8_t>{0xFD, 0xFD, 0xFD}));

    p.SetLineSpeed(4800, t);
    Run(ms(1));
    Say("\xFE\xFE\xFE");
    p.SetLineSpeed(115200, t);
    EXPECT_EQ(Text(Say("SYN")), "SYN");
    EXPECT_EQ(Text(Say("SWV")), "DAT");
    Run(ms(1000)); // abandoned for the tool's silence: quiet at the working speed again
    EXPECT_FALSE(p.InDialogue());
    EXPECT_TRUE(Run(ms(100)).empty());
}

TEST_F(DevsimProtocolClock, ShortAnswerOfAGivenLengthAndLateBeforeTheToolsTimeout) {
    // Each rule names its query, so the first dialogue meets one and the second the other.
    p.Faults().Add("swv.data:short=1");
    p.Faults().Add("vdf.answer:late=T-20");
    p.SetLineSpeed(4800, t);
    Run(ms(1));
    Say("\xFE\xFE\xFE");
    p.SetLineSpeed(115200, t);
    Say("SYN");
    EXPECT_EQ(Text(Say("SWV")), "DAT");
    // One byte of data instead of the two that "SWV" has.
    EXPECT_EQ(Say("\x06").size(), 1u);

    p.SetLineSpeed(4800, t); // the tool gives up and looks for the device again
    Run(ms(30));
    Say("\xFE\xFE\xFE");
    p.SetLineSpeed(115200, t);
    Say("SYN");
    EXPECT_TRUE(Say("VDF").empty());
    // 100 - 20 = 80 ms: silence for 79, then the answer within the next one.
    EXPECT_TRUE(Run(ms(79)).empty()); // the tool waits 100 ms for "DAT"
    EXPECT_EQ(Text(Run(ms(1))), "DAT");
}

} // namespace
