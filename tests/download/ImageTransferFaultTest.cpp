// The image write against a device that refuses, stays silent or answers wrongly.
#include "support/DownloadFixture.h"

#include "app/ControlIds.h"
#include "download/DownloadTexts.h"

namespace dltext = kendral::download::text;
namespace ctl = kendral::app::ctl;
namespace devsim = kendral::devsim;

namespace {

struct FaultCase {
    const char* name;
    std::vector<std::string> faults;
    const char* message;
    // Transcript lines that must appear exactly so often.
    std::vector<std::pair<std::string, int>> lines;
};

// A UI image of 1000 bytes (two blocks) and a DSP image of 1024 (three blocks).
class ImageFaults : public DownloadFixture, public ::testing::WithParamInterface<FaultCase> {
  protected:
    void Run(const std::vector<std::string>& faults) {
        devsim::DeviceState state;
        state.model = 7;
        StartDevice(Opts(state, faults));
        PackageParts parts;
        parts.ui = ImagePart{Pattern(1000, 1), 300, 7, "", "DRSW"};
        parts.dsp = ImagePart{Pattern(1024, 2), 301, 7, "", "DRSW"};
        PreparePackage(parts);
        PrepareDeviceValues(state);
        RunWorker();
    }
};

TEST_P(ImageFaults, EndsAsTheProtocolSays) {
    const FaultCase& c = GetParam();
    Run(c.faults);
    EXPECT_EQ(OnlyMessage(), c.message) << Transcript();
    for (const auto& [needle, count] : c.lines) {
        EXPECT_EQ(CountTranscript(needle), count) << needle << "\n" << Transcript();
    }
    if (std::string(c.message) == dltext::kFailed) {
        EXPECT_EQ(m_window->ProgressPos(), 0);
    } else {
        EXPECT_EQ(Device().Stored("ui"), FileBytes(12, 1024));
        EXPECT_EQ(Device().Stored("dsp"), FileBytes(12 + 1033, 1536));
    }
}

const char* const kOk = dltext::kCompleted;
const char* const kFail = dltext::kFailed;

INSTANTIATE_TEST_SUITE_P(
    Rows, ImageFaults,
    ::testing::Values(
        // A refused block goes again, the same 513 bytes; the device keeps the copy
        // that it acknowledged, which must equal the file.
        FaultCase{"BlockRefusedOnce", {"ui.block0:nak:1"}, kOk, {{"rx block 0 checksum ok", 3}}},
        FaultCase{
            "BlockRefusedFourTimes", {"ui.block1:nak:4"}, kOk, {{"rx block 1 checksum ok", 6}}},
        FaultCase{"BlockRefusedFiveTimes",
                  {"ui.block1:nak:5"},
                  kFail,
                  {{"rx block 1 checksum ok", 5}, {"\"DSW\"", 0}}},
        // No answer to a block (it comes too late): broken off at once, no repetition.
        FaultCase{"BlockUnanswered",
                  {"ui.block0:late=1500:1"},
                  kFail,
                  {{"rx block 0", 1}, {"\"DSW\"", 0}}},
        FaultCase{"BlockNumberRefusedFourTimes", {"ui.number1:nak:4"}, kOk, {}},
        FaultCase{"BlockNumberRefusedFiveTimes", {"ui.number1:nak:5"}, kFail, {{"\"DSW\"", 0}}},
        // Bytes 2-3 match but 0-1 do not: NAK, and the count goes again.
        FaultCase{"CountEchoWrong",
                  {"ui.count:bytes=00010200:1"},
                  kOk,
                  {{"rx 00 00 02 00", 2}, {"rx 15", 1}}},
        FaultCase{"CountUnansweredFiveTimes",
                  {"ui.count:silent:5"},
                  kFail,
                  {{"rx 00 00 02 00", 5}, {"rx 15", 0}, {"rx block", 0}}},
        FaultCase{"ReadyByteNak", {"ui.ready:nak:1"}, kFail, {{"rx block", 0}}},
        FaultCase{"ReadyByteOther", {"ui.ready:bytes=42:1"}, kOk, {}},
        FaultCase{"WriteCommandWrongAnswer", {"ui.answer:wrong:1"}, kFail, {{"rx block", 0}}},
        // The UI image's "END" goes unacknowledged, the DSP image's is acknowledged:
        // the DSP image is still written, and the run is a failure all the same.
        FaultCase{"UiEndUnacknowledged",
                  {"ui.end:silent:1"},
                  kFail,
                  {{"write of dsp complete", 1}, {"write of ui complete", 0}}},
        FaultCase{"UiEndRefused", {"ui.end:nak:1"}, kFail, {{"write of dsp complete", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// "FSW" "DSW" answered with 4D 30 40 is taken like "M0A".
TEST_F(DownloadFixture, GpsWriteCommandTakesTheSecondAnswer) {
    devsim::DeviceState state;
    state.model = 7;
    StartDevice(Opts(state, {"gps.answer:bytes=4D3040:1"}));
    PackageParts parts;
    parts.gps = ImagePart{Pattern(700, 3), 400, 7, "", "DRSW"};
    PreparePackage(parts);
    PrepareDeviceValues(state);

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    EXPECT_EQ(Device().Stored("gps"), FileBytes(12, 1024));
}

// A GPS image whose tag is not "SUB" is refused like a UI or DSP image with a wrong
// tag: after the handshake, without a write command.
TEST_F(DownloadFixture, GpsImageWithAnotherTagIsNotWritten) {
    devsim::DeviceState state;
    state.model = 7;
    StartDevice(Opts(state));
    PackageParts parts;
    parts.gps = ImagePart{Pattern(700, 3), 400, 7, "DSP", "DRSW"};
    PreparePackage(parts);
    PrepareDeviceValues(state);

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kFailed);
    EXPECT_EQ(CountTranscript("\"FSW\""), 0) << Transcript();
    EXPECT_TRUE(Device().Stored("gps").empty());
}

// The sound data: a refused block is read and descrambled again from the file.
TEST_F(DownloadFixture, SoundBlockRefusedOnceIsSentAgainDescrambledOnce) {
    devsim::DeviceState state;
    state.model = 7;
    StartDevice(Opts(state, {"sound.block1:nak:1"}));
    PackageParts parts;
    const auto plain = Pattern(2 * 1024 - 12, 6);
    parts.sound = SoundPart{plain, 9, true};
    PreparePackage(parts);
    PrepareDeviceValues(state);

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    const auto stored = Device().Stored("sound");
    ASSERT_EQ(stored.size(), 2048u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), stored.begin()));
    EXPECT_EQ(CountTranscript("rx block 1 checksum ok"), 2);
}

// Sound data of 5000 bytes: four blocks; the last 904 bytes are not sent.
TEST_F(DownloadFixture, SoundRemainderIsNotSent) {
    devsim::DeviceState state;
    state.model = 7;
    StartDevice(Opts(state));
    PackageParts parts;
    const auto plain = Pattern(5000 - 12, 7);
    parts.sound = SoundPart{plain, 9, false};
    PreparePackage(parts);
    PrepareDeviceValues(state);

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    const auto stored = Device().Stored("sound");
    ASSERT_EQ(stored.size(), 4096u);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), plain.begin()));
}

