#pragma once
// The frame of every JSON object kendral-cli prints (docs/console.md, "JSON"): the
// schema number and the command, the error object with its fixed code, and a value
// beside the text the window shows for it.
#include "station/JsonValues.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kendral::cli {

using kendral::station::JsonError;
using kendral::station::JsonText;
using kendral::station::kJsonSchema;
using kendral::station::TextOrNull;
using kendral::station::VersionNumber;

// {"schema": 1, "command": command}: the start of every object printed.
nlohmann::json JsonDocument(const std::string& command);

// The document of a command that looks for devices (versions, download): the ports
// where the device answered the search, the named ports that do not exist (`missing`),
// why no device answered, each device's result and the error, empty for now.
nlohmann::json DeviceSearchDocument(const std::string& command,
                                    const std::vector<std::string>& missing);

// A mistake on the command line found after parsing: "kendral-cli COMMAND: message"
// on standard error and, under --json, the command's object with the error "usage"
// on standard output. Returns the exit code for it.
int UsageError(bool json, const std::string& command, const std::string& message);
// That object alone: {"schema", "command" (null when none was recognised), "error":
// {"code": "usage", "message"}}.
nlohmann::json UsageJson(const std::string& command, const std::string& message);

// True when the command line asks for JSON (-j or --json before a "--").
bool JsonAsked(int argc, const char* const* argv);

} // namespace kendral::cli
