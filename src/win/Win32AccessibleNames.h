#pragma once
#include "win/Win32.h"

#include <functional>

// What a screen reader learns of the dialog's controls on Windows. Buttons and check
// boxes are named by their text; the names the template's order of labels cannot give
// (the file-name edit, the version fields, the progress bar, the status lines) are
// annotations on the controls' accessible objects (IAccPropServices), and the two
// status lines are live regions, announced when their text changes. The progress bar,
// whose text no one sees, also carries its name as its window text, which is what
// the system's proxies read where they take no annotations.
namespace kendral::win::accessible {

// Annotates the controls of the dialog; `control` gives a control's window by its
// identifier. Returns how many annotations the system took (0 where it has no
// annotation service).
int Annotate(HWND dialog, const std::function<HWND(int)>& control);

// Has readers announce a status line whose text has just changed.
void AnnounceChange(HWND control);

// Tells readers that the value of a control (the progress bar) has changed.
void AnnounceValue(HWND control);

// True where the system's progress bar raises no value-change event of its own when its
// position changes (Wine's); Windows' common controls raise it themselves.
bool ProgressNeedsValueEvents();

} // namespace kendral::win::accessible
