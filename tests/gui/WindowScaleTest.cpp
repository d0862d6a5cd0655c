// The window at the display scales a desktop sets (100, 125, 150 and 200 % of text),
// and the faults a user would see: the text of every control fits it at each scale,
// the window fits a small screen, message boxes and the file dialog look as they
// should, and a refused close is heard.
#include "ModalDriver.h"
#include "X11Window.h"
#include "app/ControlIds.h"
#include "download/DownloadTexts.h"
#include "gui/DialogFonts.h"
#include "gui/GtkStyle.h"
#include "gui/Template102.h"
#include "gui/WxDialogWindow.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/timer.h>

#include <dlfcn.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <wx/time.h>
#include <wx/utils.h>

namespace dltext = kendral::download::text;
namespace tpl = kendral::gui::tpl;
namespace mb = kendral::app::mb;
namespace ctl = kendral::app::ctl;
namespace x11 = kendral::test::x11;

namespace {

template <typename F> F Lookup(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// The desktop's text scale, as GDK_DPI_SCALE or a desktop's text scaling factor sets
// it: the font resolution of the screen. Restored when the object ends.
class TextScale {
  public:
    explicit TextScale(double scale) {
        m_screen = Lookup<void* (*)()>("gdk_screen_get_default")();
        m_before = Lookup<double (*)(void*)>("gdk_screen_get_resolution")(m_screen);
        Set(96.0 * scale);
    }
    ~TextScale() { Set(m_before); }

  private:
    void Set(double dpi) {
        Lookup<void (*)(void*, double)>("gdk_screen_set_resolution")(m_screen, dpi);
    }
    void* m_screen = nullptr;
    double m_before = -1;
};

// The texts each control shows at some time: its template text, and for the fields
// the longest values they take.
std::vector<std::string> TextsOf(const tpl::ControlDef& c) {
    std::vector<std::string> texts;
    if (*c.text && c.kind != tpl::Kind::Progress) {
        texts.emplace_back(c.text);
    }
    switch (c.id) {
    case ctl::kConnectionState:
        texts.insert(texts.end(), {"Connected!", "Searching....", "Disconnected!"});
        break;
    case ctl::kDeviceModel:
    case ctl::kFileModel:
        texts.insert(texts.end(), {"Sirra Israel", "Brava NZeal", "___"});
        break;
    case ctl::kDeviceUi:
    case ctl::kDeviceDsp:
    case ctl::kFileUi:
    case ctl::kFileDsp:
        texts.insert(texts.end(), {"999.", "___."});
        break;
    case ctl::kDeviceGps:
    case ctl::kFileGps:
        texts.insert(texts.end(), {"999", "___"});
        break;
    case ctl::kDeviceDb:
    case ctl::kFileDb:
        texts.insert(texts.end(), {",20241231", ",---"});
        break;
    case ctl::kStatus:
        texts.insert(texts.end(), {dltext::kStatusSound, dltext::kStatusGpsDb});
        break;
    default:
        break;
    }
    return texts;
}

// Where a control's text fails to fit it, or empty.
std::string TextMisfit(wxWindow* w, const tpl::ControlDef& c) {
    std::string misfit;
    const wxSize size = w->GetSize();
    for (const std::string& text : TextsOf(c)) {
        int width = 0;
        int height = 0;
        w->GetTextExtent(wxString::FromUTF8(text), &width, &height);
        int room = size.x;
        int roomHeight = size.y;
        if (c.kind == tpl::Kind::CheckBox) {
            // The box and its gap take their share of the width.
            room -= w->GetBestSize().x - width;
        } else if (c.kind == tpl::Kind::GroupBox) {
            room -= 2 * w->GetCharWidth();
            roomHeight = height; // the title sits on the frame
        } else if (c.kind == tpl::Kind::PushButton) {
            room -= 4; // the button's border
        }
        if (width > room || height > roomHeight) {
            misfit += "\"" + text + "\" " + std::to_string(width) + "x" + std::to_string(height) +
                      " in " + std::to_string(room) + "x" + std::to_string(roomHeight) + "; ";
        }
    }
    return misfit;
}

const wxRect kLargeArea(0, 0, 4000, 3000);

class WindowScaleTest : public ::testing::TestWithParam<double> {};

TEST_P(WindowScaleTest, EveryTextFitsItsControlAndTheWindowIsTheSameOnlyLarger) {
    const double scale = GetParam();
    wxSize base;
    {
        TextScale at100(1.0);
        base = WxDialogWindow(nullptr, kLargeArea).GetClientSize();
    }
    TextScale at(scale);
    WxDialogWindow window(nullptr, kLargeArea);
    EXPECT_NEAR(window.Scale(), scale, 1e-6);
    EXPECT_EQ(window.Fit(), 1.0);
    // The layout grows with the text, in both directions alike.
    const wxSize client = window.GetClientSize();
    EXPECT_NEAR(client.x, base.x * scale, base.x * scale * 0.1);
    EXPECT_NEAR(client.y, base.y * scale, base.y * scale * 0.1);
    EXPECT_NEAR(static_cast<double>(client.x) / client.y, static_cast<double>(base.x) / base.y,
                0.01);
    for (const auto& c : tpl::Controls()) {
        SCOPED_TRACE(c.id);
        wxWindow* w = window.Control(c.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->GetRect(), wxRect(window.DialogToPixels(wxPoint(c.x, c.y)),
                                       window.DialogToPixels(wxSize(c.w, c.h))));
        EXPECT_EQ(TextMisfit(w, c), "");
    }
    // The fonts' cells grow with the scale: the table's 14 and 23 pixels at 96 dpi.
    const struct {
        int id;
        int height;
    } cells[] = {{ctl::kOpen, 14}, {ctl::kConnectionState, 23}, {ctl::kLabelVersion, 16}};
    for (const auto& cell : cells) {
        const int h = DialogFonts::Measure(&window, window.Control(cell.id)->GetFont()).height;
        EXPECT_LE(h, cell.height * scale + 0.5) << cell.id;
        EXPECT_GE(h, cell.height * scale - 1 - scale) << cell.id;
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowScaleTest, ::testing::Values(1.0, 1.25, 1.5, 2.0),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param * 100)) + "percent";
                         });

