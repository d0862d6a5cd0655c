#pragma once
// One port's tile: the port and USB serial number, the model, the versions before and
// after, the part being written with its bar, the state in words on a band of its
// colour, and a failed run's sentence. To a screen reader the tile is one object named
// by its port and state; a new state is announced once.
#include "stationgui/Bench.h"

#include <wx/window.h>

class wxGauge;
class wxStaticText;

namespace kendral::stationgui {

class TilePanel : public wxWindow {
  public:
    TilePanel(wxWindow* parent, const std::string& port);

    // Shows the tile; a state other than the one shown is announced.
    void ShowTile(const Tile& tile);
    const Tile& Shown() const { return m_tile; }

    // The width of a tile in the grid, in pixels of this window's scale.
    static int Width(wxWindow* window);

    // A tile takes the keyboard focus (Tab goes from tile to tile), so that a reader
    // says its name and description.
    bool AcceptsFocus() const override { return true; }
    bool AcceptsFocusFromKeyboard() const override { return true; }

  private:
    void OnPaint();

    Tile m_tile;
    bool m_first = true;
    bool m_focused = false;
    std::string m_description;
    wxStaticText* m_port = nullptr;
    wxStaticText* m_usb = nullptr;
    wxStaticText* m_model = nullptr;
    wxStaticText* m_before = nullptr;
    wxStaticText* m_after = nullptr;
    wxStaticText* m_part = nullptr;
    wxGauge* m_bar = nullptr;
    wxWindow* m_band = nullptr;
    wxStaticText* m_state = nullptr;
    wxStaticText* m_sentence = nullptr;
};

} // namespace kendral::stationgui
