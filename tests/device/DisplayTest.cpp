// Decoding of version words and stamps, and the display helpers.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "protocol/ModelTable.h"
#include "protocol/Versions.h"
#include "support/RecordingWindow.h"

#include <gtest/gtest.h>

using kendral::app::CFWUpdateManagerDlg;

namespace ctl = kendral::app::ctl;

namespace {

namespace models = kendral::protocol::models;
namespace versions = kendral::protocol::versions;

// Pins down how raw numbers from the device become text, in two stages. The free functions split
// version words, look up models and format stamps, with an empty optional for what cannot be
// shown. The dialog's show helpers then pad a version or put a placeholder, observed through the
// texts a recording window receives.
TEST(VersionWord, VersionAndModelCodeFromLittleEndianBytes) {
    // The low byte comes first, so 07 1C is 0x1C07: the low ten bits give version 7 and the upper
    // six give model 7. All bits set therefore gives the two maxima, 1023 and 63.
    const std::uint16_t w = versions::VersionWord(0x07, 0x1C);
    EXPECT_EQ(versions::VersionOf(w), 7);
    EXPECT_EQ(versions::ModelCodeOf(w), 7);
    EXPECT_EQ(versions::VersionOf(versions::VersionWord(0xFF, 0xFF)), 1023);
    EXPECT_EQ(versions::ModelCodeOf(versions::VersionWord(0xFF, 0xFF)), 63);
}

TEST(ModelTable, NamesAndStampKinds) {
    EXPECT_EQ(models::ModelName(1), "Lumo");
    EXPECT_EQ(models::ModelName(9), "Sirra Israel");
    EXPECT_EQ(models::ModelName(2), std::nullopt);
    EXPECT_EQ(models::ModelName(0), std::nullopt);
    EXPECT_EQ(models::StampKindOf(7), models::StampKind::kDate);
    EXPECT_EQ(models::StampKindOf(8), models::StampKind::kVersion);
    EXPECT_EQ(models::StampKindOf(1), models::StampKind::kNone);
    EXPECT_EQ(models::StampKindOf(255), models::StampKind::kNone);
}

struct DateCase {
    std::uint32_t stamp;
    std::optional<std::string> shown;
};

// Years run from 2014 to 2114, months from 1 to 12 and days from 1 to 31 whatever the month, which
// is why 20240231 is shown. 2024063 has a digit too few and splits into year 202, month 40, day
// 63.
TEST(DateDisplay, ValidDatesOnly) {
    const DateCase cases[] = {
        {20240630, ",2024/06/30"}, {20140101, ",2014/01/01"}, {21141231, ",2114/12/31"},
        {20240231, ",2024/02/31"}, {20131231, std::nullopt},  {21150101, std::nullopt},
        {20241301, std::nullopt},  {20240001, std::nullopt},  {20240132, std::nullopt},
        {20240100, std::nullopt},  {2024063, std::nullopt},   {0xFFED2979, std::nullopt},
    };
    for (const DateCase& c : cases) {
        EXPECT_EQ(versions::DateDisplay(c.stamp), c.shown) << c.stamp;
    }
}

TEST(HundredthsDisplay, TwoDecimalsUpToFourDigits) {
    EXPECT_EQ(versions::HundredthsDisplay(0), "0.00");
    // The remainder needs its leading zero: 7 is 0 whole and 07 hundredths, not 0.7.
    EXPECT_EQ(versions::HundredthsDisplay(7), "0.07");
    EXPECT_EQ(versions::HundredthsDisplay(45), "0.45");
    EXPECT_EQ(versions::HundredthsDisplay(123), "1.23");
    EXPECT_EQ(versions::HundredthsDisplay(2015), "20.15");
    EXPECT_EQ(versions::HundredthsDisplay(12345), std::nullopt);
}

struct ShowCase {
    const char* name;
    int helper; // 0 ui, 1 dsp, 2 gps
    std::uint8_t model;
    std::string version;
    std::map<int, std::string> written; // control -> text; absent: untouched
};

class ShowHelpers : public ::testing::TestWithParam<ShowCase> {};

TEST_P(ShowHelpers, PadAndPlaceholders) {
    const ShowCase& c = GetParam();
    RecordingWindow window;
    CFWUpdateManagerDlg dlg(window);
    // Set before the helper runs, because a GPS version of 0 shows as 000 on model 1 and as a
    // placeholder on model 7.
    dlg.m_deviceModel = c.model;
    switch (c.helper) {
    case 0:
        dlg.ShowUiVersion(c.version);
        break;
    case 1:
        dlg.ShowDspVersion(c.version);
        break;
    default:
        dlg.ShowGpsVersion(c.version);
        break;
    }
    // Comparing whole maps also catches a write to a control that the case does not list; of
    // several writes to one control the last counts.
    std::map<int, std::string> written;
    for (const auto& e : window.Events()) {
        if (e.kind == RecordingWindow::Event::Kind::Text) {
            written[e.id] = e.text;
        }
    }
    EXPECT_EQ(written, c.written);
}

// Versions are padded to three digits and a fourth is kept. Five digits differ by helper: the ui
// text stays untouched, while GPS falls back to its placeholder.
INSTANTIATE_TEST_SUITE_P(
    Versions, ShowHelpers,
    ::testing::Values(
        ShowCase{"UiOneDigit", 0, 7, "7", {{ctl::kDeviceUi, "007."}}},
        ShowCase{"UiTwoDigits", 0, 7, "45", {{ctl::kDeviceUi, "045."}}},
        ShowCase{"UiFourDigits", 0, 7, "1023", {{ctl::kDeviceUi, "1023."}}},
        ShowCase{"UiZero", 0, 7, "0", {{ctl::kDeviceUi, "___."}, {ctl::kDeviceModel, "___"}}},
        ShowCase{"UiFiveDigitsLeftAlone", 0, 7, "12345", {}},
        ShowCase{"DspThreeDigits", 1, 7, "102", {{ctl::kDeviceDsp, "102."}}},
        ShowCase{"DspZero", 1, 7, "0", {{ctl::kDeviceDsp, "___."}}},
        ShowCase{"DspEmptyLeftAlone", 1, 7, "", {}},
        ShowCase{"GpsOneDigit", 2, 7, "7", {{ctl::kDeviceGps, "007"}}},
        ShowCase{"GpsZero", 2, 7, "0", {{ctl::kDeviceGps, "___"}}},
        ShowCase{
            "GpsZeroOnModel1", 2, 1, "0", {{ctl::kDeviceGps, "000"}, {ctl::kDeviceDb, ",000"}}},
        ShowCase{"GpsFiveDigits", 2, 7, "12345", {{ctl::kDeviceGps, "___"}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
