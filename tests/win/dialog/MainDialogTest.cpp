// The dialog of kendral.exe as a user meets it: the first focus, Enter and Escape in
// the main dialog and in the dialogs it opens, the placeholders on screen, the edition
// label, the icons and the file dialog. The dialog runs modally on the test's thread;
// the steps run on a thread of their own and reach it as the keyboard would, with
// messages posted to its windows. Needs a display (scripts/wine-test.sh starts one).
#include "app/ControlIds.h"
#include "app/Settings.h"
#include "serial/PortLister.h"
#include "win/Win32DialogFonts.h"
#include "win/Win32DialogLayout.h"
#include "win/Win32MainDialog.h"

#include <gtest/gtest.h>
#include <initguid.h>
#include <oleacc.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using kendral::platform::Settings;

namespace fs = std::filesystem;
namespace mb = kendral::app::mb;
namespace ctl = kendral::app::ctl;
using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 20s; // generous: only a hang runs into it

std::string TextOf(HWND w) {
    std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(w)) + 1, '\0');
    text.resize(
        static_cast<std::size_t>(::GetWindowTextA(w, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Waits until pred() holds; false when it did not within the patience.
bool WaitFor(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The visible top-level windows of a thread other than `except`.
std::vector<HWND> OtherWindows(DWORD thread, HWND except) {
    struct Ctx {
        HWND except;
        std::vector<HWND> found;
    } ctx{except, {}};
    ::EnumThreadWindows(
        thread,
        [](HWND w, LPARAM p) -> BOOL {
            auto* c = reinterpret_cast<Ctx*>(p);
            if (w != c->except && ::IsWindowVisible(w)) {
                c->found.push_back(w);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

HWND FocusOf(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    return ::GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

// A key pressed in a window, as the keyboard delivers it: posted to the window with
// the focus, which the modal loop of its dialog then reads.
void PressKey(HWND w, WPARAM key) {
    ::PostMessageA(w, WM_KEYDOWN, key, 1);
    ::PostMessageA(w, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
}

class MainDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("kendral-dialog-" + std::to_string(::GetCurrentProcessId()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_dialog = std::make_unique<Win32MainDialog>(::GetModuleHandleA(nullptr));
        // No device: the start-up read finds no port and shows the placeholders.
        m_dialog->Dialog().m_settingsDirectory = m_dir.string();
        m_dialog->Dialog().m_serial.SetPortLister(
            std::make_shared<FixedPortLister>(std::vector<std::string>{}));
    }

    void TearDown() override {
        m_dialog.reset();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Runs the dialog until the steps are done; the steps get the dialog's window once
    // it has been initialised, and the dialog is closed after them.
    void Run(const std::function<void(HWND)>& steps) {
        m_uiThread = ::GetCurrentThreadId();
        std::thread driver([&] {
            HWND dlg = nullptr;
            const bool up = WaitFor([&] {
                dlg = ::FindWindowA(nullptr, "Quorin Tessel(IL) Kendral V1.29");
                return dlg && ::IsWindowVisible(dlg);
            });
            if (!up) {
                ADD_FAILURE() << "the dialog did not come up";
                return;
            }
            // Everything queued before this point has run on the dialog's thread.
            m_dialog->Window().SendCommand(0);
            steps(dlg);
            ::PostMessageA(dlg, WM_CLOSE, 0, 0);
        });
        m_dialog->DoModal();
        driver.join();
    }

    // Posts a call to the dialog's thread and waits for it: the messages posted
    // before it have then been handled.
    void Sync() { m_dialog->Window().SendCommand(0); }

    fs::path m_dir;
    std::unique_ptr<Win32MainDialog> m_dialog;
    DWORD m_uiThread = 0;
};

TEST_F(MainDialogTest, FocusStartsOnOpenAndEnterOrEscapeDoNothingThere) {
    Run([&](HWND dlg) {
        HWND open = ::GetDlgItem(dlg, ctl::kOpen);
        EXPECT_EQ(FocusOf(m_uiThread), open);
        for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
            PressKey(open, key);
            PressKey(dlg, key);
        }
        Sync();
        EXPECT_TRUE(::IsWindowVisible(dlg)); // Escape did not end the dialog
        // Enter did not press "Open": no file dialog came up.
        const auto others = OtherWindows(m_uiThread, dlg);
        EXPECT_TRUE(others.empty());
        for (HWND w : others) {
            ::PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
        }
    });
}

TEST_F(MainDialogTest, EnterAndEscapeReachTheMessageBoxes) {
    Run([&](HWND dlg) {
        for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
            SCOPED_TRACE(key == VK_RETURN ? "Enter" : "Escape");
            auto answer = std::async(std::launch::async, [&] {
                return m_dialog->Window().MessageBox("Download completed!", mb::kOk);
            });
            HWND box = nullptr;
            ASSERT_TRUE(WaitFor([&] {
                const auto others = OtherWindows(m_uiThread, dlg);
                box = others.empty() ? nullptr : others.front();
                return box != nullptr;
            }));
            EXPECT_EQ(::GetParent(box) ? ::GetParent(box) : ::GetWindow(box, GW_OWNER), dlg);
            HWND focus = FocusOf(m_uiThread);
            PressKey(focus && (focus == box || ::IsChild(box, focus)) ? focus : box, key);
            if (answer.wait_for(kPatience) != std::future_status::ready) {
                ADD_FAILURE() << "the message box did not close";
                ::PostMessageA(box, WM_COMMAND, IDOK, 0);
            }
            // Enter presses OK; Escape closes a box that has OK alone (answered OK on
            // Windows, cancel under Wine).
            const int id = answer.get();
            EXPECT_TRUE(id == mb::kIdOk || (key == VK_ESCAPE && id == mb::kIdCancel)) << id;
        }
    });
}

TEST_F(MainDialogTest, FileDialogStartsWithThePatternAndTakesEnterAndEscape) {
    const fs::path package = m_dir / "update.bin";
    std::ofstream(package, std::ios::binary) << "x";
    Run([&](HWND dlg) {
        for (WPARAM key : {VK_ESCAPE, VK_RETURN}) {
            SCOPED_TRACE(key == VK_RETURN ? "Enter" : "Escape");
            auto chosen = std::async(std::launch::async, [&] {
                return m_dialog->Window().ChooseFile("binary file(*.bin)|*.bin|");
            });
            HWND files = nullptr;
            ASSERT_TRUE(WaitFor([&] {
                const auto others = OtherWindows(m_uiThread, dlg);
                files = others.empty() ? nullptr : others.front();
                return files != nullptr;
            }));
            // The file name field: the combo box cmb13 (0x47C) or the edit edt1 (0x480).
            HWND name = ::GetDlgItem(files, 0x47C);
            if (!name) {
                name = ::GetDlgItem(files, 0x480);
            }
            ASSERT_NE(name, nullptr);
            HWND edit = ::FindWindowExA(name, nullptr, "Edit", nullptr);
            if (!edit) {
                edit = name;
            }
            EXPECT_TRUE(WaitFor([&] { return TextOf(edit) == "*.bin"; })) << TextOf(edit);
            if (key == VK_RETURN) {
                ::SendMessageA(edit, WM_SETTEXT, 0,
                               reinterpret_cast<LPARAM>(package.string().c_str()));
            }
            PressKey(edit, key);
            if (chosen.wait_for(kPatience) != std::future_status::ready) {
                ADD_FAILURE() << "the file dialog did not take the key";
                ::PostMessageA(files, WM_COMMAND, IDCANCEL, 0);
            }
            const std::optional<std::string> path = chosen.get();
            if (key == VK_ESCAPE) {
                EXPECT_FALSE(path.has_value());
            } else {
                ASSERT_TRUE(path.has_value());
                EXPECT_TRUE(fs::equivalent(*path, package)) << *path;
            }
        }
    });
}

TEST_F(MainDialogTest, FileFilterGivesTheStartNameAndTheDefaultExtension) {
    const auto parts = Win32DialogWindow::SplitFilter("binary file(*.bin)|*.bin|");
    EXPECT_EQ(parts.list, std::string("binary file(*.bin)\0*.bin\0\0", 26));
    EXPECT_EQ(parts.pattern, "*.bin");
    EXPECT_EQ(parts.extension, "bin");
    EXPECT_EQ(Win32DialogWindow::SplitFilter("all(*.*)|*.*|").extension, "");
    EXPECT_EQ(Win32DialogWindow::SplitFilter("").pattern, "");
}

// The pixels of a window's client area as the screen shows them (0x00RRGGBB).
struct Capture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Capture CaptureClient(HWND w) {
    Capture c;
    RECT rc{};
    ::GetClientRect(w, &rc);
    c.width = rc.right;
    c.height = rc.bottom;
    HDC src = ::GetDC(w);
    HDC mem = ::CreateCompatibleDC(src);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = c.width;
    bi.bmiHeader.biHeight = -c.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = ::CreateDIBSection(src, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(mem, bmp);
    ::BitBlt(mem, 0, 0, c.width, c.height, src, 0, 0, SRCCOPY);
    ::GdiFlush();
    const auto* p = static_cast<const std::uint32_t*>(bits);
    c.pixels.assign(p, p + static_cast<std::size_t>(c.width) * c.height);
    ::SelectObject(mem, old);
    ::DeleteObject(bmp);
    ::DeleteDC(mem);
    ::ReleaseDC(w, src);
    return c;
}

bool Differs(std::uint32_t a, std::uint32_t b) {
    int sum = 0;
    for (int shift : {0, 8, 16}) {
        sum +=
            std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
    }
    return sum > 90;
}

TEST_F(MainDialogTest, VersionPlaceholdersShowOnScreen) {
    Run([&](HWND dlg) {
        ::RedrawWindow(dlg, nullptr, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        Sync();
        const Capture shot = CaptureClient(dlg);
        // The fields of the device, with the placeholders of a device not read, and
        // the database stamp that overlaps their lower edge.
        for (int id : {ctl::kDeviceUi, ctl::kDeviceDsp, ctl::kDeviceGps, ctl::kDeviceDb}) {
            SCOPED_TRACE(id);
            HWND field = ::GetDlgItem(dlg, id);
            const std::string text = TextOf(field); // what the window says it shows
            ASSERT_TRUE(text.find("___") != std::string::npos || text == ",---") << text;
            // Where the field draws its text: one line centred vertically, from the
            // left edge, as wide as the text.
            RECT rc{};
            ::GetWindowRect(field, &rc);
            ::MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&rc), 2);
            HDC dc = ::GetDC(field);
            HGDIOBJ old = ::SelectObject(
                dc, reinterpret_cast<HFONT>(::SendMessageA(field, WM_GETFONT, 0, 0)));
            TEXTMETRICA tm{};
            ::GetTextMetricsA(dc, &tm);
            SIZE extent{};
            ::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
            ::SelectObject(dc, old);
            ::ReleaseDC(field, dc);
            const int top = rc.top + (rc.bottom - rc.top - tm.tmHeight) / 2;
            // Ink in the text's cell: pixels that stand out from the field's
            // background (its corner), at least a third as many as the text is wide.
            const std::uint32_t background = shot.At(rc.left, rc.top);
            int ink = 0;
            for (int y = std::max(top, 0); y <= top + tm.tmHeight && y < shot.height; ++y) {
                for (int x = rc.left; x < rc.left + extent.cx && x < shot.width; ++x) {
                    ink += Differs(shot.At(x, y), background) ? 1 : 0;
                }
            }
            EXPECT_GE(ink, extent.cx / 3) << "\"" << text << "\" not drawn";
        }
    });
}

TEST_F(MainDialogTest, EditionLabelFitsOnOneLine) {
    Run([&](HWND dlg) {
        HWND edition = ::GetDlgItem(dlg, ctl::kEdition);
        EXPECT_EQ(TextOf(edition), "Sirra IL");
        RECT client{};
        ::GetClientRect(edition, &client);
        EXPECT_LE(Win32DialogFonts::TextWidth(edition), client.right);
        // Laid out as a static breaks its lines: still one line.
        HDC dc = ::GetDC(edition);
        HGDIOBJ old =
            ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(edition, WM_GETFONT, 0, 0)));
        TEXTMETRICA tm{};
        ::GetTextMetricsA(dc, &tm);
        RECT box{0, 0, client.right, 0};
        ::DrawTextA(dc, "Sirra IL", -1, &box, DT_CALCRECT | DT_WORDBREAK);
        ::SelectObject(dc, old);
        ::ReleaseDC(edition, dc);
        EXPECT_EQ(box.bottom, tm.tmHeight);
        // The font keeps the height of the fonts table (at the display's scale).
        EXPECT_NEAR(tm.tmHeight, 18 * m_dialog->Layout().Scale(), 1.5);
    });
}

TEST_F(MainDialogTest, WindowHasItsLargeAndSmallIcons) {
    Run([&](HWND dlg) {
        for (WPARAM which : {ICON_BIG, ICON_SMALL}) {
            auto icon = reinterpret_cast<HICON>(::SendMessageA(dlg, WM_GETICON, which, 0));
            ASSERT_NE(icon, nullptr) << which;
            ICONINFO info{};
            ASSERT_TRUE(::GetIconInfo(icon, &info));
            BITMAP bm{};
            ::GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
            EXPECT_EQ(bm.bmWidth, ::GetSystemMetrics(which == ICON_BIG ? SM_CXICON : SM_CXSMICON));
            if (info.hbmColor) {
                ::DeleteObject(info.hbmColor);
            }
            ::DeleteObject(info.hbmMask);
        }
    });
}

} // namespace

namespace {

RECT WindowRect(HWND w) {
    RECT r{};
    ::GetWindowRect(w, &r);
    return r;
}

TEST_F(MainDialogTest, DialogOpensCentredAndItsMessageBoxesOverIt) {
    Run([&](HWND dlg) {
        const RECT rect = WindowRect(dlg);
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        ::GetMonitorInfoA(::MonitorFromWindow(dlg, MONITOR_DEFAULTTONEAREST), &info);
        const RECT work = info.rcWork;
        // Centred in the work area, and whole inside it.
        EXPECT_NEAR((rect.left + rect.right) / 2, (work.left + work.right) / 2, 2);
        EXPECT_NEAR((rect.top + rect.bottom) / 2, (work.top + work.bottom) / 2, 2);
        EXPECT_GE(rect.top, work.top);
        EXPECT_LE(rect.bottom, work.bottom);
        // Move the dialog away from the centre: its box still comes up over it.
        ::SetWindowPos(dlg, nullptr, work.left + 10, work.top + 10, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        Sync();
        const RECT moved = WindowRect(dlg);
        auto answer = std::async(std::launch::async, [&] {
            return m_dialog->Window().MessageBox("It is not correct file.", mb::kOk);
        });
        HWND box = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            const auto others = OtherWindows(m_uiThread, dlg);
            box = others.empty() ? nullptr : others.front();
            return box != nullptr;
        }));
        Sync();
        EXPECT_EQ(::GetWindow(box, GW_OWNER), dlg);
        const RECT b = WindowRect(box);
        const POINT boxCentre{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
        EXPECT_TRUE(::PtInRect(&moved, boxCentre))
            << "box at " << b.left << "," << b.top << " dialog at " << moved.left << ","
            << moved.top;
        EXPECT_NEAR(boxCentre.x, (moved.left + moved.right) / 2, 2);
        ::PostMessageA(box, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(answer.wait_for(kPatience), std::future_status::ready);
    });
}

TEST_F(MainDialogTest, AfterADownloadTheFocusIsOnAButtonNotInTheEdit) {
    Run([&](HWND dlg) {
        HWND start = ::GetDlgItem(dlg, ctl::kStartDownload);
        HWND edit = ::GetDlgItem(dlg, ctl::kFileName);
        ::PostMessageA(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(start), TRUE);
        Sync();
        ASSERT_EQ(FocusOf(m_uiThread), start);
        // A download as the window sees it: the buttons disabled, the message box at
        // the end, the buttons enabled again.
        const int buttons[] = {ctl::kStartDownload, ctl::kOpen, ctl::kReadVersion, ctl::kClose};
        for (int id : buttons) {
            m_dialog->Window().EnableWindow(id, false);
        }
        auto answer = std::async(std::launch::async, [&] {
            return m_dialog->Window().MessageBox("Download completed!", mb::kOk);
        });
        HWND box = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            const auto others = OtherWindows(m_uiThread, dlg);
            box = others.empty() ? nullptr : others.front();
            return box != nullptr;
        }));
        ::PostMessageA(box, WM_COMMAND, IDOK, 0);
        ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
        for (int id : buttons) {
            m_dialog->Window().EnableWindow(id, true);
        }
        Sync();
        HWND focus = FocusOf(m_uiThread);
        EXPECT_NE(focus, edit);
        EXPECT_EQ(focus, start);
        DWORD from = 0;
        DWORD to = 0;
        ::SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                       reinterpret_cast<LPARAM>(&to));
        EXPECT_EQ(from, to) << "the edit's text is selected";
    });
}

TEST_F(MainDialogTest, RefusedCloseDuringADownloadIsHeard) {
    int sounds = 0;
    m_dialog->Window().SetRefusalSound([&] { ++sounds; });
    Run([&](HWND dlg) {
        m_dialog->Dialog().m_bDownloading = 1;
        ::PostMessageA(dlg, WM_CLOSE, 0, 0);
        Sync();
        EXPECT_TRUE(::IsWindowVisible(dlg));
        EXPECT_EQ(sounds, 1);
        m_dialog->Dialog().m_bDownloading = 0;
    });
    EXPECT_EQ(sounds, 1);
}

TEST_F(MainDialogTest, FitScaleShrinksOnlyWhatDoesNotFit) {
    EXPECT_EQ(Win32DialogLayout::FitScale({500, 600}, {8, 30}, {1366, 728}), 1.0);
    EXPECT_NEAR(Win32DialogLayout::FitScale({500, 800}, {8, 30}, {1366, 728}), (728 - 30) / 800.0,
                1e-9);
    EXPECT_EQ(Win32DialogLayout::FitScale({500, 600}, {8, 30}, {0, 0}), 1.0);
}

// Each control's text fits its control as laid out at the display's dpi (the test runs
// at the dpi of the prefix: scripts/wine-test.sh runs it at each scale).
TEST_F(MainDialogTest, EveryTextFitsItsControlAtTheDisplaysScale) {
    Run([&](HWND dlg) {
        const UINT dpi = Win32DialogLayout::DpiOf(dlg);
        const double scale = m_dialog->Layout().Scale();
        EXPECT_NEAR(scale, dpi / 96.0 * m_dialog->Layout().Fit(), 1e-9);
        // The window is whole on its monitor.
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        ::GetMonitorInfoA(::MonitorFromWindow(dlg, MONITOR_DEFAULTTONEAREST), &info);
        const RECT rect = WindowRect(dlg);
        EXPECT_GE(rect.top, info.rcWork.top);
        EXPECT_LE(rect.bottom, info.rcWork.bottom);
        EXPECT_LE(rect.right - rect.left, info.rcWork.right - info.rcWork.left);
        // The fonts grow with the scale: the table's 14 pixels for the buttons.
        {
            HWND open = ::GetDlgItem(dlg, ctl::kOpen);
            HDC dc = ::GetDC(open);
            HGDIOBJ old =
                ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(open, WM_GETFONT, 0, 0)));
            TEXTMETRICA tm{};
            ::GetTextMetricsA(dc, &tm);
            ::SelectObject(dc, old);
            ::ReleaseDC(open, dc);
            EXPECT_NEAR(tm.tmHeight, 14 * scale, 1.0) << "at " << dpi << " dpi";
        }
        // The texts the controls carry and values the fields take. (Two texts overflow
        // at 100 % already, as the template draws them with the system's dialog face:
        // the longest model name, "Sirra Israel", in the model fields, and the edition
        // label's 18-pixel line in its 8-unit height; the label keeps its width.)
        const struct {
            int id;
            std::vector<std::string> texts;
            int extra; // room the control's own parts take: a check box's box
        } rows[] = {
            {ctl::kOpen, {"Open"}, 4},
            {ctl::kStartDownload, {"Start Download"}, 4},
            {ctl::kReadVersion, {"Read Version"}, 4},
            {ctl::kClose, {"Close"}, 4},
            {ctl::kAutoConnect, {"auto connect"}, ::GetSystemMetrics(SM_CXMENUCHECK) + 4},
            {ctl::kRecoveryMode, {"Recovery Mode"}, ::GetSystemMetrics(SM_CXMENUCHECK) + 4},
            {ctl::kConnectionState, {"Connected!", "Searching....", "Disconnected!"}, 0},
            {ctl::kLabelVersion, {"Version(ui.dsp.gps,db):"}, 0},
            {ctl::kLabelFileVersion, {"Version(ui.dsp.gps,db):"}, 0},
            {ctl::kLabelModel, {"Model:"}, 0},
            {ctl::kDeviceModel, {"Sirra", "Brava"}, 0},
            {ctl::kFileModel, {"Sirra", "Brava"}, 0},
            {ctl::kDeviceUi, {"999.", "___."}, 0},
            {ctl::kDeviceGps, {"999", "___"}, 0},
            {ctl::kDeviceDb, {",20241231", ",---"}, 0},
        };
        for (const auto& row : rows) {
            HWND c = ::GetDlgItem(dlg, row.id);
            ASSERT_NE(c, nullptr) << row.id;
            RECT client{};
            ::GetClientRect(c, &client);
            HDC dc = ::GetDC(c);
            HGDIOBJ old =
                ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(c, WM_GETFONT, 0, 0)));
            for (const std::string& text : row.texts) {
                SIZE extent{};
                ::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
                EXPECT_LE(extent.cx + row.extra, client.right)
                    << row.id << " \"" << text << "\" at " << dpi << " dpi";
                EXPECT_LE(extent.cy, client.bottom)
                    << row.id << " \"" << text << "\" at " << dpi << " dpi";
            }
            ::SelectObject(dc, old);
            ::ReleaseDC(c, dc);
        }
    });
}

