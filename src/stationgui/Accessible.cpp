/*
 * Passes each accessibility call of the bench window straight to the ATK wrapper in wxsupport and
 * hands its result back, so the window code itself need not include the toolkit header.
 */
#include "stationgui/Accessible.h"

#include "wxsupport/Atk.h"

namespace kendral::stationgui {

bool SetAccessibleName(wxWindow* control, const std::string& name) {
    return wxsupport::SetAtkName(control, name);
}

bool SetAccessibleDescription(wxWindow* control, const std::string& text) {
    return wxsupport::SetAtkDescription(control, text);
}

bool SetAccessibleRole(wxWindow* control, const char* role) {
    return wxsupport::SetAtkRole(control, role);
}

bool Announce(wxWindow* control, const std::string& text) {
    return wxsupport::AtkAnnounce(control, text);
}

} // namespace kendral::stationgui
