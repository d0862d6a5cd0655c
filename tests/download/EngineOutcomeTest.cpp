// The download engine on its own: where and why a run broke off, what each part came
// to, what the events count, and a dry run that writes nothing.
#include "support/DownloadFixture.h"

#include "app/DownloadInputFromDialog.h"
#include "download/Download.h"
#include "download/PackageFile.h"

#include <optional>

namespace devsim = kendral::devsim;

namespace {

namespace dl = kendral::download;
using dl::Part;
using dl::PartState;
using dl::Reason;
using dl::Step;

// Counts what the events say was acknowledged.
struct Counter : dl::DownloadEvents {
    std::uint64_t ackedBytes = 0;
    std::array<std::uint32_t, dl::kPartCount> unitBytes{};
    void OnEvent(const dl::Event& e) override {
        const auto i = static_cast<std::size_t>(e.part);
        if (e.step == Step::kPartStart) {
            unitBytes[i] = e.unitBytes;
        } else if (e.step == Step::kUnitAcked) {
            ackedBytes += unitBytes[i];
        }
    }
};

struct BreakCase {
    const char* name;
    std::vector<std::string> faults;
    std::optional<dl::Break> broke; // none: the run completes
    PartState dsp;                  // what the DSP image came to
};

// A UI image of two blocks, a DSP image of three and a GPS DB of four packets, for a
// device of a model with a GPS DB of the package's kind.
class EngineOutcome : public DownloadFixture, public ::testing::WithParamInterface<BreakCase> {
  protected:
    dl::DownloadOutcome Run(const std::vector<std::string>& faults, bool dryRun = false,
                            std::uint32_t dbStamp = 20250301) {
        devsim::DeviceState state;
        state.model = 9;
        StartDevice(Opts(state, faults));
        PackageParts parts;
        parts.ui = ImagePart{Pattern(1000, 1), 300, 9, "", "DRSW"};
        parts.dsp = ImagePart{Pattern(1024, 2), state.dsp, 9, "", "DRSW"};
        parts.gpsDb = GpsDbPart{Pattern(4 * 128, 5), 2, "", dbStamp, 1, true};
        PreparePackage(parts);
        PrepareDeviceValues(state);
        m_dlg->m_fileDspVersion = "301"; // the device has 102: written
        dl::DownloadInput input = DownloadInputFrom(*m_dlg);
        input.dryRun = dryRun;
        return dl::RunDownload(input, m_dlg->Link(), m_counter);
    }
    Counter m_counter;
};

TEST_P(EngineOutcome, SaysWhereAndWhy) {
    const BreakCase& c = GetParam();
    const dl::DownloadOutcome out = Run(c.faults);
    EXPECT_EQ(out.end, c.broke ? dl::End::kFailed : dl::End::kCompleted) << Transcript();
    ASSERT_EQ(out.broke.has_value(), c.broke.has_value()) << Transcript();
    if (c.broke) {
        EXPECT_STREQ(dl::PartName(out.broke->part), dl::PartName(c.broke->part));
        EXPECT_STREQ(dl::StepName(out.broke->step), dl::StepName(c.broke->step));
        EXPECT_EQ(out.broke->step, c.broke->step);
        EXPECT_EQ(out.broke->index, c.broke->index);
        EXPECT_EQ(out.broke->units, c.broke->units);
        EXPECT_STREQ(dl::ReasonName(out.broke->reason), dl::ReasonName(c.broke->reason));
        EXPECT_EQ(out.broke->answer, c.broke->answer);
    }
    EXPECT_STREQ(dl::PartStateName(out.Of(Part::kDsp).state), dl::PartStateName(c.dsp));
    // The events count exactly the units that each part had acknowledged.
    std::uint64_t acked = 0;
    for (const dl::PartResult& p : out.parts) {
        acked += std::uint64_t{p.unitsAcked} * p.unitBytes;
    }
    EXPECT_EQ(m_counter.ackedBytes, acked);
}

constexpr std::uint8_t kNak = 0x15;

// A token as the fault "wrong" sends it: every byte XOR 55.
std::vector<std::uint8_t> Xored(const char* token) {
    std::vector<std::uint8_t> bytes;
    for (const char* p = token; *p != 0; ++p) {
        bytes.push_back(static_cast<std::uint8_t>(*p ^ 0x55));
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EngineOutcome,
    ::testing::Values(
        BreakCase{"Completed", {}, std::nullopt, PartState::kWritten},
        BreakCase{"BlockRefused",
                  {"ui.block1:nak:5"},
                  dl::Break{Part::kUi, Step::kUnitAcked, 1, 2, Reason::kRefused, {kNak}},
                  PartState::kNotReached},
        BreakCase{"BlockNumberUnanswered",
                  {"dsp.number2:silent"},
                  dl::Break{Part::kDsp, Step::kNumberAcked, 2, 3, Reason::kSilent, {}},
                  PartState::kFailed},
        BreakCase{
            "WriteCommandAnsweredWrongly",
            {"ui.answer:wrong:1"},
            dl::Break{Part::kUi, Step::kCommandAccepted, 0, 2, Reason::kWrongAnswer, Xored("REO")},
            PartState::kNotReached},
        BreakCase{"CountNeverEchoed",
                  {"dsp.count:silent:5"},
                  dl::Break{Part::kDsp, Step::kCountAgreed, 0, 3, Reason::kSilent, {}},
                  PartState::kFailed},
        // Every byte of the last echo of a value, as it came.
        BreakCase{
            "CountEchoedWrongly",
            {"dsp.count:bytes=FFFFFDFF:5"},
            dl::Break{
                Part::kDsp, Step::kCountAgreed, 0, 3, Reason::kRefused, {0xFF, 0xFF, 0xFD, 0xFF}},
            PartState::kFailed},
        BreakCase{"CountEchoedShort",
                  {"dsp.count:short:5"},
                  dl::Break{Part::kDsp, Step::kCountAgreed, 0, 3, Reason::kRefused, {0, 0, 3}},
                  PartState::kFailed},
        BreakCase{
            "StampEchoedShort",
            {"db.stamp:short=2:5"},
            dl::Break{Part::kGpsDb, Step::kControlAgreed, 0, 4, Reason::kRefused, {0xBD, 0xFE}},
            PartState::kWritten},
        BreakCase{"PacketCountEchoedWrongly",
                  {"db.count:bytes=0000:5"},
                  dl::Break{Part::kGpsDb, Step::kCountAgreed, 0, 4, Reason::kRefused, {0, 0}},
                  PartState::kWritten},
        BreakCase{"ReadyByteRefused",
                  {"ui.ready:nak:1"},
                  dl::Break{Part::kUi, Step::kReadyByte, 0, 2, Reason::kRefused, {kNak}},
                  PartState::kNotReached},
        // The UI image's "END" refused: the DSP image is still written, and the run
        // is a failure that names the UI image.
        BreakCase{"EndRefused",
                  {"ui.end:nak:1"},
                  dl::Break{Part::kUi, Step::kEndAnswered, 0, 2, Reason::kWrongAnswer, {kNak}},
                  PartState::kWritten},
        BreakCase{"PacketRefused",
                  {"db.packet3:nak:5"},
                  dl::Break{Part::kGpsDb, Step::kUnitAcked, 3, 4, Reason::kRefused, {kNak}},
                  PartState::kWritten},
        // The line hung up: the device went away, which is not silence.
        BreakCase{"HungUpAtABlock",
                  {"dsp.block1:hangup"},
                  dl::Break{Part::kDsp, Step::kUnitAcked, 1, 3, Reason::kDeviceGone, {}},
                  PartState::kFailed},
        BreakCase{"HungUpDuringTheErase",
                  {"db.erase:hangup"},
                  dl::Break{Part::kGpsDb, Step::kErased, 2, 4, Reason::kDeviceGone, {}},
                  PartState::kWritten},
        BreakCase{"HungUpAfterARefusal",
                  {"ui.block1:nak:2", "ui.block1:hangup"},
                  dl::Break{Part::kUi, Step::kUnitAcked, 1, 2, Reason::kDeviceGone, {}},
                  PartState::kNotReached},
        BreakCase{
            "EraseEndAnsweredWrongly",
            {"db.eraseend:wrong:1"},
            dl::Break{Part::kGpsDb, Step::kEraseEnded, 0, 4, Reason::kWrongAnswer, Xored("RDY")},
            PartState::kWritten}),
    [](const auto& info) { return std::string(info.param.name); });

// The device the run began with hangs up between two parts: the next part's dialogue
// finds it gone, and the run ends as the device leaving, not as a device not found.
TEST_F(EngineOutcome, ADeviceThatLeavesBetweenPartsEndsTheRunAsGone) {
    devsim::DeviceState state;
    state.model = 9;
    StartDevice(Opts(state));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(1000, 1), 300, 9, "", "DRSW"};
    parts.dsp = ImagePart{Pattern(1024, 2), 301, 9, "", "DRSW"};
    PreparePackage(parts);
    PrepareDeviceValues(state);
    struct HangUpAfterUi : dl::DownloadEvents {
        devsim::DeviceControl* device = nullptr;
        void OnEvent(const dl::Event& e) override {
            if (e.step == Step::kEndAnswered && e.part == Part::kUi) {
                device->HangUp();
            }
        }
    } events;
    events.device = &Device();
    const dl::DownloadOutcome out =
        dl::RunDownload(DownloadInputFrom(*m_dlg), m_dlg->Link(), events);
    EXPECT_EQ(out.end, dl::End::kFailed) << Transcript();
    ASSERT_TRUE(out.broke.has_value());
    EXPECT_EQ(out.broke->part, Part::kDsp);
    EXPECT_EQ(out.broke->step, Step::kFound);
    EXPECT_STREQ(dl::ReasonName(out.broke->reason), dl::ReasonName(Reason::kDeviceGone));
    EXPECT_EQ(out.Of(Part::kUi).state, PartState::kWritten);
}

// A dry run decides every part, with the queries that this takes, and writes nothing.
TEST_F(EngineOutcome, DryRunDecidesAndWritesNothing) {
    const dl::DownloadOutcome out = Run({}, true);
    EXPECT_EQ(out.end, dl::End::kCompleted) << Transcript();
    EXPECT_EQ(out.Of(Part::kUi).state, PartState::kWouldWrite);
    EXPECT_EQ(out.Of(Part::kUi).deviceVersion, "101");
    EXPECT_EQ(out.Of(Part::kUi).packageVersion, "300");
    EXPECT_EQ(out.Of(Part::kDsp).state, PartState::kWouldWrite);
    EXPECT_EQ(out.Of(Part::kGps).state, PartState::kAbsent);
    EXPECT_EQ(out.Of(Part::kGpsDb).state, PartState::kWouldWrite);
    EXPECT_EQ(out.Of(Part::kGpsDb).deviceVersion, "20240115");
    EXPECT_EQ(out.Of(Part::kGpsDb).packageVersion, "20250301");
    EXPECT_FALSE(out.NothingToWrite());
    EXPECT_EQ(Device().Served("VBD"), 1) << Transcript();
    for (const char* write : {"UWS", "DSW", "DBW"}) {
        EXPECT_EQ(Device().Served(write), 0) << write << "\n" << Transcript();
    }
    EXPECT_EQ(m_counter.ackedBytes, 0u);
}

// The same stamp on both sides and images of the device's versions: nothing to write.
TEST_F(EngineOutcome, NothingToWriteWhenTheDeviceHasEveryPart) {
    devsim::DeviceState state;
    state.model = 9;
    StartDevice(Opts(state));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(1000, 1), state.ui, 9, "", "DRSW"};
    parts.gpsDb = GpsDbPart{Pattern(2 * 128, 5), 2, "", state.dbStamp, 1, true};
    PreparePackage(parts);
    PrepareDeviceValues(state);
    const dl::DownloadOutcome out =
        dl::RunDownload(DownloadInputFrom(*m_dlg), m_dlg->Link(), m_counter);
    EXPECT_EQ(out.end, dl::End::kCompleted) << Transcript();
    EXPECT_EQ(out.Of(Part::kUi).state, PartState::kSkipped);
    EXPECT_EQ(out.Of(Part::kGpsDb).state, PartState::kSkipped);
    EXPECT_TRUE(out.NothingToWrite());
}

