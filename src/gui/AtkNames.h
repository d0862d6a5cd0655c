#pragma once
#include <string>

class wxWindow;

// What a screen reader learns of the window's controls, through the accessibility
// toolkit GTK exports (ATK, bridged to AT-SPI). The few calls are looked up in the
// toolkit the process has already loaded, as GtkStyle does; without it every call does
// nothing and returns false.
class AtkNames {
  public:
    // Sets the name a reader says for the control.
    static bool SetName(wxWindow* control, const std::string& name);
    // Drops every label link the toolkit guessed for the control (the nearest label
    // before it in creation order, a mnemonic label) in both directions.
    static bool ClearLabelLinks(wxWindow* control);
    // Links the control to the label that says what it is (labelled-by, label-for).
    static bool SetLabelledBy(wxWindow* control, wxWindow* label);
    // Sets what a reader says of the control after its name (an alert's message).
    static bool SetDescription(wxWindow* control, const std::string& description);
    // Links the control to the one that describes it (described-by, description-for).
    static bool SetDescribedBy(wxWindow* control, wxWindow* description);
    // Sets the control's role by its ATK name ("statusbar", "alert",
    // "redundant object").
    static bool SetRole(wxWindow* control, const char* role);
    // Has readers announce a text now (a changed status line).
    static bool Announce(wxWindow* control, const std::string& text);
};
