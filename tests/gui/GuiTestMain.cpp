// Starts the toolkit once for all the window's tests. A failed toolkit assertion
// fails the current test instead of opening a modal box that would hang the run.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "X11Window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace x11 = kendral::test::x11;

namespace {

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "toolkit assertion in " << func.utf8_string() << ": " << cond.utf8_string() << " "
        << msg.utf8_string();
}

class GuiTestApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new GuiTestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "test_gui: cannot start the toolkit (no display?)\n");
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    // Started beside the tests (run-with-wm.sh): wait until it manages the display.
    if (std::getenv("KENDRAL_TEST_WM")) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!x11::WindowManagerRuns() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!x11::WindowManagerRuns()) {
            std::fprintf(stderr, "test_gui: the window manager did not start\n");
            return 1;
        }
    }
    wxLog::SetActiveTarget(new wxLogStderr);
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
