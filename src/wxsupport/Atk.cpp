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

bool SetAtkName(wxWindow* control, const std::string& name) {
    using SetNameFn = void (*)(void*, const char*);
    static const auto setName = Lookup<SetNameFn>("atk_object_set_name");
    void* accessible = AccessibleOf(control);
    if (!setName || !accessible) {
        return false;
    }
    setName(accessible, name.c_str());
    return true;
}

bool SetAtkDescription(wxWindow* control, const std::string& description) {
    using SetDescriptionFn = void (*)(void*, const char*);
    static const auto setDescription = Lookup<SetDescriptionFn>("atk_object_set_description");
    void* accessible = AccessibleOf(control);
    if (!setDescription || !accessible) {
        return false;
    }
    setDescription(accessible, description.c_str());
    return true;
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
