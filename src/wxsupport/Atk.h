#pragma once
// What a screen reader learns of a control, through the accessibility toolkit GTK
// exports (ATK, bridged to AT-SPI). The calls are looked up in the toolkit the process
// has already loaded; without it each does nothing and returns false. Shared by the
// windows; it knows no window of its own.
#include <string>

class wxWindow;

namespace kendral::wxsupport {

// A function of the loaded toolkit by its name, or nullptr.
void* LookupSymbol(const char* name);
template <typename F> F Lookup(const char* name) {
    return reinterpret_cast<F>(LookupSymbol(name));
}

// The control's accessible object (owned by its widget), or nullptr.
void* AccessibleOf(wxWindow* control);

// Sets the name a reader says for the control.
bool SetAtkName(wxWindow* control, const std::string& name);
// Sets what a reader says of the control after its name.
bool SetAtkDescription(wxWindow* control, const std::string& description);
// Sets the control's role by its ATK name ("statusbar", "alert", "panel").
bool SetAtkRole(wxWindow* control, const char* role);
// Has readers announce a text now; false for an empty text.
bool AtkAnnounce(wxWindow* control, const std::string& text);

} // namespace kendral::wxsupport
