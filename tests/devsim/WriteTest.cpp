// The image, sound data and GPS DB writes of the virtual device, driven from the
// tool's side over the line in virtual time.
#include "support/DevsimFixture.h"
#include "support/ToolSide.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace devsim = kendral::devsim;
namespace toolside = kendral::test::toolside;

using toolside::Step;

namespace {

// Adds nothing to the fixture and gives the write tests their own suite name. Each test starts a
// device, sends data through the tool-side writers on `Port()`, then holds two views against each
// other: the `Result` the tool came away with, and what the device stored, served and reports as
// its state.
class DevsimWrites : public DevsimFixture {};

// One image write. `part` is both the name given to the writer and the key under which the
// device's stored bytes are looked up, so the two must agree.
struct ImageCase {
    const char* part;
    const char* command; // counted by Served
    // Counted in blocks of 512 bytes. The counts differ from part to part, so an image stored
    // under the wrong part could not compare equal.
    std::size_t blocks;
};

// All three writes go to one running device, so the test also shows that a finished write leaves
// it ready for the next dialogue.
TEST_F(DevsimWrites, EachImageIsStoredAsReceived) {
    StartDevice();
    const ImageCase cases[] = {{"ui", "UWS", 2}, {"dsp", "DSW", 3}, {"gps", "FSW", 1}};
    std::uint8_t seed = 1;
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.part);
        const auto image = toolside::Pattern(c.blocks, 512, seed++);
        const toolside::Result r = toolside::WriteImage(Port(), c.part, image);
        EXPECT_TRUE(r.completed && r.endAcked) << toolside::StepName(r.failed) << "\n"
                                               << TranscriptText();
        EXPECT_EQ(Device().Stored(c.part), image);
        EXPECT_EQ(Device().Served(c.command), 1);
    }
    // Checked again after the loop because the loop looked at "DSW" before the GPS write had run.
    // Only here would a GPS write counted as a DSP one show up, as a 2.
    EXPECT_EQ(Device().Served("DSW"), 1); // "FSW" "DSW" is the GPS write, not a DSP one
}

// The version has to be set before the write, since it takes effect when the image is written. The
// DSP version is checked as well, to show that the change stays with the part it was set for.
TEST_F(DevsimWrites, VersionsChangeAfterAWriteWhenAsked) {
    StartDevice();
    Device().SetVersionOnWrite("ui", 200);
    const toolside::Result r = toolside::WriteImage(Port(), "ui", toolside::Pattern(1, 512, 9));
    ASSERT_TRUE(r.endAcked) << TranscriptText();
    EXPECT_EQ(Device().State().ui, 200);
    EXPECT_EQ(Device().State().dsp, 102);
}

// Blocks of an image that end with its trailer: version word, "DRSW", the tag.
std::vector<std::uint8_t> ImageCarrying(std::uint16_t version, const char* tag) {
    // Two blocks make 1024 bytes. The trailer replaces the last nine, offsets 1015 to 1023, so the
    // size stays a whole number of blocks.
    std::vector<std::uint8_t> blocks = toolside::Pattern(2, 512, 7);
    // The version is stored low byte first, and its upper bits share the second byte with the 9
    // above them. For 300 (0x12C) the bytes are 0x2C and 0x01 | 0x24 = 0x25. Only two bits are
    // free below the 9, so versions passed in must stay at or below 1023.
    const std::uint8_t trailer[9] = {static_cast<std::uint8_t>(version),
                                     static_cast<std::uint8_t>((version >> 8) | (9 << 2)),
                                     'D',
                                     'R',
                                     'S',
                                     'W',
                                     static_cast<std::uint8_t>(tag[0]),
                                     static_cast<std::uint8_t>(tag[1]),
                                     static_cast<std::uint8_t>(tag[2])};
    std::copy(std::begin(trailer), std::end(trailer), blocks.end() - 9);
    return blocks;
}

// Sound blocks whose sound info (the last 12 bytes) holds this version.
std::vector<std::uint8_t> SoundCarrying(std::uint16_t version) {
    // Of the 2048 bytes only offsets 2036 and 2037 are changed, low byte first: version 9 becomes
    // 09 00. The rest of the last 12 bytes keeps the pattern.
    std::vector<std::uint8_t> blocks = toolside::Pattern(2, 1024, 8);
    blocks[blocks.size() - 12] = static_cast<std::uint8_t>(version);
    blocks[blocks.size() - 11] = static_cast<std::uint8_t>(version >> 8);
    return blocks;
}

