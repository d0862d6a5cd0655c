#pragma once
// What a screen reader learns of the bench window's tiles, through the accessibility
// toolkit GTK exports (ATK, bridged to AT-SPI). The calls are looked up in the toolkit
// the process has loaded; without it each does nothing and returns false.
#include <string>

class wxWindow;

namespace kendral::stationgui {

bool SetAccessibleName(wxWindow* control, const std::string& name);
// What a reader says after the name when asked for more.
bool SetAccessibleDescription(wxWindow* control, const std::string& text);
// The role by its ATK name ("panel", "status bar").
bool SetAccessibleRole(wxWindow* control, const char* role);
// Has readers say a text now (a tile's new state).
bool Announce(wxWindow* control, const std::string& text);

} // namespace kendral::stationgui