TEST(WindowFitTest, At125PercentTheWindowFitsA1366x768ScreenWithItsTaskBar) {
    // 768 pixels less a task bar of 40.
    const wxRect area(0, 0, 1366, 728);
    for (double scale : {1.25, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        TextScale at(scale);
        WxDialogWindow window(nullptr, area);
        const wxSize client = window.GetClientSize();
        // With the frame the fit reckons with.
        EXPECT_LE(client.y + static_cast<int>(40 * scale), area.height);
        EXPECT_LE(client.x + static_cast<int>(8 * scale), area.width);
        EXPECT_LE(window.Fit(), 1.0);
        for (const auto& c : tpl::Controls()) {
            EXPECT_EQ(TextMisfit(window.Control(c.id), c), "") << c.id;
        }
    }
}

TEST(WindowFitTest, FitScaleShrinksOnlyWhatDoesNotFit) {
    EXPECT_EQ(WxDialogWindow::FitScale({500, 600}, 1.0, {1366, 728}), 1.0);
    EXPECT_NEAR(WxDialogWindow::FitScale({500, 800}, 1.0, {1366, 728}), (728 - 40) / 800.0, 1e-9);
    EXPECT_NEAR(WxDialogWindow::FitScale({1000, 600}, 2.0, {916, 4000}), (916 - 16) / 1000.0, 1e-9);
    EXPECT_EQ(WxDialogWindow::FitScale({500, 600}, 1.0, {0, 0}), 1.0);
}

TEST(WindowFaultsTest, MessageTextHasOneLineBreakForEachCrLf) {
    EXPECT_EQ(WxDialogWindow::MessageText("a\r\n\r\nb\r\nc"), "a\n\nb\nc");
    EXPECT_EQ(WxDialogWindow::MessageText("a\nb\rc"), "a\nb\nc");
    // The failure message as the box shows it: its first line, one blank line, two
    // more lines.
    WxDialogWindow window;
    ModalDriver driver;
    driver.Then([&] {
        window.MessageBox(dltext::kFailed, mb::kIconError);
        return true;
    });
    ASSERT_TRUE(driver.Run(window));
    const auto boxes = driver.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    const std::string& shown = boxes[0].text;
    EXPECT_EQ(shown.find('\r'), std::string::npos);
    EXPECT_EQ(shown.find("\n\n\n"), std::string::npos);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 3) << shown;
}

// Shows the next message box or file dialog for real and runs `check` on it once the
// window manager has it, then closes it.
class ShownDialog : public wxEvtHandler, private wxModalDialogHook {
  public:
    explicit ShownDialog(std::function<void(wxDialog*)> check) : m_check(std::move(check)) {
        Register();
        Bind(wxEVT_TIMER, &ShownDialog::OnTick, this);
    }
    ~ShownDialog() override { Unregister(); }
    bool Checked() const { return m_checked; }