// One way of setting up the device, and the state it must report once all five parts have been
// written to it.
struct TakeCase {
    const char* name;
    bool keepVersions;
    // Part name and version, handed to `SetVersionOnWrite` in this order before the first write.
    // Parts that are not listed follow `keepVersions`.
    std::vector<std::pair<std::string, int>> after; // --after
    // Its model is not part of the row: the test fills it in from the running device before
    // comparing.
    devsim::DeviceState expected;                   // after the five writes below
};

class DevsimTakesTheUpdate : public DevsimFixture,
                             public ::testing::WithParamInterface<TakeCase> {};

// Leaves the model at its default, so a state built here can't be compared with a device's until
// the model has been copied over.
devsim::DeviceState StateWith(std::uint16_t ui, std::uint16_t dsp, std::uint16_t gps,
                              std::uint8_t sound, std::uint32_t db) {
    devsim::DeviceState s;
    s.ui = ui;
    s.dsp = dsp;
    s.gps = gps;
    s.sound = sound;
    s.dbStamp = db;
    return s;
}

// The UI, DSP and GPS images carry 300, 301 and 302, the sound data 9, the DB 20260101;
// the DSP image's blocks end with the UI's tag, which is no trailer of a DSP image.
TEST_P(DevsimTakesTheUpdate, TheVersionsBecomeThoseTheWrittenDataCarry) {
    const TakeCase& c = GetParam();
    devsim::VirtualDeviceOptions o;
    o.keepVersions = c.keepVersions;
    StartDevice(o);
    // These must be in place before the writes, and they win over what the data carry: with {"ui",
    // 77} the image below still says 300, yet the device ends at 77.
    for (const auto& [part, version] : c.after) {
        Device().SetVersionOnWrite(part, version);
    }
    // Each write is asserted, because the state comparison at the end means nothing unless all
    // five went through.
    ASSERT_TRUE(toolside::WriteImage(Port(), "ui", ImageCarrying(300, "MAI")).endAcked);
    ASSERT_TRUE(toolside::WriteImage(Port(), "dsp", ImageCarrying(301, "MAI")).endAcked);
    ASSERT_TRUE(toolside::WriteImage(Port(), "gps", ImageCarrying(302, "SUB")).endAcked);
    ASSERT_TRUE(toolside::WriteSound(Port(), SoundCarrying(9)).endAcked);
    ASSERT_TRUE(toolside::WriteDb(Port(), 1, 20260101, toolside::Pattern(2, 128, 1)).endAcked);
    devsim::DeviceState expected = c.expected;
    // No write here is expected to change the model, so the device's own value is taken and the
    // rows need not name one.
    expected.model = Device().State().model;
    // Compares the whole state at once, so a write that disturbed another part's version fails
    // too.
    EXPECT_EQ(Device().State(), expected) << TranscriptText();
}

