// The window's clicks against a device that waits 0, 300 or 2000 ms longer than the
// line's turnaround for "SYN" after its probe is answered, clean and with one fault on
// the first query. The clicks make no search of their own: the version read's
// discovery is the first to meet the device, which is at rest, so the wait never comes
// into play; the fault spends the read's one retry, and the window shows the device.
// The dialog's watcher does answer the probe before the read, as its discovery is the
// window's: the read then finds the device still waiting, and its retry listens until
// the device announces itself again.
#include "support/DownloadFixture.h"

#include "app/ControlIds.h"
#include "download/DownloadTexts.h"

#include <cctype>
#include <chrono>
#include <string>

namespace dltext = kendral::download::text;
namespace ctl = kendral::app::ctl;
namespace devsim = kendral::devsim;

namespace {

struct WaitCase {
    int waitMs;
    const char* fault; // on the first "SWV"; none when null
};

std::string NameOf(const ::testing::TestParamInfo<WaitCase>& info) {
    std::string fault = info.param.fault ? info.param.fault : "none";
    for (char& ch : fault) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return "wait" + std::to_string(info.param.waitMs) + "_" + fault;
}

class WaitForSyn : public DownloadFixture, public ::testing::WithParamInterface<WaitCase> {
  protected:
    devsim::DeviceState Start() {
        devsim::DeviceState state;
        state.model = 7;
        state.ui = 7;
        devsim::VirtualDeviceOptions o = Opts(state);
        o.synWaitMs = GetParam().waitMs;
        if (GetParam().fault != nullptr) {
            o.faults = {GetParam().fault};
        }
        StartDevice(o);
        return state;
    }
};

TEST_P(WaitForSyn, ReadVersionShowsTheDevice) {
    Start();
    m_window->Click(ctl::kReadVersion);
    EXPECT_EQ(m_window->Text(ctl::kConnectionState), "Connected!") << Transcript();
    EXPECT_EQ(m_window->Text(ctl::kDeviceModel), "Sirra");
    EXPECT_EQ(m_window->Text(ctl::kDeviceUi), "007.");
    EXPECT_EQ(m_window->Text(ctl::kDeviceDsp), "102.");
}

TEST_P(WaitForSyn, StartDownloadCompletesAndShowsTheNewVersion) {
    const devsim::DeviceState state = Start();
    Device().SetVersionOnWrite("ui", 12);
    PackageParts parts;
    parts.ui = ImagePart{Pattern(2 * 512, 1), 12, state.model, "", "DRSW"};
    PreparePackage(parts);
    ClickStartDownload();
    EXPECT_EQ(OnlyMessage(), dltext::kCompleted) << Transcript();
    EXPECT_EQ(Device().Served("UWS"), 1);
    EXPECT_EQ(m_window->Text(ctl::kConnectionState), "Connected!");
    EXPECT_EQ(m_window->Text(ctl::kDeviceUi), "012.");
}

TEST_P(WaitForSyn, AutoConnectShowsTheDevice) {
    Start();
    m_window->Click(ctl::kAutoConnect);
    const bool shown = m_line->RunUntil(
        [&] {
            return m_window->HasText(ctl::kConnectionState) &&
                   m_window->Text(ctl::kConnectionState) == "Connected!" &&
                   m_window->HasText(ctl::kDeviceUi) && m_window->Text(ctl::kDeviceUi) == "007.";
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(shown) << Transcript();
    EXPECT_EQ(m_window->Text(ctl::kDeviceModel), "Sirra");
    EXPECT_EQ(m_window->Text(ctl::kDeviceDsp), "102.");
    m_dlg->Shutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaitForSyn,
    ::testing::Values(WaitCase{0, nullptr}, WaitCase{0, "swv.answer:nak"},
                      WaitCase{0, "swv.answer:short"}, WaitCase{0, "swv.answer:silent"},
                      WaitCase{300, nullptr}, WaitCase{300, "swv.answer:nak"},
                      WaitCase{300, "swv.answer:short"}, WaitCase{300, "swv.answer:silent"},
                      WaitCase{2000, nullptr}, WaitCase{2000, "swv.answer:nak"},
                      WaitCase{2000, "swv.answer:short"}, WaitCase{2000, "swv.answer:silent"},
                      WaitCase{0, "syn:wrong"}, WaitCase{2000, "syn:wrong"},
                      WaitCase{0, "swv.answer:late=1300"}, WaitCase{2000, "swv.answer:late=1300"}),
    NameOf);

} // namespace