  private:
    int Enter(wxDialog* dialog) override {
        m_dialog = dialog;
        m_ticks = 0;
        m_timer.SetOwner(this);
        m_timer.Start(50);
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { m_timer.Stop(); }
    void OnTick(wxTimerEvent&) {
        if (!m_dialog || !m_dialog->IsShown() || ++m_ticks < 15) {
            return;
        }
        m_timer.Stop();
        m_check(m_dialog);
        m_checked = true;
        using Response = void (*)(void*, int);
        auto respond = reinterpret_cast<Response>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
        if (dynamic_cast<wxFileDialog*>(m_dialog) && respond) {
            respond(m_dialog->GetHandle(), -6); // cancel
        } else {
            m_dialog->EndModal(wxID_OK);
        }
    }
    std::function<void(wxDialog*)> m_check;
    wxDialog* m_dialog = nullptr;
    wxTimer m_timer;
    int m_ticks = 0;
    bool m_checked = false;
};

// Shows the window (not modally: the dialog under test is the only modal one) and
// lets the window manager take it.
void ShowAndSettle(wxWindow& window) {
    window.Show();
    const auto end = wxGetLocalTimeMillis() + 500;
    while (wxGetLocalTimeMillis() < end) {
        wxYield();
        wxMilliSleep(10);
    }
}

bool FocusVisible(wxWindow* topLevel) {
    using Get = int (*)(void*);
    const auto get = Lookup<Get>("gtk_window_get_focus_visible");
    return get && get(topLevel->GetHandle()) != 0;
}

constexpr long kMotifMove = 1L << 2;

TEST(WindowFaultsTest, MessageBoxOffersNeitherMinimiseNorMaximise) {
    WxDialogWindow window;
    ShownDialog shown([](wxDialog* box) {
        // What the box asks of the window manager: moving and closing only.
        EXPECT_EQ(x11::MotifFunctions(box), kMotifMove | x11::kMotifFuncClose);
        // What the window manager then offers: no maximising, no resizing (openbox keeps
        // minimising in its own menu whatever the hint says).
        const auto actions = x11::AllowedActions(box);
        EXPECT_FALSE(actions.empty());
        for (const std::string& a : actions) {
            EXPECT_EQ(a.find("MAXIMIZE"), std::string::npos) << a;
            EXPECT_NE(a, "_NET_WM_ACTION_RESIZE");
        }
        EXPECT_TRUE(FocusVisible(box));
    });
    ShowAndSettle(window);
    window.MessageBox("It is not correct file.", mb::kOk);
    EXPECT_TRUE(shown.Checked());
}

TEST(WindowFaultsTest, FocusRingShowsOnOpenFromTheStart) {
    WxDialogWindow window;
    ModalDriver driver;
    int ticks = 0;
    driver.Then([&] { return ++ticks > 15; }).Then([&] {
        EXPECT_EQ(wxWindow::FindFocus(), window.Control(ctl::kOpen));
        EXPECT_TRUE(FocusVisible(&window));
        return true;
    });
    EXPECT_TRUE(driver.Run(window));
}

TEST(WindowFaultsTest, FileDialogIsTitledOpenWithTheFilterChosenAndANormalSize) {
    WxDialogWindow window;
    ShownDialog shown([&](wxDialog* dialog) {
        auto* files = dynamic_cast<wxFileDialog*>(dialog);
        ASSERT_NE(files, nullptr);
        using GetTitle = const char* (*)(void*);
        const auto title = Lookup<GetTitle>("gtk_window_get_title");
        ASSERT_NE(title, nullptr);
        EXPECT_STREQ(title(files->GetHandle()), "Open");
        // The filter in use, as the toolkit's chooser has it.
        using GetFilter = void* (*)(void*);
        using FilterName = const char* (*)(void*);
        const auto getFilter = Lookup<GetFilter>("gtk_file_chooser_get_filter");
        const auto filterName = Lookup<FilterName>("gtk_file_filter_get_name");
        ASSERT_TRUE(getFilter && filterName);
        void* filter = getFilter(files->GetHandle());
        ASSERT_NE(filter, nullptr);
        EXPECT_STREQ(filterName(filter), "binary file(*.bin)");
        // Smaller than the screen it is on, in both directions.
        const wxRect screen(wxPoint(0, 0), wxGetDisplaySize());
        const wxRect rect = files->GetScreenRect();
        EXPECT_LT(rect.width, screen.width * 9 / 10);
        EXPECT_LT(rect.height, screen.height * 9 / 10);
    });
    ShowAndSettle(window);
    const std::optional<std::string> chosen = window.ChooseFile("binary file(*.bin)|*.bin|");
    EXPECT_TRUE(shown.Checked());
    EXPECT_FALSE(chosen.has_value());
}

TEST(WindowFaultsTest, RefusedCloseGivesTheWarningSound) {
    WxDialogWindow window;
    int sounds = 0;
    window.SetRefusalSound([&] { ++sounds; });
    ModalDriver driver;
    driver
        .Then([&] {
            window.EnableCloseCommand(false);
            EXPECT_FALSE(window.Close());
            x11::RequestCloseThroughWindowManager(&window);
            return true;
        })
        .Then([&] { return sounds >= 2; })
        .Then([&] {
            EXPECT_TRUE(window.IsModal());
            window.EnableCloseCommand(true);
            window.Close();
            return true;
        });
    driver.Run(window, std::chrono::seconds(20));
    EXPECT_GE(sounds, 2);
    EXPECT_EQ(driver.ModalResult(), wxID_CANCEL);
}

} // namespace
