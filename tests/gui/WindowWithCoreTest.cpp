// The real window with the dialog's core and the virtual device: the clicks go through
// the core, the workers reach the controls through the window's marshalling.
#include "ModalDriver.h"
#include "VirtualDevice.h"
#include "X11Window.h"
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "gui/WxDialogWindow.h"
#include "package/PackageBuilder.h"
#include "serial/PortLister.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/uiaction.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

using kendral::app::CFWUpdateManagerDlg;

namespace fs = std::filesystem;
namespace mb = kendral::app::mb;
namespace ctl = kendral::app::ctl;
namespace devsim = kendral::devsim;
namespace x11 = kendral::test::x11;

namespace {

// Each test gets its own device, window and core, wired both ways: the core drives the window by
// reference and the window hands its events back through Attach. A test calls OnInitDialog itself,
// then gives ModalDriver a list of steps that run while the window is modal. A step that returns
// false is asked again, and one that returns true lets the next begin.
class WindowWithCoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep runs side by side from sharing a settings file
        // or an update.bin.
        m_dir = fs::temp_directory_path() /
                ("kendral-gui-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        devsim::VirtualDevice::Options options;
        // The same model number as in WritePackage, so the package fits the device; the window
        // shows it as "Sirra".
        options.state.model = 7;
        m_device = std::make_unique<devsim::VirtualDevice>(options);
        m_window = std::make_unique<WxDialogWindow>();
        m_dlg = std::make_unique<CFWUpdateManagerDlg>(*m_window);
        m_window->Attach(m_dlg.get());
        // The exit code is only recorded, so the test process lives on and a test can look at the
        // code.
        m_window->SetProcessEnder([this](int code) { m_endCode = code; });
        m_dlg->m_settingsDirectory = m_dir.string();
        // The virtual device's port is the only one listed. This has to be in place before
        // OnInitDialog, which already reads the versions.
        m_dlg->m_serial.SetPortLister(
            std::make_shared<FixedPortLister>(std::vector<std::string>{m_device->PortName()}));
    }

    void TearDown() override {
        // The order matters: the window is ended and lets go of the core first, then the core goes
        // before the window it refers to, and the device goes last because the core's serial side
        // uses its port.
        m_window->EndWindow();
        m_window->Attach(nullptr);
        m_dlg.reset();
        m_window.reset();
        m_device.reset();
        // With an error code, remove_all reports a failed removal without throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // A click as the toolkit delivers it: an event posted to the control.
    void PostClick(int id) {
        wxWindow* control = m_window->Control(id);
        // A failed ASSERT leaves only this function; the step made by Click still returns true and
        // the script goes on.
        ASSERT_NE(control, nullptr);
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(control);
        // The event is queued and handled later by the event loop, so nothing has happened yet
        // when this returns. That is why a click is followed by a step that waits for its effect.
        control->GetEventHandler()->AddPendingEvent(event);
    }

    // The id is captured by value because the step runs long after Click has returned.
    std::function<bool()> Click(int id) {
        return [this, id] {
            PostClick(id);
            return true;
        };
    }

    // The step is polled until the control shows exactly this text; the text is copied into it, as
    // the argument is gone by then.
    std::function<bool()> WaitText(int id, std::string text) {
        return [this, id, text] { return m_window->ControlText(id) == text; };
    }

    // An image package for model 7 with the given versions, written to the test's
    // directory.
    std::string WritePackage(std::uint16_t ui, std::uint16_t dsp, std::uint16_t gps) {
        PackageParts parts;
        // The parts differ in size and fill byte, so they cannot be taken for one another; the 7
        // after the version is the model.
        parts.ui = ImagePart{std::vector<std::uint8_t>(3000, 0x11), ui, 7, {}, "DRSW"};
        parts.dsp = ImagePart{std::vector<std::uint8_t>(2000, 0x22), dsp, 7, {}, "DRSW"};
        parts.gps = ImagePart{std::vector<std::uint8_t>(1500, 0x33), gps, 7, {}, "DRSW"};
        const BuildResult built = BuildImagePackage(parts);
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a
        // function that returns a string.
        EXPECT_TRUE(built.ok) << built.error;
        const fs::path path = m_dir / "update.bin";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(built.bytes.data()),
                  static_cast<std::streamsize>(built.bytes.size()));
        // The stream is closed as the function returns, so the file is complete before a caller
        // uses the path.
        return path.string();
    }

