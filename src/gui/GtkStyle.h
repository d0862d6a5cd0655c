#pragma once

class wxFont;
class wxWindow;

// What the toolkit's defaults on GTK 3 do not give the dialog's template. The few GTK
// calls are looked up in the toolkit the process has already loaded, so no GTK
// development files are needed; on another toolkit every call does nothing.
class GtkStyle {
  public:
    // GTK's default theme draws a progress bar a few pixels high whatever the size of
    // its widget: a style rule makes the application's progress bars `height` pixels
    // high, with a thin border.
    static bool SetProgressBarHeight(int height);

    // Centres the text of a static text control vertically in its rectangle.
    static bool CentreLabelVertically(wxWindow* label);
    // Places the text of a static text control at `align` of its rectangle's free
    // height: 0 at the top, 0.5 centred, 1 at the bottom.
    static bool SetLabelVerticalAlignment(wxWindow* label, float align);

    // The text scale the desktop sets (GDK_DPI_SCALE, the desktop's text scaling
    // factor): the screen's font resolution over 96 dots per inch; 1 when unknown.
    // The content scale (GDK_SCALE) is not part of it: the toolkit draws every
    // logical pixel at that scale itself.
    static double TextScale();

    // Shows the keyboard focus (its ring) in a top-level window from the start, not
    // only after the first key press.
    static bool ShowFocusRing(wxWindow* topLevel);

    // Lets the window manager offer only moving and closing a top-level window (no
    // minimising, maximising or resizing), with a caption and a menu.
    static bool MoveAndCloseOnly(wxWindow* topLevel);

    // True when the control is the focus widget of its top-level window, whether or
    // not that window is the active one (the toolkit's own focus, which a disabled
    // control loses at once).
    static bool IsFocusInWindow(wxWindow* control);

    // The weight (100 to 1000) of the face the toolkit draws for a font, which may
    // differ from the weight asked for; 0 when it cannot be told.
    static int DrawnWeight(const wxFont& font);
};
