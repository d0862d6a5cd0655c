// The three device queries against the virtual device, on the line in virtual time.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "support/RecordingWindow.h"
#include "support/TestLine.h"

#include <gtest/gtest.h>

using kendral::app::CFWUpdateManagerDlg;

namespace ctl = kendral::app::ctl;
namespace devsim = kendral::devsim;

using namespace std::chrono_literals;

namespace {

// Runs the dialog's device queries against a simulated device and compares what the window shows,
// what the dialog keeps and how many dialogues the device completed. A test usually calls
// StartDevice with a state and a list of faults, then one query, which reaches the device over the
// link set in the constructor. The parameterized classes add their case types to this fixture.
// Line and window are declared before the dialog that uses them, so they are destroyed after it.
class QueryTest : public ::testing::Test {
  protected:
    QueryTest() { dlg_.SetLink(line_.Link()); }
    // The faults have to be in the options before the device joins the line. device_ only points
    // to a device that the line hands out; it stays null in tests that never call this, so they
    // must not ask it for counts.
    void StartDevice(const devsim::DeviceState& state, const std::vector<std::string>& faults) {
        devsim::VirtualDeviceOptions options;
        options.state = state;
        options.faults = faults;
        device_ = &line_.AddDevice(options);
    }
    std::string Transcript() const { return line_.TranscriptText(); }
    void TearDown() override { dlg_.Shutdown(); }