// What a screen reader can ask of the controls through the system's accessibility
// objects: buttons and check boxes by their text.
TEST_F(MainDialogTest, ButtonsAndCheckBoxesAreNamedByTheirText) {
    Run([&](HWND dlg) {
        const struct {
            int id;
            const char* name;
        } rows[] = {{ctl::kOpen, "Open"},
                    {ctl::kStartDownload, "Start Download"},
                    {ctl::kClose, "Close"},
                    {ctl::kReadVersion, "Read Version"},
                    {ctl::kAutoConnect, "auto connect"},
                    {ctl::kRecoveryMode, "Recovery Mode"}};
        for (const auto& row : rows) {
            IAccessible* acc = nullptr;
            ASSERT_TRUE(SUCCEEDED(::AccessibleObjectFromWindow(
                ::GetDlgItem(dlg, row.id), static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                reinterpret_cast<void**>(&acc))));
            VARIANT self;
            ::VariantInit(&self);
            self.vt = VT_I4;
            self.lVal = CHILDID_SELF;
            BSTR name = nullptr;
            EXPECT_EQ(acc->get_accName(self, &name), S_OK) << row.id;
            std::string text;
            for (const wchar_t* p = name; p && *p; ++p) {
                text += static_cast<char>(*p);
            }
            ::SysFreeString(name);
            acc->Release();
            EXPECT_EQ(text, row.name) << row.id;
        }
    });
}

} // namespace

