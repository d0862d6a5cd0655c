// The connection watcher against the virtual device on the line in virtual time, with
// the dialog's core and a recording window. The watcher's pauses end when the test
// lets them, so each wait below is a number of passes, not a span of real time.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "serial/PortLister.h"
#include "support/RecordingWindow.h"
#include "support/TestLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using kendral::app::CFWUpdateManagerDlg;

namespace ctl = kendral::app::ctl;
namespace devsim = kendral::devsim;

using namespace std::chrono_literals;
using Kind = RecordingWindow::Event::Kind;

namespace {

// Generous bound of the line's time that only catches a watcher that never gets there.
constexpr auto kLong = 20s;

class ConnectWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_device = &m_line.AddDevice();
        m_dlg = std::make_unique<CFWUpdateManagerDlg>(m_window);
        m_window.Attach(*m_dlg);
        m_dlg->SetLink(m_line.Link());
    }

    void TearDown() override {
        m_dlg->Shutdown();
        m_window.Stop();
        m_dlg.reset();
    }

    // A click on "auto connect" when the box is not already in that state.
    void SetAutoConnect(bool on) {
        if (m_window.Checked(ctl::kAutoConnect) != on) {
            m_window.Click(ctl::kAutoConnect);
        }
    }

    int CountTexts(int id, const std::string& text) const {
        const auto events = m_window.Events();
        return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const auto& e) {
            return e.kind == Kind::Text && e.id == id && e.text == text;
        }));
    }

    // Lets the watcher go on until pred holds (checked between its passes).
    bool Eventually(const std::function<bool()>& pred) { return m_line.RunUntil(pred, kLong); }

    // Waits until the watcher has written "Connected!" n more times (n passes).
    bool WaitPasses(int n) {
        const int start = CountTexts(ctl::kConnectionState, "Connected!");
        return Eventually(
            [&] { return CountTexts(ctl::kConnectionState, "Connected!") >= start + n; });
    }

    bool WaitText(int id, const std::string& text) {
        return Eventually([&] { return m_window.HasText(id) && m_window.Text(id) == text; });
    }

    bool WaitWatcherEnded() {
        return Eventually([&] { return !m_dlg->WatcherRunning(); });
    }

    // Waits for the end of a pass that found no device.
    bool WaitSearching() {
        return WaitText(ctl::kConnectionState, "Searching....") &&
               Eventually([&] { return m_dlg->GetDeviceVersions().ui == "0"; });
    }

    // Auto connect on with the device present, its versions read once.
    void Connect() {
        SetAutoConnect(true);
        ASSERT_TRUE(m_device->WaitServed("SWV", 1, kLong));
        ASSERT_TRUE(WaitPasses(2));
    }

    bool CommandSent(int id) const {
        const auto commands = m_window.Commands();
        return std::find(commands.begin(), commands.end(), id) != commands.end();
    }

    std::thread::id WatcherThreadId() const {
        return m_dlg->m_pConnectThread ? m_dlg->m_pConnectThread->get_id() : std::thread::id();
    }

    TestLine m_line; // outlives the dialog and its threads
    RecordingWindow m_window;
    devsim::DeviceControl* m_device = nullptr;
    std::unique_ptr<CFWUpdateManagerDlg> m_dlg;
};

