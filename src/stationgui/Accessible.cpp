#include "stationgui/Accessible.h"

#include <wx/window.h>

#include <dlfcn.h>

namespace kendral::stationgui {

namespace {

template <typename F> F Lookup(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

void* AccessibleOf(wxWindow* control) {
    using GetAccessible = void* (*)(void*);
    static const auto get = Lookup<GetAccessible>("gtk_widget_get_accessible");
    if (!get || !control || !control->GetHandle()) {
        return nullptr;
    }
    return get(control->GetHandle());
}

} // namespace

bool SetAccessibleName(wxWindow* control, const std::string& name) {
    using SetName = void (*)(void*, const char*);
    static const auto set = Lookup<SetName>("atk_object_set_name");
    void* accessible = AccessibleOf(control);
    if (!set || !accessible) {
        return false;
    }
    set(accessible, name.c_str());
    return true;
}

bool SetAccessibleDescription(wxWindow* control, const std::string& text) {
    using SetDescription = void (*)(void*, const char*);
    static const auto set = Lookup<SetDescription>("atk_object_set_description");
    void* accessible = AccessibleOf(control);
    if (!set || !accessible) {
        return false;
    }
    set(accessible, text.c_str());
    return true;
}

bool SetAccessibleRole(wxWindow* control, const char* role) {
    using RoleForName = int (*)(const char*);
    using SetRole = void (*)(void*, int);
    static const auto forName = Lookup<RoleForName>("atk_role_for_name");
    static const auto set = Lookup<SetRole>("atk_object_set_role");
    void* accessible = AccessibleOf(control);
    if (!forName || !set || !accessible) {
        return false;
    }
    const int value = forName(role);
    if (value <= 0) {
        return false;
    }
    set(accessible, value);
    return true;
}

bool Announce(wxWindow* control, const std::string& text) {
    using AnnounceFn = void (*)(void*, const char*);
    static const auto announce = Lookup<AnnounceFn>("atk_object_announce");
    void* accessible = AccessibleOf(control);
    if (!announce || !accessible || text.empty()) {
        return false;
    }
    announce(accessible, text.c_str());
    return true;
}

} // namespace kendral::stationgui
