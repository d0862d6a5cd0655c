// The bench window on a bench that plays its tiles: the grid reflows with the window's
// width for 8, 16 and 24 ports (every tile whole and apart from the others, more
// columns as the window grows), Tab goes from tile to tile, the safe stop (a question only while a
// write is in progress; the writes stop only when the answer says so), and the window's own
// settings file (the dialog's is never written).
#include "VirtualDevice.h"
#include "package/PackageBuilder.h"
#include "stationgui/StationFrame.h"
#include "stationgui/StationSettings.h"
#include "stationgui/TileLook.h"
#include "stationgui/TilePanel.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace sg = kendral::stationgui;

namespace {

// Lets the toolkit run until `done` or a generous time-out (a hang, not a speed).
template <typename F> bool RunUntil(F&& done, int seconds = 20) {
    // The deadline is taken from the steady clock, so a change of the system time cannot shorten
    // or stretch the wait. The condition is tested before the clock: one that already holds
    // returns true without a turn of the event loop, and the last turn before the deadline still
    // counts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // No main loop runs under these tests, so windows get their events only here. The argument
        // true makes a nested call return quietly where the toolkit would otherwise assert, and an
        // assertion is a test failure here.
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
    return true;
}

// A bench that shows a tile per port when it starts and then waits for the stop.
class PlayedBench : public sg::Bench {
  public:
    // Kept outside the bench, which holds only a reference: the test reads these after the window
    // has used its bench, and they must outlive the window that owns it.
    struct Calls {
        bool stop = false;
        bool stopWrites = false;
    };
    PlayedBench(int ports, int busy, Calls& calls) : m_ports(ports), m_busy(busy), m_calls(calls) {}
    // Calls `tile` once per port before it returns, on the caller's thread, and keeps `ended` for
    // Stop or StopWrites to call later.
    void Start(std::function<void(const sg::Tile&)> tile, std::function<void()> ended) override {
        m_ended = std::move(ended);
        for (int i = 0; i < m_ports; ++i) {
            sg::Tile t;
            t.port = "ttyUSB" + std::to_string(i);
            t.usbSerial = "FT" + std::to_string(1000 + i);
            t.model = "Sirra";
            t.before = "101.102.103,2024/01/15";
            // Ports 0, 3, 6 and so on show a write. This is for display only and is independent of
            // m_busy: a bench with busy 0 still has writing tiles, yet stops without waiting.
            t.state = i % 3 == 0 ? sg::TileState::kWriting : sg::TileState::kWaiting;
            t.part = "UI image";
            t.percent = 40;
            tile(t);
        }
    }
    // With nothing busy the bench ends inside this call. With busy at 2 it only notes the request,
    // and the end comes from StopWrites, if that is called at all.
    void Stop() override {
        m_calls.stop = true;
        if (m_busy == 0 && m_ended) {
            m_ended();
        }
    }
    void StopWrites() override {
        m_calls.stopWrites = true;
        // Cleared before m_ended runs, so that a callback asking Busy() already gets 0.
        m_busy = 0;
        if (m_ended) {
            m_ended();
        }
    }
    int Busy() const override { return m_busy; }
    sg::BenchTotals Totals() const override { return {}; }
    void Join() override {}

  private:
    int m_ports;
    int m_busy;
    Calls& m_calls;
    std::function<void()> m_ended;
};

// Records the file dialogs the window opens, and cancels them.
class FileDialogs : public wxModalDialogHook {
  public:
    // The toolkit consults the hook only while it is registered, so the lifetime of this object
    // bounds the stretch in which dialogs are intercepted.
    FileDialogs() { Register(); }
    ~FileDialogs() override { Unregister(); }
    struct Seen {
        wxString title;
        wxString wildcard;
        long style = 0;
    };
    std::vector<Seen> seen;

