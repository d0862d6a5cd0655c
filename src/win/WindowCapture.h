#pragma once
#include "win/Win32.h"

#include <string>

// Pictures and descriptions of a window, for screenshots and checks of the layout.
namespace kendral::win::capture {

// Writes what the screen shows of the window (frame and caption included) as a PNG;
// with `also`, the picture takes in that window too (a message box over the dialog).
bool SavePng(HWND window, const std::string& path, HWND also = nullptr);

// Writes one line per child control in creation (tab) order: identifier, class,
// text, and position and size in dialog units, separated by tabs.
bool SaveControlList(HWND dialog, const std::string& path);

} // namespace kendral::win::capture