    fs::path m_dir;
    // The members are declared in the order they depend on each other, so even without TearDown
    // they would be destroyed core first, then window, then device.
    std::unique_ptr<devsim::VirtualDevice> m_device;
    std::unique_ptr<WxDialogWindow> m_window;
    std::unique_ptr<CFWUpdateManagerDlg> m_dlg;
    // Empty until the process ender is called, which tells "not ended" from an exit code of 0.
    std::optional<int> m_endCode;
};

TEST_F(WindowWithCoreTest, ReadVersionFillsTheCurrentVersionGroup) {
    // Auto connect is off in a new settings file: the start-up reads the versions once.
    m_dlg->OnInitDialog();
    EXPECT_EQ(m_device->Served("SWV"), 1);
    EXPECT_EQ(m_window->ControlText(ctl::kDeviceUi), "101.");
    // The new state differs from the one read at start-up in each version, so "301." can only come
    // from a second read. The date 20250630 is shown as ",2025/06/30".
    m_device->SetState(devsim::DeviceState{7, 301, 302, 303, 20250630, 3});

    ModalDriver driver;
    driver.Then(Click(ctl::kReadVersion)).Then(WaitText(ctl::kDeviceUi, "301."));
    ASSERT_TRUE(driver.Run(*m_window));
    // One read from the start-up and one from the click.
    EXPECT_EQ(m_device->Served("SWV"), 2);
    EXPECT_EQ(m_window->ControlText(ctl::kDeviceModel), "Sirra");
    EXPECT_EQ(m_window->ControlText(ctl::kDeviceDsp), "302.");
    EXPECT_EQ(m_window->ControlText(ctl::kDeviceGps), "303");
    EXPECT_EQ(m_window->ControlText(ctl::kDeviceDb), ",2025/06/30");
    EXPECT_EQ(m_window->ControlText(ctl::kConnectionState), "Connected!");
    for (int id : {ctl::kReadVersion, ctl::kOpen, ctl::kStartDownload, ctl::kClose}) {
        EXPECT_TRUE(m_window->Control(id)->IsEnabled()) << id;
    }
}

TEST_F(WindowWithCoreTest, OpenThroughTheCoreFillsTheDownloadFileGroup) {
    m_dlg->OnInitDialog();
    const std::string path = WritePackage(201, 202, 203);
    std::string filterSeen;
    // Stands in for the file dialog, so no second modal window opens, and keeps the filter the
    // core asked for.
    m_window->SetFileChooser([&](const std::string& filter) -> std::optional<std::string> {
        filterSeen = filter;
        return path;
    });
    ModalDriver driver;
    driver.Then(Click(ctl::kOpen)).Then(WaitText(ctl::kFileName, "update.bin"));
    ASSERT_TRUE(driver.Run(*m_window));
    EXPECT_EQ(filterSeen, "binary file(*.bin)|*.bin|");
    // The core's filter ends in a bar, which wxWidgets' pairs of description and pattern do not
    // have, so Wildcard drops it.
    EXPECT_EQ(WxDialogWindow::Wildcard(filterSeen), "binary file(*.bin)|*.bin");
    EXPECT_EQ(m_window->ControlText(ctl::kFileModel), "Sirra");
    EXPECT_EQ(m_window->ControlText(ctl::kFileUi), "201.");
    EXPECT_EQ(m_window->ControlText(ctl::kFileDsp), "202.");
    EXPECT_EQ(m_window->ControlText(ctl::kFileGps), "203");
    EXPECT_TRUE(driver.Boxes().empty());
}