namespace {

// The accessibility events the dialog raises, as a screen reader's hook receives them:
// an out-of-context event hook of the dialog's thread (the test's main thread), called
// as the dialog's modal loop reads its messages.
class EventCounter {
  public:
    EventCounter(DWORD event) : m_event(event) {
        t_counter = this;
        m_hook = ::SetWinEventHook(event, event, nullptr, &EventCounter::OnEvent,
                                   ::GetCurrentProcessId(), ::GetCurrentThreadId(),
                                   WINEVENT_OUTOFCONTEXT);
    }
    ~EventCounter() {
        if (m_hook) {
            ::UnhookWinEvent(m_hook);
        }
        t_counter = nullptr;
    }
    EventCounter(const EventCounter&) = delete;
    EventCounter& operator=(const EventCounter&) = delete;

    bool Hooked() const { return m_hook != nullptr; }
    int CountFor(HWND w) const {
        std::lock_guard lock(m_lock);
        int n = 0;
        for (HWND h : m_windows) {
            n += h == w ? 1 : 0;
        }
        return n;
    }
    void Reset() {
        std::lock_guard lock(m_lock);
        m_windows.clear();
    }

  private:
    static void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND w, LONG object, LONG child, DWORD,
                                 DWORD) {
        if (t_counter && event == t_counter->m_event && object == OBJID_CLIENT &&
            child == CHILDID_SELF) {
            std::lock_guard lock(t_counter->m_lock);
            t_counter->m_windows.push_back(w);
        }
    }
    static inline EventCounter* t_counter = nullptr;
    DWORD m_event;
    HWINEVENTHOOK m_hook = nullptr;
    mutable std::mutex m_lock;
    std::vector<HWND> m_windows;
};