// Equal sound versions: the data are not written.
TEST_F(DownloadFixture, SoundOfTheDevicesVersionIsSkipped) {
    devsim::DeviceState state;
    state.model = 7;
    StartDevice(Opts(state));
    PackageParts parts;
    parts.sound = SoundPart{Pattern(1000, 8), state.sound, true};
    PreparePackage(parts);
    PrepareDeviceValues(state);

    RunWorker();

    EXPECT_EQ(OnlyMessage(), dltext::kCompleted);
    EXPECT_EQ(Device().Served("VVR"), 1);
    EXPECT_EQ(Device().Served("VWU"), 0);
}

// Unplugged in the middle of an image: the run ends with the failure text and does
// not go back to earlier images.
TEST_F(DownloadFixture, DeviceUnpluggedDuringAnImage) {
    devsim::DeviceState state;
    state.model = 7;
    StartDevice(Opts(state));
    PackageParts parts;
    parts.ui = ImagePart{Pattern(1000, 1), 300, 7, "", "DRSW"};
    parts.gps = ImagePart{Pattern(200 * 512, 3), 301, 7, "", "DRSW"};
    PreparePackage(parts);
    PrepareDeviceValues(state);
    // Out at the tenth position the GPS image moves the bar to.
    int gpsPositions = -1;
    m_window->SetEventHook([&](const RecordingWindow::Event& e) {
        using Kind = RecordingWindow::Event::Kind;
        if (e.kind == Kind::Text && e.id == ctl::kStatus && e.text == "GPS") {
            gpsPositions = 0;
        } else if (e.kind == Kind::ProgressPos && gpsPositions >= 0 && ++gpsPositions == 10) {
            Device().Unplug();
        }
    });

    RunWorker();

    EXPECT_GE(gpsPositions, 10); // it was unplugged in the middle of the GPS image
    EXPECT_EQ(OnlyMessage(), dltext::kFailed);
    EXPECT_EQ(Device().Served("UWS"), 1);
    EXPECT_TRUE(Device().Stored("gps").empty());
    EXPECT_EQ(m_window->ProgressPos(), 0);
    EXPECT_EQ(m_window->Text(ctl::kStatus), "");
}

} // namespace
