#pragma once
#include "device/DeviceQueries.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace kendral::station {

// What "kendral-cli versions" prints of the "Current Version" group after a version
// read: "Connection:", "Model:" and "Version(ui.dsp.gps,db):" lines, each after `indent`.
void PrintVersions(std::ostream& out, const kendral::device::DeviceVersions& v,
                   const std::string& indent);

// The same as JSON: {"port", "connected", "connection", and for each of "model", "ui",
// "dsp", "gps" and "db" its number (null when none was read) beside the text the group
// shows ("ui": 7, "ui_text": "007.")}; "port" is null when empty.
nlohmann::json VersionsJson(const kendral::device::DeviceVersions& v, const std::string& port);

// The model code the device reported; null when none was read.
nlohmann::json ModelNumber(const kendral::device::DeviceVersions& v);

// The connection state the group shows after the read.
const char* ConnectionText(const kendral::device::DeviceVersions& v);

} // namespace kendral::station