std::string NameOf(HWND w) {
    IAccessible* acc = nullptr;
    if (FAILED(::AccessibleObjectFromWindow(w, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                            reinterpret_cast<void**>(&acc)))) {
        return "(no accessible object)";
    }
    VARIANT self;
    ::VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    std::string text;
    if (acc->get_accName(self, &name) == S_OK) {
        for (const wchar_t* p = name; p && *p; ++p) {
            text += static_cast<char>(*p);
        }
    }
    ::SysFreeString(name);
    acc->Release();
    return text;
}

// With "auto connect" on and no device, the watcher writes "Searching...." on every
// pass (every 500 ms): readers hear it once.
TEST_F(MainDialogTest, TheConnectionStateIsAnnouncedOnlyWhenItChanges) {
    Settings(Settings::PathIn(m_dir.string()))
        .WriteString(Settings::kSectionAutoConnect, Settings::kKeyAutoConnectState,
                     Settings::kCheckOn);
    EventCounter live(0x8019); // EVENT_OBJECT_LIVEREGIONCHANGED
    ASSERT_TRUE(live.Hooked());
    Run([&](HWND dlg) {
        HWND state = ::GetDlgItem(dlg, ctl::kConnectionState);
        ASSERT_TRUE(WaitFor([&] { return TextOf(state) == "Searching...."; }));
        // A few passes of the watcher.
        std::this_thread::sleep_for(2600ms);
        Sync();
        EXPECT_EQ(TextOf(state), "Searching....");
        EXPECT_EQ(live.CountFor(state), 1);
        // A change is announced again (the events come as the dialog's loop reads its
        // messages).
        m_dialog->Window().SetDlgItemText(ctl::kConnectionState, "Connected!");
        EXPECT_TRUE(WaitFor([&] { return live.CountFor(state) >= 2; }));
    });
}