TEST_F(ConnectWatcherTest, SearchesWithoutDeviceThenReadsOnceWhenItAppearsAndAgainAfterItLeft) {
    m_device->Unplug();
    SetAutoConnect(true);
    ASSERT_TRUE(WaitSearching());
    EXPECT_EQ(m_window.Text(ctl::kDeviceModel), "___");
    EXPECT_EQ(m_window.Text(ctl::kDeviceDsp), "___.");
    EXPECT_EQ(m_window.Text(ctl::kDeviceUi), "___.");
    EXPECT_EQ(m_window.Text(ctl::kDeviceGps), "___");
    EXPECT_EQ(m_window.Text(ctl::kDeviceDb), ",---");
    const auto blank = m_dlg->GetDeviceVersions();
    EXPECT_EQ(blank.ui, "0");
    EXPECT_EQ(blank.dsp, "0");
    EXPECT_EQ(blank.gps, "0");
    EXPECT_EQ(m_dlg->m_deviceModel, 255);

    // The device shows up: one read, then "Connected!" pass after pass.
    m_device->PlugIn();
    ASSERT_TRUE(m_device->WaitServed("SWV", 1, kLong));
    ASSERT_TRUE(WaitPasses(4));
    EXPECT_EQ(m_device->Served("SWV"), 1);
    EXPECT_EQ(m_dlg->m_deviceModel, 7);
    EXPECT_EQ(m_dlg->m_bNeedVersionRead, 0);
    const auto read = m_dlg->GetDeviceVersions();
    EXPECT_EQ(read.ui, "101");
    EXPECT_EQ(read.dsp, "102");
    EXPECT_EQ(read.gps, "103");
    EXPECT_EQ(m_window.Text(ctl::kDeviceModel), "Sirra");
    // The read ran on the watcher's thread with the three buttons disabled first.
    const auto events = m_window.Events();
    const auto disable = std::find_if(events.begin(), events.end(), [](const auto& e) {
        return e.kind == Kind::Enable && e.id == ctl::kReadVersion && !e.flag;
    });
    ASSERT_NE(disable, events.end());
    EXPECT_FALSE(disable->onUiThread);

    // It leaves: placeholders, the strings "0", the model code kept.
    m_window.ClearEvents();
    m_device->Unplug();
    ASSERT_TRUE(WaitSearching());
    EXPECT_EQ(m_window.Text(ctl::kDeviceUi), "___.");
    EXPECT_EQ(m_dlg->GetDeviceVersions().ui, "0");
    EXPECT_EQ(m_dlg->GetDeviceVersions().gps, "0");
    EXPECT_EQ(m_dlg->m_deviceModel, 7);
    EXPECT_EQ(m_dlg->m_bNeedVersionRead, 1);

    // And comes back: read again, once.
    m_device->PlugIn();
    ASSERT_TRUE(m_device->WaitServed("SWV", 2, kLong));
    ASSERT_TRUE(WaitPasses(3));
    EXPECT_EQ(m_device->Served("SWV"), 2);
}

// A pass without the device: discovery (a pause of 100 ms, one read of 60 ms on the
// port), then the watcher's pause of 500 ms.
TEST_F(ConnectWatcherTest, PassesComeEvery660msOfTheLinesClockWithoutTheDevice) {
    m_device->Unplug();
    SetAutoConnect(true);
    ASSERT_TRUE(WaitSearching());
    const int passes = CountTexts(ctl::kConnectionState, "Searching....");
    const auto t0 = m_line.Virtual()->Now();
    m_line.RunFor(6600ms);
    EXPECT_EQ(m_line.Virtual()->Now() - t0, 6600ms);
    EXPECT_EQ(CountTexts(ctl::kConnectionState, "Searching...."), passes + 10);
}

TEST_F(ConnectWatcherTest, ReadVersionWithAutoConnectOnLeavesTheReadToTheWatcher) {
    Connect();
    m_window.ClearEvents();
    m_window.Click(ctl::kReadVersion);
    // The handler disabled nothing and read nothing on the user-interface thread.
    for (const auto& e : m_window.Events()) {
        EXPECT_FALSE(e.kind == Kind::Enable && e.onUiThread) << "control " << e.id;
    }
    ASSERT_TRUE(m_device->WaitServed("SWV", 2, kLong));
    ASSERT_TRUE(WaitPasses(2));
    EXPECT_EQ(m_device->Served("SWV"), 2);
    for (const auto& e : m_window.Events()) {
        EXPECT_FALSE(e.onUiThread && e.kind == Kind::Text) << "control " << e.id;
    }
}

TEST_F(ConnectWatcherTest, SwitchingOffWithTheDevicePresentReadsOnceOnTheUiThreadAndEnds) {
    Connect();
    m_window.ClearEvents();
    SetAutoConnect(false);
    ASSERT_TRUE(Eventually([&] { return CommandSent(ctl::kReadVersion); }));
    ASSERT_TRUE(WaitWatcherEnded());
    EXPECT_EQ(m_device->Served("SWV"), 2);
    const auto commands = m_window.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), ctl::kReadVersion), 1);
    // That read ran on the user-interface thread.
    const auto events = m_window.Events();
    const auto disable = std::find_if(events.begin(), events.end(), [](const auto& e) {
        return e.kind == Kind::Enable && e.id == ctl::kStartDownload && !e.flag;
    });
    ASSERT_NE(disable, events.end());
    EXPECT_TRUE(disable->onUiThread);
    EXPECT_EQ(m_window.Text(ctl::kConnectionState), "Connected!");
}

struct OffDuringDownloadCase {
    const char* name;
    bool completed;         // the download completed (it read the versions itself)
    bool expectReadVersion; // the watcher sends "Read Version" as it ends
};

class ConnectWatcherOffDuringDownload
    : public ConnectWatcherTest,
      public ::testing::WithParamInterface<OffDuringDownloadCase> {};

