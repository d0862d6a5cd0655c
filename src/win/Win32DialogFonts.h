#pragma once
#include "win/Win32.h"

#include <vector>

// The fonts of the main dialog, made with CreateFont (no face name: the font mapper
// chooses it) and set on their controls in the order of the fonts table. They live
// until the object ends, after the dialog.
class Win32DialogFonts {
  public:
    Win32DialogFonts() = default;
    ~Win32DialogFonts();
    Win32DialogFonts(const Win32DialogFonts&) = delete;
    Win32DialogFonts& operator=(const Win32DialogFonts&) = delete;

    // Creates the fonts and sets them on the controls of the dialog; the fonts made
    // before are deleted once their controls have the new ones. The table's pixels
    // are those of a 96-dpi screen: `scale` (1.5 at 144 dpi) multiplies them.
    void Apply(HWND dialog, HWND statusLabel, double scale = 1.0);

    // The width in pixels of a control's text in a font (its own font when null).
    static int TextWidth(HWND control, HFONT font = nullptr);

  private:
    void Release();
    static HFONT Make(int height, int width, int weight);
    // The font of the table, made narrower when the control's text would not fit its
    // width on one line.
    static HFONT MakeFitting(HWND control, int height, int width, int weight);

    HFONT m_fontGroup = nullptr;
    HFONT m_fontButton = nullptr;
    // The title font is made twice: the first stays on the connection state and the
    // large-font static, the second goes on the edition label.
    HFONT m_fontTitle = nullptr;
    HFONT m_fontTitleSecond = nullptr;
    HFONT m_fontLabel = nullptr;
};
