#pragma once
#include <wx/font.h>

#include <functional>
#include <string>

class wxWindow;

// The four fonts of the main dialog and the controls they go on. The fonts table gives
// each font a height and an average character width in pixels (logical units) and a
// weight. The toolkit cannot stretch a face to a width, so each font is chosen among
// the installed sans-serif faces: at the size whose line is as high as the table asks
// (never higher), the face whose average character comes closest to the table's width.
// A light weight that no installed face has falls back to regular, never to a thinner
// face.
class DialogFonts {
  public:
    // Creates the fonts, measuring the candidates as `window` draws text. The table's
    // pixels are those of a 96-dpi screen: `scale` is the display's scale over that
    // (1.5 at 144 dpi), which multiplies every height and width.
    // `editionSize`: the edition label's size in pixels (empty: its template size in
    // the window's dialog units).
    void Create(wxWindow* window, double scale = 1.0, wxSize editionSize = {});

    // Sets the fonts on the controls, in the order of the fonts table. `control`
    // returns the window of a control identifier (nullptr when it does not exist).
    void Apply(const std::function<wxWindow*(int)>& control) const;

    const wxFont& Group() const { return m_fontGroup; }
    const wxFont& Button() const { return m_fontButton; }
    const wxFont& Title() const { return m_fontTitle; }
    const wxFont& TitleSecond() const { return m_fontTitleSecond; }
    const wxFont& Label() const { return m_fontLabel; }

    // What a font's cell looks like as `window` draws it: the height of a line and
    // the average width of the 52 letters a-z, A-Z.
    struct Cell {
        int height = 0;
        double averageWidth = 0;
    };
    static Cell Measure(wxWindow* window, const wxFont& font);

    // The font of a table row (height, width in pixels; weight 300 light, 900 heavy).
    // With `fit` set, the font is also narrow enough for that text to take at most
    // `fitWidth` pixels on one line (it may then be less high than asked).
    static wxFont MakeFont(wxWindow* window, int height, int width, int weight,
                           const std::string& fit = {}, int fitWidth = 0);

  private:
    wxFont m_fontGroup;
    wxFont m_fontButton;
    // The title font is made twice: the first stays on the connection state and the
    // large-font static, the second goes on the edition label.
    wxFont m_fontTitle;
    wxFont m_fontTitleSecond;
    wxFont m_fontLabel;
};
