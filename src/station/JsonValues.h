#pragma once
// The values every JSON document of the programs shares: the error object with its
// fixed code, and a version or stamp as a number beside the text the window shows.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kendral::station {

// {"code": code, "message": message}: what went wrong, as a fixed code (snake_case)
// and the one sentence printed on standard error.
nlohmann::json JsonError(const std::string& code, const std::string& message);

// The number of a version or stamp text ("007" -> 7, "20240630" -> 20240630); null
// for a text that holds no read value (not read, a failed query, a placeholder).
nlohmann::json VersionNumber(const std::string& text);
nlohmann::json VersionNumber(const std::optional<std::string>& text);

} // namespace kendral::station
