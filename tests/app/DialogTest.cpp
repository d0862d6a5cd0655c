// The dialog core: start-up, the handlers and the settings they read and write, with
// a recording window and (where the device matters) the virtual device on the line in
// virtual time.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "app/Settings.h"
#include "support/RecordingWindow.h"
#include "support/TestLine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using kendral::app::CFWUpdateManagerDlg;
using kendral::platform::Settings;

namespace fs = std::filesystem;
namespace ctl = kendral::app::ctl;
namespace devsim = kendral::devsim;
using namespace std::chrono_literals;
using Kind = RecordingWindow::Event::Kind;

namespace {

// Gives each test its own directory, recording window and line, and a dialog that is constructed
// but not yet initialised. Tests therefore write settings and start a device first, then call
// InitDialog, which reads both.
class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
        // temporary path.
        std::string tmpl = (fs::temp_directory_path() / "kendral-dialog-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        dlg_ = std::make_unique<CFWUpdateManagerDlg>(window_);
        window_.Attach(*dlg_);
        dlg_->SetLink(line_.Link());
        // Settings live in a directory of the test's own; the current directory stays.
        dlg_->m_settingsDirectory = dir_;
        // No ports unless a test asks for them: without a device the dialog finds nothing to
        // connect to, and the machine's real serial ports are left alone.
        UsePorts({});
    }
    void TearDown() override {
        // The threads are joined and the dialog destroyed before the directory goes, so that
        // nothing still writes into it. The error code keeps remove_all from throwing during the
        // clean-up.
        dlg_->Shutdown();
        dlg_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void UsePorts(std::vector<std::string> ports) {
        dlg_->Link().SetPortLister(std::make_shared<FixedPortLister>(std::move(ports)));
    }
    // Puts a virtual device on the line and makes its port the only one listed. For a test of the
    // start-up read this has to come before InitDialog.
    devsim::DeviceControl& StartDevice(devsim::DeviceState state = {}) {
        devsim::VirtualDeviceOptions options;
        options.state = state;
        device_ = &line_.AddDevice(options);
        UsePorts({device_->PortName()});
        return *device_;
    }
    std::string IniPath() const { return Settings::PathIn(dir_); }
    void WriteSettings(const std::string& text) const {
        std::ofstream(IniPath(), std::ios::binary) << text;
    }
    // Reads the file afresh, so it shows what was really written. The default "<missing>" tells an
    // absent key from one that holds "Check Off".
    std::string AutoConnectSetting() const {
        return Settings(IniPath()).ReadString(Settings::kSectionAutoConnect,
                                              Settings::kKeyAutoConnectState, "<missing>");
    }
    // Runs the start-up on the window's user-interface thread, so that the events it records carry
    // the right onUiThread mark.
    void InitDialog() {
        window_.RunOnUiThread([this] { EXPECT_TRUE(dlg_->OnInitDialog()); });
    }
    // Index of the first event matching, or -1.
    static int IndexOf(const std::vector<RecordingWindow::Event>& events, Kind kind, int id,
                       const std::string& text = {}) {
        // An empty text matches any text, which lets the same search serve events that have none.
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].kind == kind && events[i].id == id &&
                (text.empty() || events[i].text == text)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    std::string dir_;
    TestLine line_; // outlives the dialog and its threads
    RecordingWindow window_;
    devsim::DeviceControl* device_ = nullptr;
    // Declared last and so destroyed first, since it holds a reference to the window.
    std::unique_ptr<CFWUpdateManagerDlg> dlg_;
};

// The state before OnInitDialog; the fixture has only set the link, the settings directory and the
// port lister.
TEST_F(DialogTest, ConstructionValues) {
    EXPECT_EQ(dlg_->m_pConnectThread, nullptr);
    EXPECT_EQ(dlg_->m_deviceModel, 255);
    EXPECT_EQ(dlg_->m_bNeedVersionRead, 1);
    EXPECT_EQ(dlg_->m_bAutoConnect, 0);
    EXPECT_EQ(dlg_->m_bDownloadDone, 0);
    EXPECT_EQ(dlg_->m_bImagePackage, 0);
    EXPECT_EQ(dlg_->m_bLogEnabled, 0);
    EXPECT_EQ(dlg_->m_dbKind, 255);
    EXPECT_TRUE(dlg_->m_fileName.empty());
    EXPECT_TRUE(dlg_->m_filePath.empty());
    const auto v = dlg_->GetDeviceVersions();
    EXPECT_TRUE(v.ui.empty() && v.dsp.empty() && v.gps.empty());
    EXPECT_FALSE(dlg_->Link().IsOpen());
    EXPECT_TRUE(dlg_->Link().m_currentPort.empty());
}

TEST_F(DialogTest, StartUpWithAutoConnectOffReadsTheVersionsBeforeAnythingElse) {
    StartDevice();
    // There is no auto-connect section, which counts as off. The package file does not exist, yet
    // its name and path are still taken over from the settings.
    WriteSettings("[latest_file]\nFILE_PATH=/nowhere/a.bin\nFILE_NAME=a.bin\n"
                  "[logging]\nlog enabled=1\n");
    InitDialog();

    const auto events = window_.Events();
    const int readCommand = IndexOf(events, Kind::Command, ctl::kReadVersion);
    const int connected = IndexOf(events, Kind::Text, ctl::kConnectionState, "Connected!");
    const int fileName = IndexOf(events, Kind::Text, ctl::kFileName);
    ASSERT_GE(readCommand, 0);
    ASSERT_GE(connected, 0);
    ASSERT_GE(fileName, 0);
    // The read command comes first, its result next and the stored file name last, so the version
    // read has finished before the file settings are shown.
    EXPECT_LT(readCommand, connected);
    EXPECT_LT(connected, fileName);
    EXPECT_TRUE(events[static_cast<std::size_t>(connected)].onUiThread);
    EXPECT_EQ(window_.Text(ctl::kDeviceModel), "Sirra");
    EXPECT_EQ(window_.Text(ctl::kFileName), "a.bin");
    EXPECT_EQ(dlg_->m_filePath, "/nowhere/a.bin");
    EXPECT_EQ(dlg_->m_bLogEnabled, 1);
    EXPECT_EQ(dlg_->m_bAutoConnect, 0);
    EXPECT_EQ(dlg_->m_pConnectThread, nullptr);
    EXPECT_EQ(dlg_->m_iniPath, IniPath());
}

// KENDRAL_TRACE=FILE: the window's wire trace, in the format the virtual device
// replays, from the version read at start-up on.
TEST_F(DialogTest, TheEnvironmentNamesAWireTraceOfTheWindowsLine) {
    StartDevice();
    // The variable is set only around the start-up, as the environment is shared by the tests that
    // follow in this process.
    const std::string trace = dir_ + "/window-trace.txt";
    ::setenv(Settings::kTraceVariable, trace.c_str(), 1);
    InitDialog();
    ::unsetenv(Settings::kTraceVariable);
    EXPECT_EQ(window_.Text(ctl::kDeviceModel), "Sirra");
    dlg_->Shutdown(); // each line is written as the next one begins

    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    // rfind with position 0 matches only at the very start, so this checks the first line of the
    // trace.
    EXPECT_EQ(t.rfind("     0.000 kendral-wire-trace 1 kendral ", 0), 0u) << t;
    EXPECT_NE(t.find(" window: tx = sent to the device"), std::string::npos) << t;
    // The hexadecimal bytes are the ASCII codes of the quoted text: 53 57 56 is "SWV".
    EXPECT_NE(t.find("tx 53 57 56 \"SWV\""), std::string::npos) << t;
    EXPECT_NE(t.find("rx 44 41 54 \"DAT\""), std::string::npos) << t;
}

TEST_F(DialogTest, FirstRunInAnEmptyDirectory) {
    InitDialog();
    // Start-up creates the settings file but writes nothing into it; the values below are the
    // defaults for missing keys. A missing file name or path reads as a single space, not as an
    // empty string.
    EXPECT_TRUE(fs::exists(IniPath()));
    EXPECT_EQ(fs::file_size(IniPath()), 0u);
    EXPECT_EQ(window_.Text(ctl::kFileName), " ");
    EXPECT_EQ(dlg_->m_filePath, " ");
    EXPECT_EQ(dlg_->m_bAutoConnect, 0);
    EXPECT_EQ(dlg_->m_bLogEnabled, 0);
    EXPECT_EQ(window_.Text(ctl::kConnectionState), "Disconnected!");
}

TEST_F(DialogTest, SettingsThatDoNotTurnAnythingOn) {
    // Only the exact spelling "Check On" turns the option on; lower case does not. The log value
    // is kept as read, even when it is neither 0 nor 1.
    WriteSettings("[Auto Connect Check Box]\nAuto Connect State=check on\n"
                  "[logging]\nlog enabled=2\n");
    InitDialog();
    EXPECT_EQ(dlg_->m_bAutoConnect, 0);
    EXPECT_FALSE(window_.Checked(ctl::kAutoConnect));
    EXPECT_EQ(dlg_->m_pConnectThread, nullptr);
    EXPECT_EQ(dlg_->m_bLogEnabled, 2); // the log is written only for exactly 1
    // With auto-connect off, the start-up issues one "Read Version" command and no other.
    EXPECT_EQ(window_.Commands(), std::vector<int>{ctl::kReadVersion});
}

TEST_F(DialogTest, StartUpWithAutoConnectOnStartsTheWatcherInsteadOfReading) {
    WriteSettings("[Auto Connect Check Box]\nAuto Connect State=Check On\n");
    InitDialog();
    EXPECT_TRUE(window_.Checked(ctl::kAutoConnect));
    EXPECT_EQ(dlg_->m_bAutoConnect, 1);
    EXPECT_NE(dlg_->m_pConnectThread, nullptr);
    // No command is sent from the start-up itself, as reading is now the watcher's work.
    EXPECT_TRUE(window_.Commands().empty());
    // A read switches buttons off and on. The watcher may already be doing so from its own thread,
    // so only such events on the user-interface thread count as wrong.
    for (const auto& e : window_.Events()) {
        EXPECT_FALSE(e.kind == Kind::Enable && e.onUiThread) << "a read on the UI thread";
    }
    EXPECT_EQ(AutoConnectSetting(), "Check On");
}

TEST_F(DialogTest, UnwritableSettingsDirectoryGivesDefaults) {
    // No file can be created in /proc, even by root, so the settings can be neither read nor
    // written here.
    dlg_->m_settingsDirectory = "/proc";
    InitDialog();
    EXPECT_EQ(window_.Text(ctl::kFileName), " ");
    EXPECT_EQ(dlg_->m_bAutoConnect, 0);
    window_.Click(ctl::kAutoConnect); // the write fails quietly
    // The option is switched on in memory even though it could not be stored.
    EXPECT_EQ(dlg_->m_bAutoConnect, 1);
}

TEST_F(DialogTest, ExtraPortsFromTheSettingsReachDiscovery) {
    const auto& device = StartDevice();
    // The system's own ports come first; the device sits on the extra port.
    dlg_->Link().SetPortLister(
        std::make_shared<SystemPortLister>(std::vector<std::string>{}, dir_ + "/no-sysfs"));
    // The list is split at commas, blanks around an entry do not matter, and a name may come with
    // or without "/dev/". The first entry names a port that does not exist, so discovery has to go
    // on to the second.
    WriteSettings("[serial]\nextra ports=pts/999999, /dev/" + device.PortName() + "\n");
    InitDialog();
    EXPECT_EQ(window_.Text(ctl::kConnectionState), "Connected!");
    // The port is kept without its "/dev/" prefix.
    EXPECT_EQ(dlg_->Link().m_currentPort, device.PortName());
}

TEST_F(DialogTest, AutoConnectClicksWriteTheSettingAndStartOneWatcher) {
    InitDialog();
    window_.Click(ctl::kAutoConnect);
    EXPECT_EQ(AutoConnectSetting(), "Check On");
    EXPECT_EQ(dlg_->m_bAutoConnect, 1);
    // The address of the thread object is remembered, to tell below whether a second watcher has
    // replaced it.
    std::thread* watcher = dlg_->m_pConnectThread.get();
    ASSERT_NE(watcher, nullptr);

    // Off and on again at once (both clicks before the user-interface thread serves
    // anything else, such as the watcher's last "Read Version"): the running watcher
    // goes on, no second one.
    window_.RunOnUiThread([&] {
        window_.Click(ctl::kAutoConnect);
        EXPECT_EQ(AutoConnectSetting(), "Check Off");
        EXPECT_EQ(dlg_->m_bAutoConnect, 0);
        window_.Click(ctl::kAutoConnect);
    });
    EXPECT_EQ(AutoConnectSetting(), "Check On");
    // The same thread object is still held, so switching off and on did not start another one.
    EXPECT_EQ(dlg_->m_pConnectThread.get(), watcher);
}

TEST_F(DialogTest, ReadVersionWithAutoConnectOnOnlyMarksTheVersions) {
    StartDevice();
    dlg_->m_bAutoConnect = 1; // as if switched on; no watcher needed for this
    dlg_->m_bNeedVersionRead = 0;
    window_.Click(ctl::kReadVersion);
    // The click only sets the mark for a later read: it changes no control and sends nothing to
    // the device.
    EXPECT_EQ(dlg_->m_bNeedVersionRead, 1);
    EXPECT_TRUE(window_.Events().empty());
    EXPECT_EQ(device_->Served("SWV"), 0);
}

TEST_F(DialogTest, ButtonsAreDisabledDuringAReadAndEnabledAfterIt) {
    StartDevice();
    window_.Click(ctl::kReadVersion);
    const auto events = window_.Events();

    // Replay the events: every text of the read is written while the three buttons
    // are disabled; at the end all four buttons and the close command are enabled.
    std::map<int, bool> enabled;
    // Starts as enabled, the state of a window whose close command has not been touched.
    bool closeEnabled = true;
    int texts = 0;
    for (const auto& e : events) {
        if (e.kind == Kind::Enable) {
            enabled[e.id] = e.flag;
        } else if (e.kind == Kind::CloseCommand) {
            closeEnabled = e.flag;
        } else if (e.kind == Kind::Text && e.id != ctl::kConnectionState) {
            ++texts;
            for (const int id : {ctl::kStartDownload, ctl::kOpen, ctl::kReadVersion}) {
                // The count is tested first because operator[] would add a missing control as
                // disabled and hide that it was never switched off.
                EXPECT_FALSE(enabled.count(id) == 0 || enabled[id]) << "control " << id;
            }
        }
    }
    EXPECT_GE(texts, 5);
    for (const int id : {ctl::kStartDownload, ctl::kOpen, ctl::kReadVersion, ctl::kClose}) {
        EXPECT_TRUE(enabled[id]) << id;
    }
    EXPECT_TRUE(closeEnabled);
    EXPECT_EQ(events.back().kind, Kind::Text);
    EXPECT_EQ(events.back().text, "Connected!");
}

// The DSP and GPS versions and the model before the click, and the UI version expected after it.
// The UI version before the click is "101" in each case, and "0" stands for a version that was not
// read.
struct DownloadCase {
    const char* name;
    std::string dsp, gps;
    std::uint8_t model;
    std::string ui; // after the click
};

class StartDownloadCases : public DialogTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(StartDownloadCases, TheUiVersionIsForgottenWhenAnotherPartWasNotRead) {
    const DownloadCase& c = GetParam();
    dlg_->m_bAutoConnect = 1; // "Read Version" then only marks; the versions stay
    {
        // The version strings are shared with the worker threads, so they are set under the
        // dialog's lock.
        std::lock_guard lock(dlg_->m_stateLock);
        dlg_->m_deviceUiVersion = "101";
        dlg_->m_deviceDspVersion = c.dsp;
        dlg_->m_deviceGpsVersion = c.gps;
    }
    dlg_->m_deviceModel = c.model;
    window_.RunOnUiThread([&] { dlg_->OnBnClickedStartDownload(); });
    // Without this join the events and versions below could be read while the worker is still
    // changing them.
    dlg_->Shutdown(); // joins the worker
    const auto events = window_.Events();
    for (const int id : {ctl::kStartDownload, ctl::kOpen, ctl::kReadVersion, ctl::kClose}) {
        // The first enable event of each button must switch it off; later ones may switch it on
        // again when the download ends.
        EXPECT_GE(IndexOf(events, Kind::Enable, id), 0) << id;
        EXPECT_FALSE(events[static_cast<std::size_t>(IndexOf(events, Kind::Enable, id))].flag);
    }
    bool greyed = false;
    bool progressZero = false;
    for (const auto& e : events) {
        // The loop looks for one greying of the close command and one reset of the progress bar,
        // wherever they come, since later events may undo both.
        greyed = greyed || (e.kind == Kind::CloseCommand && !e.flag);
        progressZero = progressZero || (e.kind == Kind::ProgressPos && e.value == 0);
    }
    EXPECT_TRUE(greyed);
    EXPECT_TRUE(progressZero);
    EXPECT_EQ(dlg_->m_bNeedVersionRead, 1);
    // In the cases below, a DSP or GPS version of "0" on model 7 resets the UI version from "101"
    // to "0". On model 1 an unread GPS version does not, and "101" stays.
    EXPECT_EQ(dlg_->GetDeviceVersions().ui, c.ui);
}

INSTANTIATE_TEST_SUITE_P(Versions, StartDownloadCases,
                         ::testing::Values(DownloadCase{"AllRead", "102", "103", 7, "101"},
                                           DownloadCase{"DspNotRead", "0", "103", 7, "0"},
                                           DownloadCase{"GpsNotRead", "102", "0", 7, "0"},
                                           DownloadCase{"GpsNotReadOnModel1", "102", "0", 1,
                                                        "101"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, CloseEndsTheProcessWithCodeZero) {
    window_.Click(ctl::kClose);
    // The recording window notes the exit code instead of ending the test process.
    EXPECT_EQ(window_.EndProcessCode(), 0);
}

} // namespace