  protected:
    int Enter(wxDialog* dialog) override {
        if (auto* files = dynamic_cast<wxFileDialog*>(dialog)) {
            seen.push_back({files->GetMessage(), files->GetWildcard(), files->GetWindowStyle()});
        } else {
            // Other dialogs are recorded too, so an unexpected one shows up in the count and in
            // the wildcard check instead of passing unnoticed.
            seen.push_back({dialog->GetTitle(), "not a file dialog", 0});
        }
        // Any value but wxID_NONE makes ShowModal return it at once without showing the dialog.
        // Otherwise the test would hang in a modal loop with nobody to close it.
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// Clicks the button with this label in the window.
void Click(wxWindow* window, const wxString& label) {
    // The search covers the children of `window` only. A failed ASSERT leaves just this helper,
    // not the calling test, which goes on to its own checks.
    wxWindow* button = wxWindow::FindWindowByLabel(label, window);
    ASSERT_NE(button, nullptr) << label;
    ASSERT_TRUE(button->IsEnabled()) << label;
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    // The handler runs inside this call, so whatever dialog it opens has been through the hook by
    // the time Click returns.
    button->GetEventHandler()->ProcessEvent(click);
}

// Answers the message box the window opens, and counts them.
class Answer : public wxModalDialogHook {
  public:
    explicit Answer(int id) : m_id(id) { Register(); }
    ~Answer() override { Unregister(); }
    int asked = 0;
    wxString text;

  protected:
    int Enter(wxDialog* dialog) override {
        // Counts every modal dialog, while `text` is filled only by a message box; a dialog of
        // another kind raises the count and leaves the text as it was.
        ++asked;
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            text = box->GetMessage();
        }
        return m_id;
    }
    void Exit(wxDialog*) override {}

  private:
    int m_id;
};

// Gives each test a directory of its own with one valid package in it. The settings file lies
// there as well and goes with it in TearDown, so no test starts from what another one saved.
class StationWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's
        // directory.
        dir = std::filesystem::temp_directory_path() /
              ("kendral-station-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        package = Package("sirra.bin", 7);
    }

    // An image package for the model.
    std::string Package(const std::string& name, std::uint8_t model) {
        const std::string path = (dir / name).string();
        PackageParts parts;
        parts.ui = ImagePart{std::vector<std::uint8_t>(3000, 0x11), 12, model, "", "DRSW"};
        const BuildResult built = BuildImagePackage(parts);
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before its path is handed out.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(built.bytes.data()),
                   static_cast<std::streamsize>(built.bytes.size()));
        return path;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A window on a played bench of `ports` ports, started.
    sg::StationFrame* Open(int ports, int busy, PlayedBench::Calls& calls) {
        sg::StationStart start;
        start.files = {package};
        start.start = true;
        start.settingsPath = (dir / "kendral-station.ini").string();
        // `calls` is captured by reference and passed on to the bench, so the caller's object has
        // to live until the window is gone; the two numbers are copied.
        start.makeBench = [ports, busy, &calls](const sg::BenchSetup&, std::string&) {
            return std::unique_ptr<sg::Bench>(std::make_unique<PlayedBench>(ports, busy, calls));
        };
        // The toolkit owns top-level windows and deletes them after Destroy(), hence the bare new;
        // each test ends its window with Gone().
        auto* frame = new sg::StationFrame(start);
        frame->Show();
        // An EXPECT, since ASSERT cannot be used in a function that returns a value: after a
        // time-out the test still gets the window and fails on what it checks next.
        EXPECT_TRUE(RunUntil([&] { return frame->Tiles().size() == std::size_t(ports); }))
            << frame->Tiles().size();
        return frame;
    }

