#pragma once
#include "device/DeviceQueries.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace cli {

// What "kendral-cli versions" prints of the "Current Version" group after a version
// read: "Connection:", "Model:" and "Version(ui.dsp.gps,db):" lines, each after `indent`.
void PrintVersions(std::ostream& out, const kendral::device::DeviceVersions& v,
                   const std::string& indent);

// The same as JSON: {"connection", "port", "display": {...}, "device": {...}}; "port"
// is null when empty.
nlohmann::json VersionsJson(const kendral::device::DeviceVersions& v, const std::string& port);

// The connection state the group shows after the read.
const char* ConnectionText(const kendral::device::DeviceVersions& v);

} // namespace cli