// The progress bar is named by the system's own accessible object, and its moves are
// heard as value changes, one for each new percentage.
TEST_F(MainDialogTest, TheProgressBarHasItsNameAndValueEvents) {
    EventCounter values(EVENT_OBJECT_VALUECHANGE);
    ASSERT_TRUE(values.Hooked());
    Run([&](HWND dlg) {
        HWND bar = ::GetDlgItem(dlg, ctl::kProgress);
        EXPECT_EQ(NameOf(bar), "Download progress");
        DialogWindow& window = m_dialog->Window();
        window.SetProgressRange(0, 400);
        window.SetProgressPos(0);
        Sync();
        values.Reset();
        for (int pos = 1; pos <= 400; ++pos) {
            window.SetProgressPos(pos);
        }
        Sync();
        // The events come as the dialog's loop reads its messages: one for each percent.
        EXPECT_TRUE(WaitFor([&] { return values.CountFor(bar) >= 100; }))
            << values.CountFor(bar) << " value events";
        window.SetProgressPos(400);
        std::this_thread::sleep_for(200ms);
        Sync();
        EXPECT_EQ(values.CountFor(bar), 100); // no new percentage, no event
    });
}

// The window procedure's messages of the dialog's thread that give a window the focus.
class FocusLog {
  public:
    explicit FocusLog(DWORD thread) {
        t_log = this;
        m_hook = ::SetWindowsHookExA(WH_CALLWNDPROC, &FocusLog::OnMessage, nullptr, thread);
    }
    ~FocusLog() {
        if (m_hook) {
            ::UnhookWindowsHookEx(m_hook);
        }
        t_log = nullptr;
    }
    FocusLog(const FocusLog&) = delete;
    FocusLog& operator=(const FocusLog&) = delete;
    std::vector<HWND> Windows() const {
        std::lock_guard lock(m_lock);
        return m_windows;
    }

