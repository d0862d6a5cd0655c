#include "win/Win32AccessibleNames.h"

// The GUIDs of the annotation service and its properties are defined here.
#include <initguid.h>

#include <oleacc.h>

#include "gui/ControlNames.h"

#include <string>

namespace names = kendral::gui::names;
namespace app = kendral::app;

namespace {

// The live-region property of an element (Windows 10 1709 and later): 1 polite.
DEFINE_GUID(kLiveSettingProperty, 0xc12bcd8e, 0x2a8e, 0x4950, 0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d,
            0x58, 0xeb);
constexpr long kLivePolite = 1;
// EVENT_OBJECT_LIVEREGIONCHANGED (Windows 8 and later; the headers give it only for
// such a target).
constexpr DWORD kLiveRegionChanged = 0x8019;

std::wstring Wide(const char* text) {
    std::wstring out;
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n > 1) {
        out.resize(static_cast<std::size_t>(n) - 1);
        ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    }
    return out;
}

} // namespace

namespace kendral::win::accessible {

int Annotate(HWND dialog, const std::function<HWND(int)>& control) {
    if (!dialog) {
        return 0;
    }
    if (HWND bar = control(app::ctl::kProgress)) {
        if (const names::ControlName* n = names::Find(app::ctl::kProgress); n && n->name) {
            // The template's "Progress1" is never drawn: the proxies that take no
            // annotation (Wine's) name the bar by its window text.
            ::SetWindowTextA(bar, n->name);
        }
    }
    // The thread's apartment, kept for the life of the thread (the annotations are
    // kept by the system; the file dialog uses the apartment too).
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IAccPropServices* services = nullptr;
    int taken = 0;
    if (SUCCEEDED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IAccPropServices, reinterpret_cast<void**>(&services))) &&
        services) {
        for (const names::ControlName& n : names::kNames) {
            HWND c = control(n.id);
            if (!c) {
                continue;
            }
            if (n.name) {
                const std::wstring name = Wide(n.name);
                taken +=
                    SUCCEEDED(services->SetHwndPropStr(c, static_cast<DWORD>(OBJID_CLIENT),
                                                       CHILDID_SELF, PROPID_ACC_NAME, name.c_str()))
                        ? 1
                        : 0;
            }
            if (n.role == names::Role::Status) {
                VARIANT role;
                ::VariantInit(&role);
                role.vt = VT_I4;
                role.lVal = ROLE_SYSTEM_STATUSBAR;
                taken += SUCCEEDED(services->SetHwndProp(c, static_cast<DWORD>(OBJID_CLIENT),
                                                         CHILDID_SELF, PROPID_ACC_ROLE, role))
                             ? 1
                             : 0;
                VARIANT live;
                ::VariantInit(&live);
                live.vt = VT_I4;
                live.lVal = kLivePolite;
                services->SetHwndProp(c, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                      kLiveSettingProperty, live);
            }
        }
        services->Release();
    }
    return taken;
}

void AnnounceChange(HWND control) {
    if (control) {
        ::NotifyWinEvent(kLiveRegionChanged, control, OBJID_CLIENT, CHILDID_SELF);
    }
}

void AnnounceValue(HWND control) {
    if (control) {
        ::NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
    }
}

bool ProgressNeedsValueEvents() {
    // Wine's progress bar sends none (its library exports its version); the one of
    // Windows' common controls does on every new position.
    static const bool wine = [] {
        HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
        return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

} // namespace kendral::win::accessible
