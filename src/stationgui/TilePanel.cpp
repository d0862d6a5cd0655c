/*
 * Builds one port's tile from static texts, a gauge and a coloured band, and keeps them in step
 * with the Tile last handed to ShowTile. The constructor lays out the controls once and then calls
 * ShowTile itself, so the first filling and later updates take the same path. Texts and the bar
 * are set on each call, while the band's colours, the accessible name and the announcement follow
 * a change of state only. The focus handlers just set a flag and ask for a repaint; OnPaint draws
 * the ring from that flag.
 */
#include "stationgui/TilePanel.h"

#include "stationgui/Accessible.h"
#include "stationgui/TileLook.h"

#include <wx/dcclient.h>
#include <wx/gauge.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <dlfcn.h>

namespace kendral::stationgui {

namespace {

// Red is the high byte: 0x1F5FAF gives 0x1F, 0x5F and 0xAF.
wxColour ColourOf(std::uint32_t rgb) {
    return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// The toolkit's widget takes the focus (the toolkit leaves a panel without it when
// the panel is made, before the tile says it takes it).
void CanFocus(wxWindow* window) {
    using SetCanFocus = void (*)(void*, int);
    // Looked up by name once, among the libraries already loaded, so this code needs no GTK
    // header. Where the function is not found the pointer is null and CanFocus does nothing.
    static const auto set =
        reinterpret_cast<SetCanFocus>(dlsym(RTLD_DEFAULT, "gtk_widget_set_can_focus"));
    if (set && window->GetHandle()) {
        set(window->GetHandle(), 1);
    }
}

wxString Utf8(const std::string& text) {
    return wxString::FromUTF8(text.c_str());
}

// The state's band: a plain window of its colour, never in the way of the keyboard
// (the tile itself takes the focus).
class Band : public wxWindow {
  public:
    explicit Band(wxWindow* parent) : wxWindow(parent, wxID_ANY) {}
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }
};

// Nothing read yet.
constexpr const char* kNone = "\u2014";

} // namespace

int TilePanel::Width(wxWindow* window) {
    return window->FromDIP(250);
}

TilePanel::TilePanel(wxWindow* parent, const std::string& port)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE) {
    SetBackgroundColour(parent->GetBackgroundColour());
    m_tile.port = port;
    // Only the width is fixed; -1 leaves the height to the sizer, as the sentence below can take
    // several lines.
    SetMinSize(wxSize(Width(this), -1));
    auto* column = new wxBoxSizer(wxVERTICAL);
    const int gap = FromDIP(5);

    auto* head = new wxBoxSizer(wxHORIZONTAL);
    m_port = new wxStaticText(this, wxID_ANY, Utf8(port));
    wxFont bold = m_port->GetFont();
    bold.MakeBold();
    bold.MakeLarger();
    m_port->SetFont(bold);
    head->Add(m_port, 0, wxALIGN_CENTER_VERTICAL);
    head->AddStretchSpacer();
    m_usb = new wxStaticText(this, wxID_ANY, "");
    head->Add(m_usb, 0, wxALIGN_CENTER_VERTICAL);
    column->Add(head, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);

    m_model = new wxStaticText(this, wxID_ANY, wxString::Format("Model: %s", kNone));
    column->Add(m_model, 0, wxLEFT | wxRIGHT | wxTOP, gap);
    auto* versions = new wxFlexGridSizer(2, FromDIP(2), gap);
    versions->Add(new wxStaticText(this, wxID_ANY, "Before:"));
    m_before = new wxStaticText(this, wxID_ANY, Utf8(kNone));
    versions->Add(m_before);
    versions->Add(new wxStaticText(this, wxID_ANY, "After:"));
    m_after = new wxStaticText(this, wxID_ANY, Utf8(kNone));
    versions->Add(m_after);
    column->Add(versions, 0, wxLEFT | wxRIGHT | wxTOP, gap);

    m_bar = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, FromDIP(10)));
    column->Add(m_bar, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);

    m_band = new Band(this);
    auto* bandRow = new wxBoxSizer(wxHORIZONTAL);
    // The state and part texts are children of the band, not of the tile, so they lie on its
    // colour and are placed by its own sizer.
    m_state = new wxStaticText(m_band, wxID_ANY, "");
    wxFont stateFont = m_state->GetFont();
    stateFont.MakeBold();
    m_state->SetFont(stateFont);
    bandRow->Add(m_state, 1, wxALL, FromDIP(4));
    m_part = new wxStaticText(m_band, wxID_ANY, "");
    bandRow->Add(m_part, 0, wxALL | wxALIGN_CENTER_VERTICAL, FromDIP(4));
    m_band->SetSizer(bandRow);
    column->Add(m_band, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);

    m_sentence = new wxStaticText(this, wxID_ANY, "");
    column->Add(m_sentence, 0, wxEXPAND | wxALL, gap);
    SetSizer(column);

    SetAccessibleRole(this, "panel");
    SetAccessibleRole(m_bar, "progress bar");
    // Needs the native widget, which exists here because the base constructor has created the
    // window.
    CanFocus(this);
    // Skip() lets the toolkit's own focus handling go on after the flag is set; the handler below
    // does the same.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        m_focused = true;
        Refresh();
        e.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        m_focused = false;
        Refresh();
        e.Skip();
    });
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) { OnPaint(); });
    // m_first is still true, so this call sets the colours and the name although the state equals
    // the one in m_tile, and it announces nothing.
    ShowTile(m_tile);
}

