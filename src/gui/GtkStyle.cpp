#include "gui/GtkStyle.h"

#include <wx/window.h>

#include <dlfcn.h>

#include <string>

namespace {

template <typename F> F Lookup(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

} // namespace

bool GtkStyle::SetProgressBarHeight(int height) {
    using NewProvider = void* (*)();
    using LoadData = int (*)(void*, const char*, long, void**);
    using DefaultScreen = void* (*)();
    using AddForScreen = void (*)(void*, void*, unsigned);

    const auto newProvider = Lookup<NewProvider>("gtk_css_provider_new");
    const auto loadData = Lookup<LoadData>("gtk_css_provider_load_from_data");
    const auto defaultScreen = Lookup<DefaultScreen>("gdk_screen_get_default");
    const auto addForScreen = Lookup<AddForScreen>("gtk_style_context_add_provider_for_screen");
    if (!newProvider || !loadData || !defaultScreen || !addForScreen) {
        return false;
    }
    void* screen = defaultScreen();
    if (!screen) {
        return false;
    }
    const int inner = height > 2 ? height - 2 : 1;
    const std::string css = "progressbar trough { min-height: " + std::to_string(inner) +
                            "px; border: 1px solid #8a8a8a; border-radius: 0; padding: 0; }\n"
                            "progressbar progress { min-height: " +
                            std::to_string(inner) + "px; border-radius: 0; }\n";
    void* provider = newProvider();
    if (!provider || !loadData(provider, css.c_str(), static_cast<long>(css.size()), nullptr)) {
        return false;
    }
    constexpr unsigned kPriorityApplication = 600;
    addForScreen(screen, provider, kPriorityApplication); // the screen keeps the rule
    return true;
}

bool GtkStyle::CentreLabelVertically(wxWindow* label) {
    using SetYAlign = void (*)(void*, float);
    const auto setYAlign = Lookup<SetYAlign>("gtk_label_set_yalign");
    if (!setYAlign || !label || !label->GetHandle()) {
        return false;
    }
    setYAlign(label->GetHandle(), 0.5f);
    return true;
}