TEST_F(WindowWithCoreTest, DownloadRunsToItsEndAndTheCloseRequestIsRefusedMeanwhile) {
    m_dlg->OnInitDialog();
    const std::string path = WritePackage(201, 202, 203);
    m_window->SetFileChooser([&](const std::string&) { return std::optional<std::string>(path); });
    auto* gauge = dynamic_cast<wxGauge*>(m_window->Control(ctl::kProgress));
    ASSERT_NE(gauge, nullptr);
    bool refused = false;
    int maxProgress = 0;
    int closeRequests = 0;
    ASSERT_TRUE(x11::WindowManagerRuns());
    m_window->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& event) {
        closeRequests += m_dlg->m_bDownloading.load() ? 1 : 0;
        event.Skip(); // on to the window's own handler
    });
    ModalDriver driver;
    // The package must be open before the download starts, and the close checks wait for
    // m_bDownloading so that they fall within the download.
    driver.Then(Click(ctl::kOpen))
        .Then(WaitText(ctl::kFileName, "update.bin"))
        .Then(Click(ctl::kStartDownload))
        .Then([&] { return m_dlg->m_bDownloading.load() == 1; })
        .Then([&] {
            // The caption's close box (or Alt+F4) during the download.
            EXPECT_FALSE(m_window->CloseCommandEnabled());
            // Close returns false when the close event is vetoed.
            refused = !m_window->Close();
            EXPECT_TRUE(m_window->IsModal());
            EXPECT_FALSE(m_window->Control(ctl::kClose)->IsEnabled());
            // The close box itself: off in the window's style and in the hints the
            // window manager reads; the window manager's own close request is
            // refused as well.
            EXPECT_FALSE(m_window->HasFlag(wxCLOSE_BOX));
            const long functions = x11::MotifFunctions(m_window.get());
            EXPECT_NE(functions, -1);
            EXPECT_FALSE(functions & x11::kMotifFuncClose);
            x11::RequestCloseThroughWindowManager(m_window.get());
            return true;
        })
        .Then([&] { return closeRequests > 0 || m_dlg->m_bDownloading.load() == 0; })
        .Then([&] {
            EXPECT_EQ(closeRequests, 1) << "the window manager's request did not arrive";
            EXPECT_TRUE(m_window->IsModal());
            return true;
        })
        .Then([&] {
            // Sampled at each poll, and before the test for the message box, so the last poll
            // counts too. The division rounds down: with a range of 200, a value of 199 gives 99,
            // so 100 means the gauge was truly full.
            maxProgress = std::max(maxProgress, gauge->GetValue() * 100 / gauge->GetRange());
            return !driver.Boxes().empty();
        })
        .Then([&] { return m_dlg->m_bDownloading.load() == 0; });
    ASSERT_TRUE(driver.Run(*m_window, std::chrono::seconds(240)));
    EXPECT_TRUE(refused);
    const auto boxes = driver.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Download completed!");
    EXPECT_EQ(boxes[0].caption, WxDialogWindow::MessageCaption().utf8_string());
    EXPECT_EQ(maxProgress, 100);
    // Only the sum is checked: 3 for a package of three parts.
    EXPECT_EQ(m_device->Served("UWS") + m_device->Served("DSW") + m_device->Served("FSW"), 3);
    // The last step waited for m_bDownloading to fall to 0 after the message box, so these are
    // read once the download is over: closing is back in the command, the style and the hints.
    EXPECT_TRUE(m_window->CloseCommandEnabled());
    EXPECT_TRUE(m_window->HasFlag(wxCLOSE_BOX));
    EXPECT_TRUE(x11::MotifFunctions(m_window.get()) & x11::kMotifFuncClose);
}

TEST_F(WindowWithCoreTest, KeyboardStartsOnOpen) {
    // The start-up's version read disables "Open" for a while; once the window shows,
    // the keyboard is on "Open" (the first control of the tab order) all the same, so
    // a stray Space presses it and does not switch "auto connect" on.
    wxTheApp->SetTopWindow(m_window.get());
    m_dlg->OnInitDialog();
    int chooserCalls = 0;
    m_window->SetFileChooser([&](const std::string&) -> std::optional<std::string> {
        // Returning no file acts as a cancelled dialog, so the key press has no effect beyond this
        // count.
        ++chooserCalls;
        return std::nullopt;
    });
    auto* autoConnect = dynamic_cast<wxCheckBox*>(m_window->Control(ctl::kAutoConnect));
    wxUIActionSimulator sim;
    ModalDriver driver;
    int ticks = 0;
    // The simulator's key goes to whichever window has the keyboard, so the window must be active
    // before it is sent.
    driver.Then([&] { return ++ticks > 15 && m_window->IsActive(); })
        .Then([&] {
            EXPECT_EQ(wxWindow::FindFocus(), m_window->Control(ctl::kOpen));
            sim.Char(' ');
            // The count starts again to give the key time to arrive. That "auto connect" stays off
            // has no event to wait for, so only a pause can show it.
            ticks = 0;
            return true;
        })
        .Then([&] { return ++ticks > 15; })
        .Then([&] {
            EXPECT_EQ(chooserCalls, 1);
            EXPECT_FALSE(autoConnect->GetValue());
            EXPECT_EQ(m_dlg->m_bAutoConnect.load(), 0);
            return true;
        });
    EXPECT_TRUE(driver.Run(*m_window));
    // The application gives up the window before TearDown destroys it.
    wxTheApp->SetTopWindow(nullptr);
}

