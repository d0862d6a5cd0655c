#include "platform/ConfigFolder.h"

#include "platform/Settings.h"

#include <cstdlib>
#include <filesystem>

namespace kendral::platform {

std::string ConfigFolder() {
#ifdef _WIN32
    // Where the Start menu's entry starts the window.
    const char* appData = std::getenv("APPDATA");
    if (appData == nullptr || *appData == '\0') {
        return {};
    }
    return (std::filesystem::path(appData) / "Kendral").string();
#else
    // Where kendral-desktop starts the window. XDG_CONFIG_HOME counts only as an
    // absolute path.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path config;
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        config = xdg;
    } else if (home != nullptr && *home != '\0') {
        config = std::filesystem::path(home) / ".config";
    } else {
        return {};
    }
    return (config / "kendral").string();
#endif
}

std::string DialogSettingsPath() {
    const std::string here = Settings::PathIn({});
    std::error_code ec;
    if (std::filesystem::exists(here, ec)) {
        return here;
    }
    const std::string folder = ConfigFolder();
    if (folder.empty()) {
        return here;
    }
    const std::string there = Settings::PathIn(folder);
    return std::filesystem::exists(there, ec) ? there : here;
}

} // namespace kendral::platform
