#include "stationgui/StationSettings.h"

#include "platform/Settings.h"

#include <cstdlib>
#include <filesystem>

using kendral::platform::Settings;

namespace kendral::stationgui {

namespace {

constexpr const char* kSectionFiles = "package files";
constexpr const char* kKeyCount = "count";
constexpr const char* kSectionReport = "report";
constexpr const char* kKeyPath = "path";

std::string FileKey(std::size_t i) {
    return "file " + std::to_string(i + 1);
}

} // namespace

std::string ConfigFolder() {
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
}

StationSettings ReadStationSettings(const std::string& path) {
    const Settings file(path);
    StationSettings s;
    const int count = file.ReadInt(kSectionFiles, kKeyCount, 0);
    for (int i = 0; i < count && i < 64; ++i) {
        const std::string f = file.ReadString(kSectionFiles, FileKey(i), "");
        if (!f.empty()) {
            s.files.push_back(f);
        }
    }
    s.report = file.ReadString(kSectionReport, kKeyPath, "");
    return s;
}

bool WriteStationSettings(const std::string& path, const StationSettings& s) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
    }
    const Settings file(path);
    if (!file.EnsureExists()) {
        return false;
    }
    // Keys of files no longer chosen are emptied; the count says how many count.
    const int before = file.ReadInt(kSectionFiles, kKeyCount, 0);
    bool ok = file.WriteString(kSectionFiles, kKeyCount, std::to_string(s.files.size()));
    for (std::size_t i = 0; i < s.files.size(); ++i) {
        ok = file.WriteString(kSectionFiles, FileKey(i), s.files[i]) && ok;
    }
    for (int i = static_cast<int>(s.files.size()); i < before && i < 64; ++i) {
        ok = file.WriteString(kSectionFiles, FileKey(static_cast<std::size_t>(i)), "") && ok;
    }
    return file.WriteString(kSectionReport, kKeyPath, s.report) && ok;
}

std::vector<std::string> DialogExtraPorts() {
    std::error_code ec;
    std::string path = Settings::PathIn({});
    if (!std::filesystem::exists(path, ec)) {
        const std::string folder = ConfigFolder();
        if (folder.empty()) {
            return {};
        }
        path = Settings::PathIn(folder);
    }
    return Settings(path).ReadExtraPorts();
}

} // namespace kendral::stationgui