// 101, 102, 103, 3 and 20240115 are the values a device keeps when it takes nothing from the data.
// DSP stays 102 even in "TakesIt", because its image ends with the wrong tag. In
// "AfterSetsAnother" only UI and sound are overridden, so GPS and the DB still follow the data; in
// the last row the one override counts although everything else is kept.
INSTANTIATE_TEST_SUITE_P(
    Devices, DevsimTakesTheUpdate,
    ::testing::Values(TakeCase{"TakesIt", false, {}, StateWith(300, 102, 302, 9, 20260101)},
                      TakeCase{"KeepsItsVersions", true, {}, StateWith(101, 102, 103, 3, 20240115)},
                      TakeCase{"AfterSetsAnother",
                               false,
                               {{"ui", 77}, {"sound", 4}},
                               StateWith(77, 102, 302, 4, 20260101)},
                      TakeCase{"AfterStillCountsWhenKeeping",
                               true,
                               {{"dsp", 55}},
                               StateWith(101, 55, 103, 3, 20240115)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DevsimWrites, StoreDirectoryHoldsOneFilePerPart) {
    // Only the path is made up here. The directory and its file have to come from the device's
    // side.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("devsim-store-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    devsim::VirtualDeviceOptions o;
    o.storeDir = dir.string();
    StartDevice(o);
    const auto image = toolside::Pattern(2, 512, 3);
    ASSERT_TRUE(toolside::WriteImage(Port(), "dsp", image).endAcked) << TranscriptText();
    // Binary mode keeps line-end translation from altering the bytes. The file is read as soon as
    // the end is acknowledged, so it must be complete by then; a missing file reads as empty and
    // fails the comparison.
    std::ifstream in(dir / "dsp.bin", std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(file, image);
    // The comparison above is an EXPECT, so the directory is removed even when the contents
    // differ.
    std::filesystem::remove_all(dir);
}

// A rule at one step of a UI write with four blocks; what the tool sees and whether
// the image still arrives whole.
struct WriteFaultCase {
    // Also the source of the test's name, and searched for "hangup" to choose how the test ends.
    const char* rule;
    Step failsAt; // Step::None: the write completes
    // This and the two counts below are compared only in rows where `failsAt` is `Step::None`.
    bool endAcked;
    int repeats;       // block numbers and blocks sent again
    int countAttempts; // attempts of the count exchange
};

class DevsimImageFaults : public DevsimFixture,
                          public ::testing::WithParamInterface<WriteFaultCase> {};

TEST_P(DevsimImageFaults, ToolSeesTheFaultAndTheDeviceRecovers) {
    const WriteFaultCase& c = GetParam();
    devsim::VirtualDeviceOptions o;
    o.faults = {c.rule};
    StartDevice(o);
    const auto image = toolside::Pattern(4, 512, 5);
    const toolside::Result r = toolside::WriteImage(Port(), "ui", image);
    EXPECT_EQ(r.failed, c.failsAt) << toolside::StepName(r.failed) << "\n" << TranscriptText();
    // A write that broke off has no meaningful counts, so the remaining columns are checked only
    // for one that ran through.
    if (c.failsAt == Step::None) {
        EXPECT_EQ(r.endAcked, c.endAcked);
        EXPECT_EQ(r.repeats, c.repeats);
        EXPECT_EQ(r.countAttempts, c.countAttempts);
        // The image counts as stored only with an acknowledged end. For "ui.end:nak" all four
        // blocks arrive, yet nothing may be stored.
        EXPECT_EQ(Device().Stored("ui"), c.endAcked ? image : std::vector<std::uint8_t>{});
    }
    Port().Close();
    // After a hang-up the port can't be opened again, so the follow-up query would have no line to
    // run on. The failed open is itself the expected outcome.
    if (std::string(c.rule).find("hangup") != std::string::npos) {
        EXPECT_NE(Port().Open(Device().PortName().c_str(), 4800), PORT_OK);
        return;
    }
    // The tool's next dialogue starts from discovery at once and finds the device.
    const toolside::Result again = toolside::Query(Port(), "SWV", 2);
    EXPECT_TRUE(again.completed) << toolside::StepName(again.failed) << "\n" << TranscriptText();
}

// A rule without a number strikes once. The rows mark the tool's limit of five tries:
// "number2:nak:4" is refused four times and passes on the fifth, "number2:nak:5" uses up all five
// and fails. Silence is treated differently from step to step: the count is tried again after it,
// while a silent block number or block ends the write at once.
INSTANTIATE_TEST_SUITE_P(
    Rules, DevsimImageFaults,
    ::testing::Values(
        WriteFaultCase{"ui.answer:wrong", Step::Answer, false, 0, 0},
        WriteFaultCase{"rdy:short", Step::Rdy, false, 0, 0},
        WriteFaultCase{"rdy:late", Step::Rdy, false, 0, 0},
        WriteFaultCase{"count:bytes=00010200", Step::None, true, 0, 2}, // NAK, then again
        WriteFaultCase{"count:silent:2", Step::None, true, 0, 3},       // again without NAK
        // The missing last byte of a short echo is the zero the tool's buffer holds.
        WriteFaultCase{"count:short", Step::None, true, 0, 1},
        WriteFaultCase{"count:wrong:5", Step::Count, false, 0, 5},
        WriteFaultCase{"ready:nak", Step::Ready, false, 0, 0},
        WriteFaultCase{"ready:wrong", Step::None, true, 0, 1}, // any byte but NAK will do
        WriteFaultCase{"number2:nak:4", Step::None, true, 4, 1},
        WriteFaultCase{"number2:nak:5", Step::Number, false, 0, 0},
        WriteFaultCase{"number:silent", Step::Number, false, 0, 0},
        WriteFaultCase{"block1:nak", Step::None, true, 1, 1},
        WriteFaultCase{"block3:wrong:2", Step::None, true, 2, 1},
        WriteFaultCase{"block:late=30", Step::None, true, 0, 1},
        WriteFaultCase{"ui.block0:silent", Step::Block, false, 0, 0},
        WriteFaultCase{"block2:hangup", Step::Block, false, 0, 0},
        WriteFaultCase{"ui.end:nak", Step::None, false, 0, 1},
        WriteFaultCase{"dsp.end:nak", Step::None, true, 0, 1}), // another part's rule
    [](const ::testing::TestParamInfo<WriteFaultCase>& info) {
        std::string name = info.param.rule;
        for (char& ch : name) {
            // GoogleTest accepts only letters, digits and underscores in these names, so
            // "number2:nak:4" becomes "number2_nak_4". Names must also be unique, so two rules may
            // not differ in punctuation alone. The cast matters because `isalnum` is undefined for
            // negative values.
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

TEST_F(DevsimWrites, BadChecksumIsRefusedAndTheBlockSentAgain) {
    StartDevice();
    const auto image = toolside::Pattern(3, 512, 7);
    const toolside::Result r = toolside::WriteImage(Port(), "gps", image, 1);
    EXPECT_TRUE(r.endAcked) << TranscriptText();
    // Exactly one entry: the block is refused once with NAK (0x15), and the copy sent again is
    // accepted.
    EXPECT_EQ(r.refusals, std::vector<int>{0x15});
    EXPECT_EQ(Device().Stored("gps"), image);
}

// The rule changes only the answer the tool receives. The write must go on from there as usual,
// and the image must be stored unchanged.
TEST_F(DevsimWrites, GpsWriteAcceptsTheOtherAcknowledgement) {
    devsim::VirtualDeviceOptions o;
    o.faults = {"gps.answer:bytes=4D3040"};
    StartDevice(o);
    const auto image = toolside::Pattern(1, 512, 2);
    EXPECT_TRUE(toolside::WriteImage(Port(), "gps", image).endAcked) << TranscriptText();
    EXPECT_EQ(Device().Stored("gps"), image);
}

TEST_F(DevsimWrites, SoundDataWithARetriedBlock) {
    devsim::VirtualDeviceOptions o;
    o.faults = {"sound.block1:wrong"};
    StartDevice(o);
    Device().SetVersionOnWrite("sound", 9);
    const auto sound = toolside::Pattern(3, 1024, 4);
    const toolside::Result r = toolside::WriteSound(Port(), sound);
    EXPECT_TRUE(r.endAcked) << toolside::StepName(r.failed) << "\n" << TranscriptText();
    EXPECT_EQ(r.repeats, 1);
    EXPECT_EQ(Device().Stored("sound"), sound);
    // One write command despite the repeat: a refused block is sent again inside the same
    // dialogue, without starting the write over.
    EXPECT_EQ(Device().Served("VWU"), 1);
    EXPECT_EQ(Device().State().sound, 9);
}

TEST_F(DevsimWrites, SoundFaultsBreakOffWhereTheToolLooks) {
    const std::pair<const char*, Step> cases[] = {
        {"sound.answer:silent", Step::Answer},
        {"sound.rdy:wrong", Step::Rdy},
        {"sound.ready:nak", Step::Ready},
        {"sound.block0:silent", Step::Block},
    };
    for (const auto& [rule, step] : cases) {
        SCOPED_TRACE(rule);
        devsim::VirtualDeviceOptions o;
        o.faults = {rule};
        // Every rule gets a device of its own, so nothing left from the previous case can decide
        // this one.
        StartDevice(o);
        EXPECT_EQ(toolside::WriteSound(Port(), toolside::Pattern(2, 1024, 1)).failed, step)
            << TranscriptText();
        Port().Close();
        // The same device again: the rule was used up by the first write, so the second must run
        // to its end. This shows that the broken-off write left nothing behind that blocks a new
        // one.
        EXPECT_TRUE(toolside::WriteSound(Port(), toolside::Pattern(2, 1024, 1)).endAcked)
            << TranscriptText();
    }
}

TEST_F(DevsimWrites, DbWriteAgreesValuesErasesAndStoresPackets) {
    StartDevice();
    const auto packets = toolside::Pattern(9, 128, 6);
    const toolside::Result r = toolside::WriteDb(Port(), 0x1234, 20260101, packets);
    EXPECT_TRUE(r.endAcked) << toolside::StepName(r.failed) << "\n" << TranscriptText();
    // Two bytes arrive during an erase that meets no fault. The fault table below builds on this
    // number.
    EXPECT_EQ(r.eraseBytes, 2);
    EXPECT_EQ(Device().Stored("db"), packets);
    EXPECT_EQ(Device().State().dbStamp, 20260101u); // the agreed stamp is the device's now
    EXPECT_EQ(Device().Served("DBW"), 1);
}

// What one or more rules do to a DB write of nine packets. `refusals` and `endAcked` are compared
// in every row, `eraseBytes` only where the write completes.
struct DbFaultCase {
    const char* rule;
    Step failsAt;
    bool endAcked;
    int eraseBytes;
    std::vector<int> refusals;
};

class DevsimDbFaults : public DevsimFixture, public ::testing::WithParamInterface<DbFaultCase> {};

TEST_P(DevsimDbFaults, ToolSeesTheFault) {
    const DbFaultCase& c = GetParam();
    devsim::VirtualDeviceOptions o;
    // Extraction skips blanks, so "word:nak:3 stamp:nak:2" yields two rules, added in the order
    // written.
    std::istringstream rules(c.rule); // one or more rules, separated by blanks
    for (std::string rule; rules >> rule;) {
        o.faults.push_back(rule);
    }
    StartDevice(o);
    const auto packets = toolside::Pattern(9, 128, 8);
    const toolside::Result r = toolside::WriteDb(Port(), 7, 20250101, packets);
    EXPECT_EQ(r.failed, c.failsAt) << toolside::StepName(r.failed) << "\n" << TranscriptText();
    EXPECT_EQ(r.endAcked, c.endAcked);
    EXPECT_EQ(r.refusals, c.refusals);
    if (c.failsAt == Step::None) {
        EXPECT_EQ(r.eraseBytes, c.eraseBytes);
    }
    Port().Close();
    // Whatever the write ended in, a new dialogue must find the device and get its answer.
    EXPECT_TRUE(toolside::Query(Port(), "VBD", 4).completed) << TranscriptText();
}

// Word and stamp share one allowance of five failures: "word:nak:2" alone passes, but three on the
// word and two on the stamp use it up, so the stamp fails. Refused erases add to the bytes seen, 4
// NAKs and the usual 2 making 6. The packet rows list each refusal, 21 being 0x15 in decimal; the
// fifth one ends the write at the block step.
INSTANTIATE_TEST_SUITE_P(
    Rules, DevsimDbFaults,
    ::testing::Values(DbFaultCase{"db.answer:silent", Step::Answer, false, 0, {}},
                      DbFaultCase{"word:bytes=0800", Step::None, true, 2, {}},
                      DbFaultCase{"stamp:silent", Step::None, true, 2, {}},
                      DbFaultCase{"word:nak:2", Step::None, true, 2, {}},
                      // The failures of the word carry over into the stamp: 3 + 2.
                      DbFaultCase{"word:nak:3 stamp:nak:2", Step::Stamp, false, 0, {}},
                      DbFaultCase{"db.count:wrong:5", Step::Count, false, 0, {}},
                      DbFaultCase{"erase:nak:4", Step::None, true, 6, {}},
                      DbFaultCase{"erase:silent", Step::Erase, false, 0, {}},
                      DbFaultCase{"eraseend:short", Step::EraseEnd, false, 0, {}},
                      DbFaultCase{"packet7:nak", Step::None, true, 2, {0x15}},
                      DbFaultCase{"packet7:nak:5", Step::Block, false, 0, {21, 21, 21, 21, 21}},
                      DbFaultCase{"db.end:nak", Step::None, false, 2, {}}),
    [](const ::testing::TestParamInfo<DbFaultCase>& info) {
        std::string name = info.param.rule;
        for (char& ch : name) {
            // Blanks between rules are replaced as well: "word:nak:3 stamp:nak:2" becomes
            // "word_nak_3_stamp_nak_2".
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

} // namespace