    std::filesystem::path dir;
    std::string package;
};

// Destroys the window now, while what its bench refers to is still there.
void Gone(sg::StationFrame* frame) {
    // Destroy() only puts a top-level window on the list of pending deletions; idle processing
    // deletes it. Without the wait below, the bench could outlive the local objects it refers to.
    // Afterwards the pointer is only compared, never followed.
    frame->Destroy();
    RunUntil([frame] {
        wxTheApp->ProcessIdle();
        return !wxPendingDelete.Member(frame);
    });
}

// The columns of the grid: the distinct left edges of its tiles.
std::size_t Columns(const std::vector<wxWindow*>& tiles) {
    // A set, since the tiles of one column share their left edge: 8 tiles in rows of 3, 3 and 2
    // give three edges, and the short last row adds none.
    std::set<int> lefts;
    for (wxWindow* t : tiles) {
        lefts.insert(t->GetPosition().x);
    }
    return lefts.size();
}

TEST_F(StationWindow, TheGridReflowsWithTheWidthForEightSixteenAndTwentyFourPorts) {
    for (int ports : {8, 16, 24}) {
        PlayedBench::Calls calls;
        sg::StationFrame* frame = Open(ports, 0, calls);
        std::size_t lastColumns = 0;
        // The widths must rise, because each column count is compared with that of the width
        // before.
        for (int width : {700, 1100, 1500, 1900}) {
            frame->SetSize(wxSize(width, 900));
            // The size may be applied only after SetSize has returned, so the test waits for it
            // before it measures.
            ASSERT_TRUE(RunUntil([&] { return frame->GetSize().GetWidth() == width; }))
                << frame->GetSize().GetWidth();
            // About 200 ms for the layout to follow the new size. There is no condition to wait
            // for, as the right number of columns is not known beforehand.
            for (int i = 0; i < 20; ++i) {
                wxTheApp->Yield(true);
                wxMilliSleep(10);
            }
            const std::vector<wxWindow*> tiles = frame->Tiles();
            ASSERT_EQ(tiles.size(), std::size_t(ports));
            const int gridWidth = frame->TileGrid()->GetClientSize().GetWidth();
            std::vector<wxRect> rects;
            for (wxWindow* t : tiles) {
                const wxRect r(t->GetPosition(), t->GetSize());
                EXPECT_GE(r.GetLeft(), 0) << ports << " ports, " << width;
                EXPECT_LE(r.GetRight(), gridWidth)
                    << ports << " ports, " << width << ": a tile is cut off at the right";
                EXPECT_GE(r.GetWidth(), t->GetMinSize().GetWidth());
                // Each tile is held against those before it, which covers every pair once.
                for (const wxRect& other : rects) {
                    EXPECT_FALSE(r.Intersects(other)) << ports << " ports, " << width;
                }
                rects.push_back(r);
            }
            const std::size_t columns = Columns(tiles);
            EXPECT_GE(columns, lastColumns) << "a wider window has fewer columns";
            EXPECT_GE(columns, 1u);
            // The grid is filled: the columns take up the width (no room for another).
            const int tileWidth = tiles.front()->GetMinSize().GetWidth();
            // The width left over must stay below one and a half tiles plus 16 pixels, which
            // leaves room for gaps and margins. With tiles of 200 in a grid of 1100 the limit is
            // 316: five columns leave 100 and pass, three leave 500 and fail.
            EXPECT_LT(gridWidth - int(columns) * tileWidth, tileWidth + 2 * 8 + tileWidth / 2)
                << ports << " ports, " << width << ": room for another column";
            lastColumns = columns;
            // Every tile can be scrolled to.
            const wxSize virt = frame->TileGrid()->GetVirtualSize();
            for (const wxRect& r : rects) {
                EXPECT_LE(r.GetBottom(), virt.GetHeight() + 1);
            }
        }
        // After the loop this holds the count for the last width, 1900.
        EXPECT_GE(lastColumns, 5u) << "1900 pixels hold more than four tiles side by side";
        Gone(frame);
    }
}

TEST_F(StationWindow, FilesThatMakeNoBenchAreRefusedBeforeTheBenchIsMade) {
    // The first case pairs the fixture's package with a second one for the same model, 7; the
    // second names a file that was never written. `says` is the part of the refusal that tells the
    // user which of the two it was.
    const struct {
        std::vector<std::string> files;
        std::string says;
    } cases[] = {
        {{package, Package("sirra-too.bin", 7)}, "two image packages for the Sirra"},
        {{package, (dir / "missing.bin").string()}, "missing.bin"},
    };
    for (const auto& c : cases) {
        sg::StationStart start;
        start.files = c.files;
        start.start = true;
        start.settingsPath = (dir / "kendral-station.ini").string();
        bool made = false;
        // Wraps the real factory only to notice that it was called: the refusal has to come from
        // the window's own look at the files.
        start.makeBench = [&made](const sg::BenchSetup& setup, std::string& error) {
            made = true;
            return sg::MakeBench(setup, error);
        };
        auto* frame = new sg::StationFrame(start);
        frame->Show();
        // rfind from position 0 matches only at the start, so this tests for a prefix.
        EXPECT_TRUE(RunUntil([&] { return frame->Status().rfind("Not started: ", 0) == 0; }))
            << frame->Status();
        EXPECT_NE(frame->Status().find(c.says), std::string::npos) << frame->Status();
        EXPECT_FALSE(made) << "a bench was made of " << c.files.back();
        EXPECT_TRUE(frame->Tiles().empty());
        Gone(frame);
    }
}

TEST_F(StationWindow, PackageFilesAndTheReportAreChosenWithFileDialogs) {
    sg::StationStart start;
    start.settingsPath = (dir / "kendral-station.ini").string();
    auto* frame = new sg::StationFrame(start);
    frame->Show();
    // The hook has to be in place before the first click, or the dialog would open for real and
    // block. The order of the clicks fixes the order in `seen`.
    FileDialogs dialogs;
    Click(frame, "Add files...");
    Click(frame, "Choose...");
    ASSERT_EQ(dialogs.seen.size(), 2u);
    EXPECT_EQ(dialogs.seen[0].title, "Add package files");
    EXPECT_NE(dialogs.seen[0].wildcard.Find("*.bin"), wxNOT_FOUND) << dialogs.seen[0].wildcard;
    EXPECT_TRUE(dialogs.seen[0].style & wxFD_MULTIPLE) << "several files at once";
    EXPECT_TRUE(dialogs.seen[0].style & wxFD_OPEN);
    EXPECT_EQ(dialogs.seen[1].title, "Report file");
    EXPECT_TRUE(dialogs.seen[1].style & wxFD_SAVE);
    Gone(frame);
}

TEST_F(StationWindow, TheKeyboardGoesFromTileToTile) {
    PlayedBench::Calls calls;
    sg::StationFrame* frame = Open(8, 0, calls);
    const std::vector<wxWindow*> tiles = frame->Tiles();
    // Keyboard focus and simulated keys go to the active window, so the frame has to come to the
    // front first.
    frame->Raise();
    tiles[0]->SetFocus();
    ASSERT_TRUE(RunUntil([&] { return wxWindow::FindFocus() == tiles[0]; }))
        << "a tile does not take the focus: "
        << (wxWindow::FindFocus() ? wxString(wxWindow::FindFocus()->GetClassInfo()->GetClassName())
                                  : wxString("nothing"))
        << " has it; the frame is " << (frame->IsActive() ? "" : "not ") << "active";
    for (std::size_t i = 1; i < tiles.size(); ++i) {
        // The simulator sends the key through the windowing system, so the focus moves some time
        // later and is waited for. Each step starts from where the last one left the focus: one
        // failed step usually fails those after it.
        wxUIActionSimulator keys;
        keys.Char(WXK_TAB);
        EXPECT_TRUE(RunUntil([&] { return wxWindow::FindFocus() == tiles[i]; }, 5))
            << "Tab from tile " << i - 1 << " does not go to tile " << i;
    }
    Gone(frame);
}

TEST_F(StationWindow, StopAsksOnlyWhileAWriteIsInProgressAndStopsWritesOnlyWhenConfirmed) {
    // The bench's Stop is expected in every row, even when the answer is no: the question decides
    // only about the writes already in progress.
    const struct {
        int busy;
        int answer;
        bool asked;
        bool writesStopped;
    } cases[] = {
        {0, wxID_YES, false, false}, // nothing is written: the bench just ends
        {2, wxID_NO, true, false},   // the writes go on; no device is begun
        {2, wxID_YES, true, true},   // confirmed: the writes stop
    };
    for (const auto& c : cases) {
        PlayedBench::Calls calls;
        sg::StationFrame* frame = Open(8, c.busy, calls);
        Answer answer(c.answer);
        // The hook answers within this call, so the checks below need no waiting.
        frame->StopBench();
        EXPECT_TRUE(calls.stop) << c.busy;
        EXPECT_EQ(answer.asked == 1, c.asked) << c.busy << " " << c.answer;
        EXPECT_EQ(calls.stopWrites, c.writesStopped) << c.busy << " " << c.answer;
        if (c.asked) {
            EXPECT_NE(answer.text.Find("2 devices are being written"), wxNOT_FOUND) << answer.text;
        }
        Gone(frame);
    }
}

// The safe stop on the station engine, with a device being written (paced at the line
// speed): "Let them finish" leaves the write to its end; "Stop the writes" stops it, the
// device fails with its sentence. Either way the bench ends and says so.
TEST_F(StationWindow, TheSafeStopOnTheEngineWhileADeviceIsWritten) {
    const struct {
        int answer;
        const char* state;  // the tile's in the end
        const char* result; // the report's
    } cases[] = {
        {wxID_NO, "done", "updated"},
        {wxID_YES, "failed", "failed"},
    };
    const std::string big = (dir / "big.bin").string();
    {
        PackageParts parts;
        parts.ui = ImagePart{std::vector<std::uint8_t>(24 * 512, 0x22), 12, 7, "", "DRSW"};
        const BuildResult built = BuildImagePackage(parts);
        std::ofstream(big, std::ios::binary)
            .write(reinterpret_cast<const char*>(built.bytes.data()),
                   static_cast<std::streamsize>(built.bytes.size()));
    }
    for (const auto& c : cases) {
        // The device's model is the 7 that big.bin is made for; the package has to match the
        // device to be written at all.
        kendral::devsim::VirtualDevice::Options o;
        o.state.model = 7;
        o.state.ui = 7;
        o.pace = true;
        kendral::devsim::VirtualDevice device(o);
        device.SetVersionOnWrite("ui", 12);
        const std::string report = (dir / "report.jsonl").string();
        // Only the first line of the report is read below. A file left by the first pass would
        // show its "updated" to the second.
        std::filesystem::remove(report);
        // No makeBench is given here, so the window makes its bench itself and talks to the
        // virtual device through its port.
        sg::StationStart start;
        start.files = {big};
        start.ports = {device.PortName()};
        start.report = report;
        start.start = true;
        start.settingsPath = (dir / "kendral-station.ini").string();
        auto* frame = new sg::StationFrame(start);
        frame->Show();
        // Looks the tile up anew at each call and gives null until there is one, so no pointer to
        // it is kept across turns of the event loop.
        const auto tile = [&]() -> const sg::Tile* {
            const std::vector<wxWindow*> tiles = frame->Tiles();
            auto* panel = tiles.empty() ? nullptr : dynamic_cast<sg::TilePanel*>(tiles[0]);
            return panel ? &panel->Shown() : nullptr;
        };
        // At 10 percent the write is truly under way, and the pacing of 24 blocks of 512 bytes
        // leaves time to ask for the stop before it is over.
        ASSERT_TRUE(RunUntil([&] {
            return tile() && tile()->state == sg::TileState::kWriting && tile()->percent >= 10;
        }));
        Answer answer(c.answer);
        frame->StopBench();
        EXPECT_EQ(answer.asked, 1) << "no warning while a write is in progress";
        // Longer than the usual time-out: after "no" the rest of the image still has to go out at
        // line speed. The tile and the report are read only after this, when both are final.
        EXPECT_TRUE(RunUntil([&] { return frame->Status() == "Stopped."; }, 60)) << frame->Status();
        ASSERT_TRUE(tile());
        EXPECT_EQ(sg::LookOf(tile()->state).words, std::string(c.state)) << tile()->failure;
        if (c.answer == wxID_YES) {
            EXPECT_NE(tile()->failure.find("UI image"), std::string::npos) << tile()->failure;
        }
        std::ifstream in(report);
        std::string line;
        ASSERT_TRUE(std::getline(in, line)) << "no report line";
        EXPECT_NE(line.find(std::string("\"result\":\"") + c.result + "\""), std::string::npos)
            << line;
        // The same document as the console's report line: the schema of the JSON.
        const std::string check = std::string(KENDRAL_PYTHON) + " '" + KENDRAL_SOURCE_DIR +
                                  "/tests/cli/check-json.py' '" + KENDRAL_SOURCE_DIR +
                                  "/docs/console.schema.json' < '" + report + "'";
        // The paths are in single quotes so that the shell takes spaces in them literally. The
        // result is 0 only if the script ran and accepted the line.
        EXPECT_EQ(std::system(check.c_str()), 0) << line;
        Gone(frame);
    }
}

TEST(StationSettings, RemembersTheFilesAndTheReportInItsOwnFile) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("kendral-station-settings-" + std::to_string(::getpid()));
    // Starts without the directory, so the first write has to create both levels of it.
    std::filesystem::remove_all(dir);
    const std::string path = (dir / "kendral" / sg::kStationSettingsFile).string();
    // All rows go to the same file in turn, with three files, then one, then none, so entries left
    // over from a longer list would be read back. The names hold a space, "=" and ";", which can
    // carry meaning in an ini file.
    const struct {
        std::vector<std::string> files;
        std::string report;
    } cases[] = {
        {{"/bench/sirra 1.bin", "/bench/a=b;c.bin", "/bench/db.bin"}, "/bench/report.jsonl"},
        {{"/bench/only.bin"}, ""}, // fewer files than before: the others are forgotten
        {{}, "/elsewhere/r.jsonl"},
    };
    EXPECT_TRUE(sg::ReadStationSettings(path).files.empty()) << "no file yet";
    for (const auto& c : cases) {
        ASSERT_TRUE(sg::WriteStationSettings(path, {c.files, c.report})) << path;
        const sg::StationSettings back = sg::ReadStationSettings(path);
        EXPECT_EQ(back.files, c.files);
        EXPECT_EQ(back.report, c.report);
    }
    EXPECT_EQ(std::filesystem::path(path).filename(), "kendral-station.ini");
    std::filesystem::remove_all(dir);
}

// Turns a toolkit assertion into a failure of the running test, reported at the toolkit's own file
// and line. The default handler may open a dialog, which would block an unattended run.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "toolkit assertion in " << func.utf8_string() << ": " << cond.utf8_string() << " "
        << msg.utf8_string();
}

// Does not call the base class's OnInit, which would parse the command line and could refuse
// arguments it does not know.
class TestApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Set before wxEntryStart, which uses the instance it finds. The toolkit owns the object from
    // here on and deletes it during cleanup.
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "test_stationgui: cannot start the toolkit (no display?)\n");
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    // The tests run in place of the application's main loop. The result is kept so that the
    // toolkit can be shut down before the program returns it.
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
