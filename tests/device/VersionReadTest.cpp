// The version read as a value of the link, against the virtual device in virtual time:
// the items in the order the group shows them, and how far each query got.
#include "device/DeviceQueries.h"
#include "support/TestLine.h"

#include <gtest/gtest.h>

namespace devsim = kendral::devsim;

namespace {

namespace device = kendral::device;
using device::VersionItem;
using kendral::protocol::ExchangeResult;
using Result = std::optional<ExchangeResult>;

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

const char* ItemName(VersionItem item) {
    switch (item) {
    case VersionItem::kModelName:
        return "ModelName";
    case VersionItem::kModelNumber:
        return "ModelNumber";
    case VersionItem::kUi:
        return "Ui";
    case VersionItem::kDsp:
        return "Dsp";
    case VersionItem::kGps:
        return "Gps";
    case VersionItem::kNoGps:
        return "NoGps";
    case VersionItem::kDb:
        break;
    }
    return "Db";
}

struct ReadCase {
    const char* name;
    devsim::DeviceState state;
    std::vector<std::string> faults;
    // Each item as "Item=text@model", the model as the read had it at that moment.
    std::vector<std::string> items;
    int model;
    bool connected;
    std::optional<std::string> ui, dsp, gps;
    // What the group shows at the end: model, UI, DSP, GPS, DB.
    std::array<std::string, 5> shown;
    // The last exchange of SWV, VDF, VSF, VBD, and how many of each went through.
    std::array<Result, 4> results;
    std::array<int, 4> served;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class VersionRead : public ::testing::TestWithParam<ReadCase> {
  protected:
    TestLine line_;
};

TEST_P(VersionRead, ReportsEachItemInOrderAndReturnsTheRead) {
    const ReadCase& c = GetParam();
    devsim::VirtualDeviceOptions options;
    options.state = c.state;
    options.faults = c.faults;
    const devsim::DeviceControl& dev = line_.AddDevice(options);

    std::vector<std::string> items;
    const device::DeviceVersions r =
        device::ReadDeviceVersions(line_.Link(), [&](VersionItem item, const std::string& text,
                                                     const device::DeviceVersions& sofar) {
            items.push_back(std::string(ItemName(item)) + "=" + text + "@" +
                            std::to_string(sofar.model));
        });

    EXPECT_EQ(items, c.items) << line_.TranscriptText();
    EXPECT_EQ(r.model, c.model);
    EXPECT_EQ(r.connected, c.connected);
    EXPECT_EQ(r.ui, c.ui);
    EXPECT_EQ(r.dsp, c.dsp);
    EXPECT_EQ(r.gps, c.gps);
    EXPECT_EQ((std::array<std::string, 5>{r.modelText, r.uiText, r.dspText, r.gpsText, r.dbText}),
              c.shown);
    EXPECT_EQ((std::array<Result, 4>{r.swv, r.vdf, r.vsf, r.vbd}), c.results);
    EXPECT_EQ((std::array<int, 4>{dev.Served("SWV"), dev.Served("VDF"), dev.Served("VSF"),
                                  dev.Served("VBD")}),
              c.served)
        << line_.TranscriptText();
    EXPECT_FALSE(line_.Link().IsOpen());
}

constexpr Result kOk = ExchangeResult::kOk;
constexpr Result kNoAnswer = ExchangeResult::kNoAnswer;
constexpr Result kNotAsked = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Device, VersionRead,
    ::testing::Values(
        // The UI version comes before the model; the model is known from the model item on.
        ReadCase{"AllFour",
                 State(7, 7, 12, 345, 20240630),
                 {},
                 {"Ui=7@255", "ModelName=Sirra@7", "Dsp=12@7", "Gps=345@7", "Db=,2024/06/30@7"},
                 7,
                 true,
                 "7",
                 "12",
                 "345",
                 {"Sirra", "007.", "012.", "345", ",2024/06/30"},
                 {kOk, kOk, kOk, kOk},
                 {1, 1, 1, 1}},
        ReadCase{"ModelWithoutName",
                 State(5, 101, 102, 103, 20240115),
                 {},
                 {"Ui=101@255", "ModelNumber=5@0", "Dsp=102@0", "Gps=103@0", "Db=,---@0"},
                 0,
                 true,
                 "101",
                 "102",
                 "103",
                 {"5", "101.", "102.", "103", ",---"},
                 {kOk, kOk, kOk, kOk},
                 {1, 1, 1, 1}},
        // No GPS: its version stays unread, the placeholders come instead of two queries.
        ReadCase{"ModelWithoutGps",
                 State(1, 5, 6, 7, 20240115),
                 {},
                 {"Ui=5@255", "ModelName=Lumo@1", "Dsp=6@1", "NoGps=000@1", "Db=,000@1"},
                 1,
                 true,
                 "5",
                 "6",
                 std::nullopt,
                 {"Lumo", "005.", "006.", "000", ",000"},
                 {kOk, kOk, kNotAsked, kNotAsked},
                 {1, 1, 0, 0}},
        // Version 0 spends the retry: the unanswered "VDF" after it is not asked again.
        ReadCase{"VersionZeroSpendsTheRetry",
                 State(7, 0, 102, 103, 20240115),
                 {"vdf.answer:silent:1"},
                 {"Ui=0@255", "Dsp=0@255", "Gps=103@255", "Db=,---@255"},
                 255,
                 false,
                 "0",
                 "0",
                 "103",
                 {"___", "___.", "___.", "103", ",---"},
                 {kOk, kNoAnswer, kOk, kOk},
                 {1, 0, 1, 1}},
        // The retry goes to "SWV"; the later "VSF" failure stands.
        ReadCase{"RetrySharedByTheRead",
                 State(7, 101, 102, 103, 20240115),
                 {"swv.answer:silent:1", "vsf.answer:silent:1"},
                 {"Ui=101@255", "ModelName=Sirra@7", "Dsp=102@7", "Gps=0@7", "Db=,2024/01/15@7"},
                 7,
                 true,
                 "101",
                 "102",
                 "0",
                 {"Sirra", "101.", "102.", "___", ",2024/01/15"},
                 {kOk, kOk, kNoAnswer, kOk},
                 {1, 1, 0, 1}},
        // A stamp that is no date is asked again, then shown as none: both exchanges
        // went through.
        ReadCase{"StampThatIsNoDate",
                 State(9, 101, 102, 103, 20211331),
                 {},
                 {"Ui=101@255", "ModelName=Sirra Israel@9", "Dsp=102@9", "Gps=103@9", "Db=,---@9"},
                 9,
                 true,
                 "101",
                 "102",
                 "103",
                 {"Sirra Israel", "101.", "102.", "103", ",---"},
                 {kOk, kOk, kOk, kOk},
                 {1, 1, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VersionReadWithoutDevice, EveryQueryFindsNothing) {
    TestLine line;
    line.Link().SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{}));
    const device::DeviceVersions r = device::ReadDeviceVersions(line.Link());
    EXPECT_FALSE(r.connected);
    EXPECT_EQ(r.model, 255);
    const Result notFound = ExchangeResult::kNotFound;
    EXPECT_EQ((std::array<Result, 4>{r.swv, r.vdf, r.vsf, r.vbd}),
              (std::array<Result, 4>{notFound, notFound, notFound, notFound}));
    EXPECT_EQ((std::array<std::string, 5>{r.modelText, r.uiText, r.dspText, r.gpsText, r.dbText}),
              (std::array<std::string, 5>{"___", "___.", "___.", "___", ",---"}));
}

} // namespace