TEST_F(WindowWithCoreTest, CloseEndsTheProcessWithExitCodeZero) {
    m_dlg->OnInitDialog();
    ModalDriver driver;
    driver.Then(Click(ctl::kClose)).Then([&] { return m_endCode.has_value(); });
    ASSERT_TRUE(driver.Run(*m_window));
    // An empty optional does not equal 0, so this also fails if the process ender was never
    // called.
    EXPECT_EQ(m_endCode, 0);
}

TEST_F(WindowWithCoreTest, WindowClosesWhileTheWatcherRuns) {
    m_dlg->OnInitDialog();
    // Unplugged before "auto connect" goes on, so the watcher has to search first and finds the
    // device only after PlugIn.
    m_device->Unplug();
    ModalDriver driver;
    driver
        .Then([&] {
            auto* box = dynamic_cast<wxCheckBox*>(m_window->Control(ctl::kAutoConnect));
            // SetValue sends no event, so the click's event is built by hand, with the checked
            // state in its integer.
            box->SetValue(true);
            wxCommandEvent event(wxEVT_CHECKBOX, ctl::kAutoConnect);
            event.SetEventObject(box);
            event.SetInt(1);
            box->GetEventHandler()->AddPendingEvent(event);
            return true;
        })
        .Then(WaitText(ctl::kConnectionState, "Searching...."))
        .Then([&] {
            m_device->PlugIn();
            return true;
        })
        .Then(WaitText(ctl::kDeviceUi, "101."))
        .Then(WaitText(ctl::kConnectionState, "Connected!"))
        .Then([&] {
            // The watcher must still be running when the close is asked for, as that is the case
            // under test.
            EXPECT_TRUE(m_dlg->WatcherRunning());
            m_window->Close();
            return true;
        });
    driver.Run(*m_window);
    EXPECT_EQ(driver.ModalResult(), wxID_CANCEL);
    // TearDown calls EndWindow again, so it has to bear a second call.
    m_window->EndWindow();
    EXPECT_FALSE(m_dlg->WatcherRunning());
}

TEST_F(WindowWithCoreTest, WorkersReachTheControlsOnlyThroughTheUserInterfaceThread) {
    // Atomic because the worker thread and the steps on the user-interface thread both use them.
    std::atomic<bool> stop{false};
    std::atomic<int> commandsRun{0};
    std::atomic<int> answer{0};
    std::thread worker;
    ModalDriver driver;
    driver
        .Then([&] {
            // Started from a step, so the modal loop is already running to serve the worker's
            // calls.
            worker = std::thread([&] {
                m_window->SetDlgItemText(ctl::kStatus, "Writing UI");
                m_window->EnableWindow(ctl::kOpen, false);
                m_window->SetCheck(ctl::kRecoveryMode, true);
                // Holds the worker until the box is answered, so the command loop below starts
                // only after that.
                answer = m_window->MessageBox("Download completed!", mb::kIconInformation);
                // Commands wait for the user-interface thread until the window ends.
                while (!stop) {
                    m_window->SendCommand(0);
                    ++commandsRun;
                }
            });
            return true;
        })
        .Then([&] { return commandsRun > 3; })
        .Then([&] {
            EXPECT_EQ(m_window->ControlText(ctl::kStatus), "Writing UI");
            EXPECT_FALSE(m_window->Control(ctl::kOpen)->IsEnabled());
            EXPECT_TRUE(m_window->GetCheck(ctl::kRecoveryMode));
            // The window's answer and the real check box are compared separately, so a state kept
            // only in the window would be noticed.
            EXPECT_TRUE(
                dynamic_cast<wxCheckBox*>(m_window->Control(ctl::kRecoveryMode))->GetValue());
            return true;
        });
    ASSERT_TRUE(driver.Run(*m_window));
    // The modal loop is over: a worker waiting for it is released by the window's end.
    stop = true;
    // The flag is set first, so a worker released from SendCommand finds it and leaves its loop.
    // Joining before EndWindow could wait forever on a worker still held in SendCommand.
    m_window->EndWindow();
    worker.join();
    EXPECT_EQ(answer, mb::kIdOk);
    ASSERT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(driver.Boxes()[0].text, "Download completed!");
    EXPECT_TRUE(driver.Boxes()[0].style & wxICON_INFORMATION);
}

} // namespace
