#include "wxsupport/Atk.h"

#include <wx/window.h>

#include <dlfcn.h>

namespace kendral::wxsupport {

void* LookupSymbol(const char* name) {
    return dlsym(RTLD_DEFAULT, name);
}

void* AccessibleOf(wxWindow* control) {
    using GetAccessible = void* (*)(void*);
    static const auto getAccessible = Lookup<GetAccessible>("gtk_widget_get_accessible");
    if (!getAccessible || !control || !control->GetHandle()) {
        return nullptr;
    }
    return getAccessible(control->GetHandle());
}

namespace {

using SetStringFn = void (*)(void*, const char*);

// Gives the control's accessible object a text through one of the toolkit's setters.
bool SetString(SetStringFn set, wxWindow* control, const std::string& text) {
    void* accessible = AccessibleOf(control);
    if (!set || !accessible) {
        return false;
    }
    set(accessible, text.c_str());
    return true;
}

} // namespace

bool SetAtkName(wxWindow* control, const std::string& name) {
    static const auto setName = Lookup<SetStringFn>("atk_object_set_name");
    return SetString(setName, control, name);
}

bool SetAtkDescription(wxWindow* control, const std::string& description) {
    static const auto setDescription = Lookup<SetStringFn>("atk_object_set_description");
    return SetString(setDescription, control, description);
}

bool SetAtkRole(wxWindow* control, const char* role) {
    using RoleForName = int (*)(const char*);
    using SetRoleFn = void (*)(void*, int);
    static const auto roleForName = Lookup<RoleForName>("atk_role_for_name");
    static const auto setRole = Lookup<SetRoleFn>("atk_object_set_role");
    void* accessible = AccessibleOf(control);
    if (!roleForName || !setRole || !accessible) {
        return false;
    }
    const int value = roleForName(role);
    if (value <= 0) {
        return false;
    }
    setRole(accessible, value);
    return true;
}

bool AtkAnnounce(wxWindow* control, const std::string& text) {
    using AnnounceFn = void (*)(void*, const char*);
    static const auto announce = Lookup<AnnounceFn>("atk_object_announce");
    void* accessible = AccessibleOf(control);
    if (!announce || !accessible || text.empty()) {
        return false;
    }
    announce(accessible, text.c_str());
    return true;
}

} // namespace kendral::wxsupport