// A stop requested while the blocks go out ends the run at the next block.
TEST_F(EngineOutcome, StopEndsTheRunAtTheNextBlock) {
    devsim::DeviceState state;
    state.model = 9;
    StartDevice(Opts(state));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(20 * 512, 1), 300, 9, "", "DRSW"};
    PreparePackage(parts);
    PrepareDeviceValues(state);
    std::stop_source stop;
    struct StopAtBlock : dl::DownloadEvents {
        std::stop_source* source;
        void OnEvent(const dl::Event& e) override {
            if (e.step == Step::kUnitAcked && e.index == 4) {
                source->request_stop();
            }
        }
    } events;
    events.source = &stop;
    const dl::DownloadOutcome out =
        dl::RunDownload(DownloadInputFrom(*m_dlg), m_dlg->Link(), events, stop.get_token());
    EXPECT_EQ(out.end, dl::End::kFailed);
    ASSERT_TRUE(out.broke);
    EXPECT_EQ(out.broke->reason, Reason::kStopped);
    EXPECT_EQ(out.broke->step, Step::kNumberAcked);
    EXPECT_EQ(out.broke->index, 5u);
    EXPECT_EQ(out.Of(Part::kUi).unitsAcked, 5u);
}

} // namespace

namespace {

// Bytes read once before the run are what the device gets, whatever happens to the
// file afterwards: the runs of one package into several devices share them.
TEST_F(EngineOutcome, PackageBytesReadBeforeTheRunAreWhatIsSent) {
    devsim::DeviceState state;
    state.model = 9;
    StartDevice(Opts(state));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(3 * 512 - 9, 1), 300, 9, "", "DRSW"};
    parts.gpsDb = GpsDbPart{Pattern(3 * 128, 5), 2, "", 20250301, 1, true};
    PreparePackage(parts);
    PrepareDeviceValues(state);
    dl::DownloadInput input = DownloadInputFrom(*m_dlg);
    input.packageBytes = dl::ReadPackageBytes(input.path);
    ASSERT_TRUE(input.packageBytes);
    const std::vector<std::uint8_t> ui = FileBytes(12, 3 * 512);
    WriteFile(std::vector<std::uint8_t>(m_packageBytes.size(), 0x33));

    const dl::DownloadOutcome out = dl::RunDownload(input, m_dlg->Link(), m_counter);
    EXPECT_EQ(out.end, dl::End::kCompleted) << Transcript();
    EXPECT_EQ(Device().Stored("ui"), ui);
    EXPECT_EQ(Device().Stored("db").size(), 3u * 128);
}

} // namespace
