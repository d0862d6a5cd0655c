#pragma once
// The frame of every JSON object kendral-cli prints (docs/console.md, "JSON"): the
// schema number and the command, the error object with its fixed code, and a value
// beside the text the window shows for it.
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kendral::cli {

// Raised when a key changes its meaning or goes away; new keys keep it.
inline constexpr int kJsonSchema = 1;

// {"schema": 1, "command": command}: the start of every object printed.
nlohmann::json JsonDocument(const std::string& command);

// The document of a command that looks for devices (versions, download): the ports
// where the device answered the search, the named ports that do not exist (`missing`),
// why no device answered, each device's result and the error, empty for now.
nlohmann::json DeviceSearchDocument(const std::string& command,
                                    const std::vector<std::string>& missing);

// {"code": code, "message": message}: what went wrong, as a fixed code (snake_case)
// and the one sentence printed on standard error.
nlohmann::json JsonError(const std::string& code, const std::string& message);

// The number of a version or stamp text ("007" -> 7, "20240630" -> 20240630); null
// for a text that holds no read value (not read, a failed query, a placeholder).
nlohmann::json VersionNumber(const std::string& text);
nlohmann::json VersionNumber(const std::optional<std::string>& text);

// A text that the system told, or null when it told none (""): unknown is null.
nlohmann::json TextOrNull(const std::string& text);

// A mistake on the command line found after parsing: "kendral-cli COMMAND: message"
// on standard error and, under --json, the command's object with the error "usage"
// on standard output. Returns the exit code for it.
int UsageError(bool json, const std::string& command, const std::string& message);
// That object alone: {"schema", "command" (null when none was recognised), "error":
// {"code": "usage", "message"}}.
nlohmann::json UsageJson(const std::string& command, const std::string& message);

// The text of a document as printed: "schema" and "command" first, then every other
// key of each object in alphabetical order (docs/console.md); `indent` as
// nlohmann::json::dump's (-1: one line).
std::string JsonText(const nlohmann::json& document, int indent = 2);

// True when the command line asks for JSON (-j or --json before a "--").
bool JsonAsked(int argc, const char* const* argv);

} // namespace kendral::cli
