/*
 * Loads and saves the chosen package files and the report path in a file of sections and keys, and
 * fetches the extra ports from the dialog's own settings. The list is kept as a count and numbered
 * keys; the reader goes no further than the count, and the writer empties the keys beyond it.
 */
#include "stationgui/StationSettings.h"

#include "platform/ConfigFolder.h"
#include "platform/Settings.h"

#include <filesystem>

using kendral::platform::Settings;

namespace kendral::stationgui {

namespace {

constexpr const char* kSectionFiles = "package files";
constexpr const char* kKeyCount = "count";
constexpr const char* kSectionReport = "report";
constexpr const char* kKeyPath = "path";

std::string FileKey(std::size_t i) {
    // Keys count from 1: index 0 is "file 1".
    return "file " + std::to_string(i + 1);
}

} // namespace

StationSettings ReadStationSettings(const std::string& path) {
    const Settings file(path);
    StationSettings s;
    const int count = file.ReadInt(kSectionFiles, kKeyCount, 0);
    for (int i = 0; i < count && i < 64; ++i) {
        const std::string f = file.ReadString(kSectionFiles, FileKey(i), "");
        // Empty entries are skipped, so the list can be shorter than the count.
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
    // The old count has to be read before this line replaces it. Going from 5 files to 2, the
    // second loop empties "file 3" to "file 5".
    bool ok = file.WriteString(kSectionFiles, kKeyCount, std::to_string(s.files.size()));
    for (std::size_t i = 0; i < s.files.size(); ++i) {
        // The write stands left of && so that it still runs after an earlier one has failed.
        ok = file.WriteString(kSectionFiles, FileKey(i), s.files[i]) && ok;
    }
    for (int i = static_cast<int>(s.files.size()); i < before && i < 64; ++i) {
        ok = file.WriteString(kSectionFiles, FileKey(static_cast<std::size_t>(i)), "") && ok;
    }
    return file.WriteString(kSectionReport, kKeyPath, s.report) && ok;
}

std::vector<std::string> DialogExtraPorts() {
    return Settings(platform::DialogSettingsPath()).ReadExtraPorts();
}

} // namespace kendral::stationgui
