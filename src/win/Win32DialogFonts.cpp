/*
 * Builds five GDI fonts and hands them to fixed groups of dialog controls with WM_SETFONT. Apply
 * scales the pixel sizes, then creates each font and sets it, while the replaced fonts sit in a
 * local object whose destructor deletes them on return. Only the edition label's font is fitted,
 * by measuring its text against the control's width.
 */
#include "win/Win32DialogFonts.h"

#include "app/ControlIds.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

namespace ctl = kendral::app::ctl;

Win32DialogFonts::~Win32DialogFonts() {
    Release();
}

void Win32DialogFonts::Release() {
    for (HFONT* f : {&m_fontGroup, &m_fontButton, &m_fontTitle, &m_fontTitleSecond, &m_fontLabel}) {
        if (*f) {
            ::DeleteObject(*f);
            *f = nullptr;
        }
    }
}

HFONT Win32DialogFonts::Make(int height, int width, int weight) {
    return ::CreateFontA(height, width, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                         nullptr);
}

int Win32DialogFonts::TextWidth(HWND control, HFONT font) {
    // The size passed to GetWindowTextA is one larger than the string, for the terminator, which
    // lands on the string's own closing null.
    std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(control)), '\0');
    ::GetWindowTextA(control, text.data(), static_cast<int>(text.size()) + 1);
    if (!font) {
        font = reinterpret_cast<HFONT>(::SendMessageA(control, WM_GETFONT, 0, 0));
    }
    HDC dc = ::GetDC(control);
    // A control that was never given a font answers WM_GETFONT with null and draws in the system
    // font, so that one is measured.
    HGDIOBJ old = ::SelectObject(dc, font ? font : ::GetStockObject(SYSTEM_FONT));
    SIZE extent{};
    ::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return extent.cx;
}

// Tries one pixel less of width at a time until the text fits. From a width of 8 that is at most
// seven more fonts, and the one of width 1 is returned even if the text is still too wide. The
// caller owns the result.
HFONT Win32DialogFonts::MakeFitting(HWND control, int height, int width, int weight) {
    HFONT font = Make(height, width, weight);
    RECT client{};
    if (!control || !::GetClientRect(control, &client)) {
        return font;
    }
    // The font mapper stretches a face to the width asked for: a narrower one keeps
    // the height and brings the text into the control's width.
    for (int w = width - 1; w > 0 && TextWidth(control, font) > client.right; --w) {
        ::DeleteObject(font);
        font = Make(height, w, weight);
    }
    return font;
}

void Win32DialogFonts::Apply(HWND dialog, HWND statusLabel, double scale) {
    // The fonts in use stay alive until every control has its new one.
    Win32DialogFonts previous;
    std::swap(previous.m_fontGroup, m_fontGroup);
    std::swap(previous.m_fontButton, m_fontButton);
    std::swap(previous.m_fontTitle, m_fontTitle);
    std::swap(previous.m_fontTitleSecond, m_fontTitleSecond);
    std::swap(previous.m_fontLabel, m_fontLabel);
    // Never gives 0, which CreateFont would take as a request for a default size. At scale 1.5, 14
    // becomes 21 and 7 becomes 11 (10.5 rounded away from zero).
    const auto px = [scale](int pixels) {
        return std::max(1, static_cast<int>(std::lround(pixels * scale)));
    };
    auto set = [&](HFONT font, std::initializer_list<int> ids) {
        for (int id : ids) {
            HWND c = id == ctl::kStatus ? statusLabel : ::GetDlgItem(dialog, id);
            if (c) {
                ::SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
            }
        }
    };
    m_fontGroup = Make(px(14), px(6), FW_LIGHT);
    set(m_fontGroup, {ctl::kGroupConnection, ctl::kGroupCurrentVersion, ctl::kGroupDownloadFile,
                      ctl::kAutoConnect, ctl::kRecoveryMode, ctl::kStatus});
    m_fontButton = Make(px(14), px(7), FW_LIGHT);
    set(m_fontButton,
        {ctl::kOpen, ctl::kFileName, ctl::kStartDownload, ctl::kClose, ctl::kReadVersion});
    m_fontTitle = Make(px(23), px(10), FW_HEAVY);
    set(m_fontTitle, {ctl::kConnectionState, ctl::kLargeFont});
    // The fit holds for the text the label has now; a longer text set later is not measured until
    // the next Apply.
    m_fontTitleSecond = MakeFitting(::GetDlgItem(dialog, ctl::kEdition), px(18), px(8), FW_HEAVY);
    set(m_fontTitleSecond, {ctl::kEdition});
    m_fontLabel = Make(px(16), px(8), FW_LIGHT);
    set(m_fontLabel,
        {ctl::kLabelModel, ctl::kLabelVersion, ctl::kLabelFileModel, ctl::kLabelFileVersion,
         ctl::kDeviceModel, ctl::kDeviceUi, ctl::kDeviceDsp, ctl::kDeviceGps, ctl::kFileModel,
         ctl::kFileUi, ctl::kFileDsp, ctl::kFileGps});
    set(m_fontButton, {ctl::kDeviceDb, ctl::kFileDb});
}
