/*
 * Keeps the child rectangles of a dialog as captured at one dpi and places them again for another.
 * Capture must run before Apply, which starts from that first layout each time, so rounding errors
 * do not add up over repeated changes. Apply grows the layout by the ratio of the dpi values,
 * shrinks it by FitScale, moves the children in one batch and then sizes and places the window.
 */
#include "win/Win32DialogLayout.h"

#include <algorithm>
#include <cmath>

namespace {

// The per-monitor functions of newer systems, looked up so that the program starts on
// any: GetDpiForWindow, AdjustWindowRectExForDpi.
template <typename F> F User32(const char* name) {
    // Null when user32.dll does not export the name, so callers test the result before using it.
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("user32.dll"), name)));
}

int Scaled(LONG v, double f) {
    return static_cast<int>(std::lround(v * f));
}

// Adjusting an empty client rectangle leaves only the borders and the caption, so its width and
// height are what the frame adds at this dpi.
SIZE FrameOf(HWND dialog, UINT dpi) {
    const DWORD style = static_cast<DWORD>(::GetWindowLongPtrA(dialog, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrA(dialog, GWL_EXSTYLE));
    RECT r{0, 0, 0, 0};
    using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjust = User32<AdjustForDpi>("AdjustWindowRectExForDpi");
    if (!adjust || !adjust(&r, style, FALSE, exStyle, dpi)) {
        ::AdjustWindowRectEx(&r, style, FALSE, exStyle);
    }
    return SIZE{r.right - r.left, r.bottom - r.top};
}

} // namespace

UINT Win32DialogLayout::DpiOf(HWND window) {
    using GetDpi = UINT(WINAPI*)(HWND);
    static const auto getDpi = User32<GetDpi>("GetDpiForWindow");
    if (getDpi && window) {
        if (const UINT dpi = getDpi(window)) {
            return dpi;
        }
    }
    HDC dc = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The tighter direction decides. A client of 1000 x 900 with a frame of 16 x 40 in a work area of
// 1920 x 760 gives 1.904 across and 720 / 900 = 0.8 down, so 0.8. Empty sizes, or a work area no
// larger than the frame, give 1.
double Win32DialogLayout::FitScale(SIZE client, SIZE frame, SIZE workArea) {
    if (client.cx <= 0 || client.cy <= 0 || workArea.cx <= frame.cx || workArea.cy <= frame.cy) {
        return 1.0;
    }
    const double fx = static_cast<double>(workArea.cx - frame.cx) / client.cx;
    const double fy = static_cast<double>(workArea.cy - frame.cy) / client.cy;
    return std::min({1.0, fx, fy});
}

void Win32DialogLayout::Capture(HWND dialog) {
    m_baseDpi = DpiOf(dialog);
    RECT client{};
    ::GetClientRect(dialog, &client);
    m_baseClient = SIZE{client.right, client.bottom};
    m_children.clear();
    for (HWND c = ::GetWindow(dialog, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        RECT r{};
        ::GetWindowRect(c, &r);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        m_children.push_back(Child{c, r});
    }
}

void Win32DialogLayout::Apply(HWND dialog, UINT dpi, const RECT* suggested) {
    const double grow = static_cast<double>(dpi) / m_baseDpi;
    const SIZE client{Scaled(m_baseClient.cx, grow), Scaled(m_baseClient.cy, grow)};
    const SIZE frame = FrameOf(dialog, dpi);
    // The monitor the window is on, or will be on (the suggested rectangle's).
    HMONITOR monitor = suggested ? ::MonitorFromRect(suggested, MONITOR_DEFAULTTONEAREST)
                                 : ::MonitorFromWindow(dialog, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ::GetMonitorInfoA(monitor, &info);
    const RECT work = info.rcWork;
    m_fit = FitScale(client, frame, SIZE{work.right - work.left, work.bottom - work.top});
    // f is relative to the captured layout, m_scale to 96 dpi: captured at 120 and applied at 144
    // with a fit of 1, f is 1.2 and m_scale is 1.5.
    const double f = grow * m_fit;
    m_scale = dpi / 96.0 * m_fit;

    HDWP batch = ::BeginDeferWindowPos(static_cast<int>(m_children.size()));
    for (const Child& c : m_children) {
        const int x = Scaled(c.rect.left, f);
        const int y = Scaled(c.rect.top, f);
        // Sizes are differences of scaled edges, so controls that share an edge still meet after
        // rounding.
        const int w = Scaled(c.rect.right, f) - x;
        const int h = Scaled(c.rect.bottom, f) - y;
        if (batch) {
            batch =
                ::DeferWindowPos(batch, c.hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    if (batch) {
        ::EndDeferWindowPos(batch);
    }
    const int width = Scaled(m_baseClient.cx, f) + frame.cx;
    const int height = Scaled(m_baseClient.cy, f) + frame.cy;
    int x = 0;
    int y = 0;
    if (suggested) {
        x = suggested->left;
        y = suggested->top;
    } else {
        x = work.left + (work.right - work.left - width) / 2;
        y = work.top + (work.bottom - work.top - height) / 2;
    }
    // The left and top limits are applied last, so a window larger than the work area keeps its
    // top left corner in view.
    x = std::max<int>(work.left, std::min<int>(x, work.right - width));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - height));
    ::SetWindowPos(dialog, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    ::InvalidateRect(dialog, nullptr, TRUE);
}
