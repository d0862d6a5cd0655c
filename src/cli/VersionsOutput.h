#pragma once
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

class CFWUpdateManagerDlg;
class ConsoleWindow;

namespace cli {

// What "kendral-cli versions" prints of the "Current Version" group, read from the
// console window after a version read: "Connection:", "Model:" and
// "Version(ui.dsp.gps,db):" lines, each after `indent`.
void PrintVersions(std::ostream& out, const ConsoleWindow& window, const std::string& indent);

// The same as JSON: {"connection", "port", "display": {...}, "device": {...}}; "port"
// is null when empty.
nlohmann::json VersionsJson(CFWUpdateManagerDlg& dlg, const ConsoleWindow& window,
                            const std::string& port);

} // namespace cli
