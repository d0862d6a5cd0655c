#pragma once
#include <wx/font.h>

#include <functional>

class wxWindow;

// The four fonts of the main dialog and the controls they go on. Heights and widths
// are logical units (pixels): a line of the font is at most `height` high and its
// average character at most about `width` wide.
class DialogFonts {
  public:
    // Creates the fonts. Weights: 300 (light) and 900 (heavy).
    DialogFonts();

    // Sets the fonts on the controls, in the order of the fonts table. `control`
    // returns the window of a control identifier (nullptr when it does not exist).
    void Apply(const std::function<wxWindow*(int)>& control) const;

    const wxFont& Group() const { return m_fontGroup; }
    const wxFont& Button() const { return m_fontButton; }
    const wxFont& Title() const { return m_fontTitle; }
    const wxFont& TitleSecond() const { return m_fontTitleSecond; }
    const wxFont& Label() const { return m_fontLabel; }

    // A font with no face name (the toolkit chooses the face) that fits a line of
    // `height` pixels and an average character of `width` pixels.
    static wxFont MakeFont(int height, int width, int weight);

  private:
    wxFont m_fontGroup;
    wxFont m_fontButton;
    // The title font is made twice: the first stays on the connection state and the
    // large-font static, the second goes on the edition label.
    wxFont m_fontTitle;
    wxFont m_fontTitleSecond;
    wxFont m_fontLabel;
};