  private:
    static LRESULT CALLBACK OnMessage(int code, WPARAM wParam, LPARAM lParam) {
        const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (code >= 0 && t_log && msg->message == WM_SETFOCUS) {
            std::lock_guard lock(t_log->m_lock);
            t_log->m_windows.push_back(msg->hwnd);
        }
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    static inline FocusLog* t_log = nullptr;
    HHOOK m_hook = nullptr;
    mutable std::mutex m_lock;
    std::vector<HWND> m_windows;
};

// After the message box of a download the focus goes to "Start Download" once it is
// enabled again, and to no other control on the way (a reader would speak it).
TEST_F(MainDialogTest, AfterAMessageBoxTheFocusIsGivenOnce) {
    Run([&](HWND dlg) {
        HWND start = ::GetDlgItem(dlg, ctl::kStartDownload);
        ::PostMessageA(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(start), TRUE);
        Sync();
        ASSERT_EQ(FocusOf(m_uiThread), start);
        const int buttons[] = {ctl::kStartDownload, ctl::kOpen, ctl::kReadVersion, ctl::kClose};
        for (int id : buttons) {
            m_dialog->Window().EnableWindow(id, false);
        }
        Sync();
        auto answer = std::async(std::launch::async, [&] {
            return m_dialog->Window().MessageBox("Download completed!", mb::kOk);
        });
        HWND box = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            const auto others = OtherWindows(m_uiThread, dlg);
            box = others.empty() ? nullptr : others.front();
            return box != nullptr;
        }));
        Sync();
        FocusLog log(m_uiThread);
        ::PostMessageA(box, WM_COMMAND, IDOK, 0);
        ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
        Sync();
        std::this_thread::sleep_for(100ms); // what the system does after the box
        Sync();
        for (int id : buttons) {
            m_dialog->Window().EnableWindow(id, true);
        }
        Sync();
        EXPECT_EQ(FocusOf(m_uiThread), start);
        std::vector<HWND> controls;
        for (HWND w : log.Windows()) {
            if (::GetParent(w) == dlg) {
                controls.push_back(w);
            }
        }
        ASSERT_EQ(controls.size(), 1u) << "first to control " << ::GetDlgCtrlID(controls.front());
        EXPECT_EQ(controls.front(), start);
    });
}

