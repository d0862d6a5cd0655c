/*
 * Builds the JSON objects for the console and reports mistakes made on the command line. Each
 * object starts with JsonDocument, and the other builders add their fields to it. JsonAsked reads
 * the raw arguments, so it gives an answer even when the parse fails.
 */
#include "cli/output/JsonSchema.h"

#include "cli/commands/Commands.h"

#include <cctype>
#include <iostream>
#include <string_view>

namespace kendral::cli {

nlohmann::json JsonDocument(const std::string& command) {
    return {{"schema", kJsonSchema}, {"command", command}};
}

nlohmann::json DeviceSearchDocument(const std::string& command,
                                    const std::vector<std::string>& missing) {
    nlohmann::json out = JsonDocument(command);
    // Every key is set from the start, so a search that ends early still prints the same fields.
    out["answered"] = nlohmann::json::array();
    out["missing_ports"] = missing;
    out["no_answer"] = nlohmann::json::array();
    out["devices"] = nlohmann::json::array();
    out["error"] = nullptr;
    return out;
}

int UsageError(bool json, const std::string& command, const std::string& message) {
    std::cerr << "kendral-cli " << command << ": " << message << "\n";
    if (json) {
        std::cout << JsonText(UsageJson(command, message)) << "\n";
    }
    return kExitUsage;
}

nlohmann::json UsageJson(const std::string& command, const std::string& message) {
    nlohmann::json out = JsonDocument(command);
    if (command.empty()) {
        out["command"] = nullptr;
    }
    out["error"] = JsonError("usage", message);
    return out;
}

bool JsonAsked(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") {
            break;
        }
        // Bundled short flags count too: "-nqj" asks for JSON. "-pj" does not, because -p takes a
        // name and the j may belong to it.
        if (a == "--json" || a == "-j" ||
            (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find('j') != std::string_view::npos &&
             a.find_first_not_of("-anrqvj") == std::string_view::npos)) {
            return true;
        }
    }
    return false;
}

} // namespace kendral::cli