TEST_P(ConnectWatcherOffDuringDownload, StaysUntilTheDownloadEnds) {
    Connect();
    m_dlg->m_bDownloading = 1;
    SetAutoConnect(false);
    // Passes go by while the download runs: the watcher touches nothing and stays.
    const int served = m_device->Served("SWV");
    m_window.ClearEvents();
    m_line.RunFor(1200ms);
    EXPECT_TRUE(m_dlg->WatcherRunning());
    EXPECT_FALSE(CommandSent(ctl::kReadVersion));
    EXPECT_EQ(m_window.EventCount(), 0u);

    m_dlg->m_bDownloadDone = GetParam().completed ? 1 : 0;
    m_dlg->m_bDownloading = 0;
    ASSERT_TRUE(WaitWatcherEnded());
    EXPECT_EQ(CommandSent(ctl::kReadVersion), GetParam().expectReadVersion);
    EXPECT_EQ(m_device->Served("SWV"), served + (GetParam().expectReadVersion ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectWatcherOffDuringDownload,
                         ::testing::Values(OffDuringDownloadCase{"Completed", true, false},
                                           OffDuringDownloadCase{"Failed", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectWatcherTest, AfterACompletedDownloadNoReadUntilTheDeviceHasGoneOnce) {
    Connect();
    m_dlg->m_bDownloadDone = 1;
    m_dlg->m_bNeedVersionRead = 1;
    const int served = m_device->Served("SWV");
    m_window.ClearEvents();
    m_line.RunFor(1200ms);
    EXPECT_EQ(m_device->Served("SWV"), served);
    EXPECT_EQ(CountTexts(ctl::kConnectionState, "Connected!"), 0);

    m_device->Unplug();
    ASSERT_TRUE(WaitSearching());
    EXPECT_EQ(m_dlg->m_bDownloadDone, 0);
    m_device->PlugIn();
    ASSERT_TRUE(m_device->WaitServed("SWV", served + 1, kLong));
}

TEST_F(ConnectWatcherTest, OffAndOnWithinOnePauseKeepsTheOneWatcher) {
    Connect();
    const auto id = WatcherThreadId();
    SetAutoConnect(false);
    SetAutoConnect(true);
    ASSERT_TRUE(WaitPasses(3));
    EXPECT_TRUE(m_dlg->WatcherRunning());
    EXPECT_EQ(WatcherThreadId(), id);
}

TEST_F(ConnectWatcherTest, OnAgainWhileTheOldWatcherEndsKeepsExactlyOneWatcher) {
    Connect();
    const auto id = WatcherThreadId();
    // Hold the watcher's last "Read Version" on the user-interface thread.
    std::mutex lock;
    std::condition_variable wake;
    bool entered = false, release = false;
    m_window.SetCommandHandler([&](int cmd) {
        if (cmd == ctl::kReadVersion) {
            std::unique_lock lk(lock);
            entered = true;
            wake.notify_all();
            wake.wait(lk, [&] { return release; });
        }
        m_dlg->OnCommand(cmd);
    });
    SetAutoConnect(false);
    // The watcher's next pass sends the command (it then waits for it, outside the
    // line, so that the line cannot say when it is there).
    m_line.Virtual()->Release();
    {
        std::unique_lock lk(lock);
        ASSERT_TRUE(wake.wait_for(lk, 20s, [&] { return entered; }));
    }
    // The watcher has decided to end and waits for its command: switch on again (from
    // this thread, the user-interface thread being busy).
    m_window.SetCheck(ctl::kAutoConnect, true);
    m_dlg->OnBnClickedAutoConnect();
    const int served = m_device->Served("SWV");
    {
        std::lock_guard lk(lock);
        release = true;
    }
    wake.notify_all();
    ASSERT_TRUE(m_device->WaitServed("SWV", served + 1, kLong));
    ASSERT_TRUE(WaitPasses(3));
    EXPECT_TRUE(m_dlg->WatcherRunning());
    EXPECT_EQ(WatcherThreadId(), id);
    EXPECT_EQ(m_device->Served("SWV"), served + 1);
}

TEST_F(ConnectWatcherTest, ShutdownStopsASearchingWatcher) {
    m_device->Unplug();
    SetAutoConnect(true);
    ASSERT_TRUE(WaitSearching());
    m_dlg->Shutdown();
    EXPECT_FALSE(m_dlg->WatcherRunning());
    EXPECT_FALSE(CommandSent(ctl::kReadVersion));
}

} // namespace