// The edition label's text is taller than the template's 8 units: the window must
// cover it, or a repaint of what lies under the overhang (the caption's close box
// greyed at the start of a download, the connection frame) wipes its lower rows.
TEST_F(MainDialogTest, TheEditionLabelStaysWholeWhenTheWindowAroundItRepaints) {
    Run([&](HWND dlg) {
        HWND edition = ::GetDlgItem(dlg, ctl::kEdition);
        ::RedrawWindow(dlg, nullptr, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        Sync();
        // The rectangle of the text as drawn, in the dialog's client area.
        RECT rc{};
        ::GetWindowRect(edition, &rc);
        ::MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&rc), 2);
        HDC dc = ::GetDC(edition);
        HGDIOBJ old =
            ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(edition, WM_GETFONT, 0, 0)));
        TEXTMETRICA tm{};
        ::GetTextMetricsA(dc, &tm);
        ::SelectObject(dc, old);
        ::ReleaseDC(edition, dc);
        const int bottom = rc.top + tm.tmAscent + 1;
        const auto ink = [&](const Capture& shot) {
            std::vector<bool> dark;
            for (int y = rc.top; y < bottom && y < shot.height; ++y) {
                for (int x = rc.left; x < rc.right && x < shot.width; ++x) {
                    dark.push_back(Differs(shot.At(x, y), shot.At(rc.left, rc.top)));
                }
            }
            return dark;
        };
        const auto before = ink(CaptureClient(dlg));
        // What a download does around the label: the close box greyed, the status line
        // and the connection state written, the frame of the connection area drawn.
        m_dialog->Window().EnableCloseCommand(false);
        m_dialog->Window().SetDlgItemText(ctl::kStatus, "UI");
        m_dialog->Window().SetDlgItemText(ctl::kConnectionState, "Connected!");
        Sync();
        ::InvalidateRect(::GetDlgItem(dlg, ctl::kGroupConnection), nullptr, TRUE);
        ::RedrawWindow(dlg, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        Sync();
        std::this_thread::sleep_for(100ms);
        Sync();
        const auto after = ink(CaptureClient(dlg));
        m_dialog->Window().EnableCloseCommand(true);
        ASSERT_EQ(before.size(), after.size());
        int changed = 0;
        for (std::size_t i = 0; i < before.size(); ++i) {
            changed += before[i] != after[i] ? 1 : 0;
        }
        EXPECT_EQ(changed, 0) << "of " << before.size() << " pixels of \"Sirra IL\"";
    });
}

} // namespace
