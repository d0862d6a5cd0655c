/*
 * Records how a window looks and how its controls are laid out, with two functions that share no
 * state. The picture is copied from the screen into a 32-bit memory bitmap, reordered to RGBA and
 * handed to the PNG writer, so a window lying over the target appears in it as well. The control
 * list walks the direct children of the dialog and turns their pixel rectangles into dialog units,
 * which follow the dialog's font.
 */
#include "win/WindowCapture.h"

#include "gui/PngWriter.h"

#include <cstdint>
#include <fstream>
#include <vector>

namespace kendral::win::capture {

bool SavePng(HWND window, const std::string& path, HWND also) {
    RECT r{};
    if (!::GetWindowRect(window, &r)) {
        return false;
    }
    RECT other{};
    // When the second window has no rectangle to give, the picture stays that of the first alone.
    if (also && ::GetWindowRect(also, &other)) {
        ::UnionRect(&r, &r, &other);
    }
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    if (w <= 0 || h <= 0) {
        return false;
    }
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h; // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bmp && bits) {
        HGDIOBJ old = ::SelectObject(mem, bmp);
        ok = ::BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != FALSE;
        ::GdiFlush();
        ::SelectObject(mem, old);
        if (ok) {
            // The pixels belong to the bitmap, so they are copied out before it is deleted. GDI
            // stores blue first, and its fourth byte carries no usable alpha, hence the swap and
            // the fixed 255.
            const auto* bgra = static_cast<const std::uint8_t*>(bits);
            std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
            for (std::size_t i = 0; i < rgba.size(); i += 4) {
                rgba[i] = bgra[i + 2];
                rgba[i + 1] = bgra[i + 1];
                rgba[i + 2] = bgra[i];
                rgba[i + 3] = 255;
            }
            ok = PngWriter::Write(path, w, h, rgba);
        }
    }
    if (bmp) {
        ::DeleteObject(bmp);
    }
    ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    return ok;
}

bool SaveControlList(HWND dialog, const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Dialog units from pixels: the inverse of MapDialogRect on a 100 x 100 rectangle.
    RECT unit{0, 0, 100, 100};
    ::MapDialogRect(dialog, &unit);
    // Rounds to the nearest unit. If 100 units are 175 pixels wide, 350 pixels give (35000 + 87) /
    // 175 = 200.
    auto toDu = [&](int px, int per100) { return per100 ? (px * 100 + per100 / 2) / per100 : 0; };
    for (HWND c = ::GetWindow(dialog, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        char cls[64] = {};
        ::GetClassNameA(c, cls, sizeof cls);
        // One more than the length, for the closing NUL.
        std::vector<char> text(static_cast<std::size_t>(::GetWindowTextLengthA(c)) + 1);
        ::GetWindowTextA(c, text.data(), static_cast<int>(text.size()));
        RECT rc{};
        ::GetWindowRect(c, &rc);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rc), 2);
        // The cast to short shows an identifier of 65535 as -1.
        out << static_cast<short>(::GetDlgCtrlID(c)) << '\t' << cls << '\t' << text.data() << '\t'
            << toDu(rc.left, unit.right) << ',' << toDu(rc.top, unit.bottom) << ','
            << toDu(rc.right - rc.left, unit.right) << ',' << toDu(rc.bottom - rc.top, unit.bottom)
            << '\t' << (::IsWindowEnabled(c) ? "enabled" : "disabled") << '\n';
    }
    return static_cast<bool>(out);
}

} // namespace kendral::win::capture
