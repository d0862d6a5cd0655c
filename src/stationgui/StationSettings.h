#pragma once
// The bench window's settings: a file of its own, kendral-station.ini, in the user's
// configuration folder (platform::ConfigFolder(): ~/.config/kendral, or
// $XDG_CONFIG_HOME/kendral when that is an absolute path), next to the dialog's
// QuorinTessel(IL)Toolv00.ini. It remembers the last package files and the report file. The
// dialog's file is only read, for its "extra ports".
#include <string>
#include <vector>

namespace kendral::stationgui {

inline constexpr const char* kStationSettingsFile = "kendral-station.ini";

struct StationSettings {
    std::vector<std::string> files;
    std::string report;
};

// Reads the file at path; a missing file gives empty settings.
StationSettings ReadStationSettings(const std::string& path);
// Writes it whole (its folder made when missing); false when it cannot be written.
bool WriteStationSettings(const std::string& path, const StationSettings& settings);

// The "extra ports" of the dialog's settings file: the one in the current folder or,
// when there is none there, the one in platform::ConfigFolder(), as the console reads it
// (platform::DialogSettingsPath()).
std::vector<std::string> DialogExtraPorts();

} // namespace kendral::stationgui
