#pragma once
// What the X server and the window manager say about a top-level window: the Motif
// hints the toolkit sets, the actions the window manager allows, and a close request
// sent through the window manager as its close box would. The X library is reached
// through the toolkit that has already loaded it.
#include <string>
#include <vector>

class wxWindow;

namespace kendral::test::x11 {

// True when a window manager runs on the display (it announces itself on the root).
bool WindowManagerRuns();

// The functions field of the window's _MOTIF_WM_HINTS (MWM_FUNC_*), -1 when unset.
long MotifFunctions(wxWindow* topLevel);
inline constexpr long kMotifFuncClose = 1L << 5;

// The names of the window's _NET_WM_ALLOWED_ACTIONS, set by the window manager.
std::vector<std::string> AllowedActions(wxWindow* topLevel);

// Asks the window manager to close the window (_NET_CLOSE_WINDOW).
void RequestCloseThroughWindowManager(wxWindow* topLevel);

} // namespace kendral::test::x11