    TestLine line_;
    RecordingWindow window_;
    CFWUpdateManagerDlg dlg_{window_};
    devsim::DeviceControl* device_ = nullptr;
};

devsim::DeviceState State(std::uint8_t model, std::uint16_t ui, std::uint16_t dsp,
                          std::uint16_t gps, std::uint32_t db) {
    devsim::DeviceState s;
    s.model = model;
    s.ui = ui;
    s.dsp = dsp;
    s.gps = gps;
    s.dbStamp = db;
    return s;
}

struct VersionsCase {
    const char* name;
    devsim::DeviceState state;
    // A fault names a step of a dialogue and what goes wrong there. A number after a last colon
    // says how many times it strikes: with swv.answer:silent:1 the second attempt gets through,
    // with silent:2 it does not. A value after an equals sign belongs to the fault itself, as in
    // short=2 for two bytes.
    std::vector<std::string> faults;
    bool result;
    // What the "Current Version" group shows.
    std::string model, ui, dsp, gps, db, connection;
    // What the dialog keeps.
    int deviceModel;
    // These are the bare digits without the padding of the window: 7 here is 007. there. A query
    // that failed leaves "0", while a query that was not sent leaves the text empty, as for GPS on
    // model 1.
    std::string uiText, dspText, gpsText;
    // Completed dialogues per command: SWV, VDF, VSF, VBD.
    std::array<int, 4> served;
};

// Two sets of cases run through this one body, the general ones and those with a reply cut short,
// so a new check here has to hold for both.
class ReadDeviceVersionsCases : public QueryTest,
                                public ::testing::WithParamInterface<VersionsCase> {};

TEST_P(ReadDeviceVersionsCases, ShowsAndKeepsWhatTheDeviceAnswered) {
    const VersionsCase& c = GetParam();
    StartDevice(c.state, c.faults);

    // The result follows the first query alone. If SWV fails or reports version 0 it is false,
    // even when later queries succeed; a GPS version that could not be read still leaves it true.
    EXPECT_EQ(dlg_.ReadDeviceVersions(), c.result) << Transcript();

    EXPECT_EQ(window_.Text(ctl::kDeviceModel), c.model);
    EXPECT_EQ(window_.Text(ctl::kDeviceUi), c.ui);
    EXPECT_EQ(window_.Text(ctl::kDeviceDsp), c.dsp);
    EXPECT_EQ(window_.Text(ctl::kDeviceGps), c.gps);
    EXPECT_EQ(window_.Text(ctl::kDeviceDb), c.db);
    EXPECT_EQ(window_.Text(ctl::kConnectionState), c.connection);
    // This is not always the code that the device sent: model 5 is outside the table, so the
    // window shows 5 but the dialog keeps 0. Without a usable SWV answer it is 255.
    EXPECT_EQ(dlg_.m_deviceModel, c.deviceModel);
    const auto v = dlg_.GetDeviceVersions();
    EXPECT_EQ(v.ui, c.uiText);
    EXPECT_EQ(v.dsp, c.dspText);
    EXPECT_EQ(v.gps, c.gpsText);
    // Only completed dialogues count, so an attempt cut off by a fault is missing here. One silent
    // answer followed by a good retry gives 1, and two silent answers give 0.
    EXPECT_EQ(device_->Served("SWV"), c.served[0]) << Transcript();
    EXPECT_EQ(device_->Served("VDF"), c.served[1]) << Transcript();
    EXPECT_EQ(device_->Served("VSF"), c.served[2]) << Transcript();
    EXPECT_EQ(device_->Served("VBD"), c.served[3]) << Transcript();
    // The port has to be closed again on the failing paths too, or the next query would find it
    // still open.
    EXPECT_FALSE(dlg_.Link().IsOpen());
    // The read disables controls while it runs; each case, failed or not, must end with them
    // usable again.
    for (const int id : {ctl::kReadVersion, ctl::kOpen, ctl::kStartDownload, ctl::kClose}) {
        EXPECT_TRUE(window_.Enabled(id)) << id;
    }
    EXPECT_TRUE(window_.CloseCommandEnabled());
}

// The whole read has a single retry. FailureThenRetry spends it on SWV, so one silent VSF answer
// later is enough to leave GPS at its placeholder. VersionZero gets no retry at all, and its VDF
// count stays 0. A stamp that arrives but cannot be shown is asked for once more: month 13 and the
// five digits of 12345 both end with two VBD dialogues. Models without a stamp kind, such as 5,
// show the placeholder after one. Model 1 is sent neither VSF nor VBD and shows 000 and ,000
// instead.
INSTANTIATE_TEST_SUITE_P(
    Device, ReadDeviceVersionsCases,
    ::testing::Values(
        // Model 7, version 7: the version word 07 1C.
        VersionsCase{"Model7Version7",
                     State(7, 7, 12, 345, 20240630),
                     {},
                     true,
                     "Sirra",
                     "007.",
                     "012.",
                     "345",
                     ",2024/06/30",
                     "Connected!",
                     7,
                     "7",
                     "12",
                     "345",
                     {1, 1, 1, 1}},
        VersionsCase{"UiVersion1023",
                     State(3, 1023, 45, 6, 20140101),
                     {},
                     true,
                     "Brava",
                     "1023.",
                     "045.",
                     "006",
                     ",2014/01/01",
                     "Connected!",
                     3,
                     "1023",
                     "45",
                     "6",
                     {1, 1, 1, 1}},
        VersionsCase{"ModelOutsideTheTable",
                     State(5, 101, 102, 103, 20240115),
                     {},
                     true,
                     "5",
                     "101.",
                     "102.",
                     "103",
                     ",---",
                     "Connected!",
                     0,
                     "101",
                     "102",
                     "103",
                     {1, 1, 1, 1}},
        // Version 0: no retry, and the failure of a later step is not retried either.
        VersionsCase{"VersionZero",
                     State(7, 0, 102, 103, 20240115),
                     {"vdf.answer:silent:1"},
                     false,
                     "___",
                     "___.",
                     "___.",
                     "103",
                     ",---",
                     "Disconnected!",
                     255,
                     "0",
                     "0",
                     "103",
                     {1, 0, 1, 1}},
        VersionsCase{"FailureThenRetry",
                     State(7, 101, 102, 103, 20240115),
                     {"swv.answer:silent:1", "vsf.answer:silent:1"},
                     true,
                     "Sirra",
                     "101.",
                     "102.",
                     "___",
                     ",2024/01/15",
                     "Connected!",
                     7,
                     "101",
                     "102",
                     "0",
                     {1, 1, 0, 1}},
        VersionsCase{"SwvFailsTwice",
                     State(7, 101, 102, 103, 20240115),
                     {"swv.answer:silent:2"},
                     false,
                     "___",
                     "___.",
                     "102.",
                     "103",
                     ",---",
                     "Disconnected!",
                     255,
                     "0",
                     "102",
                     "103",
                     {0, 1, 1, 1}},
        VersionsCase{"Model1OnlyTwoQueries",
                     State(1, 5, 6, 7, 20240115),
                     {},
                     true,
                     "Lumo",
                     "005.",
                     "006.",
                     "000",
                     ",000",
                     "Connected!",
                     1,
                     "5",
                     "6",
                     "",
                     {1, 1, 0, 0}},
        VersionsCase{"DateWithMonth13",
                     State(9, 101, 102, 103, 20211331),
                     {},
                     true,
                     "Sirra Israel",
                     "101.",
                     "102.",
                     "103",
                     ",---",
                     "Connected!",
                     9,
                     "101",
                     "102",
                     "103",
                     {1, 1, 1, 2}},
        // The stamp bytes 05 00 12 34: only the first two count.
        VersionsCase{"VersionStamp05001234",
                     State(8, 101, 102, 103, 0x34120005),
                     {},
                     true,
                     "Sirra NZeal",
                     "101.",
                     "102.",
                     "103",
                     "0.05",
                     "Connected!",
                     8,
                     "101",
                     "102",
                     "103",
                     {1, 1, 1, 1}},
        VersionsCase{"VersionStampFourDigits",
                     State(4, 101, 102, 103, 2015),
                     {},
                     true,
                     "Brava NZeal",
                     "101.",
                     "102.",
                     "103",
                     "20.15",
                     "Connected!",
                     4,
                     "101",
                     "102",
                     "103",
                     {1, 1, 1, 1}},
        VersionsCase{"VersionStampFiveDigits",
                     State(4, 101, 102, 103, 12345),
                     {},
                     true,
                     "Brava NZeal",
                     "101.",
                     "102.",
                     "103",
                     ",---",
                     "Connected!",
                     4,
                     "101",
                     "102",
                     "103",
                     {1, 1, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// A data block shorter than asked is a failed exchange, retried once like any other;
// it is never decoded from what the buffer held before. Model code 0 leaves the byte
// that the "VSF" reply lacks at zero in the "VDF" data before it, so that a device
// taking a zero-filled echo for good would let a stale decoding through.
INSTANTIATE_TEST_SUITE_P(ShortReply, ReadDeviceVersionsCases,
                         ::testing::Values(VersionsCase{"ShortGpsReplyTwice",
                                                        State(0, 101, 102, 261, 20240115),
                                                        {"vsf.data:short:2"},
                                                        true,
                                                        "0",
                                                        "101.",
                                                        "102.",
                                                        "___",
                                                        ",---",
                                                        "Connected!",
                                                        0,
                                                        "101",
                                                        "102",
                                                        "0",
                                                        {1, 1, 0, 1}},
                                           VersionsCase{"ShortGpsReplyOnce",
                                                        State(0, 101, 102, 261, 20240115),
                                                        {"vsf.data:short:1"},
                                                        true,
                                                        "0",
                                                        "101.",
                                                        "102.",
                                                        "261",
                                                        ",---",
                                                        "Connected!",
                                                        0,
                                                        "101",
                                                        "102",
                                                        "261",
                                                        {1, 1, 1, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryTest, NoDeviceShowsPlaceholdersAndDisconnected) {
    // An empty port list leaves nothing to search, so the query fails before any dialogue. The
    // lister is set on the link that the dialog already has, hence after the constructor's
    // SetLink.
    dlg_.Link().SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{}));
    EXPECT_FALSE(dlg_.ReadDeviceVersions());
    EXPECT_EQ(window_.Text(ctl::kDeviceModel), "___");
    EXPECT_EQ(window_.Text(ctl::kDeviceUi), "___.");
    EXPECT_EQ(window_.Text(ctl::kDeviceDsp), "___.");
    EXPECT_EQ(window_.Text(ctl::kDeviceGps), "___");
    EXPECT_EQ(window_.Text(ctl::kDeviceDb), ",---");
    EXPECT_EQ(window_.Text(ctl::kConnectionState), "Disconnected!");
    // 255 means that no model is known; it has no stamp kind either, so no stamp would be decoded
    // for it.
    EXPECT_EQ(dlg_.m_deviceModel, 255);
}

struct StampCase {
    const char* name;
    std::uint32_t stamp;
    // Plain digits without the comma and slashes of the window's text; six zeros stand for no
    // usable stamp.
    std::string expected;
};

class ReadDeviceDbStampCases : public QueryTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(ReadDeviceDbStampCases, ReturnsTheStampOrZeros) {
    // The model is 7 for every stamp, although that model's stamps are dates. The case with 1234
    // thus shows that this query takes a short version number whatever the model.
    StartDevice(State(7, 101, 102, 103, GetParam().stamp), {});
    EXPECT_EQ(dlg_.ReadDeviceDbStamp(), GetParam().expected) << Transcript();
    EXPECT_FALSE(dlg_.Link().IsOpen());
}

// The limits are those of the display: February 31 passes because days are not checked against the
// month, and 2013 lies before the first accepted year.
INSTANTIATE_TEST_SUITE_P(Device, ReadDeviceDbStampCases,
                         ::testing::Values(StampCase{"ValidDate", 20240630, "20240630"},
                                           StampCase{"February31", 20240231, "20240231"},
                                           StampCase{"Year2013", 20131231, "000000"},
                                           StampCase{"FourDigitVersion", 1234, "1234"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryTest, DbStampOfAnUnansweredQueryIsZeros) {
    // The fault strikes at the end of the dialogue, not in the data. A stamp whose dialogue was
    // not finished is dropped, unlike the sound version, which survives a silent end.
    StartDevice(State(7, 101, 102, 103, 20240630), {"vbd.end:silent:1"});
    EXPECT_EQ(dlg_.ReadDeviceDbStamp(), "000000") << Transcript();
}

// Two of the four bytes: no stamp, not the two bytes taken for a number of their own.
TEST_F(QueryTest, DbStampOfAShortReplyIsZeros) {
    // 20240630 is 0x0134D8F6, sent low byte first as F6 D8 34 01, so the cut reply carries just F6
    // D8.
    StartDevice(State(7, 101, 102, 103, 20240630), {"vbd.data:short=2"});
    // Read as a number, those two bytes would be 55542, which is neither a date nor a version of
    // up to four digits. The zeros alone could therefore come from a wrongly accepted reply as
    // well; the look at the transcript tells the two apart.
    EXPECT_EQ(dlg_.ReadDeviceDbStamp(), "000000") << Transcript();
    EXPECT_EQ(Transcript().find("rx F6 D8"), std::string::npos) << Transcript(); // no echo
}

struct SoundCase {
    const char* name;
    std::vector<std::string> faults;
    // The failure texts differ in length, so they must be compared as text: as numbers, 00 and 000
    // would be the same.
    std::string expected;
};

class ReadDeviceSoundVersionCases : public QueryTest,
                                    public ::testing::WithParamInterface<SoundCase> {};

TEST_P(ReadDeviceSoundVersionCases, ReturnsTheVersionOrItsFailureText) {
    devsim::DeviceState state;
    // Cases that leave the data alone get their 3 from here; Data3And9 replaces the bytes and
    // brings its own.
    state.sound = 3;
    StartDevice(state, GetParam().faults);
    EXPECT_EQ(dlg_.ReadDeviceSoundVersion(), GetParam().expected) << Transcript();
    EXPECT_FALSE(dlg_.Link().IsOpen());
}

// Of the data bytes 03 09 only the first is the version. A wrong answer gives two zeros, while
// silence or short data gives three. A missing acknowledgement at the end changes nothing, since
// the version has been received by then.
INSTANTIATE_TEST_SUITE_P(Device, ReadDeviceSoundVersionCases,
                         ::testing::Values(SoundCase{"Data3And9", {"vvr.data:bytes=0309"}, "3"},
                                           SoundCase{
                                               "WrongAnswer", {"vvr.answer:bytes=303030"}, "00"},
                                           SoundCase{"NoAnswer", {"vvr.answer:silent"}, "000"},
                                           SoundCase{"EndNotAcknowledged", {"vvr.end:silent"}, "3"},
                                           SoundCase{"ShortData", {"vvr.data:short"}, "000"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing device gives the same text as a silent one, so a caller cannot tell the two apart by
// the result.
TEST_F(QueryTest, SoundVersionWithoutADeviceIsThreeZeros) {
    dlg_.Link().SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{}));
    EXPECT_EQ(dlg_.ReadDeviceSoundVersion(), "000");
}

} // namespace
