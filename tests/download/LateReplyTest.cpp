// Echoes of a value that come after the tool has sent the value again: a late echo
// may be taken for the echo of the repeated value, but never for the answer to a later
// step. A run ends in failure or with exactly the package's bytes in the device.
#include "support/DownloadFixture.h"

#include "download/DownloadTexts.h"
#include "package/PackageFormat.h"

namespace pkgfmt = kendral::package::format;
namespace dltext = kendral::download::text;
namespace devsim = kendral::devsim;

namespace {

struct LateCase {
    const char* name;
    std::vector<std::string> rules;
    const char* part;  // the part whose value is late
    bool mustComplete; // false: failure is as good as exact bytes
};

// A package with a UI image (2 blocks), a DSP image (3), a GPS image (2), sound data
// (3 blocks) and a GPS DB (10 packets), for a device whose versions all differ.
class LateEcho : public DownloadFixture, public ::testing::WithParamInterface<LateCase> {
  protected:
    void SetUp() override {
        DownloadFixture::SetUp();
        devsim::DeviceState state;
        state.model = 9;
        // Paced: each byte takes its time on the line, so that the echoes that follow a
        // late one come in one after another, as on a real line.
        devsim::VirtualDeviceOptions options = Opts(state, GetParam().rules);
        options.pace = true;
        StartDevice(options);
        PackageParts parts;
        parts.ui = ImagePart{Pattern(1000, 1), 201, 9, "", "DRSW"};
        parts.dsp = ImagePart{Pattern(1024, 2), 202, 9, "", "DRSW"};
        parts.gps = ImagePart{Pattern(600, 3), 203, 9, "", "DRSW"};
        parts.sound = SoundPart{Pattern(3000, 4), 4, true};
        GpsDbPart db;
        db.data = Pattern(10 * 128, 5);
        db.kind = 2;
        db.stamp = 20250301;
        db.controlWord = 0x0A0B;
        parts.gpsDb = db;
        m_parts = parts;
        PreparePackage(parts);
        PrepareDeviceValues(state);
    }

    // What the device must hold for `part` after a completed run.
    std::vector<std::uint8_t> Expected(const std::string& part) const {
        const std::uint64_t h = 24;
        const std::uint64_t dsp = h + pkgfmt::ImageSpan(1000);
        const std::uint64_t gps = dsp + pkgfmt::ImageSpan(1024);
        if (part == "ui") {
            return FileBytes(h, 2 * 512);
        }
        if (part == "dsp") {
            return FileBytes(dsp, 3 * 512);
        }
        if (part == "gps") {
            return FileBytes(gps, 2 * 512);
        }
        if (part == "sound") {
            std::vector<std::uint8_t> plain = m_parts.sound->data;
            plain.resize(3 * 1024 - 12, 0xFF);
            return plain; // followed by the sound info, compared separately
        }
        return m_parts.gpsDb->data;
    }

    PackageParts m_parts;
};

TEST_P(LateEcho, IsNeverTakenForTheAnswerToALaterStep) {
    const LateCase& c = GetParam();
    RunWorker();

    const std::string message = OnlyMessage();
    if (c.mustComplete) {
        EXPECT_EQ(message, dltext::kCompleted) << Transcript();
        // In step all along: no block, number or packet was refused or sent twice.
        EXPECT_EQ(CountTranscript("rx block"), 2 + 3 + 2 + 3) << Transcript();
        EXPECT_EQ(CountTranscript("rx packet"), 10);
        EXPECT_EQ(CountTranscript("tx 15"), 0);
    }
    ASSERT_TRUE(message == dltext::kCompleted || message == dltext::kFailed) << message;
    const auto stored = Device().Stored(c.part);
    if (message == dltext::kFailed) {
        EXPECT_TRUE(stored.empty()) << Transcript();
        return;
    }
    for (const char* part : {"ui", "dsp", "gps", "db"}) {
        EXPECT_EQ(Device().Stored(part), Expected(part)) << part << "\n" << Transcript();
    }
    const auto sound = Device().Stored("sound");
    const auto plain = Expected("sound");
    ASSERT_EQ(sound.size(), 3u * 1024) << Transcript();
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), sound.begin()));
}

// Each echo 340 ms after its value (the tool waits 100 ms; 300 or 220 ms where it waits
// 200): the tool sends the value again before the first echo arrives. "Once": only the
// first echo is late; the device, answering in order, then echoes the repeated values
// at once. "Every": each echo comes late, so that they keep arriving after the tool
// has moved on. The ready byte is 'R' (any byte but NAK will do), which no echo byte
// and no ACK can stand in for.
const std::string kR = "ready:bytes=52:*";

INSTANTIATE_TEST_SUITE_P(
    Rows, LateEcho,
    ::testing::Values(LateCase{"UiCountOnce", {"ui.count:late=340:1", kR}, "ui", true},
                      LateCase{"UiCountEvery", {"ui.count:late=340:*", kR}, "ui", false},
                      LateCase{"DspCountOnce", {"dsp.count:late=340:1", kR}, "dsp", true},
                      LateCase{"DspCountEvery", {"dsp.count:late=340:*", kR}, "dsp", false},
                      LateCase{"GpsCountOnce", {"gps.count:late=340:1", kR}, "gps", true},
                      LateCase{"GpsCountEvery", {"gps.count:late=340:*", kR}, "gps", false},
                      LateCase{"SoundCountOnce", {"sound.count:late=300:1", kR}, "sound", true},
                      LateCase{"SoundCountEvery", {"sound.count:late=220:*", kR}, "sound", false},
                      LateCase{
                          "SoundCountEvery450", {"sound.count:late=450:*", kR}, "sound", false},
                      LateCase{"DbWordOnce", {"db.word:late=340:1", kR}, "db", true},
                      LateCase{"DbWordEvery", {"db.word:late=340:*", kR}, "db", false},
                      LateCase{"DbStampOnce", {"db.stamp:late=340:1", kR}, "db", true},
                      LateCase{"DbCountOnce", {"db.count:late=340:1", kR}, "db", true},
                      LateCase{"DbCountEvery", {"db.count:late=340:*", kR}, "db", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
