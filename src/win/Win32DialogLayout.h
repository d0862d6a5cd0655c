#pragma once
#include "win/Win32.h"

#include <vector>

// The dialog at the display's scale. The dialog manager lays template 102 out in
// dialog units of the template's font at the window's dpi; this keeps that layout as
// taken at the start and lays it out again for another dpi (a move to a monitor of
// another scale), and makes the whole window smaller where it would not fit the work
// area of its monitor. The fonts follow with Scale().
class Win32DialogLayout {
  public:
    // Takes the layout of the dialog and its controls as the dialog manager made it.
    void Capture(HWND dialog);
    // Lays the dialog out for `dpi`: centred in the work area of its monitor, or at
    // the top left of `suggested` (the rectangle of WM_DPICHANGED), kept inside it.
    void Apply(HWND dialog, UINT dpi, const RECT* suggested);

    // The fonts' scale over the 96-dpi pixels of the fonts table: dpi / 96 times the
    // fit.
    double Scale() const { return m_scale; }
    double Fit() const { return m_fit; }

    // The dpi of a window (of the system where the window has none of its own).
    static UINT DpiOf(HWND window);
    // The fit of a window of client size `client` and frame `frame` (the outer size
    // less the client size) into a work area: 1, or less when it would not fit.
    static double FitScale(SIZE client, SIZE frame, SIZE workArea);

  private:
    struct Child {
        HWND hwnd;
        RECT rect; // client coordinates of the dialog at m_baseDpi
    };
    UINT m_baseDpi = 96;
    SIZE m_baseClient{};
    std::vector<Child> m_children;
    double m_scale = 1.0;
    double m_fit = 1.0;
};
