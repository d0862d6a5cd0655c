/*
 * Looks up GTK, GDK and Xlib functions by name among the libraries already loaded and uses them to
 * read window properties and send one event. Each lookup sits in a function-local static and runs
 * once, at the first call, so the toolkit must be loaded by then or the null pointer stays. A
 * wxWindow is followed through its GTK widget and GDK window to an X id, from which Property reads
 * the items the query functions interpret. A missing display or window becomes 0, and Property
 * answers window 0 with an empty list.
 */
#include "X11Window.h"

#include <wx/window.h>

#include <dlfcn.h>

namespace kendral::test::x11 {
namespace {

using Display = void;
using XID = unsigned long;
using Atom = unsigned long;

// The client message event of the X protocol, padded to the size of an XEvent.
struct ClientMessage {
    int type;
    unsigned long serial;
    int sendEvent;
    Display* display;
    XID window;
    Atom messageType;
    int format;
    long data[5];
    // On a 64-bit system the fields above take 12 longs (seven slots of 8 bytes, then five of
    // data), so 12 more give the 24 of an XEvent.
    long pad[24 - 12];
};

template <typename F> F Sym(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

Display* TheDisplay() {
    static const auto get = Sym<Display* (*)()>("gdk_x11_get_default_xdisplay");
    return get ? get() : nullptr;
}

Atom AtomOf(const char* name) {
    static const auto intern = Sym<Atom (*)(Display*, const char*, int)>("XInternAtom");
    // The last argument 0 makes the server create the atom if the name is new to it.
    return intern && TheDisplay() ? intern(TheDisplay(), name, 0) : 0;
}

XID Root() {
    static const auto root = Sym<XID (*)(Display*)>("XDefaultRootWindow");
    return root && TheDisplay() ? root(TheDisplay()) : 0;
}

XID WindowOf(wxWindow* w) {
    static const auto gdkWindow = Sym<void* (*)(void*)>("gtk_widget_get_window");
    static const auto xid = Sym<XID (*)(void*)>("gdk_x11_window_get_xid");
    // A widget has no GDK window until it is realized; the id is then 0.
    void* gw = gdkWindow && w && w->GetHandle() ? gdkWindow(w->GetHandle()) : nullptr;
    return gw && xid ? xid(gw) : 0;
}

void Sync() {
    static const auto sync = Sym<int (*)(Display*, int)>("XSync");
    if (sync && TheDisplay()) {
        sync(TheDisplay(), 0);
    }
}

// The 32-bit items of a window property (as longs), empty when it is not set.
std::vector<long> Property(XID window, const char* name) {
    using GetProperty = int (*)(Display*, XID, Atom, long, long, int, Atom, Atom*, int*,
                                unsigned long*, unsigned long*, unsigned char**);
    static const auto get = Sym<GetProperty>("XGetWindowProperty");
    static const auto xfree = Sym<int (*)(void*)>("XFree");
    std::vector<long> items;
    if (!get || !xfree || !window) {
        return items;
    }
    Sync();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    constexpr Atom kAnyPropertyType = 0;
    // Reads at most 1024 items from offset 0 and leaves the property in place.
    if (get(TheDisplay(), window, AtomOf(name), 0, 1024, 0, kAnyPropertyType, &type, &format,
            &count, &after, &data) == 0 &&
        data) {
        if (format == 32) {
            // Xlib delivers 32-bit items as longs, even where a long has 8 bytes, so the step must
            // be a long.
            const long* p = reinterpret_cast<const long*>(data);
            items.assign(p, p + count);
        }
        xfree(data);
    }
    return items;
}

} // namespace

bool WindowManagerRuns() {
    return !Property(Root(), "_NET_SUPPORTING_WM_CHECK").empty();
}

long MotifFunctions(wxWindow* topLevel) {
    const auto hints = Property(WindowOf(topLevel), "_MOTIF_WM_HINTS");
    constexpr long kFlagFunctions = 1L << 0;
    // The flags in item 0 say whether item 1 counts: flags 3 and functions 32 give 32, flags 2
    // give -1. As -1 has every bit set, compare with it before testing kMotifFuncClose.
    if (hints.size() < 2 || !(hints[0] & kFlagFunctions)) {
        return -1;
    }
    return hints[1];
}

std::vector<std::string> AllowedActions(wxWindow* topLevel) {
    static const auto name = Sym<char* (*)(Display*, Atom)>("XGetAtomName");
    static const auto xfree = Sym<int (*)(void*)>("XFree");
    std::vector<std::string> names;
    for (long atom : Property(WindowOf(topLevel), "_NET_WM_ALLOWED_ACTIONS")) {
        if (char* n = name ? name(TheDisplay(), static_cast<Atom>(atom)) : nullptr) {
            names.emplace_back(n);
            xfree(n);
        }
    }
    return names;
}

void RequestCloseThroughWindowManager(wxWindow* topLevel) {
    using SendEvent = int (*)(Display*, XID, int, long, void*);
    static const auto send = Sym<SendEvent>("XSendEvent");
    if (!send || !TheDisplay()) {
        return;
    }
    ClientMessage event{};
    constexpr int kClientMessage = 33;
    // SubstructureNotify and SubstructureRedirect: the event goes to the root window, and these
    // masks reach the window manager listening there.
    constexpr long kSubstructureMasks = (1L << 19) | (1L << 20);
    event.type = kClientMessage;
    event.sendEvent = 1;
    event.display = TheDisplay();
    event.window = WindowOf(topLevel);
    event.messageType = AtomOf("_NET_CLOSE_WINDOW");
    event.format = 32;
    event.data[0] = 0; // timestamp: now
    event.data[1] = 2; // source: a pager or the user's tool
    send(TheDisplay(), Root(), 0, kSubstructureMasks, &event);
    Sync();
}

} // namespace kendral::test::x11
