#pragma once
// The values every JSON document of the programs shares (docs/console.md, "JSON"): the
// schema number, the error object with its fixed code, a version or stamp as a number
// beside the text the window shows, null for what is unknown, and the documents' text
// with their keys in the documented order. The console and the bench window print
// their documents and report lines through these.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kendral::station {

// Raised when a key changes its meaning or goes away; new keys keep it.
inline constexpr int kJsonSchema = 1;

// {"code": code, "message": message}: what went wrong, as a fixed code (snake_case)
// and the one sentence printed on standard error.
nlohmann::json JsonError(const std::string& code, const std::string& message);

// The number of a version or stamp text ("007" -> 7, "20240630" -> 20240630); null
// for a text that holds no read value (not read, a failed query, a placeholder).
nlohmann::json VersionNumber(const std::string& text);
nlohmann::json VersionNumber(const std::optional<std::string>& text);

// A text that the system told, or null when it told none (""): unknown is null.
nlohmann::json TextOrNull(const std::string& text);

// The text of a document as printed: "schema" and "command" first, then every other
// key of each object in alphabetical order (docs/console.md); `indent` as
// nlohmann::json::dump's (-1: one line).
std::string JsonText(const nlohmann::json& document, int indent = 2);

} // namespace kendral::station
