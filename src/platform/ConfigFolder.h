#pragma once
// Where the windows started from the desktop keep their files, and so where the dialog's
// settings file is looked for when the current folder has none (docs/settings.md).
#include <string>

namespace kendral::platform {

// ~/.config/kendral, or $XDG_CONFIG_HOME/kendral when that is an absolute path; on
// Windows %APPDATA%\Kendral. Empty when none of these is known.
std::string ConfigFolder();

// The dialog's settings file: the one in the current folder when it exists, else the
// one in ConfigFolder() when that exists, else the one in the current folder.
std::string DialogSettingsPath();

} // namespace kendral::platform
