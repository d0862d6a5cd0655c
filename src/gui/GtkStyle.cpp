/*
 * Finds GTK, GDK and Pango functions by name at run time and calls them through hand-written
 * pointer types to adjust widgets and read font data. The methods share no state and need no order
 * among themselves. They test the pointers and handles they depend on first, and answer false, 0
 * or a scale of 1 when something is absent.
 */
#include "gui/GtkStyle.h"

#include <wx/font.h>
#include <wx/fontutil.h>
#include <wx/window.h>

#include <dlfcn.h>

#include <string>

namespace {

// Nothing checks F against the real function, so the pointer type must match its C signature:
// gboolean is written as int, objects as void*. The result is null when no loaded library exports
// the name.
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
    // The trough's 1-pixel borders at top and bottom add to min-height, so both are taken off: a
    // height of 16 gives 14 + 2. A height of 2 or less gives 1, which keeps the value positive.
    const int inner = height > 2 ? height - 2 : 1;
    const std::string css = "progressbar trough { min-height: " + std::to_string(inner) +
                            "px; border: 1px solid #8a8a8a; border-radius: 0; padding: 0; }\n"
                            "progressbar progress { min-height: " +
                            std::to_string(inner) + "px; border-radius: 0; }\n";
    void* provider = newProvider();
    if (!provider || !loadData(provider, css.c_str(), static_cast<long>(css.size()), nullptr)) {
        return false;
    }
    // GTK's application priority lies above the theme's (200), so this rule wins over the theme's
    // bar height; the user's own style sheet (800) can still override it.
    constexpr unsigned kPriorityApplication = 600;
    addForScreen(screen, provider, kPriorityApplication); // the screen keeps the rule
    return true;
}

bool GtkStyle::CentreLabelVertically(wxWindow* label) {
    return SetLabelVerticalAlignment(label, 0.5f);
}

bool GtkStyle::SetLabelVerticalAlignment(wxWindow* label, float align) {
    using SetYAlign = void (*)(void*, float);
    const auto setYAlign = Lookup<SetYAlign>("gtk_label_set_yalign");
    if (!setYAlign || !label || !label->GetHandle()) {
        return false;
    }
    setYAlign(label->GetHandle(), align);
    return true;
}

double GtkStyle::TextScale() {
    using DefaultScreen = void* (*)();
    using GetResolution = double (*)(void*);
    const auto defaultScreen = Lookup<DefaultScreen>("gdk_screen_get_default");
    const auto resolution = Lookup<GetResolution>("gdk_screen_get_resolution");
    void* screen = defaultScreen ? defaultScreen() : nullptr;
    if (!screen || !resolution) {
        return 1.0;
    }
    const double dpi = resolution(screen);
    // GDK reports -1 when no resolution is set, which also gives 1. Otherwise 120 dpi, for
    // example, gives 120 / 96 = 1.25.
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

bool GtkStyle::ShowFocusRing(wxWindow* topLevel) {
    using SetFocusVisible = void (*)(void*, int);
    const auto setFocusVisible = Lookup<SetFocusVisible>("gtk_window_set_focus_visible");
    if (!setFocusVisible || !topLevel || !topLevel->GetHandle()) {
        return false;
    }
    setFocusVisible(topLevel->GetHandle(), 1);
    return true;
}

bool GtkStyle::MoveAndCloseOnly(wxWindow* topLevel) {
    using GetWindow = void* (*)(void*);
    using SetFlags = void (*)(void*, int);
    using Realize = void (*)(void*);
    const auto getWindow = Lookup<GetWindow>("gtk_widget_get_window");
    const auto realize = Lookup<Realize>("gtk_widget_realize");
    // Realised now, so that the hints are on the window before the window manager
    // first sees it (the toolkit sets its own as the window is realised).
    if (realize && topLevel && topLevel->GetHandle()) {
        realize(topLevel->GetHandle());
    }
    const auto setFunctions = Lookup<SetFlags>("gdk_window_set_functions");
    const auto setDecorations = Lookup<SetFlags>("gdk_window_set_decorations");
    // A widget has no GDK window before it is realised, so without the step above this would be
    // null for a window not yet shown.
    void* window =
        getWindow && topLevel && topLevel->GetHandle() ? getWindow(topLevel->GetHandle()) : nullptr;
    if (!window || !setFunctions || !setDecorations) {
        return false;
    }
    // Bit 0 means "all" in both GDK flag sets and turns the other bits into exclusions, so it must
    // stay clear here. The functions add up to 4 + 32 = 36, the decorations to 2 + 8 + 16 = 26.
    constexpr int kFuncMove = 1 << 2;
    constexpr int kFuncClose = 1 << 5;
    constexpr int kDecorBorder = 1 << 1;
    constexpr int kDecorTitle = 1 << 3;
    constexpr int kDecorMenu = 1 << 4;
    setFunctions(window, kFuncMove | kFuncClose);
    setDecorations(window, kDecorBorder | kDecorTitle | kDecorMenu);
    return true;
}

// Has Pango load the font and then describe what it loaded, so the weight is that of the matched
// face: a request for 300 met by an extra-light face gives 200.
int GtkStyle::DrawnWeight(const wxFont& font) {
#ifdef __WXGTK__
    using ContextGet = void* (*)();
    using LoadFont = void* (*)(void*, const void*);
    using Describe = void* (*)(void*);
    using GetWeight = int (*)(const void*);
    using FreeDescription = void (*)(void*);
    using Unref = void (*)(void*);
    const auto contextGet = Lookup<ContextGet>("gdk_pango_context_get");
    const auto loadFont = Lookup<LoadFont>("pango_context_load_font");
    const auto describe = Lookup<Describe>("pango_font_describe");
    const auto getWeight = Lookup<GetWeight>("pango_font_description_get_weight");
    const auto freeDescription = Lookup<FreeDescription>("pango_font_description_free");
    const auto unref = Lookup<Unref>("g_object_unref");
    const wxNativeFontInfo* info = font.IsOk() ? font.GetNativeFontInfo() : nullptr;
    if (!contextGet || !loadFont || !describe || !getWeight || !freeDescription || !unref ||
        !info || !info->description) {
        return 0;
    }
    void* context = contextGet();
    if (!context) {
        return 0;
    }
    // Stays 0 if the font cannot be loaded or described. The context, the loaded font and its
    // description belong to this method, which must release each of them.
    int weight = 0;
    if (void* loaded = loadFont(context, info->description)) {
        if (void* drawn = describe(loaded)) {
            weight = getWeight(drawn);
            freeDescription(drawn);
        }
        unref(loaded);
    }
    unref(context);
    return weight;
#else
    (void)font;
    return 0;
#endif
}

bool GtkStyle::IsFocusInWindow(wxWindow* control) {
    using IsFocus = int (*)(void*);
    // Looked up on the first call only, and a null result is kept too.
    static const auto isFocus = Lookup<IsFocus>("gtk_widget_is_focus");
    return isFocus && control && control->GetHandle() && isFocus(control->GetHandle()) != 0;
}