void TilePanel::OnPaint() {
    // The paint DC has to be made even when no ring is drawn: a paint handler must create one, or
    // the area may stay marked as needing a repaint.
    wxPaintDC dc(this);
    if (!m_focused) {
        return;
    }
    // The focus: a ring of the selection's colour inside the tile's border.
    const int width = FromDIP(3);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT), width));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    const wxSize size = GetClientSize();
    // The pen is centred on the rectangle's line, so the line is moved in by half its width. With
    // a 3 pixel pen and a client width of 250 it runs from 1 to 248 and the ring covers 0 to 249.
    dc.DrawRectangle(width / 2, width / 2, size.x - width + 1, size.y - width + 1);
}

void TilePanel::ShowTile(const Tile& tile) {
    // Must be worked out before m_tile is overwritten on the next line, or no change of state
    // would be seen after the first call.
    const bool newState = m_first || tile.state != m_tile.state;
    m_tile = tile;
    const TileLook look = LookOf(tile.state);
    m_usb->SetLabel(tile.usbSerial.empty() ? wxString() : "USB " + Utf8(tile.usbSerial));
    m_model->SetLabel("Model: " + Utf8(tile.model.empty() ? kNone : tile.model));
    m_before->SetLabel(Utf8(tile.before.empty() ? kNone : tile.before));
    m_after->SetLabel(Utf8(tile.after.empty() ? kNone : tile.after));
    const bool writing = tile.state == TileState::kWriting;
    m_part->SetLabel(writing ? Utf8(tile.part + "  " + std::to_string(tile.percent) + " %")
                             : wxString());
    // The percentage counts only while writing; a finished tile shows a full bar and the other
    // states an empty one.
    m_bar->SetValue(writing ? tile.percent : (tile.state == TileState::kDone ? 100 : 0));
    if (newState) {
        m_band->SetBackgroundColour(ColourOf(look.back));
        m_state->SetForegroundColour(ColourOf(look.text));
        m_state->SetBackgroundColour(ColourOf(look.back));
        m_part->SetForegroundColour(ColourOf(look.text));
        m_part->SetBackgroundColour(ColourOf(look.back));
        m_state->SetLabel(Utf8(std::string(look.sign) + "  " + look.words));
        m_band->Refresh();
    }
    // A failure text left in the tile in another state is neither shown nor described.
    const bool sentence = tile.state == TileState::kFailed || tile.state == TileState::kNoPackage;
    m_sentence->SetLabel(sentence ? Utf8(tile.failure) : wxString());
    // Wrap puts line breaks into the label just set, so it has to follow each SetLabel. At plain
    // scale the text gets 250 - 14 = 236 pixels, within the gap of 5 on both sides.
    m_sentence->Wrap(Width(this) - FromDIP(14));
    // What a reader says after the name: what the tile shows, but for the percentage
    // (a reader is told nothing at every block).
    std::string description =
        "Model " + (tile.model.empty() ? std::string("not read") : tile.model);
    description += "; before " + (tile.before.empty() ? std::string("not read") : tile.before);
    description += "; after " + (tile.after.empty() ? std::string("not read") : tile.after);
    if (writing) {
        description += "; writing the " + tile.part;
    }
    if (sentence && !tile.failure.empty()) {
        description += "; " + tile.failure;
    }
    if (!tile.usbSerial.empty()) {
        description += "; USB serial number " + tile.usbSerial;
    }
    // Progress calls mostly leave the description as it was; comparing first keeps them from
    // setting it again at each percent. It is never empty, so the first call does set it.
    if (description != m_description) {
        m_description = description;
        SetAccessibleDescription(this, description);
    }
    if (newState) {
        // The name changes with the state only (a reader hears each change of the
        // name), and a new state is announced where the toolkit can.
        SetAccessibleName(this, TileName(tile));
        SetAccessibleName(m_bar, "Progress of " + tile.port);
        // The first showing comes from the constructor and is no news, so it is not announced.
        if (!m_first) {
            Announce(this, TileName(tile));
        }
        m_first = false;
        // The sentence comes and goes with the state and can change the tile's height, so the
        // parent places its tiles again.
        GetParent()->Layout();
    }
    // Runs on each call, since new label texts can need other widths even when the state stays the
    // same.
    Layout();
}

} // namespace kendral::stationgui
