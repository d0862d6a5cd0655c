// The sentences of a failed download say what did and did not happen: a device that
// left the dialogue refused nothing, a single refusal is not five, a GPS DB refused
// for its length says so, and the numbers agree with their nouns.
#include "CliFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "station/OutcomeReport.h"

namespace devsim = kendral::devsim;

namespace {

struct SentenceCase {
    const char* name;
    std::vector<std::string> faults;
    std::string said;    // in the sentence
    std::string notSaid; // nowhere in it
    std::string code;    // the JSON's error code
};

class Sentences : public CliTest, public ::testing::WithParamInterface<SentenceCase> {};

TEST_P(Sentences, SayWhatHappened) {
    const SentenceCase& c = GetParam();
    WriteFile("package.bin", UiPackage(UiImage(3 * 512), 7, 12));
    devsim::VirtualDevice::Options o = DeviceWith(7, 7);
    o.faults = c.faults;
    devsim::VirtualDevice device(o);
    const CliRun run = Cli("download --json package.bin -p " + device.PortName());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto j = nlohmann::json::parse(run.out);
    const std::string message = j["error"]["message"];
    EXPECT_NE(message.find(c.said), std::string::npos) << message;
    EXPECT_EQ(message.find(c.notSaid), std::string::npos) << message;
    EXPECT_EQ(j["error"]["code"], c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Sentences,
    ::testing::Values(
        // The device resets at the block and announces itself: the tool reads FD where
        // it waits for the block's ACK.
        SentenceCase{"DeviceLeftAtABlock",
                     {"ui.block1:idle"},
                     "UI image: block 2 of 4 was not finished: the device left the dialogue",
                     "refused",
                     "device_left"},
        // One NAK for the ready byte, which is never asked again.
        SentenceCase{"ASingleRefusal",
                     {"ui.ready:nak"},
                     "UI image: the ready byte came as a refusal (NAK)",
                     "5 times",
                     "refused"},
        SentenceCase{"AnAnswerThatNeverCame",
                     {"ui.answer:silent"},
                     "UI image: the answer to the write command did not come in time",
                     "not answered",
                     "silent"}),
    [](const ::testing::TestParamInfo<SentenceCase>& info) {
        return std::string(info.param.name);
    });

// A GPS DB whose length holds no whole packet is refused for its length, and the
// sentence says what was written before.
TEST_F(CliTest, AGpsDbRefusedForItsLengthSaysSo) {
    PackageParts parts;
    ImagePart ui;
    ui.data = UiImage(512);
    ui.version = 12;
    ui.model = 9;
    parts.ui = ui;
    GpsDbPart db;
    db.data = UiImage(100); // less than one packet of 128 bytes
    db.padToPacket = false;
    db.kind = 2;
    db.stamp = 20250301;
    parts.gpsDb = db;
    const BuildResult built = BuildImagePackage(parts);
    ASSERT_TRUE(built.ok) << built.error;
    WriteFile("package.bin", built.bytes);
    devsim::VirtualDevice device(DeviceWith(9, 7));
    const CliRun run = Cli("download --json package.bin -p " + device.PortName());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["error"]["code"], "invalid_gps_db");
    EXPECT_EQ(j["error"]["message"],
              "the package's GPS database cannot be written (its length: it holds no whole "
              "packet, or it runs past the end of the file): the UI image was written; check "
              "the package file");
}

TEST_F(CliTest, OneByteIsOneByte) {
    WriteText("m.json", R"({"model": 9, "ui": {"size": 100, "version": 1},
                           "sound": {"size": 1011, "version": 1}})");
    const CliRun build = Pkg("build m.json -o out.bin");
    EXPECT_EQ(build.exitCode, 0) << build.err;
    EXPECT_NE(build.err.find("sound data padded with 1 byte of 0xFF"), std::string::npos)
        << build.err;
    EXPECT_EQ(build.err.find("1 bytes"), std::string::npos) << build.err;
}

// Where a write did not begin or did not get to, in words.
TEST(ErrorSentences, SayWhereTheWriteEndedInWholeSentences) {
    using kendral::download::Break;
    using kendral::download::Part;
    using kendral::download::Reason;
    using kendral::download::Step;
    const struct {
        Break b;
        const char* sentence;
    } cases[] = {
        {{Part::kUi, Step::kFound, 0, 4, Reason::kNoDevice, {}},
         "UI image: the write did not begin: the device did not announce itself; the device's "
         "UI image is as it was: reconnect it and run again"},
        {{Part::kSound, Step::kReady, 0, 3, Reason::kSilent, {}},
         "sound data: \"RDY\" did not come in time; the device may hold only part of the "
         "sound data: reconnect it and run again with --recovery"},
        {{Part::kDsp, Step::kUnitAcked, 2, 3, Reason::kStopped, {}},
         "DSP image: block 3 of 3 was not reached: stopped; the device may hold only part of "
         "the DSP image: reconnect it and run again with --recovery"},
        {{Part::kGpsDb, Step::kEndAnswered, 0, 4, Reason::kSilent, {}},
         "GPS DB: \"END\" was not answered in time; the device may hold only part of the GPS "
         "DB: reconnect it and run again with --recovery"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kendral::station::ErrorSentence(c.b), c.sentence);
    }
}

} // namespace
